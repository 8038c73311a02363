#include "machine/dos/host_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "machine/dos/names.h"

namespace dos {

namespace {

std::string joined(const std::string& rel, std::string_view name) {
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out = rel;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

// A write the disk has no room for is tried again once the space of the
// old files just replaced is free (it is freed in the background).
int64_t write_host(int fd, const void* data, size_t count) {
  int64_t n = host::fs().write(fd, data, count);
  if ((n >= 0 && static_cast<size_t>(n) == count) || (n < 0 && n != -ENOSPC)) return n;
  if (!Replacement::settle()) return n;
  const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
  int64_t more = host::fs().write(fd, static_cast<const char*>(data) + done, count - done);
  if (more < 0) return done > 0 ? static_cast<int64_t>(done) : more;
  return static_cast<int64_t>(done) + more;
}

class HostFile : public DriveFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { close(); }
  int64_t read(void* out, size_t count) override {
    int64_t n = host::fs().read(fd_, out, count);
    return n < 0 ? -kAccessDenied : n;
  }
  int64_t write(const void* data, size_t count) override {
    int64_t n = write_host(fd_, data, count);
    return n < 0 ? -kAccessDenied : n;
  }
  int64_t position() override {
    int64_t p = host::fs().seek(fd_, 0, SEEK_CUR);
    return p < 0 ? -kAccessDenied : p;
  }
  int64_t seek(int64_t pos) override {
    int64_t p = host::fs().seek(fd_, pos, SEEK_SET);
    return p < 0 ? -kAccessDenied : p;
  }
  int64_t size() override {
    uint64_t s = 0;
    return host::fs().size(fd_, s) < 0 ? -kAccessDenied : static_cast<int64_t>(s);
  }
  int truncate_here() override {
    int64_t p = position();
    if (p < 0) return static_cast<int>(p);
    return host::fs().truncate(fd_, static_cast<uint64_t>(p)) < 0 ? -kAccessDenied : 0;
  }
  int close() override {
    if (fd_ < 0) return 0;
    int r = host::fs().close(fd_);
    fd_ = -1;
    return r < 0 ? -kAccessDenied : 0;
  }

 private:
  int fd_;
};

// A file written anew beside an old one, which it replaces at the close
// unless kept_old; ended any other way, the old file stays.
class ReplacingFile : public DriveFile {
 public:
  explicit ReplacingFile(std::unique_ptr<Replacement> r) : r_(std::move(r)) {}
  int64_t read(void* out, size_t count) override {
    int64_t n = r_ ? host::fs().read(r_->fd(), out, count) : -1;
    return n < 0 ? -kAccessDenied : n;
  }
  int64_t write(const void* data, size_t count) override {
    int64_t n = r_ ? write_host(r_->fd(), data, count) : -1;
    if (n > 0) r_->wrote(static_cast<size_t>(n));
    return n < 0 ? -kAccessDenied : n;
  }
  int64_t position() override {
    int64_t p = r_ ? host::fs().seek(r_->fd(), 0, SEEK_CUR) : -1;
    return p < 0 ? -kAccessDenied : p;
  }
  int64_t seek(int64_t pos) override {
    int64_t p = r_ ? host::fs().seek(r_->fd(), pos, SEEK_SET) : -1;
    return p < 0 ? -kAccessDenied : p;
  }
  int64_t size() override {
    uint64_t s = 0;
    return !r_ || host::fs().size(r_->fd(), s) < 0 ? -kAccessDenied : static_cast<int64_t>(s);
  }
  int truncate_here() override {
    int64_t p = position();
    if (p < 0) return static_cast<int>(p);
    return host::fs().truncate(r_->fd(), static_cast<uint64_t>(p)) < 0 ? -kAccessDenied : 0;
  }
  int close() override {
    if (!r_) return 0;
    const bool placed = !keep_old_ && r_->put_in_place();
    r_.reset();
    return placed ? 0 : -kAccessDenied;
  }
  bool replaces() const override { return true; }
  void keep_old() override { keep_old_ = true; }
  // The new file opened again for reading, or -1.
  int reader() const { return r_ ? r_->open_for_reading() : -1; }

