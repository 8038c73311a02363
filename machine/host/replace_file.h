// A DOS create over an existing host file: the new bytes go to a new host
// file beside it, which takes the old one's place only when it is closed and
// on the disk. At every moment the host holds the old file or the whole new
// one, whatever ends the run (dos::Replacement). These are the only host
// calls of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "machine/dos/host_fs.h"

namespace host {

class PosixReplacement final : public dos::Replacement {
 public:
  // The new file beside `leaf` (an existing regular file) in the folder
  // held open as `folder_fd` (taken over, closed with the replacement),
  // with its permissions (and the execute bits when `executable`), owner
  // and DOS attributes; nullptr when the host gives none. Everything goes
  // through the open folder: no path is looked up again.
  static std::unique_ptr<PosixReplacement> begin(int folder_fd, std::string leaf, bool executable);

  // Not put in place: the new file goes, the old one stays.
  ~PosixReplacement() override;
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  int fd() const override { return fd_; }

  // `bytes` more written: the disk gets them in the background, so that
  // little is left to wait for at the close, and room is taken for the
  // next ones a piece at a time.
  void wrote(size_t bytes) override;

  // Onto the disk, then in the old file's place. False when a step fails:
  // the old file stays as it was and the new one goes.
  bool put_in_place() override;

  // The new file opened again for reading (the same path opened while it
  // is written); -1 when it cannot be.
  int open_for_reading() const override;

  // Replacement::settle.
  static bool settle_all();

 private:
  PosixReplacement() = default;
  bool name_it();    // gives an unnamed new file its hidden name
  void reserve();    // takes room for the next piece
  bool give_back();  // gives back the room taken past the end

  int fd_ = -1;
  int folder_fd_ = -1;
  std::string leaf_;       // its name in the folder
  std::string hidden_;     // the new file's name, empty while it has none
  uint64_t written_ = 0;   // bytes written so far
  uint64_t started_ = 0;   // the first byte not yet sent to the disk
  uint64_t reserved_ = 0;  // room taken up to here (0: none)
  bool reserving_ = true;  // false once the host gave no room that way
  uint64_t old_size_ = 0;  // the old file's
};

}  // namespace host
