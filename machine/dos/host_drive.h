// A host folder as a drive: DOS meaning (errors, attributes, dates,
// files written anew beside the old) over the host seam, with what it
// keeps of the host in a folder cache (folder_cache.h). Details (sizes,
// dates, attributes) are never kept: they are asked of the host for the
// entries a call hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos/drive.h"
#include "machine/dos/folder_cache.h"
#include "machine/dos/host_fs.h"

namespace dos {

class HostDrive : public Drive {
 public:
  explicit HostDrive(std::string host_root);
  ~HostDrive() override;
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;

  bool find(DosPath path, Found& out) override;
  bool list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) override;
  bool list_each(DosPath folder, const Listing& what,
                 const std::function<void(const DirEntry&)>& visit) override;
  bool details(DosPath folder, DirEntry& entry, bool attributes) override;
  bool folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) override;
  std::shared_ptr<DriveFile> open(DosPath path, bool write, int& error) override;
  std::shared_ptr<DriveFile> create(DosPath path, uint64_t& old_size, int& error) override;
  int remove(DosPath path, uint64_t& freed) override;
  int remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) override;
  int rename(DosPath from, DosPath to) override;
  bool free_space(uint64_t& avail, uint64_t& total) override;
  void host_may_have_changed() override;

  // For child programs started here. A folder opened beneath the root
  // (a descriptor of the seam's, or a negative DOS error), so that a child
  // starts in the folder DOS means and nowhere a link swapped in leads.
  int open_folder(DosPath folder);
  // Gives a file the host's execute permission, on the file itself opened
  // beneath the root: 0 or a negative DOS error.
  int make_executable(DosPath path);

  const std::string& host_root() const { return cache_.root_path(); }
  // Tests: host folders read so far.
  uint64_t folders_read() const { return cache_.reads(); }

 private:
  using Id = FolderCache::Id;
  // The entry a path names (its place in the folder holding it), with that
  // folder and its host path; kNoEntry when there is none.
  size_t entry_at(DosPath path, Id& holder, std::string& rel);
  // The entry a listing handed out.
  size_t listed_entry(Id folder, const DirEntry& entry);
  int remove_file(Id folder, size_t at, const std::string& host_path, uint64_t& freed);
  bool listed(Id folder, size_t i, const std::string& rel, const Listing& what, int& fd,
              uint32_t& ahead, DirEntry& d);
  void fill(DirEntry& out, const host::Info& info, bool attributes) const;
  bool stat_entry(int folder_fd, const std::string& rel, Id folder, size_t i, host::Info& info,
                  bool attributes);

  FolderCache cache_;
  // Files being written anew, by host path below the root: opened for
  // reading meanwhile, a path reads as written so far.
  std::vector<std::pair<std::string, std::weak_ptr<DriveFile>>> replacing_;
};

}  // namespace dos
