// The command interpreter named by COMSPEC, as the programs start it
// (the C library's system()).
#pragma once

namespace shell {

// Run one command line and wait for it. Knows "dir PATH /a:d" (and "/ad")
// with "> FILE" redirection, "del PATTERN", and program files: a DOS
// program runs through the configured emulator, a host program directly.
// Anything else prints "Bad command or file name". Returns the command's
// status, which callers may ignore.
int run(const char* command_line);

}  // namespace shell
