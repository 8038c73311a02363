#include "machine/dos/folder_cache.h"

#include <algorithm>
#include <ctime>
#include <numeric>

#include "machine/dos/names.h"

namespace dos {

namespace {

bool dos_can_name(std::string_view dos) {
  return names::valid_name(dos) && !names::is_device_name(dos);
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

std::string joined(const std::string& rel, std::string_view name) {
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out = rel;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

FolderCache::FolderCache(std::string root_path) : root_path_(std::move(root_path)) {
  new_folder();  // the root's
}

FolderCache::~FolderCache() {
  if (root_fd_ >= 0) host::fs().close(root_fd_);
}

void FolderCache::drop() {
  if (++generation_ == 0) {
    // Numbered afresh: no table may seem read in this one.
    generation_ = 1;
    for (Folder& f : folders_) f.generation = 0;
  }
  // Between two generations no name is held: the pool may be written
  // afresh once it is mostly names given up.
  if (pool_.mostly_dropped()) {
    NamePool fresh;
    for (Folder& f : folders_) f.names.move_names(pool_, fresh);
    pool_ = std::move(fresh);
  }
  if (root_fd_ >= 0) host::fs().close(root_fd_);
  root_fd_ = -1;
}

int FolderCache::root() {
  if (root_fd_ < 0) {
    int fd = host::fs().open_root(root_path_);
    if (fd >= 0) root_fd_ = fd;
  }
  return root_fd_;
}

FolderCache::Id FolderCache::new_folder() {
  if (!free_.empty()) {
    Id id = free_.back();
    free_.pop_back();
    return id;
  }
  folders_.emplace_back();
  return static_cast<Id>(folders_.size() - 1);
}

// A table no longer reached, and every table below it.
void FolderCache::free_tree(Id id) {
  std::vector<Id> left{id};
  while (!left.empty()) {
    const Id at = left.back();
    left.pop_back();
    Folder& f = folders_[at];
    for (size_t i = 0; i < f.names.size(); ++i)
      if (f.names[i].sub) left.push_back(f.names[i].sub);
    f.names.clear(pool_);
    f = Folder{};
    free_.push_back(at);
  }
}

FolderCache::Id FolderCache::sub_of(Id f, size_t i) {
  if (!folders_[f].names[i].sub) {
    const Id sub = new_folder();
    folders_[f].names[i].sub = sub;
  }
  return folders_[f].names[i].sub;
}

std::string FolderCache::new_name(Id f, std::string_view host) const {
  return names::short_name_beside(host, [&](std::string_view n) { return find(f, n) != kNoEntry; });
}

bool FolderCache::stamp(Id f, uint16_t& date, uint16_t& time) const {
  const Folder& folder = folders_[f];
  if (folder.generation != generation_ || !folder.dated) return false;
  date = static_cast<uint16_t>(folder.stamp >> 16);
  time = static_cast<uint16_t>(folder.stamp & 0xFFFF);
  return true;
}

size_t FolderCache::add(Id f, std::string_view host, uint8_t flags) {
  Folder& folder = folders_[f];
  folder.dated = false;
  const std::string dos = new_name(f, host);
  if (dos_can_name(dos)) flags |= kVisible;
  return folder.names.add(pool_, host, dos, flags);
}

void FolderCache::erase(Id f, size_t i) {
  Folder& folder = folders_[f];
  folder.dated = false;
  if (const Id sub = folder.names[i].sub) free_tree(sub);
  folder.names.erase(pool_, i);
}

void FolderCache::move(Id from, size_t i, Id to, std::string_view host) {
  NamesTable::Entry& e = folders_[from].names[i];
  const uint8_t flags = e.flags & kFolder;
  const Id sub = e.sub;
  e.sub = 0;
  erase(from, i);
  const size_t at = add(to, host, flags);
  folders_[to].names[at].sub = sub;
}

void FolderCache::set_kind(Id f, size_t i, uint8_t kind) {
  NamesTable::Entry& e = folders_[f].names[i];
  const uint8_t was = e.flags & (kFolder | kLink);
  const bool there = (kind & kVisible) != 0;
  if ((was != (kind & (kFolder | kLink)) || !there) && e.sub) {
    const Id sub = e.sub;
    e.sub = 0;
    free_tree(sub);
  }
  const bool visible = there && dos_can_name(dos_name(f, i));
  folders_[f].names[i].flags =
      static_cast<uint8_t>((kind & (kFolder | kLink)) | (visible ? kVisible : 0));
}

FolderCache::Id FolderCache::current(Id f, const std::string& rel) {
  if (folders_[f].generation == generation_) return f;
  return read(f, rel) ? f : kNone;
}

bool FolderCache::read_below(Id f, size_t i, const std::string& rel, uint32_t& ahead,
                             uint16_t& date, uint16_t& time) {
  const Id sub = sub_of(f, i);
  if (folders_[sub].generation != generation_ && !read(sub, joined(rel, host_name(f, i)), &ahead))
    return false;
  return stamp(sub, date, time);
}

bool FolderCache::read(Id folder, const std::string& rel, uint32_t* ahead, int base,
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
  std::vector<host::Listed>& listed = listed_;
  int rc = fs.list(fd, listed);
  ++reads_;
  if (rc < 0) {
    fs.close(fd);
    return false;
  }
  // A name longer than an entry holds is not one a host folder gives.
  std::erase_if(listed, [](const host::Listed& l) { return l.name.size() > 255; });
  // What each entry is to DOS: a file or a folder, links inside followed
  // (kVisible: there for DOS). Anything else (a link out, a device, a link
  // back to a folder on its own path) is not there for DOS, but is named
  // all the same, as DOSBox names every entry of the host's listing.
  std::vector<uint8_t> kinds(listed.size(), 0);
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
      kinds[i] = kVisible | (kind == host::Kind::Folder ? kFolder : 0);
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
    kinds[i] = kVisible | kLink | (info.kind == host::Kind::Folder ? kFolder : 0);
  }

  if (!folders_[folder].named) {
    // The first look: names given in the host's listing order.
    std::vector<std::string> hosts;
    hosts.reserve(listed.size());
    for (host::Listed& l : listed) hosts.push_back(std::move(l.name));
    // A large listing's room is given back before the names are made.
    if (listed.capacity() > 4096) std::vector<host::Listed>().swap(listed);
    std::vector<std::string> dos = names::short_names(hosts);
    NamesTable& t = folders_[folder].names;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].sub) free_tree(t[i].sub);
    t.assign(pool_, hosts, dos, kinds);
    for (size_t i = 0; i < t.size(); ++i)
      if ((t[i].flags & kVisible) && !dos_can_name(t.dos_name(pool_, i))) t[i].flags &= ~kVisible;
  } else {
    // Entries kept keep their names; those gone go; new ones are named
    // beside the rest, in the host's order.
    const NamesTable& t = folders_[folder].names;
    const size_t many = t.size();
    std::vector<uint32_t> by_host(many);
    std::iota(by_host.begin(), by_host.end(), 0u);
    std::sort(by_host.begin(), by_host.end(), [&](uint32_t a, uint32_t b) {
      return t.host_name(pool_, a) < t.host_name(pool_, b);
    });
    std::vector<char> kept(many, 0);
    std::vector<size_t> gained;
    for (size_t i = 0; i < listed.size(); ++i) {
      auto it = std::lower_bound(
          by_host.begin(), by_host.end(), listed[i].name,
          [&](uint32_t at, const std::string& n) { return t.host_name(pool_, at) < n; });
      if (it == by_host.end() || t.host_name(pool_, *it) != listed[i].name) {
        gained.push_back(i);
        continue;
      }
      kept[*it] = 1;
      set_kind(folder, *it, kinds[i]);
    }
    for (size_t i = many; i-- > 0;)
      if (!kept[i]) erase(folder, i);
    for (size_t i : gained) set_kind(folder, add(folder, listed[i].name, 0), kinds[i]);
  }
  Folder& f = folders_[folder];
  f.stamp = static_cast<uint32_t>(date) << 16 | time;
  f.generation = generation_;
  f.named = f.dated = true;
  // Reading ahead: its own folders are read now, from it, while it is
  // open, as a walk of the tree reads them, and so on down, while the
  // listing's allowance lasts. A search lists them next; read from the
  // root each, a deep tree is walked from the root again for every folder.
  for (size_t i = 0; ahead && *ahead > 0 && i < folders_[folder].names.size(); ++i) {
    const NamesTable::Entry& e = folders_[folder].names[i];
    if ((e.flags & (kFolder | kVisible | kLink)) != (kFolder | kVisible)) continue;
    const Id sub = sub_of(folder, i);
    if (folders_[sub].generation == generation_) continue;
    --*ahead;
    const std::string host(host_name(folder, i));
    read(sub, joined(rel, host), ahead, fd, host);
  }
  fs.close(fd);
  return true;
}

FolderCache::Id FolderCache::folder_at(DosPath path, std::string& rel) {
  rel.clear();
  Id f = current(0, rel);
  for (size_t i = 0; f != kNone && i < path.size(); ++i) {
    const size_t at = find(f, path[i]);
    if (at == kNoEntry) return kNone;
    if ((table(f)[at].flags & (kVisible | kFolder)) != (kVisible | kFolder)) return kNone;
    if (!rel.empty()) rel += '/';
    rel += host_name(f, at);
    f = current(sub_of(f, at), rel);
  }
  return f;
}

}  // namespace dos