 private:
  std::unique_ptr<Replacement> r_;
  bool keep_old_ = false;
};

bool executable_name(std::string_view dos_name) {
  size_t dot = dos_name.find('.');
  std::string_view ext = dot == std::string_view::npos ? "" : dos_name.substr(dot + 1);
  return ext == "EXE" || ext == "COM" || ext == "BAT";
}

}  // namespace

void dos_stamp(int64_t t, uint16_t& date, uint16_t& time) {
  // Listings ask for the same few host seconds many times over (a tree made
  // at one go): the last ones are kept, one place for each.
  struct Kept {
    int64_t t = -1;
    uint16_t date = 0, time = 0;
  };
  static thread_local Kept kept[16];
  Kept& k = kept[static_cast<uint64_t>(t) % 16];
  if (k.t == t) {
    date = k.date;
    time = k.time;
    return;
  }
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  if (tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1-Jan-1980
    time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  k = Kept{t, date, time};
}

// --- the names tables ----------------------------------------------------------

namespace {

// Folders up to this many entries are searched in place.
constexpr uint32_t kIndexedFrom = 24;

// Entry flags.
constexpr uint8_t kFolder = 1;
constexpr uint8_t kLink = 2;     // reached through a host link inside the drive
constexpr uint8_t kVisible = 4;  // DOS can name it: a valid name, no device

// A node's word: its count (or kCountInBlock), what is known of it, and
// the generation it was read in.
constexpr uint32_t kCountBits = 0xFFFFu;
constexpr uint32_t kCountInBlock = 0xFFFFu;  // alone in its block: the block keeps the count
constexpr uint32_t kExact = 1u << 16;        // its entry places are as many as its entries
// Its stamp is still its time: nothing was made or removed in it since.
constexpr uint32_t kDated = 1u << 17;
constexpr uint32_t kNamed = 1u << 18;  // its names were given
constexpr uint32_t kGenerationShift = 19;
constexpr uint32_t kLastGeneration = (1u << (32 - kGenerationShift)) - 1;
constexpr uint32_t kShared = 0xFFFFFFFFu;  // a block of many folders' entries

constexpr uint32_t kNodeBlock = 4096;
constexpr uint32_t kBlockShift = 14;
constexpr uint32_t kBlock = 1u << kBlockShift;  // entries in a shared block
constexpr uint32_t kTextShift = 16;
constexpr uint32_t kTextBlock = 1u << kTextShift;
constexpr size_t kInline = 6;
// Folders a listing of few folders may read ahead below them, at least.
constexpr uint32_t kReadAhead = 16;

size_t slot_of(std::string_view name, size_t mask) {
  return std::hash<std::string_view>{}(name)&mask;
}

// The slot holding the entry of that name, or the free slot where it would go.
template <typename NameOf>
size_t probe(const HostSlots& slots, std::string_view name, NameOf name_of) {
  const size_t mask = slots.size() - 1;
  for (size_t i = slot_of(name, mask);; i = (i + 1) & mask)
    if (slots[i] == 0 || name_of(slots[i] - 1) == name) return i;
}

// Takes slot i out, moving later entries of its run back so that every
// entry stays reachable from its own slot.
template <typename NameOf>
void unslot(HostSlots& slots, size_t i, NameOf name_of) {
  const size_t mask = slots.size() - 1;
  slots.set(i, 0);
  for (size_t j = (i + 1) & mask; slots[j] != 0; j = (j + 1) & mask) {
    size_t home = slot_of(name_of(slots[j] - 1), mask);
    // Moved back unless its home lies after the hole, up to j (cyclically).
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots.set(i, slots[j]);
      slots.set(j, 0);
      i = j;
    }
  }
}

// Slots for that many entries: at most three in four in use.
size_t slots_for(size_t count) {
  size_t slots = 64;
  while (3 * slots < 4 * count) slots *= 2;
  return slots;
}

uint32_t round_up(uint32_t n) {
  uint32_t c = 1;
  while (c < n) c *= 2;
  return c;
}

}  // namespace

HostDrive::Node& HostDrive::node(uint32_t id) {
  return nodes_[id / kNodeBlock][id % kNodeBlock];
}

uint32_t HostDrive::new_node() {
  uint32_t id;
  if (!free_nodes_.empty()) {
    id = free_nodes_.back();
    free_nodes_.pop_back();
  } else {
    id = node_count_++;
    if (id / kNodeBlock == nodes_.size()) nodes_.push_back(std::make_unique<Node[]>(kNodeBlock));
  }
  node(id) = Node{};
  return id;
}

// A table no longer reached, and every table below it.
void HostDrive::free_tree(uint32_t id) {
  forget_walk();
  std::vector<uint32_t> left{id};
  while (!left.empty()) {
    uint32_t at = left.back();
    left.pop_back();
    Node& n = node(at);
    Entry* e = entries(n);
    for (uint32_t i = 0; i < count(n); ++i) {
      if (e[i].sub) left.push_back(e[i].sub);
      drop_names(e[i]);
    }
    live_ -= count(n);
    garbage_ += capacity(n);
    indexes_.erase(at);
    n = Node{};
    free_nodes_.push_back(at);
  }
}

HostDrive::Entry* HostDrive::entries(const Node& n) {
  if (count(n) == 0) return nullptr;
  return blocks_[n.at >> kBlockShift].get() + (n.at & (kBlock - 1));
}

uint32_t HostDrive::count(const Node& n) const {
  const uint32_t c = n.word & kCountBits;
  return c == kCountInBlock ? block_count_[n.at >> kBlockShift] : c;
}

// Set once its entries have their place: a folder alone in its block
// keeps its count there.
void HostDrive::set_count(Node& n, uint32_t c) {
  uint32_t field = c;
  if (c != 0 && block_count_[n.at >> kBlockShift] != kShared) {
    block_count_[n.at >> kBlockShift] = c;
    field = kCountInBlock;
  }
  n.word = (n.word & ~kCountBits) | field;
}

uint32_t HostDrive::capacity(const Node& n) const {
  if (count(n) == 0) return 0;
  return (n.word & kExact) ? count(n) : round_up(count(n));
}

std::string_view HostDrive::host_of(const Entry& e) const {
  if (e.host_size + e.dos_size() <= kInline) return std::string_view(e.text, e.host_size);
  uint32_t at;
  std::memcpy(&at, e.text, sizeof at);
  return std::string_view(texts_[at >> kTextShift].get() + (at & (kTextBlock - 1)), e.host_size);
}

std::string_view HostDrive::dos_of(const Entry& e) const {
  if (e.dos_size() == 0) return host_of(e);
  std::string_view host = host_of(e);
  return std::string_view(host.data() + host.size(), e.dos_size());
}

void HostDrive::set_names(Entry& e, std::string_view host_name, std::string_view dos_name) {
  drop_names(e);
  e.host_size = static_cast<uint8_t>(host_name.size());
  e.set_dos_size(dos_name == host_name ? 0 : dos_name.size());
  const size_t size = e.host_size + e.dos_size();
  char* out = e.text;
  if (size > kInline) {
    if (texts_.empty() || text_fill_ + size > kTextBlock) {
      texts_.push_back(std::make_unique<char[]>(kTextBlock));
      text_fill_ = 0;
    }
    uint32_t at = static_cast<uint32_t>((texts_.size() - 1) << kTextShift) | text_fill_;
    std::memcpy(e.text, &at, sizeof at);
    out = texts_.back().get() + text_fill_;
    text_fill_ += static_cast<uint32_t>(size);
  }
  std::memcpy(out, host_name.data(), e.host_size);
  if (e.dos_size()) std::memcpy(out + e.host_size, dos_name.data(), e.dos_size());
}

void HostDrive::drop_names(const Entry& e) {
  const size_t size = e.host_size + e.dos_size();
  if (size > kInline) text_garbage_ += size;
}

uint32_t HostDrive::look_up(uint32_t folder, std::string_view name, By by) {
  Node& n = node(folder);
  Entry* e = entries(n);
  const uint32_t c = count(n);
  if (by == By::Dos && c >= kIndexedFrom) {
    auto it = indexes_.find(folder);
    if (it != indexes_.end()) {
      auto dos = [&](uint32_t i) { return dos_of(e[i]); };
      uint32_t slot = it->second[probe(it->second, name, dos)];
      return slot == 0 ? kNone : slot - 1;
    }
  }
  for (uint32_t i = 0; i < c; ++i)
    if ((by == By::Dos ? dos_of(e[i]) : host_of(e[i])) == name) return i;
  return kNone;
}

// A large folder's index, made anew; a small folder has none.
void HostDrive::index(uint32_t folder) {
  Node& n = node(folder);
  if (count(n) < kIndexedFrom) {
    indexes_.erase(folder);
    return;
  }
  HostSlots& slots = indexes_[folder];
  const uint32_t c = count(n);
  slots.assign(slots_for(c), c);
  Entry* e = entries(n);
  auto dos = [&](uint32_t i) { return dos_of(e[i]); };
  // Names in a folder are unique: a name met again keeps its first entry.
  for (uint32_t i = 0; i < c; ++i) {
    size_t s = probe(slots, dos_of(e[i]), dos);
    if (slots[s] == 0) slots.set(s, i + 1);
  }
}

// Places for that many entries side by side.
uint32_t HostDrive::alloc_entries(uint32_t count) {
  if (count > kBlock) {
    blocks_.push_back(std::make_unique<Entry[]>(count));
    block_count_.push_back(0);
    return static_cast<uint32_t>((blocks_.size() - 1) << kBlockShift);
  }
  if (open_block_ == kNone || open_fill_ + count > kBlock) {
    if (open_block_ != kNone) garbage_ += kBlock - open_fill_;
    blocks_.push_back(std::make_unique<Entry[]>(kBlock));
    block_count_.push_back(kShared);
    open_block_ = static_cast<uint32_t>(blocks_.size() - 1);
    open_fill_ = 0;
  }
  uint32_t at = (open_block_ << kBlockShift) | open_fill_;
  open_fill_ += count;
  return at;
}

void HostDrive::add(uint32_t folder, const Entry& added) {
  Node& n = node(folder);
  n.word &= ~kDated;
  const uint32_t cap = capacity(n);
  if (count(n) == cap) {
    // Full: its entries move to twice the room.
    const uint32_t c = count(n);
    uint32_t more = c == 0 ? 1 : round_up(c + 1);
    uint32_t at = alloc_entries(more);
    Node& moved = node(folder);
    if (c)
      std::memcpy(static_cast<void*>(blocks_[at >> kBlockShift].get() + (at & (kBlock - 1))),
                  entries(moved), c * sizeof(Entry));
    garbage_ += cap;
    moved.at = at;
    moved.word &= ~kExact;
    set_count(moved, c);
  }
  Node& m = node(folder);
  Entry* e = blocks_[m.at >> kBlockShift].get() + (m.at & (kBlock - 1));
  e[count(m)] = added;
  set_count(m, count(m) + 1);
  ++live_;
  if (count(m) < kIndexedFrom) return;
  auto it = indexes_.find(folder);
  if (it == indexes_.end() || 4 * count(m) > 3 * it->second.size() || !it->second.holds(count(m))) {
    index(folder);
    return;
  }
  auto dos = [&](uint32_t i) { return dos_of(e[i]); };
  size_t s = probe(it->second, dos_of(e[count(m) - 1]), dos);
  if (it->second[s] == 0) it->second.set(s, count(m));
}

// Takes entry at out of its folder, its own table (if any) with it; the
// folder's last entry takes its place.
void HostDrive::erase(uint32_t folder, uint32_t at) {
  forget_walk();
  Node& n = node(folder);
  n.word &= ~kDated;
  Entry* e = entries(n);
  const uint32_t last = count(n) - 1;
  auto it = indexes_.find(folder);
  if (it != indexes_.end()) {
    HostSlots& slots = it->second;
    auto dos = [&](uint32_t i) { return dos_of(e[i]); };
    size_t s = probe(slots, dos_of(e[at]), dos);
    if (slots[s] == at + 1) unslot(slots, s, dos);
    if (at != last) {
      s = probe(slots, dos_of(e[last]), dos);
      if (slots[s] == last + 1) slots.set(s, at + 1);
    }
  }
  if (e[at].sub) free_tree(e[at].sub);
  drop_names(e[at]);
  const uint32_t cap = capacity(n);
  if (at != last) e[at] = e[last];
  set_count(n, count(n) - 1);
  --live_;
  garbage_ += cap - capacity(n);
  if (count(n) == 0) n.word &= ~kExact;
  if (count(n) < kIndexedFrom) indexes_.erase(folder);
}

// The tables written afresh, side by side, once the places given up
// outnumber those in use: between two generations, when no entry is held.
void HostDrive::compact() {
  const uint64_t text_size = static_cast<uint64_t>(texts_.size()) * kTextBlock;
  if (garbage_ <= live_ + kBlock && text_garbage_ <= text_size / 2 + kTextBlock) return;
  std::vector<std::unique_ptr<Entry[]>> old_blocks = std::move(blocks_);
  std::vector<uint32_t> old_counts = std::move(block_count_);
  std::vector<std::unique_ptr<char[]>> old_texts = std::move(texts_);
  blocks_.clear();
  block_count_.clear();
  texts_.clear();
  open_block_ = kNone;
  open_fill_ = text_fill_ = 0;
  garbage_ = text_garbage_ = 0;
  for (uint32_t id = 0; id < node_count_; ++id) {
    Node& n = node(id);
    uint32_t c = n.word & kCountBits;
    if (c == 0) continue;
    if (c == kCountInBlock) c = old_counts[n.at >> kBlockShift];
    const Entry* from = old_blocks[n.at >> kBlockShift].get() + (n.at & (kBlock - 1));
    uint32_t at = alloc_entries(c);
    Entry* to = blocks_[at >> kBlockShift].get() + (at & (kBlock - 1));
    for (uint32_t i = 0; i < c; ++i) {
      to[i] = from[i];
      if (from[i].host_size + from[i].dos_size() > kInline) {
        uint32_t t;
        std::memcpy(&t, from[i].text, sizeof t);
        std::string_view names(old_texts[t >> kTextShift].get() + (t & (kTextBlock - 1)),
                               from[i].host_size + from[i].dos_size());
        to[i].host_size = 0;
        to[i].set_dos_size(0);
        set_names(to[i], names.substr(0, from[i].host_size),
                  from[i].dos_size() ? names.substr(from[i].host_size) : names);
      }
    }
    n.at = at;
    n.word |= kExact;
    set_count(n, c);
  }
}

std::string HostDrive::new_name(uint32_t folder, std::string_view host_name) {
  return names::short_name_beside(
      host_name, [&](std::string_view n) { return look_up(folder, n, By::Dos) != kNone; });
}

// --- the drive ------------------------------------------------------------------

HostDrive::HostDrive(std::string host_root) : root_path_(std::move(host_root)) {
  new_node();  // the root's
}

HostDrive::~HostDrive() {
  if (root_fd_ >= 0) host::fs().close(root_fd_);
}

void HostDrive::host_may_have_changed() {
  if (++generation_ > kLastGeneration) {
    // Generations are numbered afresh: no table may seem read in this one.
    generation_ = 1;
    for (uint32_t id = 0; id < node_count_; ++id)
      node(id).word &= ~(kLastGeneration << kGenerationShift);
  }
  forget_walk();
  compact();
  if (root_fd_ >= 0) host::fs().close(root_fd_);
  root_fd_ = -1;
}

int HostDrive::root() {
  if (root_fd_ < 0) {
    int fd = host::fs().open_root(root_path_);
    if (fd >= 0) root_fd_ = fd;
  }
  return root_fd_;
}

bool HostDrive::read(uint32_t folder, const std::string& rel, uint32_t* ahead, int base,
                     std::string_view name) {
  int r = root();
  if (r < 0) return false;
  host::Fs& fs = host::fs();
  // Read from the root, or from the folder holding it, held open.
  int fd = base >= 0 ? fs.open_folder(base, name) : fs.open_folder(r, rel);
  if (fd < 0) return false;
  host::Info self;
  if (fs.stat_open(fd, self) < 0) {
    fs.close(fd);
    return false;
  }
  uint16_t date = 0, time = 0;
  dos_stamp(self.mtime, date, time);
  static thread_local std::vector<host::Listed> listed;
  int rc = fs.list(fd, listed);
  ++reads_;
  if (rc < 0) {
    fs.close(fd);
    return false;
  }
  // A name longer than an entry holds is not one a host folder gives.
  std::erase_if(listed, [](const host::Listed& l) { return l.name.size() > 255; });
  // What each entry is to DOS: a file or a folder, links inside followed.
  // Anything else (a link out, a device, a link back to a folder on its
  // own path) is not there for DOS, but is named all the same, as DOSBox
  // names every entry of the host's listing.
  struct Seen {
    bool there = false;  // a file or folder DOS may see
    bool folder = false;
    bool link = false;
  };
  static thread_local std::vector<Seen> seen;
  seen.assign(listed.size(), Seen{});
  std::vector<std::pair<uint64_t, uint64_t>> on_path;  // this folder and those above it
  bool path_known = false;
  for (size_t i = 0; i < listed.size(); ++i) {
    host::Kind kind = listed[i].kind;
    if (kind == host::Kind::Other) {
      host::Info info;
      if (fs.stat_at(fd, listed[i].name, info, false) < 0) continue;
      kind = info.kind;
    }
    if (kind == host::Kind::File || kind == host::Kind::Folder) {
      seen[i] = Seen{true, kind == host::Kind::Folder, false};
      continue;
    }
    if (kind != host::Kind::Link) continue;
    host::Info info;
    if (fs.stat(r, joined(rel, listed[i].name), info, false) < 0) continue;
    if (info.kind == host::Kind::Folder) {
      if (!path_known) {
        path_known = true;
        host::Info up;
        if (fs.stat(r, "", up, false) == 0) on_path.emplace_back(up.device, up.inode);
        size_t i0 = 0;
        while (i0 < rel.size()) {
          size_t j = rel.find('/', i0);
          if (j == std::string::npos) j = rel.size();
          if (fs.stat(r, std::string_view(rel).substr(0, j), up, false) == 0)
            on_path.emplace_back(up.device, up.inode);
          i0 = j + 1;
        }
      }
      std::pair<uint64_t, uint64_t> id(info.device, info.inode);
      if (std::find(on_path.begin(), on_path.end(), id) != on_path.end()) continue;
    } else if (info.kind != host::Kind::File) {
      continue;
    }
    seen[i] = Seen{true, info.kind == host::Kind::Folder, true};
  }

  auto set_kind = [&](uint32_t at, const Seen& k) {
    Entry& e = entries(node(folder))[at];
    const bool was_folder = (e.flags & kFolder) != 0, was_link = (e.flags & kLink) != 0;
    if ((was_folder != k.folder || was_link != k.link || !k.there) && e.sub) {
      uint32_t sub = e.sub;
      e.sub = 0;
      free_tree(sub);
    }
    std::string_view dos = dos_of(e);
    const bool visible = k.there && names::valid_name(dos) && !names::is_device_name(dos);
    e.set_flags(static_cast<uint8_t>((k.folder ? kFolder : 0) | (k.link ? kLink : 0) |
                                     (visible ? kVisible : 0)));
  };
  if (!(node(folder).word & kNamed)) {
    // The first look: names given in the host's listing order.
    std::vector<std::string> hosts;
    hosts.reserve(listed.size());
    for (host::Listed& l : listed) hosts.push_back(std::move(l.name));
    // A large listing's room is given back before the names are made.
    if (listed.capacity() > 4096) std::vector<host::Listed>().swap(listed);
    std::vector<std::string> dos = names::short_names(hosts);
    {
      Node& n = node(folder);
      Entry* old = entries(n);
      for (uint32_t i = 0; i < count(n); ++i) {
        if (old[i].sub) free_tree(old[i].sub);
        drop_names(old[i]);
      }
      live_ -= count(n);
      garbage_ += capacity(n);
      set_count(n, 0);
      n.word &= ~kExact;
    }
    const auto many = static_cast<uint32_t>(hosts.size());
    if (many > 0) {
      uint32_t at = alloc_entries(many);
      Node& n = node(folder);
      n.at = at;
      set_count(n, many);
      n.word |= kExact;
      live_ += many;
    }
    Entry* e = entries(node(folder));
    // Whatever the rule gave, no two entries share a name: a later one
    // that would is named beside the others.
    HostSlots slots;
    slots.assign(slots_for(many), many);
    auto dos_name = [&](uint32_t i) { return dos_of(e[i]); };
    std::vector<uint32_t> again;
    for (uint32_t i = 0; i < many; ++i) {
      e[i] = Entry{};
      set_names(e[i], hosts[i], dos[i]);
      size_t s = probe(slots, dos_of(e[i]), dos_name);
      if (slots[s] == 0)
        slots.set(s, i + 1);
      else
        again.push_back(i);
    }
    for (uint32_t i : again) {
      std::string beside = names::short_name_beside(
          hosts[i], [&](std::string_view n) { return slots[probe(slots, n, dos_name)] != 0; });
      set_names(e[i], hosts[i], beside);
      slots.set(probe(slots, dos_of(e[i]), dos_name), i + 1);
    }
    if (many >= kIndexedFrom)
      indexes_[folder] = std::move(slots);
    else
      indexes_.erase(folder);
    for (uint32_t i = 0; i < many; ++i) set_kind(i, seen[i]);
  } else {
    // Entries kept keep their names; those gone go; new ones are named
    // beside the rest, in the host's order.
    const uint32_t many = count(node(folder));
    Entry* e = entries(node(folder));
    HostSlots by_host;
    if (many >= kIndexedFrom) by_host.assign(slots_for(many), many);
    auto host_name = [&](uint32_t i) { return host_of(e[i]); };
    if (!by_host.empty()) {
      for (uint32_t i = 0; i < many; ++i) {
        size_t s = probe(by_host, host_of(e[i]), host_name);
        if (by_host[s] == 0) by_host.set(s, i + 1);
      }
    }
    std::vector<char> kept(many, 0);
    std::vector<size_t> gained;
    for (size_t i = 0; i < listed.size(); ++i) {
      uint32_t at = kNone;
      if (!by_host.empty()) {
        uint32_t slot = by_host[probe(by_host, listed[i].name, host_name)];
        if (slot) at = slot - 1;
      } else {
        at = look_up(folder, listed[i].name, By::Host);
      }
      if (at == kNone) {
        gained.push_back(i);
        continue;
      }
      kept[at] = 1;
      set_kind(at, seen[i]);
    }
    for (uint32_t i = many; i-- > 0;)
      if (!kept[i]) erase(folder, i);
    for (size_t i : gained) {
      Entry made;
      set_names(made, listed[i].name, new_name(folder, listed[i].name));
      add(folder, made);
      set_kind(count(node(folder)) - 1, seen[i]);
    }
  }
  Node& n = node(folder);
  n.stamp = static_cast<uint32_t>(date) << 16 | time;
  n.word = (n.word & ~(kLastGeneration << kGenerationShift)) | generation_ << kGenerationShift |
           kNamed | kDated;
  // Reading ahead: its own folders are read now, from it, while it is
  // open, as a walk of the tree reads them, and so on down, while the
  // listing's allowance lasts. A search lists them next; read from the
  // root each, a deep tree is walked from the root again for every folder.
  for (uint32_t i = 0; ahead && *ahead > 0 && i < count(node(folder)); ++i) {
    Entry& e = entries(node(folder))[i];
    if ((e.flags & (kFolder | kVisible | kLink)) != (kFolder | kVisible)) continue;
    if (!e.sub) e.sub = new_node();
    const uint32_t sub = e.sub;
    if (node(sub).generation() == generation_) continue;
    --*ahead;
    const std::string host(host_of(entries(node(folder))[i]));
    read(sub, joined(rel, host), ahead, fd, host);
  }
  fs.close(fd);
  return true;
}

uint32_t HostDrive::current(uint32_t folder, const std::string& rel) {
  if (node(folder).generation() == generation_) return folder;
  return read(folder, rel) ? folder : kNone;
}

uint32_t HostDrive::folder_at(DosPath path, std::string& rel) {
  size_t k = 0;
  uint32_t f;
  if (walk_.generation == generation_) {
    const size_t most = std::min(path.size(), walk_.names.size());
    while (k < most && walk_.names[k] == path[k]) ++k;
    f = walk_.folders[k];
    rel.assign(walk_.rel, 0, walk_.rel_size[k]);
  } else {
    rel.clear();
    f = current(0, rel);
    if (f == kNone) return kNone;
    walk_.generation = generation_;
    walk_.names.clear();
    walk_.folders.assign(1, f);
    walk_.rel_size.assign(1, 0);
    walk_.rel.clear();
  }
  walk_.names.resize(k);
  walk_.folders.resize(k + 1);
  walk_.rel_size.resize(k + 1);
  walk_.rel.resize(walk_.rel_size[k]);
  for (size_t i = k; i < path.size(); ++i) {
    uint32_t at = look_up(f, path[i], By::Dos);
    if (at == kNone) return kNone;
    Entry& e = entries(node(f))[at];
    if ((e.flags & (kVisible | kFolder)) != (kVisible | kFolder)) return kNone;
    if (!rel.empty()) rel += '/';
    rel += host_of(e);
    if (!e.sub) e.sub = new_node();
    f = current(e.sub, rel);
    if (f == kNone) return kNone;
    // Reading it may have given up tables the walk had kept.
    if (walk_.generation == generation_) {
      walk_.names.push_back(path[i]);
      walk_.folders.push_back(f);
      walk_.rel = rel;
      walk_.rel_size.push_back(static_cast<uint32_t>(rel.size()));
    }
  }
  return f;
}

uint32_t HostDrive::entry_at(DosPath path, uint32_t& holder, std::string& rel) {
  holder = kNone;
  if (path.empty()) return kNone;
  holder = folder_at(path.first(path.size() - 1), rel);
  if (holder == kNone) return kNone;
  uint32_t at = look_up(holder, path.back(), By::Dos);
  if (at == kNone) return kNone;
  const Entry& e = entries(node(holder))[at];
  if (!(e.flags & kVisible)) return kNone;
  if (!rel.empty()) rel += '/';
  rel += host_of(e);
  return at;
}

int HostDrive::open_folder(DosPath folder) {
  std::string rel;
  if (folder_at(folder, rel) == kNone) return -kPathNotFound;
  int r = root();
  if (r < 0) return -kPathNotFound;
  int fd = host::fs().open_folder(r, rel);
  return fd >= 0 ? fd : -kPathNotFound;
}

int HostDrive::make_executable(DosPath path) {
  uint32_t holder = kNone;
  std::string rel;
  uint32_t at = entry_at(path, holder, rel);
  if (at == kNone) return holder != kNone ? -kFileNotFound : -kPathNotFound;
  int r = root();
  if (r < 0) return -kPathNotFound;
  int e = host::fs().make_executable(r, rel);
  return e == 0 ? 0 : e == -ENOENT ? -kFileNotFound : -kAccessDenied;
}

bool HostDrive::find(DosPath path, Found& out) {
  out = Found{};
  std::string rel;
  if (path.empty()) {
    if (folder_at(path, rel) == kNone) return false;
    out.exists = out.is_directory = true;
    out.host_path = root_path_;
    return true;
  }
  uint32_t holder = folder_at(path.first(path.size() - 1), rel);
  if (holder == kNone) return false;
  out.host_path = root_path_;
  if (!rel.empty()) out.host_path += '/' + rel;
  uint32_t at = look_up(holder, path.back(), By::Dos);
  out.host_path += '/';
  const Entry* e = at == kNone ? nullptr : &entries(node(holder))[at];
  if (!e || !(e->flags & kVisible)) {
    out.host_path += path.back();
    return true;
  }
  out.host_path += host_of(*e);
  out.exists = true;
  out.is_directory = (e->flags & kFolder) != 0;
  return true;
}

void HostDrive::fill(DirEntry& out, const host::Info& info, bool attributes) const {
  const bool dir = info.kind == host::Kind::Folder;
  out.attrib = 0;
  out.size = 0;
  if (attributes && info.dos_attrib) {
    out.attrib = *info.dos_attrib;
  } else if (!dir) {
    out.attrib = kArchive;
  }
  if (!dir) {
    if (!info.writable) out.attrib |= kReadOnly;
    out.size = info.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.size);
  }
  dos_stamp(info.mtime, out.date, out.time);
  if (dir) out.attrib |= kDirectory;
}

