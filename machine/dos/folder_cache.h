// What a host drive keeps of its host folder.
//
// Every folder DOS has looked at keeps its names table for the whole run:
// a name once given must go on meaning the same entry. What is known of
// the host beyond the names (which entries a folder holds now, its date,
// the root held open) lasts one generation only: from the first look after
// drop() to the next drop(), which the machine calls wherever the host may
// have changed (a wait for input, a child program run, a disk change).
// Within a generation a folder is read from the host once; the drive's own
// creates and removes update its table instead.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/names_table.h"

namespace dos {

class FolderCache {
 public:
  // A folder's table, known by its number (0 is the root's).
  using Id = uint32_t;
  static constexpr Id kNone = 0xFFFFFFFFu;
  static constexpr size_t kNoEntry = NamesTable::kNone;
  // An entry's flags.
  static constexpr uint8_t kFolder = 1;
  static constexpr uint8_t kLink = 2;     // reached through a host link inside the drive
  static constexpr uint8_t kVisible = 4;  // DOS can name it: a valid name, no device

  explicit FolderCache(std::string root_path);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The host may have changed: a new generation begins.
  void drop();
  // The drive's root, held open for the generation; negative if it cannot
  // be opened.
  int root();
  const std::string& root_path() const { return root_path_; }
  uint32_t generation() const { return generation_; }

  // The folder a path names (every element a folder DOS sees), read this
  // generation, with its host path below the root; kNone when there is none.
  Id folder_at(DosPath path, std::string& rel);
  const NamesTable& table(Id f) const { return folders_[f].names; }
  std::string_view host_name(Id f, size_t i) const { return table(f).host_name(pool_, i); }
  std::string_view dos_name(Id f, size_t i) const { return table(f).dos_name(pool_, i); }
  size_t find(Id f, std::string_view dos) const { return table(f).find(pool_, dos); }
  size_t find_host(Id f, std::string_view host) const { return table(f).find_host(pool_, host); }
  size_t after(Id f, std::string_view dos) const { return table(f).after(pool_, dos); }
  // The date a folder had when read this generation, if nothing was made
  // or removed in it since.
  bool stamp(Id f, uint16_t& date, uint16_t& time) const;

  // A listing of folders (a search's) goes into each one next: entry i, a
  // folder, is read now if it was not this generation, and with it the
  // folders below, while the allowance ahead lasts (as many as are read
  // are taken off). Its date as read, or false.
  bool read_below(Id f, size_t i, const std::string& rel, uint32_t& ahead, uint16_t& date,
                  uint16_t& time);

  // The drive's own changes. A new entry, named beside the others: its place.
  size_t add(Id f, std::string_view host, uint8_t flags);
  // An entry taken out, with the tables below it.
  void erase(Id f, size_t i);
  // An entry moved to another folder (or its own) under a new host name,
  // named beside the entries there; its table goes with it.
  void move(Id from, size_t i, Id to, std::string_view host);

  // Tests: host folders read so far.
  uint64_t reads() const { return reads_; }

 private:
  struct Folder {
    NamesTable names;
    uint32_t generation = 0;  // the one it was read in (0: never)
    uint32_t stamp = 0;       // its DOS date << 16 | time when read
    bool named = false;       // its names were given
    bool dated = false;       // stamp is still its date
  };

  Id new_folder();
  void free_tree(Id id);
  Id sub_of(Id f, size_t i);
  std::string new_name(Id f, std::string_view host) const;
  Id current(Id f, const std::string& rel);
  // Reads a folder's table from the host (from the folder holding it when
  // base is open); with ahead, the folders below it too.
  bool read(Id f, const std::string& rel, uint32_t* ahead = nullptr, int base = -1,
            std::string_view name = {});
  // An entry as the host has it now: a kind changed loses its table below.
  void set_kind(Id f, size_t i, uint8_t kind);

  std::string root_path_;
  int root_fd_ = -1;
  uint32_t generation_ = 1;
  uint64_t reads_ = 0;
  // Tables are known by number: a deque keeps each one where it is as
  // more are made.
  std::deque<Folder> folders_;
  std::vector<Id> free_;
  NamePool pool_;
  // A folder's listing, reused from one read to the next.
  std::vector<host::Listed> listed_;
};

// DOS's packed date and time of a host time.
void dos_stamp(int64_t t, uint16_t& date, uint16_t& time);

// Both joined with a '/', an empty rel being the root.
std::string joined(const std::string& rel, std::string_view name);

}  // namespace dos
