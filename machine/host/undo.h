// A way back from every update: before the first change the run keeps the
// installation as it is (its folder tree, or the disk image it is on) in the
// user's state folder, and `simpatch --undo` puts it back.
//
// The state folder ($XDG_STATE_HOME/simpatch, else ~/.local/state/simpatch)
// holds one folder a kept update:
//   record    which installation (drive, DOS path, host location, disk), when, size
//   before    every entry of the tree as it was: kind, mode, owner, size,
//             times, user.* attributes, and which copy in data/ holds a file
//             (hard links share one) with that copy's inode
//   data/     the files' bytes (a reflink clone where the host can)
//   running   present (and locked by the run) until the update has reached
//             its end; left behind by a killed run
//   after     the tree as the update left it, to tell the user's later
//             changes from the update's
//   undoing   an undo has begun to rename copies from data/ back into place
//   undone    the undo has finished (data/ is gone then)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host::undo {

// The state folder; empty when there is no home to put it in.
std::string state_folder();

// The host side of dos::about_to_change for one run.
class Keeper : public mach::ChangeKeeper {
 public:
  explicit Keeper(std::string program);
  ~Keeper() override;
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  void about_to_change(const mach::ChangeTarget& target) override;
  // The run has ended by its own means (finished, failed or aborted): the
  // tree as it is now is noted, the marker cleared, older copies of the
  // same installation removed, and the cost said on standard error.
  void run_ended();

  // What was kept (empty before about_to_change): its folder.
  const std::string& kept_folder() const { return folder_; }

 private:
  std::string program_;
  std::string folder_;
  std::string host_path_;
  int lock_fd_ = -1;
  uint64_t bytes_ = 0;
  double seconds_ = 0;
};

// Lines for standard error about kept updates that never reached their end
// (the run was killed, the power went), one an update; empty when none.
std::vector<std::string> unfinished_updates(const std::string& program);

// Whether the command line asks for an undo (--undo before any --).
bool wants_undo(int argc, char** argv);

// simpatch --undo [--list] [--force] [--mount L:DIR ...] [FOLDER]: exit
// status 0 done, 1 nothing to undo or a failure, 2 a usage error.
int main(int argc, char** argv, const char* program);

}  // namespace host::undo
