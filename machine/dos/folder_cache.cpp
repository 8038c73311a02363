#include "machine/dos/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "machine/dos/names.h"

namespace dos {

namespace {

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

bool inside(const std::string& real, const std::string& root_real) {
  if (root_real.empty() || real.empty()) return false;
  if (real == root_real) return true;
  if (root_real == "/") return true;
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

// Hidden, system and archive where the host keeps DOS attributes: the
// user.DOSATTRIB extended attribute begins with the attribute byte in hex
// ("0x22").
std::optional<uint8_t> host_dos_attrib(const std::string& path) {
  char buf[256];
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  if (n < 3) return std::nullopt;
  buf[n] = 0;
  if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(buf + 2, &end, 16);
  if (end == buf + 2) return std::nullopt;
  return static_cast<uint8_t>(v & (kHidden | kSystem | kArchive));
}

void set_details(const std::string& path, const struct stat& st, DirEntry& e, bool attributes) {
  bool dir = S_ISDIR(st.st_mode);
  e.attrib = 0;
  e.size = 0;
  if (auto a = attributes ? host_dos_attrib(path) : std::nullopt) {
    e.attrib = *a;
  } else if (!dir) {
    e.attrib = kArchive;
  }
  if (!dir) {
    if (!(st.st_mode & S_IWUSR)) e.attrib |= kReadOnly;
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  }
  dos_stamp(st.st_mtime, e.date, e.time);
  if (dir) e.attrib |= kDirectory;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr time_t kSettledSeconds = 2;

bool settled(const timespec& mtime, const timespec& ctime) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  time_t latest = std::max(mtime.tv_sec, ctime.tv_sec);
  return now.tv_sec - latest > kSettledSeconds;
}

// What changes a folder's names, and what only its entries' details.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr uint32_t kWatched =
    kNameEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR;

// Bumped by the kernel's signal that a watched folder changed: while it
// stays as it was at the last look, the queue holds nothing new and need
// not be read.
std::atomic<uint64_t> news{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void note_news(int) {
  news.fetch_add(1, std::memory_order_relaxed);
}

// The signal is ours when nobody else in the process handles it.
bool take_news_signal() {
  static const bool ours = [] {
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) != 0) return false;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return false;
    struct sigaction sa {};
    sa.sa_handler = note_news;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGIO, &sa, nullptr) == 0;
  }();
  return ours;
}

}  // namespace

