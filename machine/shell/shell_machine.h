// The command interpreter's machine side.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "machine/shell/children.h"

namespace dos {
class DiskCopies;
class ViewFolders;
}  // namespace dos

namespace shell {

class Shell {
 public:
  Shell();
  ~Shell();
  int run(std::string_view command_line);
  // Every command line run from now on is appended to `log` (nullptr: none).
  void set_command_log(std::vector<std::string>* log) { log_ = log; }
  // The copies of disks that are no host folders shown to child programs,
  // kept for the run.
  dos::DiskCopies& disk_copies();
  // Where the writable views of images are made for children, kept for
  // the run.
  dos::ViewFolders& view_folders();
  // The emulator that runs this run's DOS children.
  child::Session& dos_session();

 private:
  std::vector<std::string>* log_ = nullptr;
  std::unique_ptr<dos::DiskCopies> copies_;
  std::unique_ptr<dos::ViewFolders> views_;
  std::unique_ptr<child::Session> session_;
};

// Host programs started by the shell find the DOS drives in their
// environment, one variable a drive: SIMPATCH_DRIVE_C=/host/c (the disk in
// a floppy drive; empty drives and the machine's own drive left out), so no
// folder name can break the map; SIMPATCH_READONLY holds the letters of
// read-only drives ("A") and SIMPATCH_CWD the DOS current folder
// ("C:\GAMES").
using child::kCwdVariable;
using child::kDriveVariablePrefix;
using child::kReadOnlyVariable;

// The drives of an environment (NAME=VALUE entries, null-terminated) as
// machine settings: A and B floppies with one disk, the others hard. False
// when a drive variable is not a drive (a bad letter, an empty or relative
// folder); no drive variables give an empty list.
bool drives_from_environment(const char* const* env, std::vector<mach::DriveSetting>& out);

// A command tail split at blanks, as host programs get their arguments.
std::vector<std::string> split_arguments(std::string_view tail);

}  // namespace shell
