// The DOS layer's state, shared by the machine side and the program calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/dos/folder_cache.h"

namespace dos {

enum class Device { None, Nul, Con };

// A file the program made on the machine's own drive. The drive keeps such
// files in memory, as the emulators' own drive does; they reach its host
// folder before a child program starts, so children see them.
struct MemoryFile {
  std::string host_path;  // where it goes on the host
  std::vector<uint8_t> bytes;
  uint16_t date = 0;
  uint16_t time = 0;
};

struct OpenFile {
  bool in_use = false;
  int fd = -1;  // host file, -1 for a device
  Device device = Device::None;
  Mode mode = Mode::Binary;
  int drive = -1;
  bool ended = false;  // text mode met Ctrl-Z
  bool writable = false;
  // Bytes read ahead from a read-only file and not yet handed out: programs
  // read their text files a byte at a time.
  std::vector<uint8_t> ahead;
  size_t ahead_pos = 0;
  std::shared_ptr<MemoryFile> memory;  // a file kept in memory (fd is -1)
  size_t memory_pos = 0;
};

// A find-first search. Find-next goes on after the last entry returned,
// in the folder as it is then: the listing taken is used again only while
// the host reports no change since.
struct Search {
  std::string folder;   // DOS path of the folder
  std::string pattern;  // the last path element
  uint8_t attrib = 0;
  int drive = 0;
  bool root = true;
  int dots_done = 0;     // "." and ".." returned so far
  bool started = false;  // an entry after the dots was returned
  bool last_dir = false;
  std::string last_name;
  bool single = false;  // a name without wildcards: one entry at most
  std::shared_ptr<const std::vector<DirEntry>> listing;  // in listing order
  bool listing_kept = false;                             // the host reports the folder's changes
  uint64_t changes = 0;                                  // host changes seen when it was taken
  size_t next = 0;  // the listing's entries before this are done
};

// A path resolved lately, kept while what it went through stays as it was.
struct ResolvedPath {
  bool used = false;
  std::string path;                     // as asked, with its drive and from the root
  size_t hash = 0;                      // of path
  std::shared_ptr<Resolved> result;     // handed out as a ResolvedPtr
  FolderCache::Node* folder = nullptr;  // the folder it ended at, if any
  uint64_t shape = 0;
  uint64_t lookups = 0;
};

// The folders steady lookups have gone through, by their DOS paths
// ("C:\\GAMES\\SIM"): a later lookup starts from the deepest one its path
// names. Kept while no folder changed or went and no disk was changed.
class KnownFolders {
 public:
  // The folder of a DOS path, nullptr when it is not known.
  FolderCache::Node* find(std::string_view dos_path) const {
    if (slots_.empty()) return nullptr;
    const uint64_t h = hash(dos_path);
    const uint32_t tag = tag_of(h);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.node) return nullptr;
      if (s.tag == (tag | dos_path.size()) &&
          std::string_view(keys_).substr(s.key_at, key_size(s)) == dos_path)
        return s.node;
    }
  }
  // Adds a folder unless its path is known already (or is too long to keep).
  void add(std::string_view dos_path, FolderCache::Node* node) {
    if (dos_path.size() > kLongestKey || keys_.size() + dos_path.size() > kMostKeyBytes) return;
    if (find(dos_path)) return;
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const uint64_t h = hash(dos_path);
    Slot s{static_cast<uint32_t>(keys_.size()),
           static_cast<uint32_t>((tag_of(h) & ~kSizeMask) | dos_path.size()), node};
    keys_ += dos_path;
    place(s, h);
    ++count_;
  }
  void clear() {
    slots_.clear();
    keys_.clear();
    count_ = 0;
  }
  size_t size() const { return count_; }

  uint64_t shape = 0;
  uint64_t lookups = 0;

 private:
  // Open addressing in a table of a power of two, at most three quarters
  // full: a lookup that misses (most do, on the way to the deepest known
  // folder) soon stops at an empty slot. A slot is sixteen bytes: where its
  // path lies among the keys, its length with some bits of its hash, and the
  // folder.
  static constexpr uint32_t kSizeMask = 0xFFF;
  static constexpr size_t kLongestKey = kSizeMask;
  static constexpr size_t kMostKeyBytes = 0xFFFFFFFFu;
  struct Slot {
    uint32_t key_at = 0;
    uint32_t tag = 0;  // hash bits above, key length in the low 12
    FolderCache::Node* node = nullptr;
  };
  static uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h >> 32) & ~kSizeMask; }
  static size_t key_size(const Slot& s) { return s.tag & kSizeMask; }
  size_t slot_hash(const Slot& s) const {
    return hash(std::string_view(keys_).substr(s.key_at, key_size(s)));
  }
  void place(const Slot& s, uint64_t h) {
    size_t i = h & (slots_.size() - 1);
    while (slots_[i].node) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.node) place(s, slot_hash(s));
  }
  std::vector<Slot> slots_;
  std::string keys_;  // the paths, back to back
  size_t count_ = 0;
};

struct DriveState {
  bool mapped = false;
  mach::DriveSetting setting;
  std::string cwd = "\\";
  // Bytes written into the drive minus bytes freed, for drives with a fixed
  // free space: writes use it up.
  int64_t used_bytes = 0;
  // The fixed figure the count above belongs to; a new figure (set by a
  // test through the setting) starts the count afresh.
  std::optional<uint32_t> counted_kb;
};

struct Fault {
  int drive = 0;
  uint16_t code = 0;
  bool disk = true;
  int times = 1;
};

struct Dos::State {
  std::array<DriveState, 26> drives;
  int current = 2;
  char own_letter = 'Z';
  std::string own_folder;
  bool own_made = false;       // the folder is ours to remove
  bool own_in_memory = false;  // new files on the own drive stay in memory
  std::map<std::string, std::shared_ptr<MemoryFile>> memory_files;  // by host path

  static constexpr int kHandles = 20;  // the PSP's handle table
  std::array<OpenFile, kHandles> files;
  static_assert(kHandles == kStreamHandles);
  // getc's buffer of each handle, as the C library keeps one for a stream:
  // bytes already read (and translated), and what of them is not yet
  // handed out.
  static constexpr uint16_t kStreamBytes = 512;
  std::array<std::array<uint8_t, kStreamBytes>, kHandles> stream_bytes;
  std::array<StreamBytes, kHandles> streams;

  std::map<uint32_t, Search> searches;
  uint32_t next_search = 1;

  bool break_on = false;
  BreakHook break_hook = nullptr;
  CriticalHook critical_hook = nullptr;
  bool in_critical = false;
  std::optional<Fault> fault;
  AccessObserver access_observer;
  mach::FaultInjection injected;  // the setting's failing operation
  uint64_t operations = 0;        // file operations counted so far

  uint16_t own_paragraphs = 0;
  uint16_t free_paragraphs = 0;  // the free block after start-up
  uint32_t used_paragraphs = 0;
  std::map<void*, uint32_t> blocks;  // the program's buffers, in paragraphs

  std::vector<std::pair<std::string, std::string>> env;
  std::unique_ptr<FolderCache> folders;
  // Bumped when a path may lead elsewhere without the host reporting it (a
  // disk changed, a file in memory made or removed).
  uint64_t lookups = 0;
  std::array<ResolvedPath, 8> resolved;
  KnownFolders known;
  std::vector<size_t> walk_ends;  // a lookup's element ends, kept for the next
  size_t resolved_next = 0;
  // DOS calls begun, and the one that last took in the host's changes.
  uint64_t calls = 0;
  uint64_t changes_taken_in = ~uint64_t{0};
  bool virtual_time = true;
};

}  // namespace dos
