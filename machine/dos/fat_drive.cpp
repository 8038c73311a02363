#include "machine/dos/fat_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "machine/dos/host_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/names.h"
#include "machine/machine.h"

namespace dos {

namespace {

constexpr int kDataError = 23;  // 13h + critical code 4
constexpr uint32_t kNoCluster = 0;
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;
constexpr size_t kSlot = 32;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// The DOS name of a folder entry ("README.TXT"), upper case; empty when DOS
// could not name it.
std::string entry_name(const uint8_t* e) {
  std::string name;
  for (int i = 0; i < 8; ++i) name += static_cast<char>(e[i]);
  if (static_cast<uint8_t>(name[0]) == 0x05) name[0] = static_cast<char>(kDeleted);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string ext;
  for (int i = 8; i < 11; ++i) ext += static_cast<char>(e[i]);
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (!ext.empty()) name += '.' + ext;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return names::valid_name(name) ? name : std::string();
}

// The 11 bytes of a DOS name as a folder entry holds them.
void put_name(uint8_t* e, std::string_view name) {
  std::memset(e, ' ', 11);
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  std::memcpy(e, base.data(), std::min<size_t>(base.size(), 8));
  std::memcpy(e + 8, ext.data(), std::min<size_t>(ext.size(), 3));
  if (e[0] == kDeleted) e[0] = 0x05;
}

void stamp(uint8_t* e) {
  uint16_t date = 0, time = 0;
  dos_stamp(mach::host_wall_seconds(), date, time);
  put16(e + 22, time);
  put16(e + 24, date);
}

// One folder as read from the image: its entries' bytes and where each
// lies in the image.
struct Folder {
  uint32_t cluster = 0;  // its first cluster; 0 for the root
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> at;  // image offset of each 32-byte slot
  size_t slots() const { return at.size(); }
  uint8_t* slot(size_t i) { return bytes.data() + i * kSlot; }
};

// An entry found in a folder.
struct Hit {
  size_t slot = 0;
  std::string name;
  uint8_t attrib = 0;
  uint32_t cluster = 0;
  uint32_t size = 0;
  uint16_t date = 0, time = 0;
  bool folder() const { return (attrib & kDirectory) != 0; }
};

// A file's chain and size as a handle sees them.
struct Extent {
  uint32_t size = 0;
  std::vector<uint32_t> chain;
  bool chain_ok = true;
};

// A file written anew by a create: its clusters, taken from the free ones,
// and its size are held here, and no entry holds them, until the close
// puts them in the file's entry in one write.
struct Pending {
  uint64_t entry_at = 0;
  uint8_t name[11] = {};  // the entry's name, to know it again at the close
  Extent x;
  bool open = true;   // false once put in place or given up
  bool lost = false;  // given up: something else took its clusters
};

// The file system inside the image, shared by the drive and its open files.
class FatVolume {
 public:
  FatVolume(std::string path, bool read_only) : path_(std::move(path)), forced_ro_(read_only) {}
  ~FatVolume() { close_image(); }

  // Ready for use: the image open and its table and root read.
  bool ready() {
    if (!loaded_) load();
    return !bad_;
  }
  int not_ready() { return ready() ? 0 : -kDriveNotReady; }
  // 0 when the disk takes writes, else its device error.
  int writable() {
    if (!ready()) return -kDriveNotReady;
    return protected_ ? -kWriteProtect : 0;
  }
  void forget() {
    close_image();
    loaded_ = false;
    ++generation_;
  }
  uint64_t generation() const { return generation_; }
  void changed() { ++generation_; }
  int take_error() {
    int e = pending_;
    pending_ = 0;
    return e;
  }
  void met_bad_folder() { pending_ = -kDataError; }

  uint32_t cluster_bytes() const { return cluster_bytes_; }
  uint32_t clusters() const { return clusters_; }

