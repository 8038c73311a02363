#include "machine/host/child.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "next_step_com.h"

extern char** environ;

namespace host::child {

namespace {

constexpr int kPollMs = 10;  // the longest wait for output before Watch::stop is asked
constexpr size_t kReadPerTurn = 1024 * 1024;  // output taken in before the parent hears of it

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The host environment with some variables set and every drive variable of
// an outer run taken out.
class Environment {
 public:
  void set(std::string name, const std::string& value) { values_.push_back(name + "=" + value); }
  char** build() {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = entry.substr(0, entry.find('='));
      if (name.starts_with(kDriveVariablePrefix) || name == "SIMPATCH_DRIVES") continue;
      bool replaced = std::any_of(values_.begin(), values_.end(), [&](const std::string& v) {
        return std::string_view(v).substr(0, v.find('=')) == name;
      });
      if (!replaced) all_.push_back(*e);
    }
    for (std::string& v : values_) all_.push_back(v.data());
    all_.push_back(nullptr);
    return all_.data();
  }

 private:
  std::vector<std::string> values_;
  std::vector<char*> all_;
};

// What the sandbox shows of the host besides the drives: the system's
// programs and libraries read-only, the few files of /etc a program's start
// reads, a minimal /dev, the sandbox's own /proc (its own processes only)
// and a private /tmp. Every argument costs the start: folders are bound
// whole (/usr, /etc/alternatives, one mount each, not one link for each of
// their entries) and the top-level links of a merged /usr are made as
// links. Nothing else of /etc is shown (its secrets, the host's own
// configuration). Made once a process.
std::vector<std::string> make_frame() {
  std::vector<std::string> args{"--die-with-parent", "--new-session", "--unshare-pid"};
  auto add = [&](std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
  };
  auto link_or_bind = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      char to[4096];
      ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
      if (n > 0) add({"--symlink", std::string(to, static_cast<size_t>(n)), path});
    } else {
      add({"--ro-bind", path, path});
    }
  };
  add({"--ro-bind", "/usr", "/usr"});
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
    link_or_bind(top);
  for (const char* etc : {"/etc/ld.so.cache", "/etc/passwd", "/etc/group", "/etc/nsswitch.conf",
                          "/etc/localtime", "/etc/alternatives"})
    link_or_bind(etc);
  add({"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
  return args;
}

std::vector<std::string> sandbox_frame(const std::string& bwrap) {
  static std::once_flag once;
  static std::vector<std::string> frame;
  std::call_once(once, [] { frame = make_frame(); });
  std::vector<std::string> args{bwrap};
  args.insert(args.end(), frame.begin(), frame.end());
  return args;
}

// The sandbox around a program: the frame, then the drives at their host
// paths (outer folders first, so a drive inside another stays shown), then
// further files the program needs, then the working folder.
std::vector<std::string> sandbox_args(const std::string& bwrap, const Surroundings& where,
                                      const std::vector<std::string>& extra_files,
                                      const std::string& folder) {
  std::vector<std::string> args = sandbox_frame(bwrap);
  std::vector<const Drive*> drives;
  for (const Drive& d : where.drives) drives.push_back(&d);
  std::stable_sort(drives.begin(), drives.end(), [](const Drive* a, const Drive* b) {
    return a->host_root.size() < b->host_root.size();
  });
  for (const Drive* d : drives) {
    for (size_t i = 0; i <= d->more_images.size(); ++i) {
      const std::string& path = i == 0 ? d->host_root : d->more_images[i - 1];
      args.push_back(d->read_only ? "--ro-bind-try" : "--bind-try");
      args.push_back(path);
      args.push_back(path);
    }
  }
  for (const std::string& f : extra_files) {
    args.push_back("--ro-bind-try");
    args.push_back(f);
    args.push_back(f);
  }
  args.push_back("--chdir");
  args.push_back(folder);
  args.push_back("--");
  return args;
}

// The processes a process started, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return out;
  buffer[got] = 0;
  for (char* p = buffer; *p;) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) break;
    out.push_back(static_cast<pid_t>(v));
    p = end;
  }
  return out;
}