void dos_stamp(time_t t, uint16_t& date, uint16_t& time) {
  // Listings ask for the same few host seconds many times over (a tree made
  // at one go): the last ones are kept, one place for each.
  struct Kept {
    time_t t = -1;
    uint16_t date = 0, time = 0;
  };
  static Kept kept[16];
  Kept& k = kept[static_cast<size_t>(t) % 16];
  if (k.t == t) {
    date = k.date;
    time = k.time;
    return;
  }
  struct tm tm {};
  localtime_r(&t, &tm);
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

const std::string& RootReal::get() {
  if (!found_) {
    real_ = real_path(root_);
    found_ = true;
  }
  return real_;
}

bool fill_details(const std::string& host_dir, DirEntry& entry, bool attributes, int dir_fd) {
  struct stat st {};
  if (dir_fd >= 0) {
    // From the open folder: the path is walked only for the attributes.
    if (::fstatat(dir_fd, entry.host_name.c_str(), &st, 0) != 0 ||
        (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
      return false;
    set_details(attributes ? host_dir + "/" + entry.host_name : std::string(), st, entry,
                attributes);
    return true;
  }
  std::string p = host_dir + "/" + entry.host_name;
  if (::stat(p.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return false;
  set_details(p, st, entry, attributes);
  return true;
}

bool read_host_folder(const std::string& host_dir, RootReal& root_real, bool details,
                      std::vector<DirEntry>& out, bool* saw_link, struct stat* self,
                      bool attributes, int opened) {
  out.clear();
  int fd = opened >= 0 ? opened : ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  auto done_with = [&](int f) {
    if (f != opened) ::close(f);
  };
  if (self && ::fstat(fd, self) != 0) {
    done_with(fd);
    return false;
  }
  // Kept from one folder to the next: a search reads thousands.
  static thread_local std::vector<std::pair<std::string, unsigned char>> found;
  static thread_local std::vector<struct stat> stats;
  static thread_local std::vector<std::string> kept_names;
  found.clear();
  stats.clear();
  kept_names.clear();
  alignas(dirent64) char buf[32768];
  // Read to the end: the kernel stops filling the buffer early when a
  // signal is pending, so a short read is no sign of the folder's end.
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      done_with(fd);
      return false;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      found.emplace_back(e->d_name, e->d_type);
    }
  }
  std::sort(found.begin(), found.end());

  for (auto& [n, type] : found) {
    struct stat st {};
    if (!details && (type == DT_REG || type == DT_DIR)) {
      st.st_mode = type == DT_DIR ? S_IFDIR : S_IFREG;
    } else {
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        if (saw_link) *saw_link = true;
        if (::fstatat(fd, n.c_str(), &st, 0) != 0) continue;
        if (!inside(real_path(host_dir + "/" + n), root_real.get())) continue;
      }
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    kept_names.push_back(std::move(n));
    stats.push_back(st);
  }
  std::vector<std::string> shorts = names::short_names(kept_names);
  out.reserve(kept_names.size());
  for (size_t i = 0; i < kept_names.size(); ++i) {
    std::string& s = shorts[i];
    if (!names::valid_name(s) || names::is_device_name(s)) continue;
    DirEntry e;
    e.name = std::move(s);
    e.host_name = std::move(kept_names[i]);
    if (details) {
      set_details(host_dir + "/" + e.host_name, stats[i], e, attributes);
    } else if (S_ISDIR(stats[i].st_mode)) {
      e.attrib = kDirectory;
    }
    out.push_back(std::move(e));
  }
  done_with(fd);
  return true;
}

// What of a folder's own stat shows a change of its entries.
struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  nlink_t nlink = 0;
};

FolderStamp stamp_of(const struct stat& st) {
  return FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size, st.st_nlink};
}

bool same_stamp(const FolderStamp& a, const FolderStamp& b) {
  return a.dev == b.dev && a.ino == b.ino && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime) && a.size == b.size && a.nlink == b.nlink;
}

// A drive's tree can hold tens of thousands of folders: a node keeps its
// own name only, and its sub-folders in a sorted list.
struct FolderCache::Node {
  Node* parent = nullptr;
  std::string name;  // the host name; a root's whole path
  int watch = -1;
  bool kept = false;      // names is the folder as the host has it now
  bool readable = false;  // the folder could be read when names was taken
  FolderStamp stamp;      // the folder itself when it was read
  Names names;            // by DOS name
  uint64_t used = 0;
  int dir_fd = -1;               // the folder held open since it was read, -1 when not
  int fd_slot = -1;              // its place among the open folders
  Children children;             // by host name
  std::shared_ptr<Ahead> ahead;  // being read ahead, or read and not yet taken
};

// A folder read ahead. The reading thread takes its watch first and makes
// it known before it reads, so any change reported after it marks what was
// read as stale.
struct FolderCache::Ahead {
  enum class State { Waiting, Reading, Read };
  std::string path;                   // the folder's host path
  const std::string* root = nullptr;  // its drive's root (the root node's name)
  State state = State::Waiting;
  bool dropped = false;  // given up before it was taken
  bool stale = false;    // a change was reported after its watch
  int watch = -1;
  bool readable = false;
  bool saw_link = false;
  struct stat self {};
  Names names;
};