bool HostDrive::stat_entry(int folder_fd, const std::string& rel, const Entry& e, host::Info& info,
                           bool attributes) {
  // A link is asked of where it leads (inside the drive); anything else of
  // the open folder, its name not followed.
  const bool folder = (e.flags & kFolder) != 0;
  int rc = (e.flags & kLink) ? host::fs().stat(root(), joined(rel, host_of(e)), info, attributes)
                             : host::fs().stat_at(folder_fd, host_of(e), info, attributes);
  if (rc < 0) return false;
  return info.kind == (folder ? host::Kind::Folder : host::Kind::File);
}

// Whether entry i of a folder is in a listing, and what it shows there.
// Details are asked of the open folder (fd, opened when first needed).
bool HostDrive::listed(uint32_t f, uint32_t i, const std::string& rel, const Listing& what, int& fd,
                       uint32_t& ahead, DirEntry& d) {
  // Reading a sub-folder leaves this folder's entries where they are, but
  // look them up afresh all the same.
  const Entry* e = &entries(node(f))[i];
  const bool is_folder = (e->flags & kFolder) != 0;
  if (!(e->flags & kVisible) || (what.folders_only && !is_folder) ||
      !names::wildcard_match(what.pattern, dos_of(*e)))
    return false;
  d = DirEntry{};
  d.name = dos_of(*e);
  d.host_name = host_of(*e);
  d.attrib = is_folder ? kDirectory : 0;
  if (!what.details) return true;
  if (what.folders_only) {
    // A listing of folders is a search's: it goes into each one next.
    // Each is read now and dated by that reading.
    Entry& held = entries(node(f))[i];
    if (!held.sub) held.sub = new_node();
    const uint32_t sub = held.sub;
    if ((node(sub).generation() == generation_ || read(sub, joined(rel, d.host_name), &ahead)) &&
        (node(sub).word & kDated)) {
      const uint32_t stamp = node(sub).stamp;
      d.date = static_cast<uint16_t>(stamp >> 16);
      d.time = static_cast<uint16_t>(stamp & 0xFFFF);
      return true;
    }
    e = &entries(node(f))[i];
  }
  if (fd < 0) {
    fd = host::fs().open_folder(root(), rel);
    if (fd < 0) return false;
  }
  host::Info info;
  if (!stat_entry(fd, rel, *e, info, what.attributes)) return false;  // gone meanwhile
  fill(d, info, what.attributes);
  return true;
}