// Whether a process has ended: gone, or a zombie (a sandbox's first
// process is one only once every process of its namespace has ended).
bool ended(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return true;
  buffer[got] = 0;
  const char* close = std::strrchr(buffer, ')');
  return !close || close[1] == 0 || close[2] == 'Z' || close[2] == 'X';
}

// Ends a started child and what it started, and waits (up to 2 s) until
// none of it can still write a file: the sandbox's own first process, in
// a namespace of its own, ends only after every process there has, but
// after its parent, ours, is reaped.
void end_child(pid_t pid, int& status) {
  std::vector<pid_t> inner = children_of(pid);
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  for (pid_t p : inner) ::kill(p, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (pid_t p : inner)
    for (int waited = 0; !ended(p) && waited < 2000; ++waited) ::usleep(1000);
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's output, -1 when discarded
};

// Starts argv in `folder` with `env`: standard input from /dev/null, output
// and errors into a pipe (or /dev/null), in a process group of its own, the
// signals we catch back at their defaults. Nothing of ours is inherited:
// every descriptor the machine opens is close-on-exec.
Spawned spawn(std::vector<std::string> argv, const std::string& folder, char** env, bool capture,
              int folder_fd = -1) {
  Spawned s;
  int fds[2] = {-1, -1};
  if (capture && ::pipe2(fds, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A folder held open is entered by its descriptor, before it is closed
  // with the rest.
  if (folder_fd >= 0)
    posix_spawn_file_actions_addfchdir_np(&actions, folder_fd);
  else
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Whatever else the process holds open (a transcript, a folder of the
  // cache, a descriptor of a library) stays ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) ::close(fds[1]);
  if (rc != 0) {
    if (capture) ::close(fds[0]);
    return s;
  }
  s.pid = pid;
  if (capture) {
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    s.out = fds[0];
  }
  return s;
}

// Reads what is there (at most a turn's worth) from a non-blocking
// descriptor; false at its end.
bool take_in(int fd, std::string& into) {
  char buffer[65536];
  while (into.size() < kReadPerTurn) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return false;
    } else {
      return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
  return true;
}

// What a file the child writes holds beyond what was handed on already.
class Follower {
 public:
  explicit Follower(std::string path) : path_(std::move(path)) {}
  ~Follower() {
    if (fd_ >= 0) ::close(fd_);
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  void take(std::string& into) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd_ < 0) return;
    char buffer[65536];
    for (ssize_t got; into.size() < kReadPerTurn && (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
      into.append(buffer, static_cast<size_t>(got));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Waits for a started child: its output (the pipe, and a file it writes
// when `follow` names one) goes to the watch as it comes; `stop` is asked
// at least every 20 ms and ends the child (its whole process group) when
// it says so.
Outcome wait_for(Spawned s, const Watch& watch, const std::string& follow = "") {
  Outcome outcome;
  outcome.end = Outcome::End::Exited;
  std::optional<Follower> followed;
  if (!follow.empty()) followed.emplace(follow);
  std::string piece;
  bool exited = false;
  int status = 0;
  uint64_t asked = now_ms();
  auto deliver = [&] {
    if (!piece.empty() && watch.output) watch.output(piece);
    piece.clear();
  };
  auto follow_file = [&] {
    if (followed) followed->take(piece);
  };
  for (;;) {
    if (s.out >= 0) {
      pollfd p{s.out, POLLIN, 0};
      int r = ::poll(&p, 1, kPollMs);
      if (r > 0 && !take_in(s.out, piece)) {
        ::close(s.out);
        s.out = -1;
      }
    } else if (!exited) {
      // Nothing to read: the child's end is looked for every few ms.
      ::usleep(2000);
    }
    if (!exited) {
      pid_t w = ::waitpid(s.pid, &status, WNOHANG);
      if (w == s.pid) exited = true;
    }
    follow_file();
    deliver();
    if (exited && s.out < 0) break;
    uint64_t now = now_ms();
    if (now - asked >= 5 || exited) {
      asked = now;
      if (!exited && watch.stop && watch.stop()) {
        end_child(s.pid, status);
        if (s.out >= 0) ::close(s.out);
        s.out = -1;
        outcome.end = Outcome::End::Ended;
        break;
      }
    }
    // A grandchild that keeps the pipe open after the child ended is not
    // waited for.
    if (exited && s.out >= 0) {
      pollfd p{s.out, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) {
        ::close(s.out);
        s.out = -1;
        break;
      }
    }
  }
  if (s.out >= 0) ::close(s.out);
  follow_file();
  deliver();
  if (outcome.end == Outcome::End::Exited)
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Outcome not_started(std::string why) {
  Outcome o;
  o.why = std::move(why);
  return o;
}

bool write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string sandbox_refusal(const std::string& why) {
  return "No sandbox for child programs (" + why + "); --no-sandbox runs them unguarded";
}

namespace {

// The emulator's settings for our children: no window to speak of, no
// sound, the fastest processor it has.
constexpr std::string_view kEmulatorSettings =
    "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
    "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
    "[cpu]\ncore=auto\ncycles=max\n"
    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
    "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
    "[dos]\nems=true\nxms=true\numb=true\n"
    "[autoexec]\n@echo off\n";

}  // namespace

std::string emulator_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

namespace {

// The emulator's mount command for a drive. A floppy drive gets the disk
// in it now, alone: the emulator takes several images on one line only for
// CD images, and a disk change is a new mount.
std::string mount_line(const Drive& d) {
  std::string line = std::string(d.media == Drive::Media::Folder ? "mount " : "imgmount ") +
                     d.letter + " \"" + emulator_escape(d.host_root) + "\"";
  if (d.media == Drive::Media::Folder) {
    if (d.floppy) line += " -t floppy";
    if (d.free_kb)
      line += " -freesize " + std::to_string(d.floppy ? *d.free_kb : *d.free_kb / 1024);
  } else {
    line += d.media == Drive::Media::FloppyImage ? " -t floppy" : " -t hdd";
  }
  return line;
}

// The command line that runs the child, its output into `capture`. A batch
// file run without call would not come back to the batch that runs it.
std::string child_line(const DosProgram& program, const std::string& capture) {
  std::string upper = program.command.substr(0, program.command.find(' '));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool batch = upper.ends_with(".BAT");
  return (batch ? "call " : "") + emulator_escape(program.command) + " > " + capture + "\n";
}

}  // namespace

std::string emulator_configuration(const Surroundings& where, const DosProgram& program,
                                   const std::string& capture) {
  std::string conf(kEmulatorSettings);
  for (const Drive& d : where.drives) {
    // A folder the emulator's mount line cannot name stays out (the host
    // refuses such a drive at start).
    if (!emulator_can_mount(d.host_root)) continue;
    conf += mount_line(d) + "\n";
    if (d.folder != "\\")
      conf += std::string("cd ") + d.letter + ":" + emulator_escape(d.folder) + "\n";
  }
  conf += std::string(1, program.current_letter) + ":\n";
  conf += child_line(program, capture) + "exit\n";
  return conf;
}

namespace {

// Whether a hard-disk image starts with a partition table holding a FAT
// partition (the emulator takes the disk's geometry from it).
bool partitioned(const std::string& image, uint64_t size) {
  unsigned char sector[512] = {};
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ssize_t got = ::pread(fd, sector, sizeof sector, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof sector) || sector[510] != 0x55 || sector[511] != 0xAA)
    return false;
  for (int i = 0; i < 4; ++i) {
    const unsigned char* p = sector + 0x1BE + 16 * i;
    uint32_t start = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
    uint32_t count = p[12] | p[13] << 8 | p[14] << 16 | static_cast<uint32_t>(p[15]) << 24;
    bool fat = p[4] == 0x01 || p[4] == 0x04 || p[4] == 0x06 || p[4] == 0x0B || p[4] == 0x0C ||
               p[4] == 0x0E;
    if (fat && start > 0 && count > 0 && (p[6] & 0x3F) != 0 &&
        (uint64_t{start} + count) * 512 <= size)
      return true;
  }
  return false;
}

}  // namespace

ImageMount emulator_image_mount(const std::string& image, bool read_only, std::string& why) {
  why.clear();
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = image + " cannot be read";
    return ImageMount::Refused;
  }
  // The owner's write bit, as the machine's own drive reads it: run as root,
  // access() would let a 0444 image be written.
  if (read_only || (st.st_mode & S_IWUSR) == 0 || ::access(image.c_str(), W_OK) != 0)
    return ImageMount::ReadOnly;
  constexpr uint64_t kLargestFloppy = 2880 * 1024;
  auto size = static_cast<uint64_t>(st.st_size);
  if (size <= kLargestFloppy) return ImageMount::Floppy;
  if (!partitioned(image, size)) {
    why =
        "DOSBox mounts a hard-disk image only with its partition table, and " + image + " has none";
    return ImageMount::Refused;
  }
  // The emulator takes a hard disk's geometry as 16 heads of 63 sectors
  // from its size alone; wherever the partition starts (63, 2048), a size
  // of no whole number of such cylinders is refused ("Illegal Path").
  constexpr uint64_t kCylinder = 16 * 63 * 512;
  if (size % kCylinder != 0) {
    why = "DOSBox mounts a hard-disk image only in whole cylinders of 516096 bytes, and " + image +
          " has " + std::to_string(size) + " bytes";
    return ImageMount::Refused;
  }
  return ImageMount::HardDisk;
}

std::string disk_version(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return "";
  // A change within the file system's clock tick of the last could leave
  // the times as they were: a file changed that lately gives no token.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  int64_t now_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  if (now_ns - changed_ns < 100 * 1000000) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(changed_ns);
}

bool emulator_can_mount(std::string_view host_path) {
  for (char c : host_path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"') return false;
  return true;
}

std::string find_on_path(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) {
    // Absolute, as the child starts in another folder.
    char real[PATH_MAX];
    return is_executable_file(name) && ::realpath(name.c_str(), real) ? std::string(real) : "";
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t cut = rest.find(':');
    std::string folder(rest.substr(0, cut));
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return "";
}

bool sandbox_available(std::string& why) {
  // Tried once for each bwrap the host PATH leads to.
  static std::mutex lock;
  static std::map<std::string, std::string> tried;  // bwrap -> why not ("" : works)
  std::string bwrap = find_on_path("bwrap");
  if (bwrap.empty()) {
    why = "bwrap is not installed";
    return false;
  }
  std::lock_guard<std::mutex> hold(lock);
  auto it = tried.find(bwrap);
  if (it == tried.end()) {
    std::string truth = find_on_path("true");
    std::vector<std::string> args = sandbox_frame(bwrap);
    args.insert(args.end(), {"--", truth.empty() ? "/bin/true" : truth});
    Environment env;
    Spawned s = spawn(args, "/", env.build(), false);
    std::string reason;
    if (s.pid < 0) {
      reason = "bwrap cannot be started";
    } else {
      int status = 0;
      while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        reason = "bwrap cannot make one here; are user namespaces allowed?";
    }
    it = tried.emplace(bwrap, reason).first;
  }
  why = it->second;
  return why.empty();
}

Outcome run_host(const Surroundings& where, const HostProgram& program, const Watch& watch) {
  Environment env;
  std::string read_only;
  for (const Drive& d : where.drives) {
    if (d.read_only) read_only += d.letter;
    if (!d.own) env.set(std::string(kDriveVariablePrefix) + d.letter, d.host_root);
  }
  env.set(kReadOnlyVariable, read_only);
  env.set(kCwdVariable, program.dos_folder);
  std::vector<std::string> argv;
  if (where.sandbox) {
    std::string why;
    if (!sandbox_available(why)) return not_started(sandbox_refusal(why));
    env.set("TMPDIR", "/tmp");  // the host's may not be shown
    argv = sandbox_args(find_on_path("bwrap"), where, {}, program.folder);
  }
  argv.push_back(program.path);
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  Spawned s = spawn(std::move(argv), program.folder, env.build(), true, program.folder_fd);
  if (s.pid < 0) return not_started("Not started: " + program.path + " cannot be started");
  return wait_for(s, watch);
}

Outcome run_dos(const Surroundings& where, const DosProgram& program, const Watch& watch) {
  std::string emulator = find_on_path(program.emulator);
  if (emulator.empty()) return not_started("");
  std::string capture = std::string(1, program.temp_letter) + ":\\TEMP\\CHILDOUT.TXT";
  std::string conf_path = program.temp_folder + "/DOSBOX.CFG";
  std::string out_path = program.temp_folder + "/CHILDOUT.TXT";
  ::unlink(out_path.c_str());
  if (!write_file(conf_path, emulator_configuration(where, program, capture)))
    return not_started("");
  Environment env;
  env.set("SDL_VIDEODRIVER", "dummy");
  env.set("SDL_AUDIODRIVER", "dummy");
  env.set("HOME", program.temp_folder);  // the emulator's own files stay out of the user's home
  std::vector<std::string> argv;
  if (where.sandbox) {
    std::string why;
    if (!sandbox_available(why)) {
      ::unlink(conf_path.c_str());
      return not_started(sandbox_refusal(why));
    }
    env.set("TMPDIR", "/tmp");
    // An emulator outside the system's folders is shown by itself.
    std::vector<std::string> extra;
    char real[PATH_MAX];
    if (::realpath(emulator.c_str(), real) && !std::string_view(real).starts_with("/usr/"))
      extra.push_back(real);
    argv = sandbox_args(find_on_path("bwrap"), where, extra, program.temp_folder);
  }
  argv.insert(argv.end(), {emulator, "-conf", conf_path});
  Spawned s = spawn(std::move(argv), program.temp_folder, env.build(), false);
  Outcome outcome = s.pid < 0 ? not_started("") : wait_for(s, watch, out_path);
  ::unlink(conf_path.c_str());
  ::unlink(out_path.c_str());
  return outcome;
}

// One emulator for the run.

namespace {

constexpr const char* kWaiter = "NEXTSTEP.COM";
constexpr const char* kLoop = "STEPLOOP.BAT";
constexpr const char* kStep = "STEP.BAT";
constexpr const char* kReadyPipe = "STEP.RDY";
constexpr const char* kGoPipe = "STEP.GO";
constexpr const char* kSessionConf = "SESSION.CFG";
constexpr const char* kStepOutput = "STEPOUT.TXT";
// The emulator's own start takes well under a second; a start many times
// that has failed.
constexpr uint64_t kComeUpMs = 60000;

// Lines of a batch file as the emulator reads them.
std::string dos_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A pipe of the session: made afresh, and held open for reading and
// writing, so that neither end's open ever waits for the other and the
// emulator reads an end when this process is gone.
int make_pipe(const std::string& path) {
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
}

// Whether everything `needed` is among what `shown` shows: the same path,
// or one beneath a shown folder, with the same access.
bool shows_all(const std::vector<std::pair<std::string, bool>>& shown,
               const std::vector<std::pair<std::string, bool>>& needed) {
  for (const auto& need : needed) {
    const std::string& path = need.first;
    bool found = std::any_of(shown.begin(), shown.end(), [&](const auto& s) {
      return s.second == need.second &&
             (path == s.first || (path.starts_with(s.first) && path[s.first.size()] == '/'));
    });
    if (!found) return false;
  }
  return true;
}

// Every host path a child needs shown: its drives, and what the run may put
// in them later.
std::vector<std::pair<std::string, bool>> needed_paths(const Surroundings& where,
                                                       const DosProgram& program) {
  std::vector<std::pair<std::string, bool>> out;
  for (const Drive& d : where.drives) {
    out.emplace_back(d.host_root, d.read_only);
    for (const std::string& more : d.more_images) out.emplace_back(more, d.read_only);
  }
  out.insert(out.end(), program.also_shown.begin(), program.also_shown.end());
  return out;
}

const Drive* own_drive_of(const Surroundings& where) {
  for (const Drive& d : where.drives)
    if (d.own) return &d;
  return nullptr;
}

}  // namespace

struct DosSession::State {
  pid_t pid = -1;
  int ready = -1;   // its word to us: the exit code of each step
  int go = -1;      // our word to it
  bool up = false;  // its first word has come
  std::string emulator, temp_folder;
  char temp_letter = 'Y';
  bool sandbox = true;
  std::vector<std::pair<std::string, bool>> shown;
  std::map<char, std::string> mounted;  // letter: the mount line it holds now
  std::string path(const char* name) const { return temp_folder + "/" + name; }
};

DosSession::DosSession() : s_(std::make_unique<State>()) {}

DosSession::~DosSession() {
  end();
}

int DosSession::pid() const {
  return s_->pid;
}

std::string emulator_version(const std::string& emulator) {
  static std::mutex lock;
  static std::map<std::string, std::string> asked;
  std::string path = find_on_path(emulator);
  if (path.empty()) return "";
  std::lock_guard<std::mutex> hold(lock);
  auto it = asked.find(path);
  if (it != asked.end()) return it->second;
  Environment env;
  env.set("SDL_VIDEODRIVER", "dummy");
  env.set("SDL_AUDIODRIVER", "dummy");
  std::string said;
  Watch watch;
  watch.output = [&said](std::string_view text) {
    if (said.size() < 4096) said += text;
  };
  uint64_t until = now_ms() + 5000;
  watch.stop = [until] { return now_ms() > until; };
  Spawned s = spawn({path, "-version"}, "/", env.build(), true);
  std::string version;
  if (s.pid >= 0 && wait_for(s, watch).end == Outcome::End::Exited) {
    const std::string lead = "DOSBox version ";
    if (size_t at = said.find(lead); at != std::string::npos) {
      at += lead.size();
      version = said.substr(at, said.find_first_of(", \r\n", at) - at);
    }
  }
  asked.emplace(path, version);
  return version;
}

bool DosSession::serves(const std::string& emulator) {
  return !emulator_version(emulator).empty();
}

void DosSession::end() {
  State& s = *s_;
  if (s.pid >= 0) {
    int status = 0;
    end_child(s.pid, status);
    s.pid = -1;
  }
  for (int* fd : {&s.ready, &s.go})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  if (!s.temp_folder.empty())
    for (const char* name : {kWaiter, kLoop, kStep, kReadyPipe, kGoPipe, kSessionConf, kStepOutput})
      ::unlink(s.path(name).c_str());
  s.up = false;
  s.mounted.clear();
  s.shown.clear();
}

bool DosSession::start(const Surroundings& where, const DosProgram& program, std::string& why) {
  State& s = *s_;
  std::string emulator = find_on_path(program.emulator);
  if (emulator.empty()) {
    why = "DOS programs run through DOSBox, and " + program.emulator + " is not found";
    return false;
  }
  std::vector<std::pair<std::string, bool>> needed = needed_paths(where, program);
  if (s.pid >= 0) {
    int status = 0;
    bool alive = ::waitpid(s.pid, &status, WNOHANG) == 0;
    if (!alive) s.pid = -1;
    if (alive && s.emulator == emulator && s.temp_folder == program.temp_folder &&
        s.temp_letter == program.temp_letter && s.sandbox == where.sandbox &&
        (!where.sandbox || shows_all(s.shown, needed)))
      return true;
  }
  end();
  const Drive* own = own_drive_of(where);
  if (!own) {
    why = "the machine's own drive is not shown to DOS programs";
    return false;
  }
  s.emulator = emulator;
  s.temp_folder = program.temp_folder;
  s.temp_letter = program.temp_letter;
  s.sandbox = where.sandbox;
  std::string temp = std::string(1, s.temp_letter) + ":\\TEMP\\";
  std::string loop =
      dos_lines("@echo off\n:next\n" + temp + kWaiter + " " + temp +
                "\nif errorlevel 1 goto end\ncall " + temp + kStep + "\ngoto next\n:end\nexit\n");
  std::string conf = std::string(kEmulatorSettings) + mount_line(*own) + "\n" + temp + kLoop + "\n";
  if (!write_file(s.path(kWaiter), std::string_view(reinterpret_cast<const char*>(kNextStepCom),
                                                    sizeof kNextStepCom)) ||
      !write_file(s.path(kLoop), loop) || !write_file(s.path(kSessionConf), conf) ||
      (s.ready = make_pipe(s.path(kReadyPipe))) < 0 || (s.go = make_pipe(s.path(kGoPipe))) < 0) {
    why = "the emulator's files cannot be made in " + s.temp_folder;
    end();
    return false;
  }
  Environment env;
  env.set("SDL_VIDEODRIVER", "dummy");
  env.set("SDL_AUDIODRIVER", "dummy");
  env.set("HOME", s.temp_folder);  // the emulator's own files stay out of the user's home
  std::vector<std::string> argv;
  if (where.sandbox) {
    std::string not_here;
    if (!sandbox_available(not_here)) {
      why = sandbox_refusal(not_here);
      end();
      return false;
    }
    env.set("TMPDIR", "/tmp");
    Surroundings shown;
    for (const auto& [path, read_only] : needed) {
      Drive d;
      d.host_root = path;
      d.read_only = read_only;
      shown.drives.push_back(std::move(d));
    }
    // An emulator outside the system's folders is shown by itself.
    std::vector<std::string> extra;
    char real[PATH_MAX];
    if (::realpath(emulator.c_str(), real) && !std::string_view(real).starts_with("/usr/"))
      extra.push_back(real);
    argv = sandbox_args(find_on_path("bwrap"), shown, extra, s.temp_folder);
    s.shown = std::move(needed);
  }
  argv.insert(argv.end(), {emulator, "-conf", s.path(kSessionConf)});
  Spawned child = spawn(std::move(argv), s.temp_folder, env.build(), false);
  if (child.pid < 0) {
    why = emulator + " cannot be started";
    end();
    return false;
  }
  s.pid = child.pid;
  s.mounted[own->letter] = mount_line(*own);
  return true;
}

Outcome DosSession::run(const Surroundings& where, const DosProgram& program, const Watch& watch) {
  State& s = *s_;
  std::string why;
  if (!start(where, program, why)) return not_started(why);
  std::string step_output = s.path(kStepOutput);
  ::unlink(step_output.c_str());
  // The drives as the machine shows them now: what is no longer there goes,
  // a drive holding something else is mounted afresh, images always (the
  // emulator keeps parts of an image's tables between reads), and folders
  // are read afresh.
  std::string step = std::string(1, s.temp_letter) + ":\n";
  std::map<char, std::string> now;
  for (const Drive& d : where.drives)
    if (!d.own) now[d.letter] = mount_line(d);
  for (auto it = s.mounted.begin(); it != s.mounted.end();) {
    auto want = now.find(it->first);
    if (it->first != s.temp_letter &&
        (want == now.end() || want->second != it->second || it->second.starts_with("imgmount"))) {
      step += std::string("mount -u ") + it->first + " > NUL\n";
      it = s.mounted.erase(it);
    } else {
      ++it;
    }
  }
  for (const Drive& d : where.drives) {
    char letter = d.own ? s.temp_letter : d.letter;
    if (!s.mounted.count(letter)) {
      step += mount_line(d) + " > NUL\n";
      s.mounted[letter] = mount_line(d);
    } else {
      step += std::string(1, letter) + ":\nrescan > NUL\n";
    }
    step += std::string("cd ") + letter + ":" + emulator_escape(d.folder) + "\n";
  }
  step += std::string(1, program.current_letter) + ":\n";
  step += child_line(program, std::string(1, s.temp_letter) + ":\\TEMP\\" + kStepOutput);
  step = dos_lines(step);
  if (!write_file(s.path(kStep), step)) {
    end();
    return not_started("the emulator's files cannot be made in " + s.temp_folder);
  }
  Outcome outcome;
  outcome.end = Outcome::End::Exited;
  Follower follow(step_output);
  std::string piece;
  auto deliver = [&] {
    follow.take(piece);
    if (!piece.empty() && watch.output) watch.output(piece);
    piece.clear();
  };
  auto fail = [&](Outcome::End end_as, int status) {
    deliver();
    end();
    outcome.end = end_as;
    outcome.status = status;
    return outcome;
  };
  // Its first word says it is up; each later one ends a step.
  bool sent = false;
  uint64_t since = now_ms(), asked = since;
  for (;;) {
    if (s.up && !sent) {
      if (::write(s.go, "G", 1) != 1) return fail(Outcome::End::NotStarted, -1);
      sent = true;
    }
    pollfd p{s.ready, POLLIN, 0};
    int r = ::poll(&p, 1, kPollMs);
    unsigned char word = 0;
    if (r > 0 && ::read(s.ready, &word, 1) == 1) {
      if (!s.up) {
        s.up = true;
        continue;
      }
      deliver();
      outcome.status = word;
      return outcome;
    }
    int status = 0;
    if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
      s.pid = -1;
      if (!sent) {
        end();
        return not_started("the emulator ended before it came up");
      }
      return fail(Outcome::End::Exited, -1);
    }
    if (sent) deliver();
    uint64_t now = now_ms();
    if (now - asked >= 5) {
      asked = now;
      if (watch.stop && watch.stop()) return fail(Outcome::End::Ended, -1);
    }
    if (!s.up && now - since > kComeUpMs) {
      end();
      return not_started("the emulator did not come up");
    }
  }
}

namespace {

class HostRunner final : public Runner {
 public:
  Outcome run_host(const Surroundings& where, const HostProgram& program,
                   const Watch& watch) override {
    return child::run_host(where, program, watch);
  }
  Outcome run_dos(const Surroundings& where, const DosProgram& program,
                  const Watch& watch) override {
    return child::run_dos(where, program, watch);
  }
  std::unique_ptr<Session> new_session() override { return std::make_unique<DosSession>(); }
  bool session_serves(const std::string& emulator) override { return DosSession::serves(emulator); }
  ImageMount emulator_image_mount(const std::string& image, bool read_only,
                                  std::string& why) override {
    return child::emulator_image_mount(image, read_only, why);
  }
  std::string disk_version(const std::string& host_path) override {
    return child::disk_version(host_path);
  }
  bool sandbox_available(std::string& why) override { return child::sandbox_available(why); }
  std::string sandbox_refusal(const std::string& why) override {
    return child::sandbox_refusal(why);
  }
  std::string find_on_path(const std::string& name) override { return child::find_on_path(name); }
};

}  // namespace

Runner& host_runner() {
  static HostRunner the;
  return the;
}

}  // namespace host::child
