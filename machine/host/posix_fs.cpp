#include "machine/host/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "machine/host/replace_file.h"

namespace host {

using dos::host::Info;
using dos::host::Kind;
using dos::host::Listed;

namespace {

// The kernel in use has no openat2 (it answered ENOSYS once): walk.
std::atomic<bool> no_openat2{false};
std::atomic<bool> walk_forced{false};

constexpr int kMostLinks = 40;  // as the kernel's own limit on links followed

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

void fill_info(const struct stat& st, Info& out) {
  out.kind = kind_of(st.st_mode);
  out.writable = (st.st_mode & S_IWUSR) != 0;
  out.executable = (st.st_mode & S_IXUSR) != 0;
  out.size = static_cast<uint64_t>(st.st_size);
  out.mtime = st.st_mtime;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.change_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  out.dos_attrib.reset();
}

// user.DOSATTRIB begins with the attribute byte in hex ("0x22"); a path
// whose last element is not followed.
std::optional<uint8_t> dos_attrib_at(const std::string& path) {
  char buf[256];
  ssize_t n = ::lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  if (n < 3) return std::nullopt;
  buf[n] = 0;
  if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(buf + 2, &end, 16);
  if (end == buf + 2) return std::nullopt;
  constexpr unsigned long kHiddenSystemArchive = 0x02 | 0x04 | 0x20;
  return static_cast<uint8_t>(v & kHiddenSystemArchive);
}

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string link_text(int at, const char* name) {
  char buf[4096];
  ssize_t n = ::readlinkat(at, name, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Elements of a path pushed so that the first comes out first (the list
// is used from its back); "" and "." elements go.
void push_front(std::vector<std::string>& parts, std::string_view path) {
  std::vector<std::string> fresh;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (!e.empty() && e != ".") fresh.emplace_back(e);
    i = j + 1;
  }
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) parts.push_back(std::move(*it));
}

// Resolves a path beneath the root a step at a time: each element opened
// from the folder before it without following a link; a link's text taken
// by hand, relative ones from where the link lies, absolute ones only when
// they name a place below the root's real path. ".." comes off the folders
// walked, never above the root. Used where the kernel cannot do it in one
// step, and for absolute links inside the root, which it refuses.
int walk(int root, std::string_view rel, int flags, mode_t mode) {
  std::vector<int> folders;  // opened below the root, deepest last
  auto top = [&] { return folders.empty() ? root : folders.back(); };
  auto done = [&](int result) {
    for (int fd : folders) ::close(fd);
    return result;
  };
  std::vector<std::string> parts;
  push_front(parts, rel);
  std::string real;
  int links = 0;
  // Follows a link's text; false when it leads out.
  auto follow = [&](const std::string& text) {
    if (text.empty() || ++links > kMostLinks) return false;
    if (text[0] != '/') {
      push_front(parts, text);
      return true;
    }
    if (real.empty()) real = dos::host::fs().real_path(root);
    if (real.empty()) return false;
    std::string_view t(text);
    if (real != "/") {
      if (!t.starts_with(real) || (t.size() > real.size() && t[real.size()] != '/')) return false;
      t.remove_prefix(real.size());
    }
    for (int fd : folders) ::close(fd);
    folders.clear();
    push_front(parts, t);
    return true;
  };
  for (;;) {
    if (parts.empty()) {
      int fd = ::openat(top(), ".", flags | O_CLOEXEC, mode);
      return done(fd < 0 ? -errno : fd);
    }
    std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == "..") {
      if (folders.empty()) return done(-ENOENT);  // above the root: nowhere
      ::close(folders.back());
      folders.pop_back();
      continue;
    }
    if (!parts.empty()) {
      int fd = ::openat(top(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return done(-errno);
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return done(-EIO);
      }
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(fd);
        continue;
      }
      std::string text = S_ISLNK(st.st_mode) ? link_text(fd, "") : std::string();
      ::close(fd);
      if (!S_ISLNK(st.st_mode)) return done(-ENOTDIR);
      if (!follow(text)) return done(-ENOENT);
      continue;
    }
    int fd = ::openat(top(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (!(flags & O_PATH)) return done(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return done(fd);
      std::string text = link_text(fd, "");
      ::close(fd);
      if (!follow(text)) return done(-ENOENT);
      continue;
    }
    int error = errno;
    if (error != ELOOP && error != ENOTDIR && error != EEXIST) return done(-error);
    struct stat st {};
    if (::fstatat(top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        (flags & O_EXCL))
      return done(-error);
    if (!follow(link_text(top(), part.c_str()))) return done(-ENOENT);
  }
}

// A path beneath the root opened with these flags: in one kernel step
// where the kernel has it, else by the walk.
int beneath(int root, std::string_view rel, int flags, mode_t mode = 0) {
  if (!no_openat2.load(std::memory_order_relaxed) && !walk_forced.load(std::memory_order_relaxed)) {
    std::string path = rel.empty() ? std::string(".") : std::string(rel);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < 8; ++tries) {
      long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename meanwhile: again
      if (errno == ENOSYS) {
        no_openat2 = true;
        break;
      }
      // Out of the root, or an absolute link the kernel refuses even
      // where it stays inside: the walk tells them apart.
      if (errno == EXDEV) break;
      return -errno;
    }
  }
  return walk(root, rel, flags, mode);
}

// Splits "A/B/C" into "A/B" and "C".
std::pair<std::string_view, std::string_view> split(std::string_view rel) {
  size_t cut = rel.rfind('/');
  if (cut == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, cut), rel.substr(cut + 1)};
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// A file opened without waiting (a FIFO in its place must not hang the
// machine), then made an ordinary blocking one: only plain files pass.
int plain_file(int fd) {
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? -EISDIR : -EACCES;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool PosixFiles::resolves_in_one_step() {
  return !no_openat2.load() && !walk_forced.load();
}
void PosixFiles::force_walk(bool on) {
  walk_forced = on;
}

bool PosixFiles::settle_replacements() {
  return PosixReplacement::settle_all();
}

int PosixFiles::open_root(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

std::string PosixFiles::real_path(int root) {
  char buf[4096];
  ssize_t n = ::readlink(fd_path(root).c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
  return std::string(buf, static_cast<size_t>(n));
}

int PosixFiles::open_folder(int root, std::string_view rel) {
  return beneath(root, rel, O_RDONLY | O_DIRECTORY);
}

int PosixFiles::list(int folder, std::vector<Listed>& out) {
  out.clear();
  alignas(dirent64) char buf[32768];
  for (;;) {
    ssize_t n = ::getdents64(folder, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      Kind kind = e->d_type == DT_REG   ? Kind::File
                  : e->d_type == DT_DIR ? Kind::Folder
                  : e->d_type == DT_LNK ? Kind::Link
                                        : Kind::Other;
      out.push_back(Listed{name, kind});
    }
  }
}

int PosixFiles::stat_at(int folder, std::string_view name, Info& out, bool attributes) {
  std::string n(name);
  if (n.empty() || n.find('/') != std::string::npos || n == "..") return -ENOENT;
  struct stat st {};
  if (::fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  fill_info(st, out);
  if (attributes && out.kind != Kind::Link)
    out.dos_attrib = dos_attrib_at(fd_path(folder) + "/" + n);
  return 0;
}

int PosixFiles::stat_open(int fd, Info& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  fill_info(st, out);
  return 0;
}

int PosixFiles::stat(int root, std::string_view rel, Info& out, bool attributes) {
  int fd = beneath(root, rel, O_PATH);
  if (fd < 0) return fd;
  Closer c{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  fill_info(st, out);
  if (attributes) out.dos_attrib = dos_attrib_at(fd_path(fd));
  return 0;
}

int PosixFiles::open(int root, std::string_view rel, bool write) {
  return plain_file(beneath(root, rel, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK));
}

int PosixFiles::create(int root, std::string_view rel, bool exclusive, bool executable) {
  int flags = O_RDWR | O_CREAT | O_NONBLOCK | (exclusive ? O_EXCL : O_TRUNC);
  int fd = plain_file(beneath(root, rel, flags, executable ? 0777 : 0666));
  if (fd >= 0 && executable && !exclusive) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode | 0111);
  }
  return fd;
}

namespace {

// The folder holding rel, opened beneath the root, and rel's last name in
// it: -EINVAL when that name is none, "." or "..".
int parent_beneath(int root, std::string_view rel, int flags, std::string& name) {
  auto [folder, last] = split(rel);
  if (last.empty() || last == "." || last == "..") return -EINVAL;
  name = std::string(last);
  return beneath(root, folder, flags);
}

}  // namespace

std::unique_ptr<dos::Replacement> PosixFiles::replace(int root, std::string_view rel,
                                                      bool executable) {
  // The folder beneath the root, held open, and the old file in it as it is
  // there: a link (even one inside the drive) is written through in place
  // instead, so that nothing is looked up by path again.
  std::string name;
  int at = parent_beneath(root, rel, O_RDONLY | O_DIRECTORY, name);
  if (at < 0) return nullptr;
  return PosixReplacement::begin(at, std::move(name), executable);
}

namespace {

// A plain file's mode with bits added (`more` of its mode now), set
// through its own descriptor opened beneath the root.
int add_mode(int root, std::string_view rel, mode_t (*more)(mode_t)) {
  int fd = plain_file(beneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd < 0) return fd;
  Closer c{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  mode_t mode = (st.st_mode | more(st.st_mode)) & 07777;
  if (mode == (st.st_mode & 07777)) return 0;
  return ::fchmod(fd, mode) == 0 ? 0 : -errno;
}

}  // namespace

int PosixFiles::make_executable(int root, std::string_view rel) {
  return add_mode(root, rel, [](mode_t m) -> mode_t {
    if (m & S_IXUSR) return 0;
    return S_IXUSR | ((m & S_IRGRP) ? S_IXGRP : 0) | ((m & S_IROTH) ? S_IXOTH : 0);
  });
}

int PosixFiles::let_owner_write(int root, std::string_view rel) {
  return add_mode(root, rel, [](mode_t) -> mode_t { return S_IWUSR; });
}

int PosixFiles::make_folder_at(int root, std::string_view rel) {
  std::string n;
  int at = parent_beneath(root, rel, O_PATH | O_DIRECTORY, n);
  if (at < 0) return at;
  Closer c{at};
  if (::mkdirat(at, n.c_str(), 0777) == 0) return 0;
  if (errno != EEXIST) return -errno;
  struct stat st {};
  return ::fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? 0
                                                                                        : -ENOTDIR;
}

int PosixFiles::remove(int root, std::string_view rel) {
  std::string n;
  int at = parent_beneath(root, rel, O_PATH | O_DIRECTORY, n);
  if (at < 0) return at;
  Closer c{at};
  return ::unlinkat(at, n.c_str(), 0) == 0 ? 0 : -errno;
}

int PosixFiles::rename(int root, std::string_view from, std::string_view to) {
  auto [from_folder, from_name] = split(from);
  auto [to_folder, to_name] = split(to);
  if (from_name.empty() || to_name.empty()) return -EINVAL;
  int a = beneath(root, from_folder, O_PATH | O_DIRECTORY);
  if (a < 0) return a;
  Closer ca{a};
  int b = beneath(root, to_folder, O_PATH | O_DIRECTORY);
  if (b < 0) return b;
  Closer cb{b};
  std::string f(from_name), t(to_name);
  return ::renameat(a, f.c_str(), b, t.c_str()) == 0 ? 0 : -errno;
}

int PosixFiles::free_space(int root, uint64_t& avail, uint64_t& total) {
  PosixReplacement::settle_all();  // old files just replaced, unlinked but still open
  struct statvfs sv {};
  if (::fstatvfs(root, &sv) != 0) return -errno;
  avail = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  total = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
  return 0;
}

int64_t PosixFiles::read(int fd, void* out, size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, out, count);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -errno : n;
  }
}

int64_t PosixFiles::write(int fd, const void* data, size_t count) {
  for (;;) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -errno : n;
  }
}

int64_t PosixFiles::seek(int fd, int64_t offset, int whence) {
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -errno : r;
}

int PosixFiles::truncate(int fd, uint64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -errno;
}

int PosixFiles::size(int fd, uint64_t& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  out = static_cast<uint64_t>(st.st_size);
  return 0;
}

int PosixFiles::close(int fd) {
  return ::close(fd) == 0 ? 0 : -errno;
}

int PosixScratch::make_temp_folder(std::string_view prefix, std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string made =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(made.data())) return -errno;
  path = std::move(made);
  return 0;
}

int PosixScratch::make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : -errno;
}

int PosixScratch::remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? -ec.value() : 0;
}

int PosixScratch::write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -errno;
  Closer c{fd};
  while (!bytes.empty()) {
    int64_t n = files().write(fd, bytes.data(), bytes.size());
    if (n <= 0) return n < 0 ? static_cast<int>(n) : -EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int PosixScratch::set_stamp(const std::string& path, int64_t mtime, bool read_only) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -errno;
  Closer c{fd};
  timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  if (::futimens(fd, times) != 0) return -errno;
  struct stat st {};
  if (read_only && (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & ~0222) != 0)) return -errno;
  return 0;
}

PosixFiles& files() {
  static PosixFiles the;
  return the;
}

PosixScratch& scratch() {
  static PosixScratch the;
  return the;
}

}  // namespace host
