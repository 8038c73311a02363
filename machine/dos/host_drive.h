// A host folder as a drive.
//
// Every folder of the drive that DOS has looked at keeps a names table for
// the whole run: its entries' DOS names, given once from the host's listing
// in the host's own order and changed only by the entries it gains (named
// beside the names in use) or loses. Creating, removing or renaming an
// entry never renames another.
//
// What the drive knows of the host (which entries a folder holds now, and
// the root held open) is kept for one generation only: from the first look
// after host_may_have_changed() to the next call of it. Within a
// generation a folder is read from the host once; the drive's own creates and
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

// The slots of a folder's index: two bytes each while the folder's
// entries are few enough, four beyond.
class HostSlots {
 public:
  void assign(size_t slots, size_t entries) {
    wide_.clear();
    narrow_.clear();
    if (entries < 0xFFFF)
      narrow_.assign(slots, 0);
    else
      wide_.assign(slots, 0);
  }
  size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
  bool empty() const { return size() == 0; }
  // Whether a place plus one up to that many fits.
  bool holds(size_t entries) const { return !wide_.empty() || entries < 0xFFFF; }
  uint32_t operator[](size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }
  void set(size_t i, uint32_t v) {
    if (wide_.empty())
      narrow_[i] = static_cast<uint16_t>(v);
    else
      wide_[i] = v;
  }

 private:
  std::vector<uint16_t> narrow_;
  std::vector<uint32_t> wide_;
};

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

  const std::string& host_root() const { return root_path_; }
  // Tests: host folders read so far.
  uint64_t folders_read() const { return reads_; }

 private:
  // The names tables of the whole drive are kept in a few large blocks, not
  // an allocation each: a drive of a million folders costs some tens of
  // bytes a folder. A folder's table is a Node, known by its number (0 is
  // the root); its entries lie side by side in the entry blocks.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Entry {        // 12 bytes
    uint32_t sub = 0;   // its folder's table, once looked at (0: none)
    uint8_t flags = 0;  // kFolder, kLink, kVisible; above them its DOS name's size
    uint8_t host_size = 0;
    // Both names (host, then DOS) when they fit, or where they are kept.
    char text[6] = {};
    // 0: its DOS name is its host name.
    size_t dos_size() const { return flags >> 3; }
    void set_dos_size(size_t n) { flags = static_cast<uint8_t>((flags & 7) | n << 3); }
    void set_flags(uint8_t f) { flags = static_cast<uint8_t>((flags & ~7) | (f & 7)); }
  };
  struct Node {       // 12 bytes
    uint32_t at = 0;  // where its entries are in the entry blocks
    uint32_t word =
        0;  // its count, kExact, kDated, kNamed, and the generation it was read in (0: never)
    uint32_t stamp = 0;  // DOS date << 16 | time of the folder's own time when read
    uint32_t generation() const { return word >> 19; }
  };
  // A name that is its entry's DOS name, or its host name.
  enum class By { Dos, Host };

  // Tables.
  Node& node(uint32_t id);
  uint32_t new_node();
  void free_tree(uint32_t id);
  Entry* entries(const Node& n);
  uint32_t capacity(const Node& n) const;
  uint32_t count(const Node& n) const;
  void set_count(Node& n, uint32_t count);
  std::string_view host_of(const Entry& e) const;
  std::string_view dos_of(const Entry& e) const;
  void set_names(Entry& e, std::string_view host_name, std::string_view dos_name);
  void drop_names(const Entry& e);
  uint32_t look_up(uint32_t folder, std::string_view name, By by);
  void add(uint32_t folder, const Entry& e);
  void erase(uint32_t folder, uint32_t at);
  void index(uint32_t folder);
  uint32_t alloc_entries(uint32_t count);
  void compact();
  std::string new_name(uint32_t folder, std::string_view host_name);
  uint32_t listed_entry(uint32_t folder, const DirEntry& entry);
  bool listed(uint32_t folder, uint32_t at, const std::string& rel, const Listing& what, int& fd,
              uint32_t& ahead, DirEntry& d);
  void forget_walk() { walk_.generation = 0; }

  int root();
  // A folder's table, as the host has it in this generation: read when it was
  // not yet; kNone when the folder cannot be read.
  uint32_t current(uint32_t folder, const std::string& rel);
  // The folder a path names (every element a folder DOS sees), with its
  // host path below the root; kNone when there is none.
  uint32_t folder_at(DosPath path, std::string& rel);
  // The entry a path names (its place in the folder holding it), with that
  // folder and its host path; kNone when there is none.
  uint32_t entry_at(DosPath path, uint32_t& holder, std::string& rel);
  // Reads a folder's table from the host; with ahead, also up to that many
  // of the folders below it (as many as are read are taken off).
  bool read(uint32_t folder, const std::string& rel, uint32_t* ahead = nullptr, int base = -1,
            std::string_view name = {});
  void fill(DirEntry& out, const host::Info& info, bool attributes) const;
  bool stat_entry(int folder_fd, const std::string& rel, const Entry& e, host::Info& info,
                  bool attributes);

  std::vector<std::unique_ptr<Node[]>> nodes_;
  uint32_t node_count_ = 0;
  std::vector<uint32_t> free_nodes_;
  // Entry blocks: kBlock entries each, or one folder's entries alone when
  // there are more.
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<uint32_t> block_count_;  // a lone folder's count, or kShared
  uint32_t open_block_ = kNone;        // the block new tables go into
  uint32_t open_fill_ = 0;
  uint64_t live_ = 0, garbage_ = 0;  // entry places in use, and given up
  // Names too long to be kept in their entry: blocks of text.
  std::vector<std::unique_ptr<char[]>> texts_;
  uint32_t text_fill_ = 0;
  uint64_t text_garbage_ = 0;
  // Where each entry of a large folder is by DOS name: open addressing,
  // slots holding an entry's place plus one (0 free).
  std::unordered_map<uint32_t, HostSlots> indexes_;
  // The folders of the path looked up last, kept for the generation: the next
  // path mostly shares its start (a search goes folder by folder).
  struct Walk {
    uint32_t generation = 0;
    std::vector<std::string> names;
    std::vector<uint32_t> folders;   // one more than names: the root first
    std::vector<uint32_t> rel_size;  // the host path's length at each
    std::string rel;
  } walk_;

  std::string root_path_;
  int root_fd_ = -1;
  uint32_t generation_ = 1;
  uint64_t reads_ = 0;
  // Files being written anew, by host path below the root: opened for
  // reading meanwhile, a path reads as written so far.
  std::vector<std::pair<std::string, std::weak_ptr<DriveFile>>> replacing_;
};

// DOS's packed date and time of a host time.
void dos_stamp(int64_t t, uint16_t& date, uint16_t& time);

}  // namespace dos
