// The command interpreter's machine side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace shell {

class Shell {
 public:
  Shell();
  ~Shell();
  int run(std::string_view command_line);
  // Every command line run from now on is appended to `log` (nullptr: none).
  void set_command_log(std::vector<std::string>* log) { log_ = log; }

 private:
  std::vector<std::string>* log_ = nullptr;
};

// Host programs started by the shell find the DOS drives in their
// environment: SIMPATCH_DRIVES ("C=/host/c;A=/host/a", the disk in a floppy
// drive, empty drives and the machine's own drive left out), SIMPATCH_READONLY
// (the letters of read-only drives, "A") and SIMPATCH_CWD (the DOS current
// folder, "C:\GAMES").
inline constexpr const char* kDrivesVariable = "SIMPATCH_DRIVES";
inline constexpr const char* kReadOnlyVariable = "SIMPATCH_READONLY";
inline constexpr const char* kCwdVariable = "SIMPATCH_CWD";

// The drives of a map as machine settings (A and B floppies with one disk,
// the others hard). False when the text is not a map.
bool drives_from_map(std::string_view drives, std::string_view read_only,
                     std::vector<mach::DriveSetting>& out);

// A command tail split at blanks, as host programs get their arguments.
std::vector<std::string> split_arguments(std::string_view tail);

}  // namespace shell