FolderCache::FolderCache(bool watch, size_t most_folders, bool read_ahead)
    : most_(std::max<size_t>(most_folders, 2)), read_ahead_(read_ahead) {
  // Folders read lately are held open, so that what lies in them is reached
  // from there and not by the whole path again; within what the process may
  // hold open, leaving room for everything else.
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur > kFilesKeptFree)
    open_.assign(std::min<rlim_t>(kMostOpenFolders, files.rlim_cur - kFilesKeptFree), nullptr);
  else if (files.rlim_cur == RLIM_INFINITY)
    open_.assign(kMostOpenFolders, nullptr);
  open_paths_.resize(open_.size());
  if (!watch) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // The kernel signals this thread as it queues a change, before the call
  // that made it returns, so a look at the count after any call sees it.
  // Without the signal the queue is read at every look.
  sigset_t mask;
  if (!take_news_signal() || ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 ||
      sigismember(&mask, SIGIO) == 1)
    return;
  f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))};
  if (::fcntl(fd_, F_SETOWN_EX, &owner) != 0) return;
  if (::fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) return;
  signalled_ = true;
  owner_ = ::pthread_self();
  seen_news_ = news.load() - 1;  // the first look reads the queue
}

FolderCache::~FolderCache() {
  {
    std::lock_guard lock(ahead_mutex_);
    ahead_stop_ = true;
  }
  ahead_work_.notify_all();
  for (std::thread& t : ahead_threads_) t.join();
  // The watches first: the folders then close without anyone watching.
  if (fd_ >= 0) ::close(fd_);
  for (Node* n : open_)
    if (n) ::close(n->dir_fd);
}

void FolderCache::keep_open(Node* node, int fd, const std::string& path) {
  close_folder(node);
  if (open_.empty()) {
    ::close(fd);
    return;
  }
  // The folder held open longest makes way.
  if (Node* oldest = open_[open_next_]) close_folder(oldest);
  open_[open_next_] = node;
  open_paths_[open_next_] = path;
  node->dir_fd = fd;
  node->fd_slot = static_cast<int>(open_next_);
  open_next_ = (open_next_ + 1) % open_.size();
}

void FolderCache::close_folder(Node* node) {
  if (node->dir_fd < 0) return;
  ::close(node->dir_fd);
  open_[static_cast<size_t>(node->fd_slot)] = nullptr;
  node->dir_fd = -1;
  node->fd_slot = -1;
}

int FolderCache::open_folder(const Node* folder) const {
  // Only a folder the host reports every change of is still the one at its
  // path: one moved away, or replaced, would have been dropped.
  return steady(folder) ? folder->dir_fd : -1;
}

void FolderCache::take_changes() {
  if (fd_ < 0) return;
  if (signalled_ && ::pthread_equal(owner_, ::pthread_self())) {
    uint64_t now = news.load();
    if (now == seen_news_) return;
    seen_news_ = now;
  }
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ++changes_;
    ++shape_;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        forget_all();
        continue;
      }
      if (ahead_ > 0) mark_ahead_stale(ev->wd);
      auto [first, last] = by_watch_.equal_range(ev->wd);
      if (first == last) continue;
      if (ev->mask & IN_IGNORED) {
        // The watch is gone (the folder was removed): read again when asked.
        for (auto it = first; it != last; ++it) {
          it->second->watch = -1;
          it->second->kept = false;
        }
        by_watch_.erase(first, last);
        continue;
      }
      std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      // Dropping a sub-folder edits this watch's folders: go by a copy, and
      // pass over those gone meanwhile.
      std::vector<Node*> nodes;
      for (auto it = first; it != last; ++it) nodes.push_back(it->second);
      for (Node* node : nodes) {
        auto [from, to] = by_watch_.equal_range(ev->wd);
        if (std::none_of(from, to, [&](const auto& w) { return w.second == node; })) continue;
        if (ev->mask & kSelfEvents) {
          node->kept = false;
          drop_children(node);
        }
        // The folder's own times or attributes: its stat is taken anew.
        if ((ev->mask & IN_ATTRIB) && name.empty()) node->kept = false;
        if (ev->mask & kNameEvents) {
          node->kept = false;
          // What bears that name now may be another folder altogether.
          if (!name.empty()) drop_child(node, name);
        }
      }
    }
  }
}

