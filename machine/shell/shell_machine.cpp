#include "machine/shell/shell_machine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"

extern char** environ;

namespace shell {

namespace {

constexpr std::string_view kBadCommand = "Bad command or file name\r\n";
constexpr std::string_view kFileNotFound = "File not found\r\n";
constexpr std::string_view kPathNotFound = "Path not found\r\n";
constexpr std::string_view kInvalidDrive = "Invalid drive specification\r\n";
constexpr std::string_view kAccessDenied = "Access denied\r\n";

mach::Machine& machine() {
  return mach::Machine::current();
}
dos::Dos& dos_layer() {
  return machine().dos();
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// "1234567" -> "1,234,567"
std::string thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return out;
}

std::string format(const char* fmt, auto... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// Where a command's output goes: the console, or a file opened through DOS
// before the command runs (as the interpreter does), so a listing of the
// folder sees the file it is written to.
class Output {
 public:
  // Opens the redirection target; false (with the message on the console)
  // when DOS could not create it.
  bool open(std::string_view target) {
    if (target.empty()) return true;
    std::string path(target);
    handle_ = dos::create(path.c_str());
    if (handle_ < 0) {
      machine().console().write("File creation error\n");
      return false;
    }
    return true;
  }
  void add(std::string_view text) { text_ += text; }
  // The interpreter's own complaints go to the screen, not into the file.
  static void error(std::string_view text) { machine().console().write(to_console(text)); }
  // A file left open by a command that ended the program is closed quietly.
  ~Output() {
    if (handle_ >= 0) {
      try {
        dos::close(handle_);
      } catch (...) {
      }
    }
  }
  // Delivers the output; returns the command's status.
  int finish(int status) {
    if (handle_ >= 0) {
      std::string_view rest = text_;
      while (!rest.empty()) {
        auto chunk = static_cast<uint16_t>(std::min<size_t>(rest.size(), 32768));
        int written = dos::write(handle_, rest.data(), chunk);
        if (written <= 0) break;
        rest.remove_prefix(static_cast<size_t>(written));
      }
      int handle = handle_;
      handle_ = -1;
      dos::close(handle);
      return status;
    }
    if (!text_.empty()) machine().console().write(to_console(text_));
    text_.clear();
    return status;
  }

 private:
  // The console turns '\n' into CR LF itself.
  static std::string to_console(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    return out;
  }
  int handle_ = -1;
  std::string text_;
};

std::string drive_prefix(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

// Splits "C:\GAMES\*.TMP" into "C:\GAMES\" and "*.TMP".
std::pair<std::string, std::string> split_last(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

bool has_wildcards(std::string_view name) {
  return name.find_first_of("*?") != name.npos;
}

// --- dir ---------------------------------------------------------------------

struct DirSwitches {
  bool any_attributes = false;  // /A given
  uint8_t must = 0;             // /A:D -> kDirectory
  uint8_t must_not = 0;         // /A:-D
  bool bare = false;            // /B
};

// Parses one switch ("/a:d", "/ad", "/a", "/b"); false when unknown.
bool parse_dir_switch(std::string_view sw, DirSwitches& out) {
  std::string text = upper(sw);
  if (text == "B") {
    out.bare = true;
    return true;
  }
  if (text.empty() || text[0] != 'A') return false;
  out.any_attributes = true;
  size_t i = 1;
  if (i < text.size() && text[i] == ':') ++i;
  bool negate = false;
  for (; i < text.size(); ++i) {
    uint8_t bit = 0;
    switch (text[i]) {
      case '-':
        negate = true;
        continue;
      case 'D':
        bit = dos::kDirectory;
        break;
      case 'H':
        bit = dos::kHidden;
        break;
      case 'S':
        bit = dos::kSystem;
        break;
      case 'R':
        bit = dos::kReadOnly;
        break;
      case 'A':
        bit = dos::kArchive;
        break;
      default:
        return false;
    }
    (negate ? out.must_not : out.must) |= bit;
    negate = false;
  }
  return true;
}

bool dir_shows(const DirSwitches& sw, uint8_t attrib) {
  if (!sw.any_attributes) return (attrib & (dos::kHidden | dos::kSystem)) == 0;
  return (attrib & sw.must) == sw.must && (attrib & sw.must_not) == 0;
}

std::string dir_line(std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                     uint16_t time) {
  std::string base(name), ext;
  if (name != "." && name != "..") {
    size_t dot = name.find('.');
    if (dot != name.npos) {
      base = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  std::string field = (attrib & dos::kDirectory) ? format("%-13s", "<DIR>")
                                                 : format("%13s", thousands(size).c_str());
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63;
  char ap = hour < 12 ? 'a' : 'p';
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return format("%-8s %-3s %s %02d-%02d-%02d  %2d:%02d%c\r\n", base.c_str(), ext.c_str(),
                field.c_str(), month, day, year % 100, hour12, minute, ap);
}

// The volume serial number the machine gives a drive: fixed per letter, so
// listings are the same from run to run.
std::string volume_serial(int drive) {
  unsigned high = 0x1F2C, low = 0x0A00u + static_cast<unsigned>(drive) * 0x0101u;
  return format("%04X-%04X", high, low);
}

std::string volume_lines(int drive) {
  char letter = static_cast<char>('A' + drive);
  return format("\r\n Volume in drive %c has no label\r\n", letter) + " Volume Serial Number is " +
         volume_serial(drive) + "\r\n";
}

int run_dir(std::string_view args, Output& out) {
  DirSwitches sw;
  std::string path;
  // Arguments: a path and switches, a switch also glued to the path.
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == ' ' || args[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = args.find_first_of(" \t/", i + 1);
    if (end == args.npos) end = args.size();
    std::string_view word = args.substr(i, end - i);
    if (word[0] == '/') {
      if (!parse_dir_switch(word.substr(1), sw)) {
        out.add("Invalid switch - " + std::string(word) + "\r\n");
        return 1;
      }
    } else if (path.empty()) {
      path = word;
    } else {
      out.add("Too many parameters - " + std::string(word) + "\r\n");
      return 1;
    }
    i = end;
  }

  dos::Dos& d = dos_layer();
  if (path.empty()) path = ".";
  if (path.size() >= 2 && path[1] == ':') {
    int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    if (drive < 0 || drive > 25 || !d.drive_exists(drive)) {
      out.add(kInvalidDrive);
      return 1;
    }
  }
  std::string folder, pattern;
  std::optional<dos::Resolved> whole = d.resolve(path);
  if (whole && whole->exists && whole->is_directory) {
    folder = whole->dos_path;
    pattern = "*.*";
  } else {
    auto [parent, last] = split_last(path);
    std::optional<dos::Resolved> up = d.resolve(parent.empty() ? "." : parent);
    int drive = up ? up->drive : (whole ? whole->drive : d.current_drive());
    if (!up || !up->exists || !up->is_directory) {
      if (!sw.bare) out.add(volume_lines(drive));
      out.add(kFileNotFound);
      return 1;
    }
    folder = up->dos_path;
    pattern = last.empty() ? "*.*" : last;
    if (pattern.find('.') == pattern.npos) pattern += ".*";  // dir NAME shows NAME.*
  }
  int drive = folder[0] - 'A';
  bool root = folder.size() <= 3;
  std::string search = folder + (root ? "" : "\\") + pattern;

  std::string heading;
  if (!sw.bare) heading = volume_lines(drive) + " Directory of " + folder + "\r\n\r\n";

  std::string lines;
  int count = 0;
  uint64_t bytes = 0;
  auto add_entry = [&](std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                       uint16_t time) {
    if (!dir_shows(sw, attrib)) return;
    ++count;
    if (!(attrib & dos::kDirectory)) bytes += size;
    lines += sw.bare ? std::string(name) + "\r\n" : dir_line(name, attrib, size, date, time);
  };

  // A folder's "." and ".." carry the date the folder was made.
  if (!root && pattern == "*.*" && !sw.bare) {
    dos::FindRecord self{};
    uint8_t all = dos::kDirectory | dos::kHidden | dos::kSystem;
    if (dos::find_first(folder.c_str(), all, self) == 0) {
      add_entry(".", self.attrib, 0, self.date, self.time);
      add_entry("..", self.attrib, 0, self.date, self.time);
    }
  }
  dos::FindRecord record{};
  uint8_t all = dos::kDirectory | dos::kHidden | dos::kSystem;
  for (int rc = dos::find_first(search.c_str(), all, record); rc == 0;
       rc = dos::find_next(record)) {
    std::string_view name(record.name);
    if (name == "." || name == "..") continue;
    add_entry(name, record.attrib, record.size, record.date, record.time);
  }

  if (count == 0) {
    out.add(heading.empty() ? std::string(kFileNotFound) : heading + std::string(kFileNotFound));
    return 1;
  }
  out.add(heading);
  out.add(lines);
  if (!sw.bare) {
    out.add(format("%9d file(s)%15s bytes\r\n", count, thousands(bytes).c_str()));
    dos::DiskFree free{};
    uint64_t free_bytes = 0;
    if (dos::disk_free(drive + 1, free) == 0)
      free_bytes = uint64_t(free.avail_clusters) * free.bytes_per_sector * free.sectors_per_cluster;
    free_bytes = std::min<uint64_t>(free_bytes, 0xFFFFFFFFu);
    out.add(format("%32s bytes free\r\n", thousands(free_bytes).c_str()));
  }
  return 0;
}

// --- del ---------------------------------------------------------------------

int run_del(std::string_view args, Output& out) {
  std::string pattern;
  for (std::string_view word : split_arguments(args)) {
    if (word[0] == '/') {
      if (upper(word) == "/P") continue;  // asking per file: nothing to ask here
      out.add("Invalid switch - " + std::string(word) + "\r\n");
      return 1;
    }
    if (!pattern.empty()) {
      out.add("Too many parameters - " + std::string(word) + "\r\n");
      return 1;
    }
    pattern = word;
  }
  if (pattern.empty()) {
    out.add("Required parameter missing\r\n");
    return 1;
  }
  dos::Dos& d = dos_layer();
  if (pattern.size() >= 2 && pattern[1] == ':') {
    int drive = std::toupper(static_cast<unsigned char>(pattern[0])) - 'A';
    if (drive < 0 || drive > 25 || !d.drive_exists(drive)) {
      out.add(kInvalidDrive);
      return 1;
    }
  }
  // A folder named alone means every file in it.
  if (std::optional<dos::Resolved> r = d.resolve(pattern); r && r->exists && r->is_directory)
    pattern = r->dos_path + (r->dos_path.size() <= 3 ? "" : "\\") + "*.*";
  auto [folder, name] = split_last(pattern);

  // Ordinary files only, as DOS's wildcard delete finds them; the names are
  // gathered first so the search does not run over its own deletions.
  std::vector<std::string> names;
  dos::FindRecord record{};
  int rc = dos::find_first(pattern.c_str(), 0, record);
  if (rc == -dos::kPathNotFound) {
    out.add(kPathNotFound);
    return 1;
  }
  for (; rc == 0; rc = dos::find_next(record)) names.emplace_back(record.name);
  if (names.empty()) {
    out.add(kFileNotFound);
    return 1;
  }
  int deleted = 0;
  for (const std::string& n : names) {
    std::string path = folder + n;
    if (dos::remove(path.c_str()) == 0) ++deleted;
  }
  // Read-only files are passed over; one named alone is refused aloud.
  if (deleted == 0 && !has_wildcards(name)) {
    out.add(kAccessDenied);
    return 1;
  }
  return 0;
}

// --- programs ----------------------------------------------------------------

// The program file a command word names: as given when it has an extension,
// else NAME.COM, NAME.EXE, NAME.BAT; in the named folder, or in the current
// folder and then along PATH.
std::optional<dos::Resolved> find_program(std::string_view word) {
  dos::Dos& d = dos_layer();
  auto [folder, name] = split_last(word);
  if (name.empty() || has_wildcards(name)) return std::nullopt;
  std::vector<std::string> names;
  if (name.find('.') != name.npos) {
    std::string ext = upper(name.substr(name.find('.') + 1));
    if (ext != "COM" && ext != "EXE" && ext != "BAT") return std::nullopt;
    names.push_back(name);
  } else {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) names.push_back(name + ext);
  }
  std::vector<std::string> folders{folder};
  if (folder.empty()) {
    if (const char* path = dos::env("PATH")) {
      std::string_view rest(path);
      while (!rest.empty()) {
        size_t cut = rest.find(';');
        std::string entry(trim(rest.substr(0, cut)));
        if (!entry.empty()) folders.push_back(entry.back() == '\\' ? entry : entry + "\\");
        rest = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);
      }
    }
  }
  for (const std::string& f : folders) {
    for (const std::string& n : names) {
      std::optional<dos::Resolved> r = d.resolve(f + n);
      if (r && r->exists && !r->is_directory && !r->is_device) return r;
    }
  }
  return std::nullopt;
}

enum class ProgramKind { Host, Dos };

ProgramKind program_kind(const std::string& host_path) {
  char head[4] = {};
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got >= 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0)
      return ProgramKind::Host;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return ProgramKind::Host;
  }
  return ProgramKind::Dos;
}

std::string host_folder_of_current() {
  dos::Dos& d = dos_layer();
  int drive = d.current_drive();
  std::optional<dos::Resolved> r = d.resolve(drive_prefix(drive) + d.current_folder(drive));
  if (r && r->exists) return r->host_path;
  if (std::optional<std::string> root = d.drive_host_root(drive)) return *root;
  return d.own_drive_host_folder();  // never a host folder outside the drives
}

std::string current_dos_folder() {
  dos::Dos& d = dos_layer();
  int drive = d.current_drive();
  return drive_prefix(drive) + d.current_folder(drive);
}

std::string drive_map() {
  dos::Dos& d = dos_layer();
  std::string map;
  for (int drive = 0; drive < 26; ++drive) {
    if (!d.drive_exists(drive) || 'A' + drive == d.own_drive()) continue;
    std::optional<std::string> root = d.drive_host_root(drive);
    if (!root) continue;
    if (!map.empty()) map += ';';
    map += static_cast<char>('A' + drive);
    map += '=';
    map += *root;
  }
  return map;
}

std::string read_only_letters() {
  dos::Dos& d = dos_layer();
  std::string letters;
  for (int drive = 0; drive < 26; ++drive)
    if (d.drive_exists(drive) && d.drive_read_only(drive))
      letters += static_cast<char>('A' + drive);
  return letters;
}

// The host environment with the given variables set (replacing any there).
class Environment {
 public:
  void set(const std::string& name, const std::string& value) {
    values_.push_back(name + "=" + value);
  }
  char** build() {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      bool replaced = std::any_of(values_.begin(), values_.end(), [&](const std::string& v) {
        return entry.substr(0, entry.find('=') + 1) ==
               std::string_view(v).substr(0, v.find('=') + 1);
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

// Spawns argv (looked up on the host PATH when `search`) in `folder` and
// waits; its standard output and error are appended to `captured` unless
// `discard`. Returns the exit status, or -1 when it could not be started.
int spawn_and_wait(std::vector<std::string> args, const std::string& folder, char** env,
                   bool search, std::string* captured) {
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captured) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env)
                  : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (captured) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (captured) ::close(pipe_fds[0]);
    return -1;
  }
  if (captured) {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got > 0) {
        captured->append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

int run_host_program(const dos::Resolved& program, std::string_view tail, Output& out) {
  // On DOS the extension makes a program; a program file that lost its host
  // execute permission (copied by a tool that does not keep it) gets it back.
  if (::access(program.host_path.c_str(), X_OK) != 0) {
    struct stat st {};
    if (::stat(program.host_path.c_str(), &st) == 0)
      ::chmod(program.host_path.c_str(), st.st_mode | S_IXUSR |
                                             ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) |
                                             ((st.st_mode & S_IROTH) ? S_IXOTH : 0));
  }
  std::vector<std::string> args{program.host_path};
  for (std::string& a : split_arguments(tail)) args.push_back(std::move(a));
  Environment env;
  env.set(kDrivesVariable, drive_map());
  env.set(kReadOnlyVariable, read_only_letters());
  env.set(kCwdVariable, current_dos_folder());
  std::string captured;
  int status =
      spawn_and_wait(std::move(args), host_folder_of_current(), env.build(), false, &captured);
  out.add(captured);
  if (status < 0) {
    out.error(kBadCommand);
    return 1;
  }
  return status;
}

std::string quoted(const std::string& host_path) {
  return "\"" + host_path + "\"";
}

// The host folder of the machine's TEMP, made when missing.
std::optional<std::string> temp_host_folder() {
  dos::Dos& d = dos_layer();
  std::string own = std::string(1, d.own_drive()) + ":\\TEMP";
  if (std::optional<dos::Resolved> r = d.resolve(own); r && r->exists && r->is_directory)
    return r->host_path;
  std::string path = d.own_drive_host_folder() + "/TEMP";
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  return path;
}

int run_dos_program(const dos::Resolved& program, std::string_view tail, Output& out) {
  dos::Dos& d = dos_layer();
  const mach::Settings& settings = machine().settings();
  std::optional<std::string> temp = temp_host_folder();
  if (!temp) {
    out.error(kBadCommand);
    return 1;
  }
  // The emulator keeps its own shell on Z:, so the machine's own drive goes
  // under a free letter there.
  int own = d.own_drive() - 'A';
  int own_letter = own;
  auto used = [&](int drive) { return drive != own && d.drive_exists(drive); };
  if (own_letter == 25 || used(own_letter)) {
    for (int l = 24; l >= 2; --l)
      if (!used(l)) {
        own_letter = l;
        break;
      }
  }
  auto letter_for = [&](int drive) {
    return static_cast<char>('A' + (drive == own ? own_letter : drive));
  };

  std::string conf =
      "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
      "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
      "[cpu]\ncore=auto\ncycles=max\n"
      "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
      "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
      "[dos]\nems=true\nxms=true\numb=true\n"
      "[autoexec]\n@echo off\n";
  for (int drive = 0; drive < 26; ++drive) {
    if (!d.drive_exists(drive)) continue;
    std::optional<std::string> root =
        drive == own ? std::optional(d.own_drive_host_folder()) : d.drive_host_root(drive);
    if (!root) continue;  // an empty floppy drive stays empty
    // A folder the emulator's mount line cannot name stays out.
    if (root->find_first_of("\"\r\n") != std::string::npos) continue;
    char letter = letter_for(drive);
    conf += std::string("mount ") + letter + " " + quoted(*root);
    bool floppy = drive != own && d.drive_kind(drive) == mach::DriveKind::Floppy;
    if (floppy) conf += " -t floppy";
    for (const mach::DriveSetting& s : settings.drives)
      if (s.letter - 'A' == drive && s.free_kb)
        conf += " -freesize " + std::to_string(floppy ? *s.free_kb : *s.free_kb / 1024);
    conf += "\n";
    std::string folder = d.current_folder(drive);
    if (folder != "\\") conf += std::string("cd ") + letter + ":" + folder + "\n";
  }
  int current = d.current_drive();
  conf += std::string(1, letter_for(current)) + ":\n";
  std::string program_path = program.dos_path;
  program_path[0] = letter_for(program.drive);
  std::string capture =
      std::string(1, static_cast<char>('A' + own_letter)) + ":\\TEMP\\CHILDOUT.TXT";
  // A batch file run from the start-up commands would not come back to them.
  bool batch = upper(program_path).ends_with(".BAT");
  conf += (batch ? "call " : "") + program_path + std::string(tail) + " > " + capture + "\nexit\n";

  std::string conf_path = *temp + "/DOSBOX.CFG";
  std::string out_path = *temp + "/CHILDOUT.TXT";
  {
    int fd = ::open(conf_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) {
      if (fd >= 0) ::close(fd);
      out.error(kBadCommand);
      return 1;
    }
    ::close(fd);
  }
  ::unlink(out_path.c_str());
  Environment env;
  env.set("SDL_VIDEODRIVER", "dummy");
  env.set("SDL_AUDIODRIVER", "dummy");
  env.set("HOME", *temp);  // the emulator's own files stay out of the user's home
  std::string ignored;
  int status =
      spawn_and_wait({settings.dosbox, "-conf", conf_path}, *temp, env.build(), true, &ignored);
  ::unlink(conf_path.c_str());
  if (status < 0) {
    out.error(kBadCommand);
    return 1;
  }
  int fd = ::open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    std::string text;
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    out.add(text);
  }
  ::unlink(out_path.c_str());
  return 0;
}

}  // namespace

std::vector<std::string> split_arguments(std::string_view tail) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t end = i;
    while (end < tail.size() && tail[end] != ' ' && tail[end] != '\t') ++end;
    if (end > i) out.emplace_back(tail.substr(i, end - i));
    i = end;
  }
  return out;
}

bool drives_from_map(std::string_view drives, std::string_view read_only,
                     std::vector<mach::DriveSetting>& out) {
  std::vector<mach::DriveSetting> result;
  while (!drives.empty()) {
    size_t cut = drives.find(';');
    std::string_view entry = drives.substr(0, cut);
    drives = cut == drives.npos ? std::string_view() : drives.substr(cut + 1);
    if (entry.empty()) continue;
    if (entry.size() < 3 || entry[1] != '=' || !std::isalpha(static_cast<unsigned char>(entry[0])))
      return false;
    mach::DriveSetting drive;
    drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
    drive.kind = drive.letter <= 'B' ? mach::DriveKind::Floppy : mach::DriveKind::Hard;
    drive.folders.emplace_back(entry.substr(2));
    drive.read_only = read_only.find(drive.letter) != read_only.npos;
    result.push_back(std::move(drive));
  }
  out = std::move(result);
  return true;
}

Shell::Shell() = default;
Shell::~Shell() = default;

int Shell::run(std::string_view command_line) {
  mach::Machine& m = machine();
  m.note_input_starved(false);
  if (log_) log_->emplace_back(command_line);
  // DOS reads a command line up to its CR; nothing after it is part of it.
  std::string_view line = trim(command_line.substr(0, command_line.find_first_of("\r\n")));
  std::string target;
  if (size_t gt = line.find('>'); gt != line.npos) {
    std::string_view rest = trim(line.substr(gt + 1));
    target = rest.substr(0, rest.find_first_of(" \t"));
    line = trim(line.substr(0, gt));
  }
  if (line.empty()) return 0;
  size_t word_end = line.find_first_of(" \t/");
  std::string_view word = line.substr(0, word_end);
  std::string_view tail = word_end == line.npos ? std::string_view() : line.substr(word_end);
  std::string name = upper(word);

  Output out;
  if (!out.open(target)) return 1;
  if (name == "DIR") return out.finish(run_dir(tail, out));
  if (name == "DEL" || name == "ERASE") return out.finish(run_del(tail, out));
  // A bare drive letter changes the current drive.
  if (name.size() == 2 && name[1] == ':' && trim(tail).empty()) {
    int drive = name[0] - 'A';
    if (drive >= 0 && drive < 26 && dos_layer().drive_exists(drive)) {
      dos::set_drive(drive);
      return out.finish(0);
    }
    out.add(kInvalidDrive);
    return out.finish(1);
  }
  std::optional<dos::Resolved> program = find_program(word);
  if (!program) {
    out.error(kBadCommand);
    return out.finish(1);
  }
  if (program_kind(program->host_path) == ProgramKind::Host)
    return out.finish(run_host_program(*program, tail, out));
  return out.finish(run_dos_program(*program, tail, out));
}

}  // namespace shell
