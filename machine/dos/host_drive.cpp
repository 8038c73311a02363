#include "machine/dos/host_drive.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_set>

#include "machine/dos/names.h"

namespace dos {

namespace {

// Folders up to this many entries are searched in place.
constexpr size_t kIndexedFrom = 24;

std::string joined(const std::string& rel, std::string_view name) {
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out = rel;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

// A write the disk has no room for is tried again once the room of old
// files just put out of place is free (it is given back in the
// background).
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

// --- the names table of one folder -------------------------------------------

void HostDrive::Entry::name(std::string_view host_name, std::string_view dos_name) {
  names.assign(host_name);
  host_size = static_cast<uint16_t>(host_name.size());
  if (dos_name != host_name) {
    names += '\0';
    names += dos_name;
  }
}

namespace {

size_t slot_of(std::string_view name, size_t mask) {
  return std::hash<std::string_view>{}(name)&mask;
}

// The slot holding the entry of that name, or the free slot where it would go.
template <typename NameOf>
size_t probe(const std::vector<uint32_t>& slots, std::string_view name, NameOf name_of) {
  const size_t mask = slots.size() - 1;
  for (size_t i = slot_of(name, mask);; i = (i + 1) & mask)
    if (slots[i] == 0 || name_of(slots[i] - 1) == name) return i;
}

// Takes slot i out, moving later entries of its run back so that every
// entry stays reachable from its own slot.
template <typename NameOf>
void unslot(std::vector<uint32_t>& slots, size_t i, NameOf name_of) {
  const size_t mask = slots.size() - 1;
  slots[i] = 0;
  for (size_t j = (i + 1) & mask; slots[j] != 0; j = (j + 1) & mask) {
    size_t home = slot_of(name_of(slots[j] - 1), mask);
    // Moved back unless its home lies after the hole, up to j (cyclically).
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots[i] = slots[j];
      slots[j] = 0;
      i = j;
    }
  }
}

}  // namespace

std::span<HostDrive::Entry> HostDrive::Folder::entries() const {
  return in ? std::span<Entry>(in->entries) : std::span<Entry>();
}

HostDrive::Entry* HostDrive::Folder::find_dos(std::string_view name) {
  if (!in) return nullptr;
  std::vector<Entry>& entries = in->entries;
  if (Index* index = in->index.get()) {
    auto dos_of = [&](uint32_t at) { return entries[at].dos(); };
    uint32_t at = index->by_dos[probe(index->by_dos, name, dos_of)];
    return at == 0 ? nullptr : &entries[at - 1];
  }
  for (Entry& e : entries)
    if (e.dos() == name) return &e;
  return nullptr;
}

HostDrive::Entry* HostDrive::Folder::find_host(std::string_view name) {
  if (!in) return nullptr;
  std::vector<Entry>& entries = in->entries;
  if (Index* index = in->index.get()) {
    auto host_of = [&](uint32_t at) { return entries[at].host(); };
    uint32_t at = index->by_host[probe(index->by_host, name, host_of)];
    return at == 0 ? nullptr : &entries[at - 1];
  }
  for (Entry& e : entries)
    if (e.host() == name) return &e;
  return nullptr;
}

void HostDrive::Folder::reindex() {
  if (!in) return;
  if (in->entries.empty()) {
    in.reset();
    return;
  }
  std::vector<Entry>& entries = in->entries;
  if (entries.size() < kIndexedFrom) {
    in->index.reset();
    return;
  }
  // At most three slots in four in use.
  size_t slots = 64;
  while (3 * slots < 4 * entries.size()) slots *= 2;
  if (!in->index) in->index = std::make_unique<Index>();
  Index& index = *in->index;
  index.by_dos.assign(slots, 0);
  index.by_host.assign(slots, 0);
  auto dos_of = [&](uint32_t at) { return entries[at].dos(); };
  auto host_of = [&](uint32_t at) { return entries[at].host(); };
  for (uint32_t i = 0; i < entries.size(); ++i) {
    // Names in a folder are unique: a name met again keeps its first entry.
    size_t d = probe(index.by_dos, entries[i].dos(), dos_of);
    if (index.by_dos[d] == 0) index.by_dos[d] = i + 1;
    size_t h = probe(index.by_host, entries[i].host(), host_of);
    if (index.by_host[h] == 0) index.by_host[h] = i + 1;
  }
}

void HostDrive::Folder::add(Entry e) {
  dated = false;
  if (!in) in = std::make_unique<Contents>();
  std::vector<Entry>& entries = in->entries;
  entries.push_back(std::move(e));
  Index* index = in->index.get();
  if (!index || 4 * entries.size() > 3 * index->by_dos.size()) {
    reindex();
    return;
  }
  const Entry& added = entries.back();
  auto at = static_cast<uint32_t>(entries.size());
  auto dos_of = [&](uint32_t i) { return entries[i].dos(); };
  auto host_of = [&](uint32_t i) { return entries[i].host(); };
  size_t d = probe(index->by_dos, added.dos(), dos_of);
  if (index->by_dos[d] == 0) index->by_dos[d] = at;
  size_t h = probe(index->by_host, added.host(), host_of);
  if (index->by_host[h] == 0) index->by_host[h] = at;
}

void HostDrive::Folder::erase(Entry* e) {
  dated = false;
  std::vector<Entry>& entries = in->entries;
  auto at = static_cast<uint32_t>(e - entries.data());
  auto last = static_cast<uint32_t>(entries.size() - 1);
  if (Index* index = in->index.get()) {
    auto dos_of = [&](uint32_t i) { return entries[i].dos(); };
    auto host_of = [&](uint32_t i) { return entries[i].host(); };
    size_t d = probe(index->by_dos, e->dos(), dos_of);
    if (index->by_dos[d] == at + 1) unslot(index->by_dos, d, dos_of);
    size_t h = probe(index->by_host, e->host(), host_of);
    if (index->by_host[h] == at + 1) unslot(index->by_host, h, host_of);
    if (at != last) {
      // The last entry moves into the place freed.
      d = probe(index->by_dos, entries[last].dos(), dos_of);
      if (index->by_dos[d] == last + 1) index->by_dos[d] = at + 1;
      h = probe(index->by_host, entries[last].host(), host_of);
      if (index->by_host[h] == last + 1) index->by_host[h] = at + 1;
    }
  }
  if (at != last) *e = std::move(entries[last]);
  entries.pop_back();
  if (entries.empty()) in.reset();
}

std::string HostDrive::new_name(Folder& f, std::string_view host_name) {
  return names::short_name_beside(host_name,
                                  [&](std::string_view n) { return f.find_dos(n) != nullptr; });
}

// --- the drive ------------------------------------------------------------------

HostDrive::HostDrive(std::string host_root) : root_path_(std::move(host_root)) {}

HostDrive::~HostDrive() {
  if (root_fd_ >= 0) host::fs().close(root_fd_);
}

void HostDrive::host_may_have_changed() {
  ++stretch_;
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

bool HostDrive::read(Folder& f, const std::string& rel) {
  int r = root();
  if (r < 0) return false;
  host::Fs& fs = host::fs();
  int fd = fs.open_folder(r, rel);
  if (fd < 0) return false;
  host::Info self;
  if (fs.stat_open(fd, self) < 0) {
    fs.close(fd);
    return false;
  }
  f.mtime = self.mtime;
  static thread_local std::vector<host::Listed> listed;
  int rc = fs.list(fd, listed);
  ++reads_;
  if (rc < 0) {
    fs.close(fd);
    return false;
  }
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
  fs.close(fd);

  auto set_kind = [](Entry& e, const Seen& k) {
    if (e.folder != k.folder || e.link != k.link || !k.there) e.sub = Folder{};
    e.folder = k.folder;
    e.link = k.link;
    e.visible = k.there && names::valid_name(e.dos()) && !names::is_device_name(e.dos());
  };
  if (!f.named) {
    // The first look: names given in the host's listing order.
    std::vector<std::string> hosts;
    hosts.reserve(listed.size());
    for (const host::Listed& l : listed) hosts.push_back(l.name);
    std::vector<std::string> dos = names::short_names(hosts);
    f.in.reset();
    if (!listed.empty()) f.in = std::make_unique<Contents>();
    std::vector<Entry> none;
    std::vector<Entry>& entries = f.in ? f.in->entries : none;
    entries.reserve(listed.size());
    // Whatever the rule gave, no two entries share a name: a later one
    // that would is named beside the others.
    std::unordered_set<std::string_view> given;
    given.reserve(listed.size());
    std::vector<size_t> again;
    for (size_t i = 0; i < listed.size(); ++i) {
      Entry e;
      e.name(hosts[i], dos[i]);
      entries.push_back(std::move(e));
    }
    for (size_t i = 0; i < entries.size(); ++i)
      if (!given.insert(entries[i].dos()).second) again.push_back(i);
    for (size_t i : again) {
      Entry& e = entries[i];
      std::string host(e.host());
      e.name(host, names::short_name_beside(
                       host, [&](std::string_view n) { return given.count(n) != 0; }));
      given.insert(e.dos());
    }
    for (size_t i = 0; i < entries.size(); ++i) set_kind(entries[i], seen[i]);
    f.reindex();
    f.named = true;
  } else {
    // Entries kept keep their names; those gone go; new ones are named
    // beside the rest, in the host's order.
    std::vector<char> kept(f.entries().size(), 0);
    std::vector<size_t> gained;
    for (size_t i = 0; i < listed.size(); ++i) {
      Entry* e = f.find_host(listed[i].name);
      if (!e) {
        gained.push_back(i);
        continue;
      }
      kept[static_cast<size_t>(e - f.entries().data())] = 1;
      set_kind(*e, seen[i]);
    }
    for (size_t i = kept.size(); i-- > 0;)
      if (!kept[i]) f.erase(&f.entries()[i]);
    for (size_t i : gained) {
      Entry e;
      e.name(listed[i].name, new_name(f, listed[i].name));
      set_kind(e, seen[i]);
      f.add(std::move(e));
    }
  }
  f.stretch = stretch_;
  f.dated = true;
  return true;
}

HostDrive::Folder* HostDrive::current(Folder& f, const std::string& rel) {
  if (f.stretch == stretch_) return &f;
  return read(f, rel) ? &f : nullptr;
}

HostDrive::Folder* HostDrive::folder_at(DosPath path, std::string& rel) {
  rel.clear();
  Folder* f = current(top_, rel);
  for (const std::string& name : path) {
    if (!f) return nullptr;
    Entry* e = f->find_dos(name);
    if (!e || !e->visible || !e->folder) return nullptr;
    if (!rel.empty()) rel += '/';
    rel += e->host();
    f = current(e->sub, rel);
  }
  return f;
}

HostDrive::Entry* HostDrive::entry_at(DosPath path, Folder*& holder, std::string& rel) {
  if (path.empty()) return nullptr;
  holder = folder_at(path.first(path.size() - 1), rel);
  if (!holder) return nullptr;
  Entry* e = holder->find_dos(path.back());
  if (!e || !e->visible) return nullptr;
  if (!rel.empty()) rel += '/';
  rel += e->host();
  return e;
}

bool HostDrive::find(DosPath path, Found& out) {
  out = Found{};
  std::string rel;
  if (path.empty()) {
    if (!folder_at(path, rel)) return false;
    out.exists = out.is_directory = true;
    out.host_path = root_path_;
    return true;
  }
  Folder* holder = folder_at(path.first(path.size() - 1), rel);
  if (!holder) return false;
  out.host_path = root_path_;
  if (!rel.empty()) out.host_path += '/' + rel;
  Entry* e = holder->find_dos(path.back());
  out.host_path += '/';
  if (!e || !e->visible) {
    out.host_path += path.back();
    return true;
  }
  out.host_path += e->host();
  out.exists = true;
  out.is_directory = e->folder;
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
  int rc = e.link ? host::fs().stat(root(), joined(rel, e.host()), info, attributes)
                  : host::fs().stat_at(folder_fd, e.host(), info, attributes);
  if (rc < 0) return false;
  return info.kind == (e.folder ? host::Kind::Folder : host::Kind::File);
}

bool HostDrive::list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) {
  out.clear();
  std::string rel;
  Folder* f = folder_at(folder, rel);
  if (!f) return false;
  // Details are asked of the open folder, for the entries handed out only.
  int fd = -1;
  for (Entry& e : f->entries()) {
    if (!e.visible || (what.folders_only && !e.folder) ||
        !names::wildcard_match(what.pattern, e.dos()))
      continue;
    DirEntry d;
    d.name = e.dos();
    d.host_name = e.host();
    d.attrib = e.folder ? kDirectory : 0;
    if (what.details) {
      if (what.folders_only) {
        // A listing of folders is a search's: it goes into each one next.
        // Each is read now and dated by that reading.
        Folder& sub = e.sub;
        if ((sub.stretch == stretch_ || read(sub, joined(rel, e.host()))) && sub.dated) {
          d.size = 0;
          dos_stamp(sub.mtime, d.date, d.time);
          out.push_back(std::move(d));
          continue;
        }
      }
      if (fd < 0) {
        fd = host::fs().open_folder(root(), rel);
        if (fd < 0) return false;
      }
      host::Info info;
      if (!stat_entry(fd, rel, e, info, what.attributes)) continue;  // gone meanwhile
      fill(d, info, what.attributes);
    }
    out.push_back(std::move(d));
  }
  if (fd >= 0) host::fs().close(fd);
  return true;
}

bool HostDrive::details(DosPath folder, DirEntry& entry, bool attributes) {
  std::string rel;
  Folder* f = folder_at(folder, rel);
  if (!f) return false;
  Entry* e = f->find_host(entry.host_name);
  if (!e || !e->visible) return false;
  int fd = host::fs().open_folder(root(), rel);
  if (fd < 0) return false;
  host::Info info;
  bool ok = stat_entry(fd, rel, *e, info, attributes);
  host::fs().close(fd);
  if (ok) fill(entry, info, attributes);
  return ok;
}

bool HostDrive::folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) {
  std::string rel;
  Folder* f = folder_at(folder, rel);
  if (!f) return false;
  if (f->stretch == stretch_ && f->dated) {  // as it was read in this stretch
    dos_stamp(f->mtime, date, time);
    return true;
  }
  host::Info info;
  if (host::fs().stat(root(), rel, info, false) < 0 || info.kind != host::Kind::Folder)
    return false;
  dos_stamp(info.mtime, date, time);
  return true;
}

std::shared_ptr<DriveFile> HostDrive::open(DosPath path, bool write, int& error) {
  Folder* holder = nullptr;
  std::string rel;
  Entry* e = entry_at(path, holder, rel);
  if (!e) {
    error = holder ? -kFileNotFound : -kPathNotFound;
    return nullptr;
  }
  if (e->folder) {
    error = -kAccessDenied;
    return nullptr;
  }
  int fd = -1;
  if (!write) {
    // A file being written anew reads as written so far, as on DOS.
    std::erase_if(replacing_, [](const auto& r) { return r.second.expired(); });
    for (const auto& [at, file] : replacing_) {
      if (at != rel) continue;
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
  Folder* holder = folder_at(path.first(path.size() - 1), rel);
  if (!holder) {
    error = -kPathNotFound;
    return nullptr;
  }
  const std::string& name = path.back();
  const bool exec = executable_name(name);
  Entry* e = holder->find_dos(name);
  if (e && e->visible) {
    if (e->folder) {
      error = -kAccessDenied;
      return nullptr;
    }
    std::string at = joined(rel, e->host());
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
  if (e) {
    error = -kAccessDenied;
    return nullptr;
  }
  int fd = host::fs().create(root(), joined(rel, name), true, exec);
  if (fd < 0) {
    error = -kAccessDenied;
    return nullptr;
  }
  Entry made;
  made.name(name, new_name(*holder, name));
  made.visible = names::valid_name(made.dos()) && !names::is_device_name(made.dos());
  holder->add(std::move(made));
  return std::make_shared<HostFile>(fd);
}

int HostDrive::remove(DosPath path, uint64_t& freed) {
  freed = 0;
  Folder* holder = nullptr;
  std::string rel;
  Entry* e = entry_at(path, holder, rel);
  if (!e) return holder ? -kFileNotFound : -kPathNotFound;
  if (e->folder) return -kAccessDenied;
  host::Info info;
  if (host::fs().stat(root(), rel, info, false) < 0) return -kFileNotFound;
  if (!info.writable) return -kAccessDenied;  // a read-only file
  if (host::fs().remove(root(), rel) < 0) return -kAccessDenied;
  freed = info.size;
  holder->erase(e);
  return 0;
}

int HostDrive::remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) {
  freed = 0;
  std::string rel;
  Folder* f = folder_at(folder, rel);
  if (!f) return -kPathNotFound;
  Entry* e = f->find_host(entry.host_name);
  if (!e || !e->visible) return -kFileNotFound;
  if (e->folder) return -kAccessDenied;
  const std::string at = joined(rel, e->host());
  host::Info info;
  if (host::fs().stat(root(), at, info, false) < 0) return -kFileNotFound;
  if (!info.writable) return -kAccessDenied;
  if (host::fs().remove(root(), at) < 0) return -kAccessDenied;
  freed = info.size;
  f->erase(e);
  return 0;
}

int HostDrive::rename(DosPath from, DosPath to) {
  Folder* from_folder = nullptr;
  std::string from_rel;
  Entry* e = entry_at(from, from_folder, from_rel);
  if (!e) return from_folder ? -kFileNotFound : -kPathNotFound;
  if (to.empty()) return -kAccessDenied;
  std::string to_rel;
  Folder* to_folder = folder_at(to.first(to.size() - 1), to_rel);
  if (!to_folder) return -kPathNotFound;
  // Folder entries may have moved as the second folder was read.
  e = entry_at(from, from_folder, from_rel);
  if (!e) return -kFileNotFound;
  if (to_folder->find_dos(to.back())) return -kAccessDenied;
  const std::string target = joined(to_rel, to.back());
  if (host::fs().rename(root(), from_rel, target) < 0) return -kAccessDenied;
  Entry moved;
  moved.folder = e->folder;
  moved.sub = std::move(e->sub);
  from_folder->erase(e);
  // A table held in its folder's entry may have moved with the erase.
  to_folder = folder_at(to.first(to.size() - 1), to_rel);
  if (!to_folder) return 0;  // moved on the host: the table learns it when next read
  moved.name(to.back(), new_name(*to_folder, to.back()));
  moved.visible = names::valid_name(moved.dos()) && !names::is_device_name(moved.dos());
  to_folder->add(std::move(moved));
  return 0;
}

bool HostDrive::free_space(uint64_t& avail, uint64_t& total) {
  int r = root();
  return r >= 0 && host::fs().free_space(r, avail, total) == 0;
}

}  // namespace dos