bool HostDrive::list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) {
  out.clear();
  std::string rel;
  uint32_t f = folder_at(folder, rel);
  if (f == kNone) return false;
  int fd = -1;
  // Folders below those listed that may be read ahead: as many again.
  uint32_t ahead = std::max<uint32_t>(kReadAhead, count(node(f)));
  out.reserve(count(node(f)));  // room not filled costs nothing
  DirEntry d;
  for (uint32_t i = 0; i < count(node(f)); ++i)
    if (listed(f, i, rel, what, fd, ahead, d)) out.push_back(std::move(d));
  if (fd >= 0) host::fs().close(fd);
  return true;
}

bool HostDrive::list_each(DosPath folder, const Listing& what,
                          const std::function<void(const DirEntry&)>& visit) {
  std::string rel;
  uint32_t f = folder_at(folder, rel);
  if (f == kNone) return false;
  // The listing's order, by place in the folder.
  auto order_of = [&](std::vector<uint32_t>& order) {
    order.clear();
    const Entry* e = entries(node(f));
    for (uint32_t i = 0; i < count(node(f)); ++i)
      if ((e[i].flags & kVisible) && (!what.folders_only || (e[i].flags & kFolder)))
        order.push_back(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return listed_before(e[a].flags & kFolder, dos_of(e[a]), e[b].flags & kFolder, dos_of(e[b]));
    });
  };
  std::vector<uint32_t> order;
  order_of(order);
  uint32_t generation = generation_;
  int fd = -1;
  // Folders below those listed that may be read ahead: as many again.
  uint32_t ahead = std::max<uint32_t>(kReadAhead, count(node(f)));
  DirEntry d;
  bool any = false;  // whether an entry was handed out
  bool last_folder = false;
  std::string last;  // the DOS name handed out last
  for (size_t k = 0; k < order.size(); ++k) {
    if (generation_ != generation) {
      // visit let the host change (the folder was re-read): the rest comes
      // from the folder as it is now, after the entry handed out last.
      generation = generation_;
      if (fd >= 0) host::fs().close(fd);
      fd = -1;
      f = folder_at(folder, rel);
      if (f == kNone) return true;
      order_of(order);
      const Entry* e = entries(node(f));
      k = 0;
      while (any && k < order.size() &&
             !listed_before(last_folder, last, e[order[k]].flags & kFolder, dos_of(e[order[k]])))
        ++k;
      if (k == order.size()) break;
    }
    if (!listed(f, order[k], rel, what, fd, ahead, d)) continue;
    any = true;
    last_folder = (d.attrib & kDirectory) != 0;
    last = d.name;
    visit(d);
  }
  if (fd >= 0) host::fs().close(fd);
  return true;
}

