// A host folder as a drive.
//
// Every folder of the drive that DOS has looked at keeps a names table for
// the whole run: its entries' DOS names, given once from the host's listing
// in the host's own order and changed only by the entries it gains (named
// beside the names in use) or loses. Creating, removing or renaming an
// entry never renames another.
//
// What the drive knows of the host (which entries a folder holds now, and
// the root held open) is kept for one stretch of work only: from the first
// look after host_may_have_changed() to the next call of it. Within a
// stretch a folder is read from the host once; the drive's own creates and
// removes update its table instead of reading it again. Details (sizes,
// dates, attributes) are never kept: they are asked of the host for the
// entries a call hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "machine/dos/drive.h"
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
  bool details(DosPath folder, DirEntry& entry, bool attributes) override;
  bool folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) override;
  std::shared_ptr<DriveFile> open(DosPath path, bool write, int& error) override;
  std::shared_ptr<DriveFile> create(DosPath path, uint64_t& old_size, int& error) override;
  int remove(DosPath path, uint64_t& freed) override;
  int remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) override;
  int rename(DosPath from, DosPath to) override;
  bool free_space(uint64_t& avail, uint64_t& total) override;
  void host_may_have_changed() override;

  const std::string& host_root() const { return root_path_; }
  // Tests: host folders read so far.
  uint64_t folders_read() const { return reads_; }

 private:
  struct Entry;
  struct Contents;
  // A folder's names table. Its entries are kept apart, and only while
  // there are any: most folders of a large drive hold no sub-folders, and
  // many nothing at all.
  struct Folder {
    std::unique_ptr<Contents> in;
    uint32_t stretch = 0;  // the stretch its entries were read in (0: never)
    bool dated = false;    // mtime is still its time: nothing was made or removed in it since
    bool named = false;    // its names were given
    int64_t mtime = 0;     // the folder's own time when it was read
    std::span<Entry> entries() const;
    Entry* find_dos(std::string_view name);
    Entry* find_host(std::string_view name);
    void add(Entry e);
    void erase(Entry* e);
    void reindex();
  };
  struct Entry {
    // The host's name, then (where they differ) a NUL and its DOS name,
    // upper case: one string, as most DOS names are their host names.
    std::string names;
    uint16_t host_size = 0;
    bool folder = false;
    bool link = false;     // reached through a host link inside the drive
    bool visible = false;  // DOS can name it: a valid name, no device
    Folder sub;            // a folder's own table, once looked at
    std::string_view host() const { return std::string_view(names).substr(0, host_size); }
    std::string_view dos() const {
      return host_size == names.size() ? std::string_view(names)
                                       : std::string_view(names).substr(host_size + 1u);
    }
    void name(std::string_view host_name, std::string_view dos_name);
  };
  // Where each entry of a large folder is, by DOS name and by host name:
  // open addressing over the entries' own names (slots hold an entry's
  // place plus one, 0 for a free slot).
  struct Index {
    std::vector<uint32_t> by_dos, by_host;
  };
  struct Contents {
    std::vector<Entry> entries;    // in no set order
    std::unique_ptr<Index> index;  // kept only for large folders (small ones are searched in place)
  };

  int root();
  // A folder's table, as the host has it in this stretch: read when it was
  // not yet; nullptr when the folder cannot be read.
  Folder* current(Folder& f, const std::string& rel);
  // The folder a path names (every element a folder DOS sees), with its
  // host path below the root; nullptr when there is none.
  Folder* folder_at(DosPath path, std::string& rel);
  // The entry a path names, with the folder holding it and its host path.
  Entry* entry_at(DosPath path, Folder*& holder, std::string& rel);
  bool read(Folder& f, const std::string& rel);
  void fill(DirEntry& out, const host::Info& info, bool attributes) const;
  bool stat_entry(int folder_fd, const std::string& rel, const Entry& e, host::Info& info,
                  bool attributes);
  std::string new_name(Folder& f, std::string_view host_name);

  std::string root_path_;
  int root_fd_ = -1;
  uint32_t stretch_ = 1;
  Folder top_;
  uint64_t reads_ = 0;
  // Files being written anew, by host path below the root: opened for
  // reading meanwhile, a path reads as written so far.
  std::vector<std::pair<std::string, std::weak_ptr<DriveFile>>> replacing_;
};

// DOS's packed date and time of a host time.
void dos_stamp(int64_t t, uint16_t& date, uint16_t& time);

}  // namespace dos
