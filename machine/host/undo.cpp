// Keeping an installation before an update and putting it back.
#include "machine/host/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace host::undo {

namespace {

constexpr const char* kTmpPrefix = ".simpatch-undo-";  // a file being put back
constexpr const char* kBeside = ".after-update";       // the user's later version

void say(const std::string& program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
}

// Names and values in the lists: every byte outside printable ASCII, and
// '%', as %XX; a leading ':' so that an empty text is a word too.
std::string encode(std::string_view s) {
  std::string out = ":";
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string decode(std::string_view s) {
  std::string out;
  if (!s.empty() && s[0] == ':') s.remove_prefix(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One entry of a kept tree.
struct Entry {
  char kind = 'f';  // 'd' folder, 'f' file, 'l' link
  uint32_t mode = 0, uid = 0, gid = 0;
  // data: its copy in data/ (files; hard links share one), data_ino: that
  // copy's inode, to know it once the undo has renamed it into place.
  uint64_t size = 0, dev = 0, ino = 0, data = 0, data_ino = 0, nlink = 1;
  int64_t mtime_s = 0, mtime_ns = 0, atime_s = 0, atime_ns = 0, ctime_s = 0, ctime_ns = 0;
  std::map<std::string, std::string> xattrs;  // user.* only
  std::string link;                           // a link's target
};
using Tree = std::map<std::string, Entry>;  // by path below the root ("" the root)

std::string join(const std::string& root, const std::string& rel) {
  return rel.empty() ? root : root + "/" + rel;
}

std::string base_name(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

bool from_stat(const std::string& path, Entry& e) {
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return false;
  if (S_ISDIR(sb.st_mode))
    e.kind = 'd';
  else if (S_ISREG(sb.st_mode))
    e.kind = 'f';
  else if (S_ISLNK(sb.st_mode))
    e.kind = 'l';
  else
    return false;  // devices and pipes are no part of an installation
  e.mode = sb.st_mode & 07777;
  e.uid = sb.st_uid;
  e.gid = sb.st_gid;
  e.size = e.kind == 'f' ? static_cast<uint64_t>(sb.st_size) : 0;
  e.dev = sb.st_dev;
  e.ino = sb.st_ino;
  e.nlink = sb.st_nlink;
  e.mtime_s = sb.st_mtim.tv_sec;
  e.mtime_ns = sb.st_mtim.tv_nsec;
  e.atime_s = sb.st_atim.tv_sec;
  e.atime_ns = sb.st_atim.tv_nsec;
  e.ctime_s = sb.st_ctim.tv_sec;
  e.ctime_ns = sb.st_ctim.tv_nsec;
  if (e.kind == 'l') {
    std::vector<char> buf(static_cast<size_t>(sb.st_size) + 2);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n >= 0) e.link.assign(buf.data(), static_cast<size_t>(n));
  } else {
    char names[4096];
    ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      std::string name = names + at;
      if (name.rfind("user.", 0) != 0) continue;
      char value[4096];
      ssize_t len = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
      if (len >= 0) e.xattrs[name].assign(value, static_cast<size_t>(len));
    }
  }
  return true;
}

// The tree below root as it is now (a file root: that file alone). The
// entry `skip` (the state folder, should it lie inside) is left out.
void scan(const std::string& root, const std::string& rel, Tree& out, dev_t skip_dev,
          ino_t skip_ino) {
  Entry e;
  std::string path = join(root, rel);
  if (!from_stat(path, e)) return;
  if (e.kind == 'd' && e.dev == skip_dev && e.ino == skip_ino) return;
  out[rel] = e;
  if (e.kind != 'd') return;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    std::string n = d->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  for (const std::string& n : names)
    scan(root, rel.empty() ? n : rel + "/" + n, out, skip_dev, skip_ino);
}

Tree scan_tree(const std::string& root) {
  Tree t;
  struct stat sb {};
  std::string state = state_folder();
  bool has_state = !state.empty() && ::stat(state.c_str(), &sb) == 0;
  scan(root, "", t, has_state ? sb.st_dev : 0, has_state ? sb.st_ino : 0);
  return t;
}

void write_entry(std::ostream& o, const std::string& rel, const Entry& e) {
  o << e.kind << ' ' << e.mode << ' ' << e.uid << ' ' << e.gid << ' ' << e.size << ' ' << e.dev
    << ' ' << e.ino << ' ' << e.data << ' ' << e.mtime_s << ' ' << e.mtime_ns << ' ' << e.atime_s
    << ' ' << e.atime_ns << ' ' << e.ctime_s << ' ' << e.ctime_ns << ' ' << e.xattrs.size();
  for (auto& [n, v] : e.xattrs) o << ' ' << encode(n) << ' ' << encode(v);
  o << ' ' << encode(e.link) << ' ' << encode(rel) << ' ' << e.data_ino << '\n';
}

bool read_tree(const std::string& file, Tree& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    Entry e;
    size_t nx = 0;
    w >> e.kind >> e.mode >> e.uid >> e.gid >> e.size >> e.dev >> e.ino >> e.data >> e.mtime_s >>
        e.mtime_ns >> e.atime_s >> e.atime_ns >> e.ctime_s >> e.ctime_ns >> nx;
    for (size_t i = 0; i < nx && w; ++i) {
      std::string n, v;
      w >> n >> v;
      e.xattrs[decode(n)] = decode(v);
    }
    std::string link, rel;
    w >> link >> rel;
    if (!w && !w.eof()) return false;
    if (rel.empty()) return false;
    w >> e.data_ino;
    e.link = decode(link);
    out[decode(rel)] = e;
  }
  return true;
}

// A file written whole and flushed (unless a flush of its whole file system
// follows), then put in place by a rename.
bool write_file_atomically(const std::string& path, const std::string& text, bool flush = true) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = !flush || ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool write_tree(const std::string& file, const Tree& t, bool flush = true) {
  std::ostringstream o;
  for (auto& [rel, e] : t) write_entry(o, rel, e);
  return write_file_atomically(file, o.str(), flush);
}

void sync_folder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// All that is written to the file system of folder on the disk.
bool flush(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The bytes of one open file into another: a clone where the file system
// shares blocks, else a copy in the kernel, else through a buffer.
bool copy_bytes(int from, int to) {
  // A file system that cannot clone says so once a run.
  static std::atomic<bool> clones{true};
  if (clones) {
    if (::ioctl(to, FICLONE, from) == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL) clones = false;
  }
  struct stat sb {};
  if (::fstat(from, &sb) != 0) return false;
  off_t left = sb.st_size;
  bool kernel = true;
  while (left > 0) {
    ssize_t n =
        kernel ? ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0) : -1;
    if (n < 0 && kernel &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      kernel = false;
      continue;
    }
    if (n < 0 && kernel) return false;
    if (!kernel) {
      static thread_local std::vector<char> buf(1 << 20);
      n = ::read(from, buf.data(), buf.size());
      if (n <= 0) return false;
      for (ssize_t w = 0; w < n;) {
        ssize_t m = ::write(to, buf.data() + w, static_cast<size_t>(n - w));
        if (m <= 0) return false;
        w += m;
      }
    }
    if (n == 0) return false;  // the file got shorter under us
    left -= n;
  }
  return true;
}

// A new file `to` with the bytes of `from`, its writing to the disk begun
// (one flush of the file system ends it); the new file's inode, 0 on failure.
uint64_t copy_path(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return 0;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return 0;
  }
  bool ok = copy_bytes(in, out);
  int e = errno;
  ::close(in);
  struct stat sb {};
  if (ok) ok = ::fstat(out, &sb) == 0;
  // Small files are left to the flush: starting each costs more than it saves.
  if (ok && sb.st_size >= 64 * 1024) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  ok = ::close(out) == 0 && ok;
  if (!ok) errno = e ? e : EIO;
  return ok ? static_cast<uint64_t>(sb.st_ino) : 0;
}

// The files of a kept tree copied into data/, a few at once: the copy of one
// file overlaps the writing of others to the disk. Hard links share a copy.
// The first failure's text; empty when every file is kept.
std::string copy_files(const std::string& root, Tree& tree, const std::string& data,
                       uint64_t& files, uint64_t& bytes) {
  struct Job {
    std::string from;
    Entry* e;
  };
  std::vector<Job> jobs;
  std::map<std::pair<uint64_t, uint64_t>, Entry*> linked;  // by (dev, ino)
  std::vector<std::pair<Entry*, Entry*>> links;            // a hard link, its first
  uint64_t n = 0;
  for (auto& [rel, e] : tree) {
    if (e.kind != 'f') continue;
    if (e.nlink > 1) {
      auto [at, first] = linked.emplace(std::make_pair(e.dev, e.ino), &e);
      if (!first) {
        links.emplace_back(&e, at->second);
        continue;
      }
    }
    e.data = ++n;
    jobs.push_back({join(root, rel), &e});
    bytes += e.size;
  }
  files = n;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::string error;
  auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      {
        std::lock_guard<std::mutex> l(mu);
        if (!error.empty()) return;
      }
      Job& j = jobs[i];
      j.e->data_ino = copy_path(j.from, data + "/" + std::to_string(j.e->data));
      if (j.e->data_ino == 0) {
        std::lock_guard<std::mutex> l(mu);
        if (error.empty()) error = "cannot copy " + j.from + ": " + std::strerror(errno);
      }
    }
  };
  // A thread costs as much to start as a few small files to copy.
  size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                     jobs.size() / 16 + 1, bytes / (1 << 20) + 1});
  // Clones in btrfs wait on each other: one at a time is the fastest there.
  struct statfs sfs {};
  if (::statfs(data.c_str(), &sfs) == 0 && sfs.f_type == BTRFS_SUPER_MAGIC) threads = 1;
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (auto [e, first] : links) {
    e->data = first->data;
    e->data_ino = first->data_ino;
  }
  return error;
}