// The entry a listing handed out: by its DOS name, or failing that (a
// caller that knows the host name alone) by its host name.
uint32_t HostDrive::listed_entry(uint32_t folder, const DirEntry& entry) {
  uint32_t at = look_up(folder, entry.name, By::Dos);
  if (at != kNone && host_of(entries(node(folder))[at]) == entry.host_name) return at;
  return look_up(folder, entry.host_name, By::Host);
}

bool HostDrive::details(DosPath folder, DirEntry& entry, bool attributes) {
  std::string rel;
  uint32_t f = folder_at(folder, rel);
  if (f == kNone) return false;
  uint32_t at = listed_entry(f, entry);
  if (at == kNone) return false;
  const Entry e = entries(node(f))[at];
  if (!(e.flags & kVisible)) return false;
  int fd = host::fs().open_folder(root(), rel);
  if (fd < 0) return false;
  host::Info info;
  bool ok = stat_entry(fd, rel, e, info, attributes);
  host::fs().close(fd);
  if (ok) fill(entry, info, attributes);
  return ok;
}

bool HostDrive::folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) {
  std::string rel;
  uint32_t f = folder_at(folder, rel);
  if (f == kNone) return false;
  const Node& n = node(f);
  if (n.generation() == generation_ && (n.word & kDated)) {  // as it was read in this generation
    date = static_cast<uint16_t>(n.stamp >> 16);
    time = static_cast<uint16_t>(n.stamp & 0xFFFF);
    return true;
  }
  host::Info info;
  if (host::fs().stat(root(), rel, info, false) < 0 || info.kind != host::Kind::Folder)
    return false;
  dos_stamp(info.mtime, date, time);
  return true;
}