FolderCache::Node* FolderCache::root(const std::string& host_root) {
  auto it = roots_.find(host_root);
  if (it == roots_.end()) {
    it = roots_.emplace(host_root, std::make_unique<Node>()).first;
    it->second->name = host_root;
    ++count_;
  }
  return it->second.get();
}

// Where a sub-folder of this host name is, or would go, among the children.
static auto child_place(FolderCache::Children& children, std::string_view host_name) {
  return std::lower_bound(
      children.begin(), children.end(), host_name,
      [](const std::unique_ptr<FolderCache::Node>& c, std::string_view n) { return c->name < n; });
}

FolderCache::Node* FolderCache::child(Node* folder, const std::string& host_name) {
  auto it = child_place(folder->children, host_name);
  if (it == folder->children.end() || (*it)->name != host_name) {
    auto node = std::make_unique<Node>();
    node->parent = folder;
    node->name = host_name;
    it = folder->children.insert(it, std::move(node));
    ++count_;
  }
  return it->get();
}

FolderCache::Node* FolderCache::node_at(const std::string& host_dir) const {
  return last_ && last_path_ == host_dir ? last_ : nullptr;
}

const FolderCache::Names* FolderCache::kept_names(Node* folder) {
  if (!fresh(folder)) return nullptr;
  folder->used = ++uses_;
  return &folder->names;
}

const timespec* FolderCache::kept_mtime(Node* folder) {
  return fresh(folder) ? &folder->stamp.mtime : nullptr;
}

std::string FolderCache::host_path(const Node* folder) const {
  std::string path;
  host_path(folder, path);
  return path;
}

void FolderCache::host_path(const Node* folder, std::string& out) const {
  // Up to the nearest folder held open, whose path is kept with it.
  const Node* chain[256];
  size_t depth = 0;
  size_t size = 0;
  const std::string* base = nullptr;
  for (const Node* n = folder; n && depth < 256; n = n->parent) {
    if (n->fd_slot >= 0) {
      base = &open_paths_[static_cast<size_t>(n->fd_slot)];
      size += base->size();
      break;
    }
    chain[depth++] = n;
    size += n->name.size() + 1;
  }
  out.clear();
  out.reserve(size);
  if (base) out = *base;
  while (depth > 0) {
    const Node* n = chain[--depth];
    if (n->parent) out += '/';
    out += n->name;
  }
}

bool FolderCache::fresh(Node* node) {
  if (!node->kept) return false;
  if (node->watch >= 0) return true;
  struct stat st {};
  return ::stat(host_path(node).c_str(), &st) == 0 && same_stamp(stamp_of(st), node->stamp);
}