// Which disk an image holds: its size and a hash of its boot sector (the
// volume's serial number, label and layout), which no update changes; empty
// when it cannot be read.
std::string disk_identity(const std::string& image) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  unsigned char boot[512];
  ssize_t n = ::pread(fd, boot, sizeof boot, 0);
  struct stat sb {};
  bool ok = n >= 0 && ::fstat(fd, &sb) == 0;
  ::close(fd);
  if (!ok) return "";
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (ssize_t i = 0; i < n; ++i) h = (h ^ boot[i]) * 1099511628211ull;
  char text[64];
  std::snprintf(text, sizeof text, "%lld-%016llx", static_cast<long long>(sb.st_size),
                static_cast<unsigned long long>(h));
  return text;
}

std::map<std::string, std::string> read_record(const std::string& folder) {
  std::map<std::string, std::string> r;
  std::ifstream in(folder + "/record", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r[line.substr(0, eq)] = decode(line.substr(eq + 1));
  }
  return r;
}

bool exists(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0;
}

// The running marker of a kept update: locked (fd >= 0 returned) when no
// live run holds it; -1 when one does or there is no marker.
int lock_marker(const std::string& folder) {
  int fd = ::open((folder + "/running").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Kept updates: their folders, by name (oldest first, as the names sort).
std::vector<std::string> kept_folders(const std::string& base) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    std::string n = d->d_name;
    if (n == "." || n == ".." || n.size() < 4 || n.substr(n.size() - 4) == ".new") continue;
    if (exists(base + "/" + n + "/record")) out.push_back(base + "/" + n);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    auto ra = read_record(a), rb = read_record(b);
    if (ra["when"] != rb["when"])
      return std::stoll("0" + ra["when"]) < std::stoll("0" + rb["when"]);
    return a < b;
  });
  return out;
}