std::shared_ptr<DriveFile> HostDrive::open(DosPath path, bool write, int& error) {
  uint32_t holder = kNone;
  std::string rel;
  uint32_t at = entry_at(path, holder, rel);
  if (at == kNone) {
    error = holder != kNone ? -kFileNotFound : -kPathNotFound;
    return nullptr;
  }
  if (entries(node(holder))[at].flags & kFolder) {
    error = -kAccessDenied;
    return nullptr;
  }
  int fd = -1;
  if (!write) {
    // A file being written anew reads as written so far, as on DOS.
    std::erase_if(replacing_, [](const auto& r) { return r.second.expired(); });
    for (const auto& [at_path, file] : replacing_) {
      if (at_path != rel) continue;
      if (auto live = file.lock()) fd = static_cast<ReplacingFile&>(*live).reader();
      if (fd >= 0) return std::make_shared<HostFile>(fd);
    }
  }
  fd = host::fs().open(root(), rel, write);
  if (fd < 0) {
    error = fd == -ENOENT ? -kFileNotFound : -kAccessDenied;
    return nullptr;
  }
  return std::make_shared<HostFile>(fd);
}

std::shared_ptr<DriveFile> HostDrive::create(DosPath path, uint64_t& old_size, int& error) {
  old_size = 0;
  if (path.empty()) {
    error = -kAccessDenied;
    return nullptr;
  }
  std::string rel;
  uint32_t holder = folder_at(path.first(path.size() - 1), rel);
  if (holder == kNone) {
    error = -kPathNotFound;
    return nullptr;
  }
  const std::string& name = path.back();
  const bool exec = executable_name(name);
  uint32_t found = look_up(holder, name, By::Dos);
  if (found != kNone && (entries(node(holder))[found].flags & kVisible)) {
    const Entry e = entries(node(holder))[found];
    if (e.flags & kFolder) {
      error = -kAccessDenied;
      return nullptr;
    }
    std::string at = joined(rel, host_of(e));
    host::Info info;
    if (host::fs().stat(root(), at, info, false) == 0) {
      if (!info.writable) {  // a read-only file
        error = -kAccessDenied;
        return nullptr;
      }
      old_size = info.size;
    }
    // The new file is written beside the old one and takes its place when
    // closed: a run cut short, or a disk that fills, leaves the old file.
    // Where the host gives no new file there, it is written over.
    if (std::unique_ptr<Replacement> r = host::fs().replace(root(), at, exec)) {
      auto file = std::make_shared<ReplacingFile>(std::move(r));
      replacing_.emplace_back(at, file);
      return file;
    }
    int fd = host::fs().create(root(), at, false, exec);
    if (fd < 0) {
      error = -kAccessDenied;
      return nullptr;
    }
    return std::make_shared<HostFile>(fd);
  }
  // A new file, by its DOS name. A name DOS does not see may still be taken
  // on the host (a link out of the drive, a dangling one): a new file never
  // goes through it, nor takes a name another entry holds.
  if (found != kNone) {
    error = -kAccessDenied;
    return nullptr;
  }
  int fd = host::fs().create(root(), joined(rel, name), true, exec);
  if (fd < 0) {
    error = -kAccessDenied;
    return nullptr;
  }
  Entry made;
  set_names(made, name, new_name(holder, name));
  std::string_view dos = dos_of(made);
  if (names::valid_name(dos) && !names::is_device_name(dos)) made.set_flags(kVisible);
  add(holder, made);
  return std::make_shared<HostFile>(fd);
}