  // --- the image ---
  bool read_at(uint64_t at, void* out, size_t n) {
    if (fd_ < 0 || at + n > size_ || at + n < at) return false;
    host::Fs& fs = host::fs();
    if (fs.seek(fd_, static_cast<int64_t>(at), SEEK_SET) < 0) return false;
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      int64_t got = fs.read(fd_, p + done, n - done);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // Never past the image's end: a write the file system does not hold
  // would grow the image file.
  bool write_at(uint64_t at, const void* data, size_t n) {
    if (fd_ < 0 || protected_ || at + n > size_ || at + n < at) return false;
    host::Fs& fs = host::fs();
    if (fs.seek(fd_, static_cast<int64_t>(at), SEEK_SET) < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
      int64_t put = fs.write(fd_, p + done, n - done);
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    if (at < root_at_ + root_.size() && at + n > root_at_) {
      // The root's copy in memory follows.
      uint64_t from = std::max(at, root_at_), to = std::min(at + n, root_at_ + root_.size());
      std::memcpy(root_.data() + (from - root_at_), p + (from - at), to - from);
    }
    return true;
  }
  uint64_t cluster_at(uint32_t c) const {
    return data_at_ + static_cast<uint64_t>(c - 2) * cluster_bytes_;
  }

  // --- the allocation table ---
  static uint32_t entry_of(const std::vector<uint8_t>& fat, bool fat12, uint32_t c) {
    if (fat12) {
      uint16_t v = le16(&fat[c + c / 2]);
      return c & 1 ? v >> 4 : v & 0xFFF;
    }
    return le16(&fat[c * 2]);
  }
  uint32_t next(uint32_t c) const { return entry_of(fat_, fat12_, c); }
  bool end_mark(uint32_t v) const { return v >= (fat12_ ? 0xFF8u : 0xFFF8u); }
  uint32_t eoc() const { return fat12_ ? 0xFFFu : 0xFFFFu; }
  bool in_range(uint32_t c) const { return c >= 2 && c < clusters_ + 2; }
  void set(uint32_t c, uint32_t v) {
    size_t o;
    if (fat12_) {
      o = c + c / 2;
      uint16_t old = le16(&fat_[o]);
      uint16_t now = c & 1 ? static_cast<uint16_t>((old & 0x000F) | (v << 4))
                           : static_cast<uint16_t>((old & 0xF000) | (v & 0xFFF));
      put16(&fat_[o], now);
    } else {
      o = c * 2;
      put16(&fat_[o], v);
    }
    dirty_lo_ = std::min(dirty_lo_, o);
    dirty_hi_ = std::max(dirty_hi_, o + 2);
    ++generation_;
  }
  // Writes the changed part of the table to every copy.
  bool flush() {
    if (dirty_lo_ >= dirty_hi_) return true;
    bool ok = true;
    for (uint32_t k = 0; k < fats_; ++k)
      ok &= write_at(fat_at_ + static_cast<uint64_t>(k) * fat_.size() + dirty_lo_, &fat_[dirty_lo_],
                     dirty_hi_ - dirty_lo_);
    dirty_lo_ = SIZE_MAX;
    dirty_hi_ = 0;
    return ok;
  }
  // The clusters of a chain as far as it is sound; false when it leaves
  // the disk, meets a free or bad cluster, or comes back to a cluster it
  // holds already (out then ends before that cluster).
  bool chain(uint32_t first, std::vector<uint32_t>& out) const {
    out.clear();
    if (first == kNoCluster) return true;
    std::vector<bool> seen(clusters_ + 2);
    for (uint32_t c = first;;) {
      if (!in_range(c) || seen[c]) return false;
      seen[c] = true;
      out.push_back(c);
      uint32_t n = next(c);
      if (end_mark(n)) return true;
      c = n;
    }
  }
  // A free cluster, marked as a chain's end; 0 when the disk is full.
  uint32_t allocate() {
    for (uint32_t i = 0; i < clusters_; ++i) {
      uint32_t c = 2 + (hint_ + i) % clusters_;
      if (next(c) == 0) {
        set(c, eoc());
        hint_ = c - 2 + 1;
        return c;
      }
    }
    return 0;
  }
  void free_chain(const std::vector<uint32_t>& chain, size_t from) {
    for (size_t i = from; i < chain.size(); ++i) set(chain[i], 0);
  }
  // Frees a chain as far as it is sound.
  void free_from(uint32_t first) {
    std::vector<uint32_t> c;
    chain(first, c);
    free_chain(c, 0);
  }
  uint32_t free_clusters() const {
    uint32_t n = 0;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) n += next(c) == 0 ? 1 : 0;
    return n;
  }

  // --- files written anew ---
  void hold(const std::shared_ptr<Pending>& p) {
    std::erase_if(pending_files_, [](const auto& w) { return w.expired(); });
    pending_files_.push_back(p);
  }
  // The file being written anew whose entry lies here, if any.
  std::shared_ptr<Pending> pending_at(uint64_t entry_at) {
    for (const auto& w : pending_files_)
      if (auto p = w.lock(); p && p->open && p->entry_at == entry_at) return p;
    return nullptr;
  }
  // Its clusters go back; the entry (an old file, or an empty new one)
  // stays as it is.
  void give_up(Pending& p) {
    p.open = false;
    if (!ready()) return;
    free_chain(p.x.chain, 0);
    flush();
  }
  // The new file in place: its clusters into every copy of the table
  // (no entry holds them yet), then its entry in one write, then the old
  // file's clusters back (no entry holds them any more). Stopped at any
  // point, the disk holds the old file or the whole new one, and at most
  // clusters no entry holds, which the next mount gives back. False when
  // it could not be done: the old file stays.
  bool put_in_place(Pending& p) {
    uint8_t e[kSlot];
    if (!ready() || !p.open || !read_at(p.entry_at, e, sizeof e)) {
      p.open = false;
      return false;
    }
    if (e[0] == 0 || e[0] == kDeleted || std::memcmp(e, p.name, 11) != 0) {
      give_up(p);  // removed (or renamed) meanwhile
      return true;
    }
    if (!flush()) {
      give_up(p);
      return false;
    }
    const uint32_t old = le16(e + 26);
    put16(e + 20, 0);
    put16(e + 26, p.x.chain.empty() ? kNoCluster : p.x.chain.front());
    put32(e + 28, p.x.size);
    e[11] = kArchive;
    stamp(e);
    if (!write_at(p.entry_at, e, sizeof e)) {
      give_up(p);
      return false;
    }
    p.open = false;
    changed();
    if (old != kNoCluster) free_from(old);
    return flush();
  }

  // --- folders ---
  bool read_folder(uint32_t cluster, Folder& out) {
    out.cluster = cluster;
    out.bytes.clear();
    out.at.clear();
    if (cluster == 0) {
      out.bytes = root_;
      for (size_t i = 0; i < root_.size() / kSlot; ++i) out.at.push_back(root_at_ + i * kSlot);
      return true;
    }
    std::vector<uint32_t> c;
    if (!chain(cluster, c) || c.empty()) {
      met_bad_folder();
      return false;
    }
    // DOS folders stay below 64 K entries.
    if (c.size() * cluster_bytes_ > 65536u * kSlot) c.resize(65536u * kSlot / cluster_bytes_);
    out.bytes.resize(c.size() * cluster_bytes_);
    for (size_t i = 0; i < c.size(); ++i) {
      if (!read_at(cluster_at(c[i]), out.bytes.data() + i * cluster_bytes_, cluster_bytes_)) {
        met_bad_folder();
        return false;
      }
      for (size_t s = 0; s < cluster_bytes_ / kSlot; ++s)
        out.at.push_back(cluster_at(c[i]) + s * kSlot);
    }
    return true;
  }
  static bool hit_at(Folder& f, size_t i, Hit& h) {
    const uint8_t* e = f.slot(i);
    if (e[0] == kDeleted || (e[11] & kLongName) == kLongName || (e[11] & kVolume)) return false;
    h.name = entry_name(e);
    if (h.name.empty() || h.name == "." || h.name == "..") return false;
    h.slot = i;
    h.attrib = e[11] & (kReadOnly | kHidden | kSystem | kDirectory | kArchive);
    h.cluster = le16(e + 26);
    h.size = h.folder() ? 0 : le32(e + 28);
    h.time = le16(e + 22);
    h.date = le16(e + 24);
    return true;
  }
  // A slot that holds an entry DOS does not see although it is one: a
  // name DOS cannot have, a label holding clusters.
  static bool unseen_entry(const uint8_t* e) {
    if (e[0] == kDeleted || (e[11] & kLongName) == kLongName) return false;
    if (e[11] & kVolume) return le16(e + 26) != 0;
    const bool dots = e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '));
    return !dots;
  }
  // Whether the folder at cluster c names `parent` as its own (its ".."
  // entry), as every folder DOS made does.
  bool parent_is(uint32_t c, uint32_t parent) {
    uint8_t e[2 * kSlot];
    if (!read_at(cluster_at(c), e, sizeof e)) return false;
    const uint8_t* dots = e + kSlot;
    return std::memcmp(dots, "..         ", 11) == 0 && (dots[11] & kDirectory) &&
           le16(dots + 26) == parent;
  }
  // Visits the entries DOS sees, up to the end mark. A damaged entry is
  // passed over as if it were not there, and counted: a folder entry of a
  // folder an entry before it holds, one off the data area, one whose
  // folder does not name this one as its parent (a way back up the path,
  // or a second way into a folder), and a second entry of a name. So every
  // walk of the disk is a tree that holds each folder once, and what a
  // listing shows is what a lookup of its name finds. only: the one name
  // wanted (entries of other names are not looked into).
  template <class Visit>
  void each(Folder& f, Visit visit, std::string_view only = {}) {
    std::unordered_set<std::string> shown;
    std::unordered_set<uint32_t> folders;
    for (size_t i = 0; i < f.slots(); ++i) {
      if (f.slot(i)[0] == 0) return;
      Hit h;
      if (!hit_at(f, i, h)) {
        if (unseen_entry(f.slot(i))) ++damaged_;
        continue;
      }
      if (h.folder() && !folders.insert(h.cluster).second) {
        ++damaged_;
        continue;
      }
      if (!only.empty() && h.name != only) continue;
      if (shown.count(h.name) ||
          (h.folder() && (!in_range(h.cluster) || !parent_is(h.cluster, f.cluster)))) {
        ++damaged_;
        continue;
      }
      shown.insert(h.name);
      if (!visit(h)) return;
    }
  }
  bool lookup(Folder& f, std::string_view name, Hit& out) {
    bool found = false;
    each(
        f,
        [&](Hit& h) {
          out = std::move(h);
          found = true;
          return false;
        },
        name);
    return found;
  }
  // The folder a path names; false (and pending cleared or set) when a
  // folder on the way is missing or cannot be read.
  bool folder_at(DosPath path, Folder& out) {
    if (!read_folder(0, out)) return false;
    for (const std::string& name : path) {
      Hit h;
      if (!lookup(out, name, h) || !h.folder()) return false;
      if (!read_folder(h.cluster, out)) return false;
    }
    return true;
  }
  bool write_slot(Folder& f, size_t i) { return write_at(f.at[i], f.slot(i), kSlot); }
  // Marks an entry deleted, with the long-name entries just before it.
  bool erase_slot(Folder& f, size_t i) {
    bool ok = true;
    for (size_t j = i; j-- > 0;) {
      uint8_t* e = f.slot(j);
      if (e[0] == kDeleted || e[0] == 0 || (e[11] & kLongName) != kLongName) break;
      e[0] = kDeleted;
      ok &= write_slot(f, j);
    }
    f.slot(i)[0] = kDeleted;
    ok &= write_slot(f, i);
    ++generation_;
    return ok;
  }
  // A slot free for a new entry, the folder grown by a cluster when full
  // (the root cannot grow); -1 when there is no room, -2 when the table
  // could not be written.
  int64_t free_slot(Folder& f) {
    for (size_t i = 0; i < f.slots(); ++i) {
      uint8_t b = f.slot(i)[0];
      if (b == 0 || b == kDeleted) {
        // Long-name entries left dangling before a free one stay as they
        // are: they belong to no entry.
        return static_cast<int64_t>(i);
      }
    }
    if (f.cluster == 0 || f.bytes.size() >= 65536u * kSlot) return -1;
    std::vector<uint32_t> c;
    if (!chain(f.cluster, c) || c.empty()) return -1;
    uint32_t added = allocate();
    if (!added) return -1;
    std::vector<uint8_t> zero(cluster_bytes_, 0);
    if (!write_at(cluster_at(added), zero.data(), zero.size())) {
      set(added, 0);
      return -2;
    }
    set(c.back(), added);
    if (!flush()) return -2;
    size_t first = f.slots();
    f.bytes.resize(f.bytes.size() + cluster_bytes_, 0);
    for (size_t s = 0; s < cluster_bytes_ / kSlot; ++s)
      f.at.push_back(cluster_at(added) + s * kSlot);
    return static_cast<int64_t>(first);
  }

 private:
  void close_image() {
    if (fd_ >= 0) host::fs().close(fd_);
    fd_ = -1;
  }
  bool open_image() {
    host::Fs& fs = host::fs();
    size_t slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
    if (dir.empty()) dir = "/";
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    int root = fs.open_root(dir);
    if (root < 0) return false;
    host::Info info;
    int fd = -1;
    if (fs.stat(root, name, info, false) == 0 && info.kind == host::Kind::File) {
      protected_ = forced_ro_ || !info.writable;
      if (!protected_) fd = fs.open(root, name, true);
      if (fd < 0) {
        protected_ = true;
        fd = fs.open(root, name, false);
      }
    }
    fs.close(root);
    if (fd < 0) return false;
    fd_ = fd;
    uint64_t size = 0;
    if (fs.size(fd_, size) < 0) return false;
    size_ = size;
    return true;
  }
  // The boot sector at an offset as a FAT12/16 file system that fits the
  // image.
  bool geometry(uint64_t base) {
    uint8_t b[512];
    if (!read_at(base, b, sizeof b)) return false;
    if (b[0] != 0xEB && b[0] != 0xE9) return false;
    const uint32_t bps = le16(b + 11), spc = b[13], reserved = le16(b + 14), fats = b[16];
    const uint32_t root_entries = le16(b + 17), fat_sectors = le16(b + 22);
    uint32_t total = le16(b + 19);
    if (total == 0) total = le32(b + 32);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0 || reserved == 0 || fats == 0 || fats > 4) return false;
    if (root_entries == 0 || fat_sectors == 0 || total == 0) return false;
    const uint64_t root_sectors = (root_entries * kSlot + bps - 1) / bps;
    const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fat_sectors + root_sectors;
    if (meta >= total) return false;
    const uint64_t count = (total - meta) / spc;
    if (count == 0 || count >= 65525) return false;                       // none, or FAT32
    if (base + static_cast<uint64_t>(total) * bps > size_) return false;  // past the image
    fat12_ = count < 4085;
    const uint64_t fat_bytes = static_cast<uint64_t>(fat_sectors) * bps;
    if ((fat12_ ? (count + 2) * 3 / 2 + 1 : (count + 2) * 2) > fat_bytes) return false;
    clusters_ = static_cast<uint32_t>(count);
    cluster_bytes_ = spc * bps;
    fats_ = fats;
    fat_at_ = base + static_cast<uint64_t>(reserved) * bps;
    root_at_ = fat_at_ + static_cast<uint64_t>(fats) * fat_bytes;
    data_at_ = root_at_ + root_sectors * bps;
    fat_.assign(fat_bytes, 0);
    root_.assign(root_entries * kSlot, 0);
    return true;
  }
  // Where the file system starts: the image's first sector, or the one FAT
  // partition of a partition table there.
  bool find_volume() {
    if (geometry(0)) return true;
    uint8_t mbr[512];
    if (!read_at(0, mbr, sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    int found = -1;
    for (int i = 0; i < 4; ++i) {
      uint8_t type = mbr[446 + i * 16 + 4];
      if (type == 0) continue;
      if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) return false;
      if (found >= 0) return false;  // more than one
      found = i;
    }
    if (found < 0) return false;
    uint64_t lba = le32(mbr + 446 + found * 16 + 8);
    return lba > 0 && geometry(lba * 512);
  }
  void load() {
    loaded_ = true;
    bad_ = true;
    ++generation_;
    close_image();
    root_at_ = 0;
    root_.clear();
    fat_.clear();
    if (!open_image() || !find_volume()) return;
    std::vector<uint8_t> r(root_.size());
    root_.clear();  // no copy in memory to follow while it is read
    if (!read_at(fat_at_, fat_.data(), fat_.size()) || !read_at(root_at_, r.data(), r.size()))
      return;
    root_ = std::move(r);
    dirty_lo_ = SIZE_MAX;
    dirty_hi_ = 0;
    hint_ = 0;
    bad_ = false;
    for (const auto& w : pending_files_)
      if (auto p = w.lock(); p && p->open) retake(*p);
    if (!mounted_ && !protected_) reclaim();
    mounted_ = true;
  }
  // A file written anew keeps its clusters when the table is read again,
  // unless something else took them meanwhile: then it is given up.
  void retake(Pending& p) {
    const std::vector<uint32_t>& c = p.x.chain;
    for (size_t i = 0; i < c.size(); ++i) {
      uint32_t want = i + 1 < c.size() ? c[i + 1] : eoc();
      if (next(c[i]) != 0 && next(c[i]) != want) {
        p.open = false;
        p.lost = true;
        return;
      }
    }
    for (size_t i = 0; i < c.size(); ++i) set(c[i], i + 1 < c.size() ? c[i + 1] : eoc());
  }
  // At mount, clusters the table gives out that no entry reaches go back:
  // they are what a write stopped before its end left (a new file's
  // clusters before its entry took them, an old file's after it let them
  // go). Copies of the table that differ only in such clusters, as a stop
  // between the copies leaves them, are made one again. Only on a disk
  // whose every entry and chain is sound: nothing is taken from a disk on
  // which a damaged entry might hold it.
  void reclaim() {
    const int error = pending_;
    std::vector<uint8_t> held(clusters_ + 2, 0);
    const bool sound = reach(held);
    pending_ = error;
    if (!sound) return;
    bool differ = false;
    std::vector<uint8_t> copy(fat_.size());
    for (uint32_t k = 1; k < fats_; ++k) {
      if (!read_at(fat_at_ + static_cast<uint64_t>(k) * fat_.size(), copy.data(), copy.size()))
        return;
      if (copy == fat_) continue;
      for (uint32_t c = 0; c < clusters_ + 2; ++c) {
        if (entry_of(copy, fat12_, c) == next(c)) continue;
        if (c < 2 || held[c]) return;  // not what a stopped write leaves
        differ = true;
      }
    }
    bool freed = false;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) {
      uint32_t n = next(c);
      if (!held[c] && n != 0 && (in_range(n) || end_mark(n))) {
        set(c, 0);
        freed = true;
      }
    }
    if (differ) {
      dirty_lo_ = 0;
      dirty_hi_ = fat_.size();
    }
    if (freed || differ) flush();
  }
  // Marks the clusters every entry reaches, from the root down; false at
  // the first damage met (an entry passed over, a chain that breaks or
  // does not fit its file's size, a cluster two entries hold). Each folder
  // is read once: the walk is a tree.
  bool reach(std::vector<uint8_t>& held) {
    const size_t damaged = damaged_;
    std::vector<uint32_t> folders{0};
    std::vector<uint32_t> c;
    auto take = [&](const std::vector<uint32_t>& chain) {
      for (uint32_t k : chain) {
        if (held[k]) return false;
        held[k] = 1;
      }
      return true;
    };
    for (size_t next_folder = 0; next_folder < folders.size(); ++next_folder) {
      const uint32_t at = folders[next_folder];
      Folder f;
      if (!read_folder(at, f)) return false;
      if (at != 0 && (!chain(at, c) || !take(c))) return false;
      bool ok = true;
      each(f, [&](Hit& h) {
        if (h.folder()) {
          folders.push_back(h.cluster);
        } else {
          const uint64_t need = (uint64_t{h.size} + cluster_bytes_ - 1) / cluster_bytes_;
          ok = chain(h.cluster, c) && c.size() == need && take(c);
        }
        return ok;
      });
      if (!ok || damaged_ != damaged) return false;
    }
    return true;
  }