std::string when_text(const std::string& when_ns) {
  time_t t = static_cast<time_t>(std::stoll("0" + when_ns) / 1000000000LL);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string size_text(uint64_t bytes) {
  char buf[32];
  double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%llu KB",
                  static_cast<unsigned long long>((bytes + 1023) / 1024));
  else if (mb < 10)
    std::snprintf(buf, sizeof buf, "%.1f MB", mb);
  else
    std::snprintf(buf, sizeof buf, "%.0f MB", mb);
  return buf;
}

std::string describe(std::map<std::string, std::string>& r) {
  return r["dos_path"] + " (" + r["host"] + ")";
}

// A copy an undo had begun to rename back into the installation, whole
// again: the files it moved there (known by their inodes) are copied back
// into it before anything changes them. False when one is not there any
// more, and the copy cannot be gone on with.
bool make_whole(const std::string& folder, const std::string& root) {
  Tree before;
  struct stat data_sb {};
  if (!read_tree(folder + "/before", before) || ::stat((folder + "/data").c_str(), &data_sb) != 0)
    return false;
  bool changed = false;
  for (auto& [rel, e] : before) {
    std::string data = folder + "/data/" + std::to_string(e.data);
    if (e.kind != 'f' || exists(data)) continue;
    std::string path = join(root, rel);
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0 || sb.st_dev != data_sb.st_dev || sb.st_ino != e.data_ino)
      return false;
    uint64_t ino = copy_path(path, data);
    if (ino == 0) return false;
    for (auto& [other, o] : before)
      if (o.data == e.data) o.data_ino = ino;  // its hard links
    changed = true;
  }
  if (changed && !write_tree(folder + "/before", before, false)) return false;
  if (!flush(folder)) return false;
  if (::unlink((folder + "/undoing").c_str()) != 0) return false;
  sync_folder(folder);
  return true;
}

}  // namespace

