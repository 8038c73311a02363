// Host-folder copies of disks that are not host folders (an image, an
// archive), for child programs that can only be shown folders: host
// programs, and the emulator for a disk it cannot mount itself.
//
// A copy is made by walking the disk's drive through the Drive interface,
// so it holds what DOS sees: every folder and file by its DOS name, the
// DOS dates, hidden and system files too. Its files are read-only on the
// host, and children get the copy as a read-only drive: what a child
// wrote there would never reach the disk, so a write fails as on a
// write-protected disk instead of being lost without a word.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "machine/dos/drive.h"

namespace dos {

// Writes what a drive holds into an existing empty host folder. 0, or a
// negative DOS error: the drive's own (a disk it cannot read), a data error
// when the files come to more than the disk's size (a damaged disk whose
// entries share clusters), or -kAccessDenied when the host refused a write;
// `failed` then names the DOS path below the root where it happened ("" for
// the root).
int export_drive(Drive& drive, const std::string& host_folder, std::string& failed);

// The copies of one machine's disks, kept in a temporary host folder of
// their own that goes when this does.
class DiskCopies {
 public:
  DiskCopies() = default;
  ~DiskCopies();
  DiskCopies(const DiskCopies&) = delete;
  DiskCopies& operator=(const DiskCopies&) = delete;

  // The host folder holding a copy of a disk (by its path), made when
  // there is none yet or its version has changed since (the disk was
  // written: the version is the caller's token of its state). An empty
  // version is no token: the copy is used once and made again next time.
  // nullopt when it cannot be made, with the error and path as
  // export_drive gives them.
  std::optional<std::string> copy_of(const std::string& disk, const std::string& version,
                                     Drive& drive, int& error, std::string& failed);
  // Tests: copies made so far, and the folder they are made in.
  int made() const { return made_; }
  const std::string& folder() const { return root_; }

 private:
  struct Copy {
    std::string folder;
    std::string version;
  };
  std::string root_;  // the temporary folder, made when first needed
  std::map<std::string, Copy> copies_;
  int made_ = 0;
};

}  // namespace dos