void FolderCache::read(Node* node, RootReal& root_real) {
  if (node->ahead && take_ahead(node)) return;
  std::string path = host_path(node);
  // The watch comes first: a change made while the folder is read is then
  // reported, and the next lookup reads it again.
  if (fd_ >= 0 && node->watch < 0) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kWatched);
    if (wd >= 0) {
      node->watch = wd;
      by_watch_.emplace(wd, node);
    }
  }
  struct stat st {};
  bool watched = node->watch >= 0;
  bool stamped = watched || ::stat(path.c_str(), &st) == 0;
  bool saw_link = false;
  // A sub-folder of a folder held open is opened from there.
  int at = node->parent ? open_folder(node->parent) : -1;
  int fd = -1;
  if (stamped) {
    fd = at >= 0 ? ::openat(at, node->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  node->readable = fd >= 0 && read_host_folder(path, root_real, false, node->names, &saw_link,
                                               watched ? &st : nullptr, true, fd);
  node->stamp = stamp_of(st);
  std::sort(node->names.begin(), node->names.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  node->kept =
      node->readable && !saw_link && (watched || settled(node->stamp.mtime, node->stamp.ctime));
  // Held open while its names are kept; a folder read again is opened
  // anew (its rights may have changed).
  if (fd >= 0 && node->kept && watched) {
    keep_open(node, fd, path);
  } else {
    close_folder(node);
    if (fd >= 0) ::close(fd);
  }
  // A link's folder is watched where the link led when it was read.
  if (saw_link) drop_children(node);
  drop_gone_children(node);
}

void FolderCache::drop_gone_children(Node* node) {
  // Sub-folders that are gone, or are no longer folders, go with their trees.
  if (node->children.empty()) return;
  std::vector<std::string_view> folders;
  for (const DirEntry& e : node->names)
    if (e.attrib & kDirectory) folders.push_back(e.host_name);
  std::sort(folders.begin(), folders.end());
  std::erase_if(node->children, [&](const std::unique_ptr<Node>& c) {
    bool folder = std::binary_search(folders.begin(), folders.end(), std::string_view(c->name));
    if (!folder) forget(c.get());
    return !folder;
  });
}

const FolderCache::Names* FolderCache::names(Node* folder, RootReal& root_real) {
  folder->used = ++uses_;
  if (!fresh(folder)) {
    make_room();
    read(folder, root_real);
  }
  return folder->readable ? &folder->names : nullptr;
}

const DirEntry* FolderCache::find(const Names& names, std::string_view dos_name) {
  auto it = std::lower_bound(names.begin(), names.end(), dos_name,
                             [](const DirEntry& e, std::string_view n) { return e.name < n; });
  return it != names.end() && it->name == dos_name ? &*it : nullptr;
}

void FolderCache::touch(Node* folder) {
  // Only the folder itself: room is made by the latest use anywhere in a
  // tree, so those above it count as used as lately as it.
  folder->used = ++uses_;
}

// A folder counts as used as lately as anything below it: a tree is never
// dropped while a folder in it is still in use.
uint64_t FolderCache::latest_use(Node* node) {
  for (auto& child : node->children) node->used = std::max(node->used, latest_use(child.get()));
  return node->used;
}

bool FolderCache::steady(const Node* folder) {
  return folder->watch >= 0 && folder->kept;
}

bool FolderCache::watched(const std::string& host_dir) const {
  Node* node = node_at(host_dir);
  return node && steady(node);
}

void FolderCache::forget(Node* node) {
  for (auto& child : node->children) forget(child.get());
  if (node->ahead) drop_ahead(node);
  if (node->watch >= 0) {
    auto [first, last] = by_watch_.equal_range(node->watch);
    bool shared = false;
    for (auto it = first; it != last;) {
      if (it->second == node) {
        it = by_watch_.erase(it);
      } else {
        shared = true;
        ++it;
      }
    }
    if (!shared) ::inotify_rm_watch(fd_, node->watch);
    node->watch = -1;
  }
  close_folder(node);
  if (last_ == node) last_ = nullptr;
  ++shape_;
  --count_;
}

void FolderCache::drop_children(Node* node) {
  for (auto& child : node->children) forget(child.get());
  node->children.clear();
}

void FolderCache::drop_child(Node* node, std::string_view host_name) {
  auto it = child_place(node->children, host_name);
  if (it == node->children.end() || (*it)->name != host_name) return;
  forget(it->get());
  node->children.erase(it);
}

void FolderCache::forget_all() {
  for (auto& [path, root] : roots_) {
    drop_children(root.get());
    root->kept = false;
  }
}

void FolderCache::prune(Node* node, uint64_t recent) {
  std::erase_if(node->children, [&](const std::unique_ptr<Node>& c) {
    if (c->used < recent) {
      forget(c.get());
      return true;
    }
    prune(c.get(), recent);
    return false;
  });
}

void FolderCache::make_room() {
  if (count_ < most_) return;
  // The folders used less lately than half of all go, each with the tree
  // below it; a folder counts as used as lately as any below it, so none
  // above a folder still in use goes.
  for (auto& [path, root] : roots_) latest_use(root.get());
  std::vector<uint64_t> used;
  used.reserve(count_);
  std::vector<const Node*> pending;
  for (auto& [path, root] : roots_) pending.push_back(root.get());
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    used.push_back(n->used);
    for (auto& child : n->children) pending.push_back(child.get());
  }
  auto middle = used.begin() + static_cast<long>(used.size() / 2);
  std::nth_element(used.begin(), middle, used.end());
  for (auto& [path, root] : roots_) prune(root.get(), *middle);
}

// Reading ahead.

void FolderCache::read_ahead(std::span<Node* const> folders) {
  if (fd_ < 0 || !read_ahead_) return;
  clean_ahead();
  std::vector<AheadPtr> jobs;
  std::vector<Node*> subs;
  for (Node* folder : folders) {
    if (!steady(folder)) continue;
    const Node* top = folder;
    while (top->parent) top = top->parent;
    for (const DirEntry& e : folder->names) {
      if (!(e.attrib & kDirectory)) continue;
      if (ahead_ + jobs.size() >= kMostAhead || count_ >= most_) break;
      Node* sub = child(folder, e.host_name);
      if (sub->kept || sub->watch >= 0 || sub->ahead) continue;
      auto job = std::make_shared<Ahead>();
      host_path(sub, job->path);
      job->root = &top->name;
      sub->ahead = job;
      subs.push_back(sub);
      jobs.push_back(std::move(job));
    }
  }
  if (jobs.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(ahead_mutex_);
    if (ahead_threads_.empty()) {
      // The readers take no signals: those are the machine's thread's.
      sigset_t all, old;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &old);
      try {
        for (int i = 0; i < kAheadThreads; ++i)
          ahead_threads_.emplace_back([this] { read_ahead_loop(); });
      } catch (const std::system_error&) {
        // Fewer threads, or none: what is not read ahead is read when asked.
      }
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (ahead_threads_.empty()) {
      for (Node* sub : subs) sub->ahead.reset();
      return;
    }
    for (AheadPtr& job : jobs) ahead_queue_.push_back(std::move(job));
    // Idle readers are woken for a batch, not for each folder: a search
    // asks for what it listed only a level later. What is still waiting
    // when asked for is read then.
    wake = ahead_idle_ > 0 && ahead_queue_.size() >= kAheadBatch;
  }
  ahead_ += jobs.size();
  if (wake) ahead_work_.notify_all();
}

void FolderCache::read_ahead_loop() {
  // A few jobs at a time: the watches of all are taken and made known
  // before any of them is read.
  constexpr size_t kAtOnce = 16;
  std::vector<AheadPtr> jobs;
  std::unique_lock lock(ahead_mutex_);
  for (;;) {
    ++ahead_idle_;
    ahead_work_.wait(lock, [&] { return ahead_stop_ || !ahead_queue_.empty(); });
    --ahead_idle_;
    if (ahead_stop_) return;
    jobs.clear();
    while (!ahead_queue_.empty() && jobs.size() < kAtOnce) {
      AheadPtr job = std::move(ahead_queue_.front());
      ahead_queue_.pop_front();
      if (job->dropped) continue;
      job->state = Ahead::State::Reading;
      jobs.push_back(std::move(job));
    }
    if (jobs.empty()) continue;
    ahead_busy_ += jobs.size();
    lock.unlock();
    for (AheadPtr& job : jobs) job->watch = ::inotify_add_watch(fd_, job->path.c_str(), kWatched);
    lock.lock();
    for (AheadPtr& job : jobs)
      if (job->watch >= 0) ahead_watches_.emplace(job->watch, job.get());
    lock.unlock();
    for (AheadPtr& job : jobs) {
      if (job->watch < 0) continue;
      int fd = ::open(job->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      RootReal root_real(*job->root);
      job->readable = read_host_folder(job->path, root_real, false, job->names, &job->saw_link,
                                       &job->self, true, fd);
      ::close(fd);
      std::sort(job->names.begin(), job->names.end(),
                [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
    lock.lock();
    ahead_busy_ -= jobs.size();
    for (AheadPtr& job : jobs) {
      job->state = Ahead::State::Read;
      if (job->dropped) ahead_dropped_.push_back(job);
    }
    ahead_done_.notify_all();
  }
}

void FolderCache::mark_ahead_stale(int wd) {
  std::lock_guard lock(ahead_mutex_);
  auto [first, last] = ahead_watches_.equal_range(wd);
  for (auto it = first; it != last; ++it) it->second->stale = true;
}

// Takes a job out of the jobs by watch (under ahead_mutex_); whether
// another job still holds its watch.
bool FolderCache::unlist_ahead_watch(const Ahead& job) {
  bool shared = false;
  auto [first, last] = ahead_watches_.equal_range(job.watch);
  for (auto it = first; it != last;) {
    if (it->second == &job) {
      it = ahead_watches_.erase(it);
    } else {
      shared = true;
      ++it;
    }
  }
  return shared;
}

// A job read and taken, or given up: its watch is no longer the job's, and
// goes when no folder or other job has it.
void FolderCache::retire_ahead(const AheadPtr& job) {
  bool shared = false;
  {
    std::lock_guard lock(ahead_mutex_);
    shared = unlist_ahead_watch(*job);
  }
  --ahead_;
  if (job->watch >= 0 && !shared && by_watch_.count(job->watch) == 0)
    ::inotify_rm_watch(fd_, job->watch);
}

bool FolderCache::take_ahead(Node* node) {
  AheadPtr job = std::move(node->ahead);
  {
    std::unique_lock lock(ahead_mutex_);
    if (job->state == Ahead::State::Waiting) {
      job->dropped = true;  // read here and now instead
      --ahead_;
      return false;
    }
    ahead_done_.wait(lock, [&] { return job->state == Ahead::State::Read; });
    if (!job->readable || job->stale || job->watch < 0) {
      lock.unlock();
      retire_ahead(job);
      return false;
    }
    unlist_ahead_watch(*job);  // its watch becomes the folder's
  }
  --ahead_;
  node->watch = job->watch;
  by_watch_.emplace(job->watch, node);
  node->names = std::move(job->names);
  node->stamp = stamp_of(job->self);
  node->readable = true;
  node->kept = !job->saw_link;
  if (job->saw_link) drop_children(node);
  drop_gone_children(node);
  ++taken_ahead_;
  return true;
}

void FolderCache::drop_ahead(Node* node) {
  AheadPtr job = std::move(node->ahead);
  std::unique_lock lock(ahead_mutex_);
  job->dropped = true;
  if (job->state == Ahead::State::Waiting) {
    --ahead_;  // the reading threads pass it over
  } else if (job->state == Ahead::State::Read) {
    lock.unlock();
    retire_ahead(job);
  }
  // One being read is handed back when read (clean_ahead).
}

void FolderCache::clean_ahead() {
  if (ahead_ == 0) return;
  std::vector<AheadPtr> dropped;
  {
    std::lock_guard lock(ahead_mutex_);
    dropped.swap(ahead_dropped_);
  }
  for (const AheadPtr& job : dropped) retire_ahead(job);
}

void FolderCache::settle_reading_ahead() {
  ahead_work_.notify_all();
  std::unique_lock lock(ahead_mutex_);
  while (!ahead_done_.wait_for(lock, std::chrono::milliseconds(1), [&] {
    return ahead_busy_ == 0 && std::all_of(ahead_queue_.begin(), ahead_queue_.end(),
                                           [](const AheadPtr& j) { return j->dropped; });
  })) {
  }
}

}  // namespace dos