  std::string path_;
  bool forced_ro_;
  int fd_ = -1;
  bool loaded_ = false;
  bool bad_ = true;
  bool protected_ = true;
  uint64_t size_ = 0;
  uint64_t generation_ = 0;
  int pending_ = 0;

  bool fat12_ = true;
  uint32_t clusters_ = 0, cluster_bytes_ = 512, fats_ = 1;
  uint64_t fat_at_ = 0, root_at_ = 0, data_at_ = 0;
  std::vector<uint8_t> fat_;   // the first copy of the table
  std::vector<uint8_t> root_;  // the root folder
  size_t dirty_lo_ = SIZE_MAX, dirty_hi_ = 0;
  uint32_t hint_ = 0;     // where the search for a free cluster starts
  size_t damaged_ = 0;    // damaged entries passed over so far
  bool mounted_ = false;  // the image was read once
  std::vector<std::weak_ptr<Pending>> pending_files_;
};

// A file on the image: its chain and size, read again from its entry
// whenever anything changed on the disk since it last looked; or, for a
// file written anew, its own until the close puts them in its entry.
class FatFile : public DriveFile {
 public:
  // An existing file, by where its entry lies.
  FatFile(std::shared_ptr<FatVolume> v, uint64_t entry_at, bool write)
      : v_(std::move(v)), entry_at_(entry_at), write_(write) {}
  // A file written anew (owner: the handle of the create), or read while
  // it is written.
  FatFile(std::shared_ptr<FatVolume> v, std::shared_ptr<Pending> p, bool owner, bool replaces)
      : v_(std::move(v)),
        entry_at_(p->entry_at),
        write_(owner),
        pending_(std::move(p)),
        owner_(owner),
        replaces_(replaces) {}
  ~FatFile() override {
    // Never closed: a new file is kept as written; over an old one, the
    // old file stays and the new clusters go back.
    if (!owner_ || !pending_->open) return;
    if (replaces_)
      v_->give_up(*pending_);
    else
      v_->put_in_place(*pending_);
  }

