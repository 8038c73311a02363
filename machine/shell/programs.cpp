// Starting programs: DOS programs through the emulator, host programs
// directly.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "machine/shell/shell_internal.h"
#include "machine/shell/shell_machine.h"

extern char** environ;

namespace shell::detail {

namespace {

// The program file a command word names: as given when it has an extension,
// else NAME.COM, NAME.EXE, NAME.BAT; in the named folder, or in the current
// folder and then along PATH.
dos::ResolvedPtr find_program(std::string_view word) {
  dos::Dos& d = dos_layer();
  auto [folder, name] = split_last(word);
  if (name.empty() || has_wildcards(name)) return nullptr;
  std::vector<std::string> names;
  if (name.find('.') != name.npos) {
    std::string ext = upper(name.substr(name.find('.') + 1));
    if (ext != "COM" && ext != "EXE" && ext != "BAT") return nullptr;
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
    // Each folder's drive is read first, so an empty floppy drive raises
    // its device error; a folder whose drive fails is passed over.
    int drive = f.size() >= 2 && f[1] == ':' ? std::toupper(static_cast<unsigned char>(f[0])) - 'A'
                                             : d.current_drive();
    if (drive < 0 || drive > 25 || !d.drive_exists(drive) || d.check_access(drive, false) < 0)
      continue;
    for (const std::string& n : names) {
      dos::ResolvedPtr r = d.resolve(f + n);
      if (r && r->exists && !r->is_directory && !r->is_device) return r;
    }
  }
  return nullptr;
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
  dos::ResolvedPtr r = d.resolve(drive_prefix(drive) + d.current_folder(drive));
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
  if (dos::ResolvedPtr r = d.resolve(own); r && r->exists && r->is_directory) return r->host_path;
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

int run_program(std::string_view word, std::string_view tail, Output& out) {
  dos::ResolvedPtr program = find_program(word);
  if (!program) {
    out.error(kBadCommand);
    return 1;
  }
  // Children read and write the own drive on the host.
  dos_layer().write_out_memory_files();
  if (program_kind(program->host_path) == ProgramKind::Host)
    return run_host_program(*program, tail, out);
  return run_dos_program(*program, tail, out);
}

}  // namespace shell::detail
