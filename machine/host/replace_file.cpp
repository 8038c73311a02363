#include "machine/host/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace host {

namespace {

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A name DOS never lists ('+' is no DOS name character) and no other run
// takes.
std::string hidden_name() {
  static std::atomic<unsigned> next{0};
  return "+simpatch-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + ".new";
}

constexpr int kTries = 100;

// Sent to the disk in the background, a batch at a time.
constexpr uint64_t kBatch = 8u << 20;
// Room is taken a piece at a time ahead of the bytes once a file is this
// long: in one step instead of block by block as they are written back.
constexpr uint64_t kReserveFrom = 1u << 20;
constexpr uint64_t kPiece = 16u << 20;
// Old files from this size are closed by the releasing thread: the
// kernel takes some 200 ms to free the pages and blocks of 1 GB.
constexpr uint64_t kReleaseFrom = 1u << 20;

// Closes the last descriptors of old files that a rename has replaced
// (unlinked but still open), so that the kernel frees their space while the
// program goes on. One thread, started at the first old file; in a process
// forked from the one that started it, the descriptors are closed at once.
class Releaser {
 public:
  static Releaser& get() {
    static Releaser* the = new Releaser;  // never ends: a descriptor may come at any exit
    return *the;
  }

  void release(int fd) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_ || owner_ != ::getpid()) {
      if (!start()) {
        hold.unlock();
        ::close(fd);
        return;
      }
    }
    fds_.push_back(fd);
    hold.unlock();
    work_.notify_one();
  }

  bool settle() {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_ || owner_ != ::getpid()) return false;
    if (fds_.empty() && !closing_) return false;
    done_.wait(hold, [&] { return fds_.empty() && !closing_; });
    return true;
  }

 private:
  // Under the lock.
  bool start() {
    fds_.clear();  // a forked copy's: the original's to close
    closing_ = false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      started_ = false;
      return false;
    }
    started_ = true;
    owner_ = ::getpid();
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [&] { return !fds_.empty(); });
      int fd = fds_.front();
      fds_.pop_front();
      closing_ = true;
      hold.unlock();
      ::close(fd);
      hold.lock();
      closing_ = false;
      if (fds_.empty()) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<int> fds_;
  bool closing_ = false;
  bool started_ = false;
  pid_t owner_ = 0;
};

}  // namespace

bool PosixReplacement::settle_all() {
  return Releaser::get().settle();
}

std::unique_ptr<PosixReplacement> PosixReplacement::begin(int folder_fd, std::string leaf,
                                                          bool executable) {
  std::unique_ptr<PosixReplacement> r(new PosixReplacement);
  r->folder_fd_ = folder_fd;
  r->leaf_ = std::move(leaf);
  struct stat st {};
  if (::fstatat(r->folder_fd_, r->leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) return nullptr;
  r->old_size_ = static_cast<uint64_t>(st.st_size);

  const mode_t mode = (st.st_mode & 07777) | (executable ? 0111 : 0);
  // Unnamed while it is written, so that a run killed then leaves nothing
  // behind; named at once where the host has no unnamed files or cannot
  // name one later.
  r->fd_ = ::openat(r->folder_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
  if (r->fd_ >= 0 && ::access(proc_path(r->fd_).c_str(), F_OK) != 0) {
    ::close(r->fd_);
    r->fd_ = -1;
  }
  for (int i = 0; r->fd_ < 0 && i < kTries; ++i) {
    std::string name = hidden_name();
    r->fd_ = ::openat(r->folder_fd_, name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (r->fd_ >= 0) {
      r->hidden_ = std::move(name);
    } else if (errno != EEXIST) {
      return nullptr;
    }
  }
  if (r->fd_ < 0) return nullptr;
  // What DOS sees of the old file: read-only bit, hidden and system bits.
  ::fchmod(r->fd_, mode);
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
    if (::fchown(r->fd_, st.st_uid, st.st_gid) != 0) {
      // Not ours to give away: the new file stays the process's own.
    }
  char attrib[256];
  int old =
      ::openat(r->folder_fd_, r->leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old >= 0) {
    ssize_t n = ::fgetxattr(old, "user.DOSATTRIB", attrib, sizeof attrib);
    if (n > 0) ::fsetxattr(r->fd_, "user.DOSATTRIB", attrib, static_cast<size_t>(n), 0);
    ::close(old);
  }
  return r;
}

PosixReplacement::~PosixReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!hidden_.empty()) ::unlinkat(folder_fd_, hidden_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

bool PosixReplacement::name_it() {
  for (int i = 0; i < kTries; ++i) {
    std::string name = hidden_name();
    if (::linkat(AT_FDCWD, proc_path(fd_).c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      hidden_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void PosixReplacement::reserve() {
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                  static_cast<off_t>(kPiece)) == 0) {
    reserved_ += kPiece;
    return;
  }
  // A host without it, or a disk without the room for the piece: the next
  // bytes find their own. What part of the piece was taken lies ahead of
  // them, where they go; what is past the end goes back at the close.
  reserving_ = false;
  reserved_ += kPiece;
}

bool PosixReplacement::give_back() {
  struct stat st {};
  if (reserved_ == 0 || ::fstat(fd_, &st) != 0) return true;
  const off_t end = st.st_size;
  const uint64_t taken = reserved_;
  reserved_ = 0;
  if (static_cast<uint64_t>(end) >= taken) return true;
  // Only a file made shorter is freed past its end on every host: one byte
  // longer first. Room left taken is no fault; a wrong length is.
  if (::ftruncate(fd_, end + 1) != 0) return true;
  return ::ftruncate(fd_, end) == 0;
}

void PosixReplacement::wrote(size_t bytes) {
  written_ += bytes;
  if (reserving_ && written_ >= kReserveFrom && written_ + kPiece / 2 > reserved_) reserve();
  if (written_ - started_ < kBatch) return;
  ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                    SYNC_FILE_RANGE_WRITE);
  started_ = written_;
}

bool PosixReplacement::put_in_place() {
  if (fd_ < 0) return false;
  if (!give_back()) return false;
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  if (hidden_.empty() && !name_it()) return false;
  // The old file held open, so that its space is freed by the releasing
  // thread rather than inside the rename.
  int old = old_size_ >= kReleaseFrom
                ? ::openat(folder_fd_, leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                : -1;
  if (::renameat(folder_fd_, hidden_.c_str(), folder_fd_, leaf_.c_str()) != 0) {
    if (old >= 0) ::close(old);
    return false;
  }
  hidden_.clear();
  ::close(fd_);
  fd_ = -1;
  if (old >= 0) Releaser::get().release(old);
  return true;
}

int PosixReplacement::open_for_reading() const {
  if (fd_ < 0) return -1;
  if (!hidden_.empty()) return ::openat(folder_fd_, hidden_.c_str(), O_RDONLY | O_CLOEXEC);
  return ::open(proc_path(fd_).c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace host