  int64_t read(void* out, size_t count) override {
    if (int e = sync()) return e;
    Extent& x = extent();
    if (pos_ >= x.size || count == 0) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, x.size - pos_));
    // As far as the chain is sound: the bytes before a break come first,
    // the data error at the next read.
    size_t done = transfer(x, out, want, false);
    pos_ += static_cast<int64_t>(done);
    if (done == 0) return -kDataError;
    return static_cast<int64_t>(done);
  }

  int64_t write(const void* data, size_t count) override {
    if (!write_) return -kAccessDenied;
    if (int e = v_->writable()) return e;
    if (int e = sync()) return e;
    Extent& x = extent();
    if (!x.chain_ok) return -kDataError;
    if (count == 0) return 0;
    const uint32_t cb = v_->cluster_bytes();
    uint64_t end = static_cast<uint64_t>(pos_) + count;
    if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
    if (end <= static_cast<uint64_t>(pos_)) return 0;
    // The clusters the write needs, as far as the disk has them.
    grow(x, static_cast<size_t>((end + cb - 1) / cb));
    if (!written_anew() && !v_->flush()) return -kAccessDenied;
    end = std::min<uint64_t>(end, static_cast<uint64_t>(x.chain.size()) * cb);
    size_t want = end > static_cast<uint64_t>(pos_) ? static_cast<size_t>(end - pos_) : 0;
    size_t done = transfer(x, const_cast<void*>(data), want, true);
    pos_ += static_cast<int64_t>(done);
    if (static_cast<uint64_t>(pos_) > x.size) x.size = static_cast<uint32_t>(pos_);
    if (!written_anew() && !put_entry()) return -kAccessDenied;
    return static_cast<int64_t>(done);
  }

