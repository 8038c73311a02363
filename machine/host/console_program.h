// The host side of a console program (one that draws no screen): its drives
// and current folder from the environment the machine's command interpreter
// gives its children, else the host working folder as drive C.
#pragma once

#include <string>

#include "machine/host/host.h"

namespace host {

// Runs `entry` on a fresh machine started as `file` ("SQCLEAR.EXE") in that
// folder; its text goes to standard output. Started by hand (no drives in
// the environment) it answers --help with `help` and --version, and refuses
// any other argument, so a user asking for help loses nothing. Returns the
// exit code, or 2 for a refused argument or an unreadable working folder.
int console_main(int argc, char** argv, Entry entry, const char* program, const char* file,
                 const std::string& help);

}  // namespace host
