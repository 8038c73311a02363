#include "machine/dos/host_drive.h"

#include <algorithm>
#include <cerrno>

#include "machine/dos/names.h"

namespace dos {

namespace {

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

HostDrive::HostDrive(std::string host_root) : cache_(std::move(host_root)) {}

HostDrive::~HostDrive() = default;

void HostDrive::host_may_have_changed() {
  cache_.drop();
}

size_t HostDrive::entry_at(DosPath path, Id& holder, std::string& rel) {
  holder = FolderCache::kNone;
  if (path.empty()) return FolderCache::kNoEntry;
  holder = cache_.folder_at(path.first(path.size() - 1), rel);
  if (holder == FolderCache::kNone) return FolderCache::kNoEntry;
  const size_t at = cache_.find(holder, path.back());
  if (at == FolderCache::kNoEntry) return at;
  if (!(cache_.table(holder)[at].flags & FolderCache::kVisible)) return FolderCache::kNoEntry;
  if (!rel.empty()) rel += '/';
  rel += cache_.host_name(holder, at);
  return at;
}

int HostDrive::open_folder(DosPath folder) {
  std::string rel;
  if (cache_.folder_at(folder, rel) == FolderCache::kNone) return -kPathNotFound;
  int r = cache_.root();
  if (r < 0) return -kPathNotFound;
  int fd = host::fs().open_folder(r, rel);
  return fd >= 0 ? fd : -kPathNotFound;
}

int HostDrive::make_executable(DosPath path) {
  Id holder = FolderCache::kNone;
  std::string rel;
  if (entry_at(path, holder, rel) == FolderCache::kNoEntry)
    return holder != FolderCache::kNone ? -kFileNotFound : -kPathNotFound;
  int r = cache_.root();
  if (r < 0) return -kPathNotFound;
  int e = host::fs().make_executable(r, rel);
  return e == 0 ? 0 : e == -ENOENT ? -kFileNotFound : -kAccessDenied;
}

bool HostDrive::find(DosPath path, Found& out) {
  out = Found{};
  std::string rel;
  if (path.empty()) {
    if (cache_.folder_at(path, rel) == FolderCache::kNone) return false;
    out.exists = out.is_directory = true;
    out.host_path = cache_.root_path();
    return true;
  }
  const Id holder = cache_.folder_at(path.first(path.size() - 1), rel);
  if (holder == FolderCache::kNone) return false;
  out.host_path = cache_.root_path();
  if (!rel.empty()) out.host_path += '/' + rel;
  const size_t at = cache_.find(holder, path.back());
  out.host_path += '/';
  if (at == FolderCache::kNoEntry || !(cache_.table(holder)[at].flags & FolderCache::kVisible)) {
    out.host_path += path.back();
    return true;
  }
  out.host_path += cache_.host_name(holder, at);
  out.exists = true;
  out.is_directory = (cache_.table(holder)[at].flags & FolderCache::kFolder) != 0;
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

bool HostDrive::stat_entry(int folder_fd, const std::string& rel, Id f, size_t i, host::Info& info,
                           bool attributes) {
  // A link is asked of where it leads (inside the drive); anything else of
  // the open folder, its name not followed.
  const uint8_t flags = cache_.table(f)[i].flags;
  const bool folder = (flags & FolderCache::kFolder) != 0;
  const std::string_view host = cache_.host_name(f, i);
  int rc = (flags & FolderCache::kLink)
               ? host::fs().stat(cache_.root(), joined(rel, host), info, attributes)
               : host::fs().stat_at(folder_fd, host, info, attributes);
  if (rc < 0) return false;
  return info.kind == (folder ? host::Kind::Folder : host::Kind::File);
}

// Whether entry i of a folder is in a listing, and what it shows there.
// Details are asked of the open folder (fd, opened when first needed).
bool HostDrive::listed(Id f, size_t i, const std::string& rel, const Listing& what, int& fd,
                       uint32_t& ahead, DirEntry& d) {
  const uint8_t flags = cache_.table(f)[i].flags;
  const bool is_folder = (flags & FolderCache::kFolder) != 0;
  if (!(flags & FolderCache::kVisible) || (what.folders_only && !is_folder) ||
      !names::wildcard_match(what.pattern, cache_.dos_name(f, i)))
    return false;
  d = DirEntry{};
  d.name = cache_.dos_name(f, i);
  d.host_name = cache_.host_name(f, i);
  d.attrib = is_folder ? kDirectory : 0;
  if (!what.details) return true;
  // A listing of folders is a search's: it goes into each one next. Each
  // is read now and dated by that reading.
  if (what.folders_only && cache_.read_below(f, i, rel, ahead, d.date, d.time)) return true;
  if (fd < 0) {
    fd = host::fs().open_folder(cache_.root(), rel);
    if (fd < 0) return false;
  }
  host::Info info;
  if (!stat_entry(fd, rel, f, i, info, what.attributes)) return false;  // gone meanwhile
  fill(d, info, what.attributes);
  return true;
}

// Folders below those listed that may be read ahead: as many again as the
// listing holds, at least kReadAhead.
constexpr uint32_t kReadAhead = 16;

bool HostDrive::list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) {
  out.clear();
  std::string rel;
  const Id f = cache_.folder_at(folder, rel);
  if (f == FolderCache::kNone) return false;
  int fd = -1;
  const size_t count = cache_.table(f).size();
  uint32_t ahead = std::max<uint32_t>(kReadAhead, static_cast<uint32_t>(count));
  out.reserve(count);  // room not filled costs nothing
  DirEntry d;
  for (size_t i = 0; i < cache_.table(f).size(); ++i)
    if (listed(f, i, rel, what, fd, ahead, d)) out.push_back(std::move(d));
  if (fd >= 0) host::fs().close(fd);
  return true;
}

bool HostDrive::list_each(DosPath folder, const Listing& what,
                          const std::function<void(const DirEntry&)>& visit) {
  std::string rel;
  Id f = cache_.folder_at(folder, rel);
  if (f == FolderCache::kNone) return false;
  // A table is in DOS-name order: the listing's order is its folders, then
  // its files.
  int fd = -1;
  uint32_t ahead = std::max<uint32_t>(kReadAhead, static_cast<uint32_t>(cache_.table(f).size()));
  DirEntry d;
  bool any = false;  // whether an entry was handed out
  bool last_folder = false;
  std::string last;  // the DOS name handed out last
  uint32_t generation = cache_.generation();
  for (const bool folders : {true, false}) {
    if (!folders && what.folders_only) break;
    for (size_t i = 0; i < cache_.table(f).size(); ++i) {
      if (cache_.generation() != generation) {
        // visit let the host change (the folder was re-read): the rest
        // comes from the folder as it is now, after the entry handed out
        // last.
        generation = cache_.generation();
        if (fd >= 0) host::fs().close(fd);
        fd = -1;
        f = cache_.folder_at(folder, rel);
        if (f == FolderCache::kNone) return true;
        i = any && last_folder == folders ? cache_.after(f, last) : 0;
        if (i >= cache_.table(f).size()) break;
      }
      if (((cache_.table(f)[i].flags & FolderCache::kFolder) != 0) != folders) continue;
      if (!listed(f, i, rel, what, fd, ahead, d)) continue;
      any = true;
      last_folder = folders;
      last = d.name;
      visit(d);
    }
  }
  if (fd >= 0) host::fs().close(fd);
  return true;
}

// The entry a listing handed out: by its DOS name, or failing that (a
// caller that knows the host name alone) by its host name.
size_t HostDrive::listed_entry(Id folder, const DirEntry& entry) {
  const size_t at = cache_.find(folder, entry.name);
  if (at != FolderCache::kNoEntry && cache_.host_name(folder, at) == entry.host_name) return at;
  return cache_.find_host(folder, entry.host_name);
}

bool HostDrive::details(DosPath folder, DirEntry& entry, bool attributes) {
  std::string rel;
  const Id f = cache_.folder_at(folder, rel);
  if (f == FolderCache::kNone) return false;
  const size_t at = listed_entry(f, entry);
  if (at == FolderCache::kNoEntry || !(cache_.table(f)[at].flags & FolderCache::kVisible))
    return false;
  int fd = host::fs().open_folder(cache_.root(), rel);
  if (fd < 0) return false;
  host::Info info;
  bool ok = stat_entry(fd, rel, f, at, info, attributes);
  host::fs().close(fd);
  if (ok) fill(entry, info, attributes);
  return ok;
}

bool HostDrive::folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) {
  std::string rel;
  const Id f = cache_.folder_at(folder, rel);
  if (f == FolderCache::kNone) return false;
  if (cache_.stamp(f, date, time)) return true;  // as it was read in this generation
  host::Info info;
  if (host::fs().stat(cache_.root(), rel, info, false) < 0 || info.kind != host::Kind::Folder)
    return false;
  dos_stamp(info.mtime, date, time);
  return true;
}

std::shared_ptr<DriveFile> HostDrive::open(DosPath path, bool write, int& error) {
  Id holder = FolderCache::kNone;
  std::string rel;
  const size_t at = entry_at(path, holder, rel);
  if (at == FolderCache::kNoEntry) {
    error = holder != FolderCache::kNone ? -kFileNotFound : -kPathNotFound;
    return nullptr;
  }
  if (cache_.table(holder)[at].flags & FolderCache::kFolder) {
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
  fd = host::fs().open(cache_.root(), rel, write);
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
  const Id holder = cache_.folder_at(path.first(path.size() - 1), rel);
  if (holder == FolderCache::kNone) {
    error = -kPathNotFound;
    return nullptr;
  }
  const std::string& name = path.back();
  const bool exec = executable_name(name);
  const size_t found = cache_.find(holder, name);
  if (found != FolderCache::kNoEntry &&
      (cache_.table(holder)[found].flags & FolderCache::kVisible)) {
    if (cache_.table(holder)[found].flags & FolderCache::kFolder) {
      error = -kAccessDenied;
      return nullptr;
    }
    std::string at = joined(rel, cache_.host_name(holder, found));
    host::Info info;
    if (host::fs().stat(cache_.root(), at, info, false) == 0) {
      if (!info.writable) {  // a read-only file
        error = -kAccessDenied;
        return nullptr;
      }
      old_size = info.size;
    }
    // The new file is written beside the old one and takes its place when
    // closed: a run cut short, or a disk that fills, leaves the old file.
    // Where the host gives no new file there, it is written over.
    if (std::unique_ptr<Replacement> r = host::fs().replace(cache_.root(), at, exec)) {
      auto file = std::make_shared<ReplacingFile>(std::move(r));
      replacing_.emplace_back(at, file);
      return file;
    }
    int fd = host::fs().create(cache_.root(), at, false, exec);
    if (fd < 0) {
      error = -kAccessDenied;
      return nullptr;
    }
    return std::make_shared<HostFile>(fd);
  }
  // A new file, by its DOS name. A name DOS does not see may still be taken
  // on the host (a link out of the drive, a dangling one): a new file never
  // goes through it, nor takes a name another entry holds.
  if (found != FolderCache::kNoEntry) {
    error = -kAccessDenied;
    return nullptr;
  }
  int fd = host::fs().create(cache_.root(), joined(rel, name), true, exec);
  if (fd < 0) {
    error = -kAccessDenied;
    return nullptr;
  }
  cache_.add(holder, name, 0);
  return std::make_shared<HostFile>(fd);
}

// Removes a file the drive knows, if the host lets it: 0 or a DOS error.
int HostDrive::remove_file(Id folder, size_t at, const std::string& host_path, uint64_t& freed) {
  if (cache_.table(folder)[at].flags & FolderCache::kFolder) return -kAccessDenied;
  host::Info info;
  if (host::fs().stat(cache_.root(), host_path, info, false) < 0) return -kFileNotFound;
  if (!info.writable) return -kAccessDenied;  // a read-only file
  if (host::fs().remove(cache_.root(), host_path) < 0) return -kAccessDenied;
  freed = info.size;
  cache_.erase(folder, at);
  return 0;
}

int HostDrive::remove(DosPath path, uint64_t& freed) {
  freed = 0;
  Id holder = FolderCache::kNone;
  std::string rel;
  const size_t at = entry_at(path, holder, rel);
  if (at == FolderCache::kNoEntry)
    return holder != FolderCache::kNone ? -kFileNotFound : -kPathNotFound;
  return remove_file(holder, at, rel, freed);
}

int HostDrive::remove_entry(DosPath folder, const DirEntry& entry, uint64_t& freed) {
  freed = 0;
  std::string rel;
  const Id f = cache_.folder_at(folder, rel);
  if (f == FolderCache::kNone) return -kPathNotFound;
  const size_t at = listed_entry(f, entry);
  if (at == FolderCache::kNoEntry || !(cache_.table(f)[at].flags & FolderCache::kVisible))
    return -kFileNotFound;
  return remove_file(f, at, joined(rel, cache_.host_name(f, at)), freed);
}

int HostDrive::rename(DosPath from, DosPath to) {
  Id from_folder = FolderCache::kNone;
  std::string from_rel;
  size_t at = entry_at(from, from_folder, from_rel);
  if (at == FolderCache::kNoEntry)
    return from_folder != FolderCache::kNone ? -kFileNotFound : -kPathNotFound;
  if (to.empty()) return -kAccessDenied;
  std::string to_rel;
  const Id to_folder = cache_.folder_at(to.first(to.size() - 1), to_rel);
  if (to_folder == FolderCache::kNone) return -kPathNotFound;
  // Reading the second folder may have changed the first.
  at = entry_at(from, from_folder, from_rel);
  if (at == FolderCache::kNoEntry) return -kFileNotFound;
  if (cache_.find(to_folder, to.back()) != FolderCache::kNoEntry) return -kAccessDenied;
  if (host::fs().rename(cache_.root(), from_rel, joined(to_rel, to.back())) < 0)
    return -kAccessDenied;
  // The entry moves with its own table.
  cache_.move(from_folder, at, to_folder, to.back());
  return 0;
}

bool HostDrive::free_space(uint64_t& avail, uint64_t& total) {
  int r = cache_.root();
  return r >= 0 && host::fs().free_space(r, avail, total) == 0;
}

}  // namespace dos