  int64_t position() override { return pos_; }
  int64_t seek(int64_t position) override {
    if (position < 0) return -kAccessDenied;
    pos_ = position;
    return pos_;
  }
  int64_t size() override {
    if (int e = sync()) return e;
    return extent().size;
  }
  int truncate_here() override {
    if (!write_) return -kAccessDenied;
    if (int e = v_->writable()) return e;
    if (int e = sync()) return e;
    Extent& x = extent();
    if (!x.chain_ok) return -kDataError;
    uint64_t at = static_cast<uint64_t>(pos_);
    if (at == x.size) return 0;
    const uint32_t cb = v_->cluster_bytes();
    size_t keep = static_cast<size_t>((at + cb - 1) / cb);
    if (at > x.size) {
      // The file ends further on: it grows to here, as DOS has it.
      if (at > 0xFFFFFFFFu) return -kAccessDenied;
      grow(x, keep);
      // A full disk: as far as it has room.
      x.size = static_cast<uint32_t>(std::min<uint64_t>(at, uint64_t{x.chain.size()} * cb));
    } else {
      v_->free_chain(x.chain, keep);
      x.chain.resize(std::min(keep, x.chain.size()));
      if (!x.chain.empty()) v_->set(x.chain.back(), v_->eoc());
      x.size = static_cast<uint32_t>(at);
    }
    if (!written_anew() && (!v_->flush() || !put_entry())) return -kAccessDenied;
    return x.size == at ? 0 : -kAccessDenied;
  }
  int close() override {
    if (!owner_) return 0;
    if (!pending_->open) return pending_->lost ? -kAccessDenied : 0;
    if (keep_old_) {
      v_->give_up(*pending_);
      return -kAccessDenied;
    }
    return v_->put_in_place(*pending_) ? 0 : -kAccessDenied;
  }
  bool replaces() const override { return replaces_; }
  void keep_old() override { keep_old_ = true; }

