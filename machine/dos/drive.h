// What a drive is to the DOS services: a tree of folders and files known
// by DOS names. The services never know which kind of drive they talk to
// (a host folder, an image file, an archive); a drive answers in DOS terms.
//
// A path is given as its DOS names below the drive's root, upper case,
// already checked ("GAMES", "SIM", "README.TXT"); the root is the empty
// path. Errors are DOS errors, negated (-kFileNotFound, -kAccessDenied, ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/dos_machine.h"

namespace dos {

using DosPath = std::span<const std::string>;

// A file opened on a drive.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  // Bytes read (0 at the end) or written, or a negative DOS error.
  virtual int64_t read(void* out, size_t count) = 0;
  virtual int64_t write(const void* data, size_t count) = 0;
  virtual int64_t position() = 0;
  virtual int64_t seek(int64_t position) = 0;  // from the start
  // The file's size, or a negative DOS error.
  virtual int64_t size() = 0;
  // The file ends where it is now positioned.
  virtual int truncate_here() = 0;
  virtual int close() = 0;
  // A new file written beside an old one it replaces at the close: true
  // here. keep_old: the close then leaves the old file as it was.
  virtual bool replaces() const { return false; }
  virtual void keep_old() {}
};

// What a path leads to.
struct Found {
  bool exists = false;
  bool is_directory = false;
  // Where it lies on the host, for children that run there; empty when
  // the drive has no host folder (an image, an archive). For a path that
  // does not exist, where it would be made.
  std::string host_path;
};

// Listing order: folders first, then by DOS name (names in a folder are
// unique).
inline bool listed_before(bool a_folder, std::string_view a, bool b_folder, std::string_view b) {
  if (a_folder != b_folder) return a_folder;
  return a < b;
}
inline void listing_order(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    return listed_before(a.attrib & kDirectory, a.name, b.attrib & kDirectory, b.name);
  });
}

class Drive {
 public:
  virtual ~Drive() = default;

  // False when a folder on the way does not exist (or is no folder).
  virtual bool find(DosPath path, Found& out) = 0;
  // What a listing asks for.
  struct Listing {
    std::string_view pattern = "*.*";  // DOS wildcards the names must match
    bool folders_only = false;         // nothing asked about files
    // With details the attributes, size, date and time are filled (hidden
    // and system only with attributes too); without, only names and the
    // folder bit.
    bool details = true;
    bool attributes = true;
  };
  // A folder's entries DOS sees that the listing asks for, in no set
  // order; no "." and "..". False when the folder does not exist.
  virtual bool list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) = 0;
  // The same entries in listing order (folders first, then by DOS name),
  // handed to visit as they are found, so that a listing of a large folder
  // need not be held whole.
  virtual bool list_each(DosPath folder, const Listing& what,
                         const std::function<void(const DirEntry&)>& visit) {
    std::vector<DirEntry> all;
    if (!list(folder, what, all)) return false;
    listing_order(all);
    for (const DirEntry& e : all) visit(e);
    return true;
  }
  // Details of one entry listed in the folder; false when it has gone.
  virtual bool details(DosPath folder, DirEntry& entry, bool attributes) = 0;
  // The date and time of a folder itself.
  virtual bool folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) = 0;

  // Opens an existing file (write: for reading and writing).
  virtual std::shared_ptr<DriveFile> open(DosPath path, bool write, int& error) = 0;
  // Makes a file, or cuts an existing one to nothing; old_size: its bytes
  // before. A new file takes its DOS name as its name.
  virtual std::shared_ptr<DriveFile> create(DosPath path, uint64_t& old_size, int& error) = 0;
  // Removes one file; freed: its bytes.
  virtual int remove(DosPath path, uint64_t& freed) = 0;
  // Removes an entry a listing of the folder gave (by the entry itself,
  // whatever names others have since).
  virtual int remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) = 0;
  virtual int rename(DosPath from, DosPath to) = 0;
  virtual bool free_space(uint64_t& avail, uint64_t& total) = 0;

  // Device errors (a negative DOS error of the critical range, -19..-31).
  // One every access meets, as a disk the drive cannot read at all; 0 when
  // the disk is there.
  virtual int device_error() { return 0; }
  // The device error the last call met where its result cannot carry one
  // (false from find or list: a folder that cannot be read), given once;
  // 0 when there was none.
  virtual int take_error() { return 0; }

  // The host may have changed under the drive (the program waited for
  // input, a child ran, a disk was changed): nothing the drive keeps of
  // it is trusted after this. Names given stay.
  virtual void host_may_have_changed() = 0;
};

}  // namespace dos