int HostDrive::remove(DosPath path, uint64_t& freed) {
  freed = 0;
  uint32_t holder = kNone;
  std::string rel;
  uint32_t at = entry_at(path, holder, rel);
  if (at == kNone) return holder != kNone ? -kFileNotFound : -kPathNotFound;
  if (entries(node(holder))[at].flags & kFolder) return -kAccessDenied;
  host::Info info;
  if (host::fs().stat(root(), rel, info, false) < 0) return -kFileNotFound;
  if (!info.writable) return -kAccessDenied;  // a read-only file
  if (host::fs().remove(root(), rel) < 0) return -kAccessDenied;
  freed = info.size;
  erase(holder, at);
  return 0;
}

int HostDrive::remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) {
  freed = 0;
  std::string rel;
  uint32_t f = folder_at(folder, rel);
  if (f == kNone) return -kPathNotFound;
  uint32_t at = listed_entry(f, entry);
  if (at == kNone) return -kFileNotFound;
  const Entry e = entries(node(f))[at];
  if (!(e.flags & kVisible)) return -kFileNotFound;
  if (e.flags & kFolder) return -kAccessDenied;
  const std::string host_path = joined(rel, host_of(e));
  host::Info info;
  if (host::fs().stat(root(), host_path, info, false) < 0) return -kFileNotFound;
  if (!info.writable) return -kAccessDenied;
  if (host::fs().remove(root(), host_path) < 0) return -kAccessDenied;
  freed = info.size;
  erase(f, at);
  return 0;
}