 private:
  // What this handle works on: the file written anew while it is, else
  // the entry's.
  Extent& extent() { return pending_ && pending_->open ? pending_->x : own_; }
  bool written_anew() const { return pending_ && pending_->open; }

  // Bytes between the file at pos_ and memory, clusters that follow each
  // other on the disk in one call; as many as the chain and image allow.
  size_t transfer(Extent& x, void* mem, size_t want, bool to_disk) {
    auto* p = static_cast<uint8_t*>(mem);
    const uint32_t cb = v_->cluster_bytes();
    size_t done = 0;
    while (done < want) {
      uint64_t at = static_cast<uint64_t>(pos_) + done;
      size_t index = static_cast<size_t>(at / cb);
      if (index >= x.chain.size()) break;
      size_t run = 1;
      while (index + run < x.chain.size() && x.chain[index + run] == x.chain[index] + run &&
             (run * cb) - at % cb < want - done)
        ++run;
      size_t n = std::min<size_t>(run * cb - at % cb, want - done);
      uint64_t where = v_->cluster_at(x.chain[index]) + at % cb;
      if (!(to_disk ? v_->write_at(where, p + done, n) : v_->read_at(where, p + done, n))) break;
      done += n;
    }
    return done;
  }
  // Clusters added to the chain up to `need`, as far as the disk has them.
  void grow(Extent& x, size_t need) {
    while (x.chain.size() < need) {
      uint32_t c = v_->allocate();
      if (!c) return;
      if (!x.chain.empty()) v_->set(x.chain.back(), c);
      x.chain.push_back(c);
    }
  }
  // The entry and chain as the disk has them now.
  int sync() {
    if (int e = v_->not_ready()) return e;
    if (pending_ && owner_ && !pending_->open) return -kAccessDenied;  // given up
    if (written_anew() || seen_ == v_->generation()) return 0;
    uint8_t e[kSlot];
    if (!v_->read_at(entry_at_, e, sizeof e)) return -kDataError;
    own_.size = le32(e + 28);
    own_.chain_ok = v_->chain(le16(e + 26), own_.chain);
    seen_ = v_->generation();
    return 0;
  }
  // The entry after a change to the file in place: its first cluster,
  // size and time.
  bool put_entry() {
    uint8_t e[kSlot];
    if (!v_->read_at(entry_at_, e, sizeof e)) return false;
    if (e[0] == 0 || e[0] == kDeleted) return true;  // removed meanwhile
    put16(e + 20, 0);
    put16(e + 26, own_.chain.empty() ? kNoCluster : own_.chain.front());
    put32(e + 28, own_.size);
    e[11] |= kArchive;
    stamp(e);
    bool ok = v_->write_at(entry_at_, e, sizeof e);
    v_->changed();
    seen_ = v_->generation();
    return ok;
  }