std::string state_folder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/simpatch";
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] == '/' ? home : "";
  if (h.empty()) {
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      h = pw->pw_dir;
  }
  if (h.empty()) return "";
  return h + "/.local/state/simpatch";
}

Keeper::Keeper(std::string program) : program_(std::move(program)) {}

Keeper::~Keeper() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Keeper::about_to_change(const mach::ChangeTarget& target) {
  if (!folder_.empty()) return;  // one installation a run
  auto started = std::chrono::steady_clock::now();
  std::string base = state_folder();
  auto fail = [&](const std::string& why, const std::string& partial) {
    say(program_, "cannot keep the installation as it was (" + why +
                      "); the update goes on without a way back");
    std::error_code ec;
    if (!partial.empty()) fs::remove_all(partial, ec);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  };
  if (base.empty()) return fail("no home folder for " + std::string("~/.local/state"), "");
  std::error_code ec;
  fs::create_directories(base, ec);
  if (!fs::is_directory(base, ec)) return fail("cannot make " + base, "");
  ::chmod(base.c_str(), 0700);  // copies of the user's files: the user's alone
  char* real = ::realpath(target.host_path.c_str(), nullptr);
  if (!real) return fail(target.host_path + ": " + std::strerror(errno), "");
  host_path_ = real;
  std::free(real);

  // A killed update of the same installation: its copy is the installation
  // before that update, and this run goes on with it.
  for (const std::string& k : kept_folders(base)) {
    auto r = read_record(k);
    if (r["host"] != host_path_ || exists(k + "/undone")) continue;
    int fd = lock_marker(k);
    if (fd < 0) continue;
    if (exists(k + "/undoing") && !make_whole(k, host_path_)) {
      ::close(fd);
      continue;
    }
    folder_ = k;
    lock_fd_ = fd;
    bytes_ = std::stoull("0" + r["bytes"]);
    return;
  }
  // Copies left half made by killed runs.
  for (auto& d : fs::directory_iterator(base, ec)) {
    std::string p = d.path().string();
    if (p.size() < 4 || p.substr(p.size() - 4) != ".new") continue;
    int fd = lock_marker(p);
    if (fd >= 0 || !exists(p + "/running")) fs::remove_all(p, ec);
    if (fd >= 0) ::close(fd);
  }

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  ::localtime_r(&now.tv_sec, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string name = std::string(stamp) + "-" + std::to_string(::getpid());
  std::string partial = base + "/" + name + ".new";
  if (::mkdir(partial.c_str(), 0700) != 0 || ::mkdir((partial + "/data").c_str(), 0700) != 0)
    return fail("cannot make " + partial, partial);
  lock_fd_ = ::open((partial + "/running").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0)
    return fail("cannot lock " + partial, partial);

  Tree before = scan_tree(host_path_);
  if (!before.count("")) return fail(host_path_ + ": gone", partial);
  uint64_t files = 0;
  bytes_ = 0;
  std::string copy_error = copy_files(host_path_, before, partial + "/data", files, bytes_);
  if (!copy_error.empty()) return fail(copy_error, partial);
  struct stat disk {};
  ::stat(host_path_.c_str(), &disk);
  std::ostringstream rec;
  rec << "drive=" << encode(std::string(1, target.drive)) << "\n"
      << "dos_path=" << encode(target.dos_path) << "\n"
      << "host=" << encode(host_path_) << "\n"
      << "kind=" << (target.image ? ":image" : ":tree") << "\n"
      << "disk=:" << disk.st_dev << "." << disk.st_ino << "\n"
      << "image=" << encode(target.image ? disk_identity(host_path_) : "") << "\n"
      << "when=:" << (static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec) << "\n"
      << "bytes=:" << bytes_ << "\n"
      << "files=:" << files << "\n";
  if (!write_tree(partial + "/before", before, false) ||
      !write_file_atomically(partial + "/record", rec.str(), false))
    return fail("cannot write " + partial, partial);
  // Everything on the disk before the first change: the copy, then its name.
  if (!flush(partial)) return fail("cannot flush " + partial, partial);
  folder_ = base + "/" + name;
  if (::rename(partial.c_str(), folder_.c_str()) != 0) {
    folder_.clear();
    return fail("cannot name " + partial, partial);
  }
  sync_folder(base);
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void Keeper::run_ended() {
  if (folder_.empty()) return;
  Tree after = scan_tree(host_path_);
  bool noted = write_tree(folder_ + "/after", after);
  if (noted) {
    ::unlink((folder_ + "/running").c_str());
    sync_folder(folder_);
  }
  ::close(lock_fd_);
  lock_fd_ = -1;
  // Only the last update of an installation is kept.
  std::string base = state_folder();
  std::error_code ec;
  for (const std::string& k : kept_folders(base)) {
    if (k == folder_ || read_record(k)["host"] != host_path_) continue;
    int fd = lock_marker(k);
    if (fd >= 0 || !exists(k + "/running")) fs::remove_all(k, ec);
    if (fd >= 0) ::close(fd);
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f s", seconds_);
  say(program_, "the installation as it was is kept in " + folder_ + " (" + size_text(bytes_) +
                    ", " + secs + "); " + program_ + " --undo puts it back");
}

std::vector<std::string> unfinished_updates(const std::string& program) {
  std::vector<std::string> lines;
  std::string base = state_folder();
  if (base.empty()) return lines;
  for (const std::string& k : kept_folders(base)) {
    if (!exists(k + "/running") || exists(k + "/undone")) continue;
    int fd = lock_marker(k);
    if (fd < 0) continue;  // its run is going on
    ::close(fd);
    auto r = read_record(k);
    lines.push_back("the update of " + describe(r) + " started " + when_text(r["when"]) +
                    " did not reach its end; " + program +
                    " --undo puts the installation back as it was");
  }
  return lines;
}

bool wants_undo(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") return false;
    if (a == "--undo") return true;
  }
  return false;
}

namespace {

struct Outcome {
  std::vector<std::string> beside;  // the user's versions kept beside
  std::vector<std::string> left;    // the user's new files left in place
  bool ok = true;
  std::string error;
};

bool same_stamp(const Entry& a, const Entry& b) {
  return a.dev == b.dev && a.ino == b.ino && a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns &&
         a.size == b.size && a.kind == b.kind;
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  while (true) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
}

// Whether the entry now is the kept one already (an undo run before).
bool as_kept(const Entry& now, const Entry& kept, const std::string& path,
             const std::string& data) {
  if (now.kind != kept.kind) return false;
  if (kept.kind == 'l') return now.link == kept.link;
  if (kept.kind == 'd') return true;
  if (now.size != kept.size || now.mode != kept.mode || now.mtime_s != kept.mtime_s ||
      now.mtime_ns != kept.mtime_ns || now.xattrs != kept.xattrs)
    return false;
  return same_bytes(path, data);
}

bool is_beside_name(const std::string& name) {
  size_t at = name.rfind(kBeside);
  if (at == std::string::npos) return false;
  std::string tail = name.substr(at + std::strlen(kBeside));
  return tail.empty() ||
         (tail[0] == '-' && tail.find_first_not_of("0123456789", 1) == std::string::npos);
}

// Moves the entry at path aside, beside itself; the new path.
std::string set_aside(const std::string& path) {
  std::string to = path + kBeside;
  for (int i = 2; exists(to); ++i) to = path + kBeside + "-" + std::to_string(i);
  if (::rename(path.c_str(), to.c_str()) != 0) return "";
  return to;
}

// Owner, mode, user.* attributes and times as kept, through fd where it is
// open; what is so already is left (each change is a write to the disk).
void put_meta(int fd, const std::string& path, const Entry& e, bool link) {
  struct stat sb {};
  bool known = fd >= 0 ? ::fstat(fd, &sb) == 0 : ::lstat(path.c_str(), &sb) == 0;
  if (::geteuid() == 0 && (!known || sb.st_uid != e.uid || sb.st_gid != e.gid)) {
    if (fd >= 0)
      (void)!::fchown(fd, e.uid, e.gid);
    else
      (void)!::lchown(path.c_str(), e.uid, e.gid);
    known = false;  // a change of owner can clear the mode's set-id bits
  }
  timespec times[2] = {{e.atime_s, e.atime_ns}, {e.mtime_s, e.mtime_ns}};
  if (link) {
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  bool same_mode = known && (sb.st_mode & 07777) == e.mode;
  if (fd >= 0) {
    if (!same_mode) ::fchmod(fd, e.mode);
    for (auto& [n, v] : e.xattrs) ::fsetxattr(fd, n.c_str(), v.data(), v.size(), 0);
    ::futimens(fd, times);
  } else {
    if (!same_mode) ::chmod(path.c_str(), e.mode);
    Entry now;
    bool listed = from_stat(path, now);
    if (listed)
      for (auto& [n, v] : now.xattrs)
        if (!e.xattrs.count(n)) ::lremovexattr(path.c_str(), n.c_str());
    for (auto& [n, v] : e.xattrs) {
      auto had = now.xattrs.find(n);
      if (!listed || had == now.xattrs.end() || had->second != v)
        ::lsetxattr(path.c_str(), n.c_str(), v.data(), v.size(), 0);
    }
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// The name beside its place a kept entry is written under (the k-th hard
// link of a copy, for k > 0).
std::string beside_name(const std::string& path, const Entry& e, int k) {
  size_t slash = path.rfind('/');
  std::string tmp =
      path.substr(0, slash + 1) + kTmpPrefix + std::to_string(e.data) + "-" + std::to_string(e.ino);
  return k > 0 ? tmp + "-" + std::to_string(k) : tmp;
}

// Writes one kept file or link beside its place; the name it got there,
// empty on failure. Flushed together with the others before any is renamed
// over its place.
std::string write_beside(const std::string& path, const Entry& e, const std::string& data,
                         bool stale) {
  std::string tmp = beside_name(path, e, 0);
  if (stale) ::unlink(tmp.c_str());  // left by an undo that was killed
  if (e.kind == 'l') {
    if (::symlink(e.link.c_str(), tmp.c_str()) != 0) return "";
    put_meta(-1, tmp, e, true);
    return tmp;
  }
  int in = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return "";
  }
  bool ok = copy_bytes(in, out);
  ::close(in);
  if (ok) {
    put_meta(out, tmp, e, false);
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return "";
  }
  return tmp;
}

Outcome put_tree_back(const std::string& root, const std::string& folder, bool force) {
  Outcome out;
  Tree before, after;
  if (!read_tree(folder + "/before", before) || !before.count("")) {
    out.ok = false;
    out.error = "the list of what was kept cannot be read: " + folder + "/before";
    return out;
  }
  bool has_after = read_tree(folder + "/after", after);
  Tree now = scan_tree(root);
  // The user's: changed or made after the update had ended.
  auto users = [&](const std::string& rel, const Entry& e) {
    if (!has_after) return false;  // the update never ended: every change is its own
    auto a = after.find(rel);
    return a == after.end() || !same_stamp(a->second, e);
  };
  auto fail = [&](const std::string& what) {
    out.ok = false;
    out.error = what + ": " + std::strerror(errno);
  };
  std::string top = before.at("").kind == 'd' ? root : root.substr(0, root.rfind('/') + 1);
  // Files a killed undo left beside (an image's lie outside the scanned tree).
  bool stale = before.at("").kind != 'd' || std::any_of(now.begin(), now.end(), [](const auto& n) {
                 return base_name(n.first).rfind(kTmpPrefix, 0) == 0;
               });
  // On the installation's file system the kept copies go back by a rename:
  // their bytes are on the disk already, and the copy is freed once the undo
  // is done. One renamed in place by a killed undo is known by its inode.
  struct stat data_sb {
  }, top_sb{};
  const std::string data_folder = folder + "/data";
  bool renames = ::stat(data_folder.c_str(), &data_sb) == 0 && ::stat(top.c_str(), &top_sb) == 0 &&
                 data_sb.st_dev == top_sb.st_dev;
  auto ours = [&](const Entry& n, const Entry& e) {
    return e.data_ino != 0 && n.kind == 'f' && n.dev == data_sb.st_dev && n.ino == e.data_ino;
  };
  if (renames && !write_file_atomically(folder + "/undoing", "", false))
    return fail("cannot write " + folder + "/undoing"), out;
  // Hard links: the entries sharing a copy; the first one's file, once it is
  // known, is what the others are linked to.
  std::map<uint64_t, int> links;
  for (auto& [rel, e] : before)
    if (e.kind == 'f') ++links[e.data];
  struct Group {
    std::string source;         // to link the others to
    uint64_t dev = 0, ino = 0;  // the file in place, when it stays
    int members = 0;
  };
  std::map<uint64_t, Group> groups;

  // What was there, parents first: folders made, files written beside.
  struct Pending {
    std::string path, tmp;
    bool aside;         // the user's version goes beside first
    const Entry* kept;  // a kept copy renamed into place, else nullptr
  };
  std::vector<Pending> pending;
  bool written = false;  // bytes written beside, not yet on the disk
  for (auto& [rel, e] : before) {
    std::string path = join(root, rel);
    std::string data = data_folder + "/" + std::to_string(e.data);
    auto n = now.find(rel);
    if (n != now.end() && n->second.kind != e.kind) {
      // Another kind of entry in its place: the user's goes aside, the update's goes.
      if (!force && users(rel, n->second)) {
        std::string to = set_aside(path);
        if (to.empty()) return fail(path), out;
        out.beside.push_back(to);
      } else {
        std::error_code ec;
        fs::remove_all(path, ec);
      }
      now.erase(n);
      n = now.end();
    }
    if (e.kind == 'd') {
      if (n == now.end() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(path), out;
      continue;
    }
    bool aside = n != now.end() && !force && users(rel, n->second);
    bool linked = e.kind == 'f' && links[e.data] > 1;
    auto g = linked ? groups.find(e.data) : groups.end();
    if (g != groups.end()) {
      // A further link of a file: linked to the first again where it is not.
      Group& group = g->second;
      int k = ++group.members;
      if (n != now.end() && group.ino != 0 && n->second.dev == group.dev &&
          n->second.ino == group.ino)
        continue;
      std::string tmp = beside_name(path, e, k);
      if (stale) ::unlink(tmp.c_str());
      if (::link(group.source.c_str(), tmp.c_str()) != 0) return fail(path), out;
      pending.push_back({path, tmp, aside, nullptr});
      continue;
    }
    if (n != now.end() && ours(n->second, e)) {
      // Renamed back by an undo killed before its times and mode were sure
      // to be on the disk.
      const Entry& m = n->second;
      if (m.mode != e.mode || m.mtime_s != e.mtime_s || m.mtime_ns != e.mtime_ns ||
          m.xattrs != e.xattrs)
        put_meta(-1, path, e, false);
    }
    if (n != now.end() &&
        (same_stamp(n->second, e) || ours(n->second, e) || as_kept(n->second, e, path, data))) {
      if (linked) groups[e.data] = {path, n->second.dev, n->second.ino, 0};
      continue;
    }
    struct stat kept {};
    if (e.kind == 'f' && ::lstat(data.c_str(), &kept) != 0) {
      out.ok = false;
      out.error = "the kept copy of " + path + " is gone (" + data + ")";
      return out;
    }
    if (renames && e.kind == 'f' && kept.st_ino == e.data_ino) {
      put_meta(-1, data, e, false);
      if (linked) groups[e.data] = {data, 0, 0, 0};
      pending.push_back({path, data, aside, &e});
      continue;
    }
    std::string tmp = write_beside(path, e, data, stale);
    if (tmp.empty()) return fail(path), out;
    written = written || e.kind == 'f';
    if (linked) groups[e.data] = {tmp, 0, 0, 0};
    pending.push_back({path, tmp, aside, nullptr});
  }
  // Every file on the disk before the first takes its place: a kill from
  // here on leaves each file old or whole. Kept copies and links renamed
  // into place need no flush first: their bytes are on the disk already.
  if (written && !flush(top)) return fail("flushing " + top), out;
  for (const Pending& p : pending) {
    if (p.aside) {
      std::string to = set_aside(p.path);
      if (to.empty()) return fail(p.path), out;
      out.beside.push_back(to);
    }
    if (::rename(p.tmp.c_str(), p.path.c_str()) == 0) continue;
    if (!p.kept || errno != EXDEV) return fail(p.path), out;
    // Below a folder of another file system: copied beside, flushed, renamed.
    std::string tmp = write_beside(p.path, *p.kept, p.tmp, true);
    int fd = tmp.empty() ? -1 : ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(tmp.c_str(), p.path.c_str()) != 0) return fail(p.path), out;
  }
  // What the update made, children first.
  for (auto it = now.rbegin(); it != now.rend(); ++it) {
    const std::string& rel = it->first;
    if (before.count(rel)) continue;
    std::string path = join(root, rel);
    std::string name = base_name(rel);
    if (is_beside_name(name)) continue;
    if (it->second.kind == 'd') {
      ::rmdir(path.c_str());  // one that holds the user's files stays
      continue;
    }
    if (name.rfind(kTmpPrefix, 0) == 0 || force || !users(rel, it->second)) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path), out;
    } else {
      out.left.push_back(path);
    }
  }
  // Folders last, their times set once nothing more changes in them.
  for (auto it = before.rbegin(); it != before.rend(); ++it)
    if (it->second.kind == 'd') put_meta(-1, join(root, it->first), it->second, false);
  if (!flush(top)) return fail("flushing " + top), out;
  return out;
}

int list(const std::string& base) {
  std::vector<std::string> kept = kept_folders(base);
  if (kept.empty()) {
    std::printf("No update is kept (in %s).\n", base.c_str());
    return 0;
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    auto r = read_record(*it);
    std::string state = "finished";
    if (exists(*it + "/undone")) {
      state = "undone";
    } else if (exists(*it + "/running")) {
      int fd = lock_marker(*it);
      state = fd >= 0 ? "did not reach its end" : "running now";
      if (fd >= 0) ::close(fd);
    }
    std::printf("%s  %8s  %-22s %s  %s\n", when_text(r["when"]).c_str(),
                size_text(std::stoull("0" + r["bytes"])).c_str(), state.c_str(),
                r["dos_path"].c_str(), r["host"].c_str());
    std::printf("    kept in %s\n", it->c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv, const char* program) {
  std::string p = program;
  bool want_list = false, force = false;
  std::vector<std::string> places;  // --mount folders and a folder named
  auto usage_error = [&](const std::string& why) {
    say(p, why);
    std::fprintf(stderr, "Try '%s --help'.\n", program);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--undo") continue;
    if (a == "--list") {
      want_list = true;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--mount" || a.rfind("--mount=", 0) == 0) {
      std::string v = a == "--mount" ? (i + 1 < argc ? argv[++i] : "") : a.substr(8);
      if (v.size() < 3 || v[1] != ':') return usage_error("--mount " + v + ": expected L:DIR");
      v = v.substr(2);
      if (v[0] == '~')
        v = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + v.substr(1);
      places.push_back(v);
    } else if (!a.empty() && a[0] != '-') {
      places.push_back(a);
    } else {
      return usage_error(
          a + " does not go with --undo (it takes --list, --force, --mount and a folder)");
    }
  }
  if (want_list && force) return usage_error("--list and --force do not go together");
  std::string base = state_folder();
  if (base.empty()) {
    say(p, "no home folder: nothing is kept");
    return 1;
  }
  if (want_list) return list(base);
  std::vector<std::string> roots;
  for (const std::string& place : places) {
    char* real = ::realpath(place.c_str(), nullptr);
    if (!real) return usage_error(place + ": " + std::strerror(errno));
    roots.push_back(real);
    std::free(real);
  }
  std::vector<std::string> kept = kept_folders(base);
  std::string chosen;
  for (auto it = kept.rbegin(); it != kept.rend() && chosen.empty(); ++it) {
    std::string host = read_record(*it)["host"];
    bool match = roots.empty();
    for (const std::string& r : roots) match = match || host == r || host.rfind(r + "/", 0) == 0;
    if (match) chosen = *it;
  }
  if (chosen.empty()) {
    say(p,
        roots.empty() ? "no update is kept in " + base : "no update of " + roots[0] + " is kept");
    return 1;
  }
  auto r = read_record(chosen);
  if (exists(chosen + "/undone")) {
    say(p, "the last update of " + describe(r) + " is undone already");
    std::error_code ec;
    fs::remove_all(chosen + "/data", ec);  // an undo killed while it freed the copy
    return 0;
  }
  int lock = -1;
  if (exists(chosen + "/running") && (lock = lock_marker(chosen)) < 0) {
    say(p, "the update of " + describe(r) + " is running now: undo it once it has ended");
    return 1;
  }
  // An image put back over another disk would lose that disk whole.
  if (r["kind"] == "image" && !r["image"].empty() && exists(r["host"]) &&
      disk_identity(r["host"]) != r["image"]) {
    if (lock >= 0) ::close(lock);
    say(p, r["host"] +
               " is not the disk image that was kept (its size or boot sector differs): "
               "nothing is undone; the image as it was is " +
               chosen + "/data/1");
    return 1;
  }
  Outcome out = put_tree_back(r["host"], chosen, force);
  if (out.ok) {
    out.ok = write_file_atomically(chosen + "/undone", "");
    if (!out.ok) out.error = "cannot write " + chosen + "/undone";
  }
  if (lock >= 0) ::close(lock);
  for (const std::string& b : out.beside) say(p, "changed after the update, kept beside: " + b);
  for (const std::string& l : out.left) say(p, "made after the update, left as it is: " + l);
  if (!out.ok) {
    say(p, "the undo stopped: " + out.error + "; run " + p + " --undo again");
    return 1;
  }
  say(p, describe(r) + " is back as it was before its update of " + when_text(r["when"]));
  // The copy's room back; what is left of it says only what was done.
  std::error_code ec;
  fs::remove_all(chosen + "/data", ec);
  ::unlink((chosen + "/running").c_str());
  return 0;
}

}  // namespace host::undo