int HostDrive::rename(DosPath from, DosPath to) {
  uint32_t from_folder = kNone;
  std::string from_rel;
  uint32_t at = entry_at(from, from_folder, from_rel);
  if (at == kNone) return from_folder != kNone ? -kFileNotFound : -kPathNotFound;
  if (to.empty()) return -kAccessDenied;
  std::string to_rel;
  uint32_t to_folder = folder_at(to.first(to.size() - 1), to_rel);
  if (to_folder == kNone) return -kPathNotFound;
  // Reading the second folder may have changed the first.
  at = entry_at(from, from_folder, from_rel);
  if (at == kNone) return -kFileNotFound;
  if (look_up(to_folder, to.back(), By::Dos) != kNone) return -kAccessDenied;
  const std::string target = joined(to_rel, to.back());
  if (host::fs().rename(root(), from_rel, target) < 0) return -kAccessDenied;
  // The entry moves with its own table; the table's number stays.
  Entry& e = entries(node(from_folder))[at];
  Entry moved;
  moved.set_flags(e.flags & kFolder);
  moved.sub = e.sub;
  e.sub = 0;
  erase(from_folder, at);
  set_names(moved, to.back(), new_name(to_folder, to.back()));
  std::string_view dos = dos_of(moved);
  if (names::valid_name(dos) && !names::is_device_name(dos))
    moved.set_flags(moved.flags | kVisible);
  add(to_folder, moved);
  return 0;
}

bool HostDrive::free_space(uint64_t& avail, uint64_t& total) {
  int r = root();
  return r >= 0 && host::fs().free_space(r, avail, total) == 0;
}

}  // namespace dos