  std::shared_ptr<FatVolume> v_;
  uint64_t entry_at_;
  bool write_;
  std::shared_ptr<Pending> pending_;
  bool owner_ = false;
  bool replaces_ = false;
  bool keep_old_ = false;
  int64_t pos_ = 0;
  Extent own_;
  uint64_t seen_ = ~uint64_t{0};
};

class FatDrive : public Drive {
 public:
  FatDrive(const std::string& path, bool read_only)
      : v_(std::make_shared<FatVolume>(path, read_only)) {}

  int device_error() override { return v_->not_ready(); }
  int take_error() override { return v_->take_error(); }
  void host_may_have_changed() override { v_->forget(); }

  bool find(DosPath path, Found& out) override {
    out = Found{};
    if (!v_->ready()) return false;
    Folder f;
    if (path.empty()) {
      out.exists = out.is_directory = true;
      return true;
    }
    if (!v_->folder_at(path.first(path.size() - 1), f)) return false;
    Hit h;
    if (v_->lookup(f, path.back(), h)) {
      out.exists = true;
      out.is_directory = h.folder();
    }
    return true;
  }

  bool list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) override {
    out.clear();
    Folder f;
    if (!v_->ready() || !v_->folder_at(folder, f)) return false;
    v_->each(f, [&](Hit& h) {
      if (what.folders_only && !h.folder()) return true;
      if (!names::wildcard_match(what.pattern, h.name)) return true;
      DirEntry d;
      fill(d, h, what.details, what.attributes);
      out.push_back(std::move(d));
      return true;
    });
    return true;
  }

  bool details(DosPath folder, DirEntry& entry, bool attributes) override {
    Folder f;
    Hit h;
    if (!v_->ready() || !v_->folder_at(folder, f) || !v_->lookup(f, entry.host_name, h))
      return false;
    fill(entry, h, true, attributes);
    return true;
  }

  bool folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) override {
    if (!v_->ready()) return false;
    date = (1 << 5) | 1;  // the root has none: 1-Jan-1980
    time = 0;
    if (folder.empty()) return true;
    Folder f;
    Hit h;
    if (!v_->folder_at(folder.first(folder.size() - 1), f) || !v_->lookup(f, folder.back(), h) ||
        !h.folder())
      return false;
    date = h.date;
    time = h.time;
    return true;
  }

  std::shared_ptr<DriveFile> open(DosPath path, bool write, int& error) override {
    if ((error = v_->not_ready())) return nullptr;
    Folder f;
    Hit h;
    if (!entry(path, f, h, error)) return nullptr;
    if (h.folder()) {
      error = -kAccessDenied;
      return nullptr;
    }
    if (write) {
      if ((error = v_->writable())) return nullptr;
      if (h.attrib & kReadOnly) {
        error = -kAccessDenied;
        return nullptr;
      }
    }
    // A file being written anew reads as written so far, as on DOS.
    if (!write)
      if (auto p = v_->pending_at(f.at[h.slot]))
        return std::make_shared<FatFile>(v_, p, false, false);
    return std::make_shared<FatFile>(v_, f.at[h.slot], write);
  }

  std::shared_ptr<DriveFile> create(DosPath path, uint64_t& old_size, int& error) override {
    old_size = 0;
    if ((error = v_->writable())) return nullptr;
    error = -kAccessDenied;
    if (path.empty() || names::is_device_name(path.back())) return nullptr;
    Folder f;
    if (!v_->folder_at(path.first(path.size() - 1), f)) {
      error = -kPathNotFound;
      return nullptr;
    }
    Hit h;
    size_t slot = 0;
    const bool replaces = v_->lookup(f, path.back(), h);
    if (replaces) {
      // Written beside the old file, which stays whole until the close.
      if (h.folder() || (h.attrib & kReadOnly)) return nullptr;
      old_size = h.size;
      slot = h.slot;
    } else {
      int64_t free = v_->free_slot(f);
      if (free < 0) return nullptr;  // the folder is full
      slot = static_cast<size_t>(free);
      uint8_t* e = f.slot(slot);
      std::memset(e, 0, kSlot);
      put_name(e, path.back());
      e[11] = kArchive;
      stamp(e);
      if (!v_->write_slot(f, slot)) return nullptr;
      v_->changed();
    }
    auto p = std::make_shared<Pending>();
    p->entry_at = f.at[slot];
    std::memcpy(p->name, f.slot(slot), sizeof p->name);
    v_->hold(p);
    error = 0;
    return std::make_shared<FatFile>(v_, std::move(p), true, replaces);
  }

  int remove(DosPath path, uint64_t& freed) override {
    freed = 0;
    if (int e = v_->writable()) return e;
    Folder f;
    Hit h;
    int error = 0;
    if (!entry(path, f, h, error)) return error;
    return remove_hit(f, h, freed);
  }

  int remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) override {
    freed = 0;
    if (int e = v_->writable()) return e;
    Folder f;
    Hit h;
    if (!v_->folder_at(folder, f)) return error_or(-kPathNotFound);
    if (!v_->lookup(f, entry.host_name, h)) return -kFileNotFound;
    return remove_hit(f, h, freed);
  }

  int rename(DosPath from, DosPath to) override {
    if (int e = v_->writable()) return e;
    Folder src;
    Hit h;
    int error = 0;
    if (!entry(from, src, h, error)) return error;
    if (to.empty() || !names::valid_name(to.back()) || names::is_device_name(to.back()))
      return -kAccessDenied;
    DosPath from_up = from.first(from.size() - 1), to_up = to.first(to.size() - 1);
    const bool same = std::equal(from_up.begin(), from_up.end(), to_up.begin(), to_up.end());
    if (h.folder() && !same) {
      // A folder never goes inside itself.
      if (to_up.size() >= from.size() && std::equal(from.begin(), from.end(), to_up.begin()))
        return -kAccessDenied;
    }
    Folder dst;
    if (!v_->folder_at(to_up, dst)) return error_or(-kPathNotFound);
    Hit there;
    if (v_->lookup(dst, to.back(), there)) return -kAccessDenied;
    if (same) {
      // In place: the name changes, the long name that no longer fits goes.
      uint8_t* e = src.slot(h.slot);
      uint8_t kept[kSlot];
      std::memcpy(kept, e, kSlot);
      put_name(kept, to.back());
      if (!v_->erase_slot(src, h.slot)) return -kAccessDenied;
      std::memcpy(src.slot(h.slot), kept, kSlot);
      if (!v_->write_slot(src, h.slot)) return -kAccessDenied;
      v_->changed();
      return 0;
    }
    int64_t slot = v_->free_slot(dst);
    if (slot < 0) return -kAccessDenied;
    uint8_t* e = dst.slot(static_cast<size_t>(slot));
    std::memcpy(e, src.slot(h.slot), kSlot);
    put_name(e, to.back());
    if (!v_->write_slot(dst, static_cast<size_t>(slot))) return -kAccessDenied;
    // The source folder read again: growing the target may have changed
    // the table, never the source's entries.
    if (!v_->erase_slot(src, h.slot)) return -kAccessDenied;
    if (h.folder()) {
      // A moved folder's ".." names its new parent (0: the root).
      Folder moved;
      if (v_->read_folder(h.cluster, moved) && moved.slots() > 1) {
        uint8_t* dots = moved.slot(1);
        if (dots[0] == '.' && dots[1] == '.') {
          put16(dots + 26, dst.cluster);
          v_->write_slot(moved, 1);
        }
      }
    }
    v_->changed();
    return 0;
  }

  bool free_space(uint64_t& avail, uint64_t& total) override {
    if (!v_->ready()) return false;
    avail = static_cast<uint64_t>(v_->free_clusters()) * v_->cluster_bytes();
    total = static_cast<uint64_t>(v_->clusters()) * v_->cluster_bytes();
    return true;
  }

 private:
  static void fill(DirEntry& d, const Hit& h, bool details, bool attributes) {
    d.name = h.name;
    d.host_name = h.name;
    d.attrib = h.attrib & kDirectory;
    d.size = 0;
    d.date = d.time = 0;
    if (!details) return;
    d.attrib = h.attrib;
    if (!attributes) d.attrib &= static_cast<uint8_t>(~(kHidden | kSystem));
    d.size = h.size;
    d.date = h.date;
    d.time = h.time;
  }
  // A device error a folder walk met, else the DOS error given.
  int error_or(int error) {
    int e = v_->take_error();
    return e ? e : error;
  }
  // The entry a path names, in its folder.
  bool entry(DosPath path, Folder& f, Hit& h, int& error) {
    if (path.empty()) {
      error = -kAccessDenied;
      return false;
    }
    if (!v_->folder_at(path.first(path.size() - 1), f)) {
      error = error_or(-kPathNotFound);
      return false;
    }
    if (!v_->lookup(f, path.back(), h)) {
      error = -kFileNotFound;
      return false;
    }
    return true;
  }
  int remove_hit(Folder& f, const Hit& h, uint64_t& freed) {
    if (h.folder() || (h.attrib & kReadOnly)) return -kAccessDenied;
    // The entry goes first: a cluster is never free while an entry holds it.
    if (!v_->erase_slot(f, h.slot)) return -kAccessDenied;
    v_->free_from(h.cluster);
    if (!v_->flush()) return -kAccessDenied;
    freed = h.size;
    return 0;
  }

  std::shared_ptr<FatVolume> v_;
};

}  // namespace

std::unique_ptr<Drive> make_fat_drive(const std::string& image_path, bool read_only) {
  return std::make_unique<FatDrive>(image_path, read_only);
}

}  // namespace dos
