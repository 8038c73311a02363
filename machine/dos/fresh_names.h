// A folder named afresh, as a program that reads the host itself names it
// (the emulator, our host tools): every host entry in the order the host
// lists the folder, given its short name by the machine's own rule. The
// machine's own names stay as they were first given for the whole run;
// before a child starts, both are compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dos::fresh {

// One host folder's entries as (DOS name, host name), in the host's listing
// order; nullopt when it cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> name_folder(
    const std::string& host_folder);

// The host entry a DOS path below a drive root leads to when every folder
// on the way is named afresh: `rest` is the path after the drive ("\GAMES\X"
// or "GAMES\X"; '.' and '..' are taken as DOS takes them, never above the
// root). nullopt when a folder on the way is not there, or, for the
// emulator, when an element is a name it may give another entry (a host
// name like "PROGRA~1" beside a long name of the same stem) or one it
// cannot open (Veltra.3.0); a last element that is not there comes
// upper-cased, as DOS creates it.
std::optional<std::string> resolve(const std::string& root, std::string_view rest,
                                   bool emulator = false);

}  // namespace dos::fresh
