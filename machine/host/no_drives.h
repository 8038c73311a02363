// The screen of a start that names no drives and finds no DOSBox
// configuration to take them from (a start from the desktop menu): how to
// name them, drawn in the updater's colours, ended by a key with status 2.
#pragma once

#include <string>
#include <vector>

namespace host {

// The screen's texts, in drawing order; the first is the problem. Standard
// error gets the same lines.
std::vector<std::string> no_drives_text();

// An entry (host::Entry) that shows them and waits for a key; its exit
// status is 2, a host-level end, also when the screen cannot be opened.
int no_drives_screen(int argc, char** argv);

}  // namespace host
