// A disk that is no host folder (an image) shown to a child program as a
// host folder it may write: a copy of what DOS sees, made for one child,
// whose changes the machine writes back into the disk through its drive
// once the child has ended. Files the child deleted are deleted there,
// files it made or changed are written there (within the disk's room), so
// that its work reaches the disk as it would on a folder drive.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "machine/dos/drive.h"

namespace dos {

// The folder a run's views are made in, one below it for each: one host
// path for all of them, made when first asked for and gone with this.
class ViewFolders {
 public:
  ViewFolders() = default;
  ~ViewFolders();
  ViewFolders(const ViewFolders&) = delete;
  ViewFolders& operator=(const ViewFolders&) = delete;
  // The folder itself, made in the host's TMPDIR; empty when it cannot be.
  const std::string& root();
  // A new empty folder below it; empty when it cannot be made.
  std::string make_one();

 private:
  std::string root_;
  int made_ = 0;
};

class WritableView {
 public:
  WritableView() = default;
  ~WritableView();  // its folder goes
  WritableView(const WritableView&) = delete;
  WritableView& operator=(const WritableView&) = delete;

  // Copies what the drive holds into a fresh folder of the run's views: 0,
  // or a negative DOS error with `failed` naming the DOS path (below the
  // root) that could not be copied.
  int make(Drive& drive, ViewFolders& folders, std::string& failed);
  const std::string& folder() const { return folder_; }
  // Writes what the child changed into the drive: 0, or a negative DOS
  // error with `failed` naming the first path that did not reach it (a
  // name DOS cannot hold, a folder the child made, a disk without room).
  int write_back(Drive& drive, std::string& failed);

 private:
  struct Seen {
    uint64_t size = 0;
    uint64_t inode = 0;
    int64_t change_ns = 0;
    bool operator==(const Seen&) const = default;
  };
  using Files = std::map<std::string, Seen>;  // by path below the folder ("GAMES/SIM/A.DAT")
  bool walk(Files& files, std::string& failed) const;

  std::string folder_;
  Files files_;
};

}  // namespace dos
