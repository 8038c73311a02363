#include "machine/host/host.h"

#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "machine/dos/disk_kind.h"
#include "machine/dos/dos_machine.h"
#include "machine/host/child.h"
#include "machine/host/dosbox_conf.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/input/devices.h"
#include "version.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// The host options, in the order --help lists them. Short names are
// letters; a value name makes the option take a value (--name VALUE or
// --name=VALUE). A new option is a row here and a branch in
// parse_command_line.
struct OptionSpec {
  const char* name;
  char short_name;         // 0: none
  const char* value_name;  // nullptr: a flag
  const char* help;        // lines after the first start with '\n'
};

constexpr OptionSpec kOptions[] = {
    {"--mount", 0, "L:DIR",
     "map drive L to a host folder, a disk image or an\n"
     "archive (a leading ~ is the home folder);\n"
     "repeating a floppy letter (A, B) adds its next\n"
     "disk, the first is in"},
    {"--read-only", 0, "L", "drive L refuses writes"},
    {"--free", 0, "L:KB", "report (and enforce) this free space on drive L"},
    {"--dosbox-conf", 0, "FILE",
     "mount the drives the [autoexec] section of this\n"
     "DOSBox configuration mounts (--mount wins for\n"
     "its letters)"},
    {"--memory", 0, "KB", "conventional memory free after start-up\n(1-640, default 600)"},
    {"--no-mouse", 0, nullptr, "run as on a PC without a mouse driver"},
    {"--start", 0, "DOSPATH", "the DOS path the program is started as"},
    {"--video", 0, "window|headless", "default window"},
    {"--script", 0, "FILE", "headless input"},
    {"--shots", 0, "DIR", "a PNG of every screen at which the program\nwaits for input"},
    {"--transcript", 0, "FILE", "the texts of every such screen, in drawing order"},
    {"--dosbox", 0, "PROGRAM", "what runs DOS child programs (default dosbox)"},
    {"--no-sandbox", 0, nullptr,
     "run child programs unguarded: they see every host\nfile, not only the drives"},
    {"--capture", 0, "DIR", "where Ctrl-F5 screenshots go (default ./capture)"},
    {"--scale", 0, "N", "window scale 1-16 (default: fit the display)"},
    {"--fullscreen", 0, nullptr, "start in full screen (Alt-Enter switches)"},
    {"--square-pixels", 0, nullptr, "show the 640 x 350 screen unstretched"},
    {"--help", 'h', nullptr, "show this help and end"},
    {"--version", 'V', nullptr, "show the version and end"},
};

// The option a command-line word names: exact, else a unique prefix of a
// long name (as getopt_long takes them); nullptr with `error` set otherwise.
const OptionSpec* find_option(const std::string& name, std::string& error) {
  if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
    for (const OptionSpec& o : kOptions)
      if (o.short_name == name[1]) return &o;
    error = "unknown option: " + name;
    return nullptr;
  }
  const OptionSpec* found = nullptr;
  int matches = 0;
  std::string candidates;
  for (const OptionSpec& o : kOptions) {
    if (name == o.name) return &o;
    if (name.size() > 2 && std::string_view(o.name).substr(0, name.size()) == name) {
      candidates += std::string(matches++ ? ", " : "") + o.name;
      found = &o;
    }
  }
  if (matches == 1) return found;
  error =
      matches ? "ambiguous option: " + name + " (" + candidates + ")" : "unknown option: " + name;
  return nullptr;
}

std::string usage(const char* program) {
  std::string p = program;
  std::string text =
      "Usage: " + p + " [OPTIONS] [-- ARG]\n" +
      "Updates an installation of Veltra 3.0 and Korvix from the update disks, on a\n"
      "full-screen DOS interface in a window (or headless, from a script).\n"
      "One ARG after -- puts the program in test mode: patch steps are shown, not\n"
      "applied.\n\n";
  for (const OptionSpec& o : kOptions) {
    std::string head = "  ";
    head += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    head += o.name;
    if (o.value_name) head += std::string(" ") + o.value_name;
    std::string_view help = o.help;
    bool first = true;
    while (!help.empty()) {
      size_t nl = help.find('\n');
      std::string_view line = help.substr(0, nl);
      std::string left = first ? head : "";
      if (left.size() >= 27) {
        text += left + "\n";
        left.clear();
      }
      text += left + std::string(27 - left.size(), ' ') + std::string(line) + "\n";
      first = false;
      help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
    }
  }
  return text +
         "\nWithout --start the program starts in the DOS folder of the working folder when\n"
         "that lies inside a mounted drive; otherwise the working folder is floppy A, as\n"
         "update disk 1.\n\n"
         "Your files: the program writes only inside the installation it updates. There\n"
         "it copies the update's tools and patch files, patches the simulators' files,\n"
         "deletes the old squadron and scratch data (through sqclear) and at the end the\n"
         "tools it copied. The update disks are only read; screenshots and transcripts go\n"
         "where --capture, --shots and --transcript say. Drives given --read-only are not\n"
         "written at all.\n";
}

// "~" and "~/..." at the start of a host path: the user's home folder.
std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == 0) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  return home ? std::string(home) + path.substr(1) : path;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool parse_uint(std::string_view s, uint64_t lo, uint64_t hi, uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

bool parse_letter(std::string_view s, char& letter) {
  if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return true;
}

mach::DriveSetting* find_drive(mach::Settings& settings, char letter) {
  for (auto& d : settings.drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

// A host folder name that DOS shows as itself (upper-cased).
bool is_plain_83(const std::string& name) {
  static const std::string kAllowed = "!#$%&'()-@^_`{}~";
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return false;
  if (dot != std::string::npos && ext.empty()) return false;
  auto ok = [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string::npos;
  };
  return std::all_of(base.begin(), base.end(), ok) && std::all_of(ext.begin(), ext.end(), ok);
}

// Whether `inner` is `outer` or lies below it; the rest as path elements.
bool inside(const fs::path& outer, const fs::path& inner, std::vector<std::string>& rest) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  rest.clear();
  for (; i != inner.end(); ++i)
    if (!i->empty()) rest.push_back(i->string());
  return true;
}

}  // namespace

std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void error_line(std::string_view program, std::string_view text) {
  std::string line = std::string(program) + ": " + printable(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

std::string version_text(const char* program) {
  return std::string(program) + " " + SIMPATCH_VERSION + "\n";
}

std::string try_help(const char* program) {
  return std::string("Try '") + program + " --help'.\n";
}

int plain_command_line(int argc, char** argv, const char* program, const std::string& help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string error;
    if (arg == "-h" || arg == "--help") {
      std::fputs(help.c_str(), stdout);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      std::fputs(version_text(program).c_str(), stdout);
      return 0;
    }
    if (arg == "--") {
      if (i + 1 == argc) break;
      error = std::string("unexpected argument: ") + argv[i + 1] + " (it takes no arguments)";
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option: " + arg;
    } else {
      error = "unexpected argument: " + arg + " (it takes no arguments)";
    }
    error_line(program, error);
    std::fputs(try_help(program).c_str(), stderr);
    return 2;
  }
  return -1;
}

std::string default_start(mach::Settings& settings, const std::string& cwd,
                          const std::string& file) {
  std::error_code ec;
  fs::path here = fs::weakly_canonical(cwd, ec);
  for (const mach::DriveSetting& d : settings.drives) {
    if (d.folders.empty()) continue;
    int disk = d.kind == mach::DriveKind::Floppy ? d.inserted : 0;
    if (disk < 0 || disk >= static_cast<int>(d.folders.size())) continue;
    fs::path root = fs::weakly_canonical(d.folders[disk], ec);
    std::vector<std::string> rest;
    if (!inside(root, here, rest)) continue;
    std::string dos_path = std::string(1, d.letter) + ":\\";
    bool plain = std::all_of(rest.begin(), rest.end(), is_plain_83);
    if (plain) {
      for (const std::string& e : rest) dos_path += upper(e) + "\\";
    } else {
      // Folder names DOS sees by a short name: ask the machine's own naming.
      mach::Settings probe = settings;
      probe.own_drive_folder.clear();
      mach::Machine m(probe);
      for (const std::string& e : rest) {
        std::string folder =
            dos_path.size() > 3 ? dos_path.substr(0, dos_path.size() - 1) : dos_path;
        std::string name = upper(e);
        if (auto entries = m.dos().list(folder)) {
          for (const dos::DirEntry& entry : *entries)
            if (entry.host_name == e) name = entry.name;
        }
        dos_path += name + "\\";
      }
    }
    return dos_path + file;
  }
  if (!find_drive(settings, 'A')) {
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders.push_back(here.string());
    settings.drives.push_back(a);
  }
  return "A:\\" + file;
}

namespace {

// The drives of a DOSBox configuration for the letters --mount left free:
// what DOSBox mounts, relative paths from the working folder as DOSBox
// takes them. False with `error` when the file cannot be read.
bool mount_conf_drives(const std::string& file, Options& options, std::string& error) {
  std::error_code ec;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (fs::is_regular_file(file, ec) && in) text << in.rdbuf();
  if (!fs::is_regular_file(file, ec) || !in || in.bad()) {
    error = "--dosbox-conf " + quoted_path(file) + ": cannot read the file";
    return false;
  }
  std::string home = expand_home("~");
  if (home == "~") home.clear();
  ConfDrives conf = parse_dosbox_conf(text.str(), fs::current_path(ec).string(), home, file);
  std::vector<std::string>& warnings = options.warnings;
  warnings.insert(warnings.end(), conf.warnings.begin(), conf.warnings.end());
  std::vector<mach::DriveSetting> added;
  for (const ConfDrive& d : conf.drives) {
    if (find_drive(options.settings, d.letter)) continue;  // --mount's
    if (d.letter == options.settings.own_drive) {
      warnings.push_back(d.where + ": drive " + d.letter + " is the machine's own drive");
      continue;
    }
    mach::DriveSetting nd;
    nd.letter = d.letter;
    nd.kind = d.floppy ? mach::DriveKind::Floppy : mach::DriveKind::Hard;
    nd.read_only = d.read_only;
    nd.free_kb = d.free_kb;
    for (const std::string& path : d.paths) {
      std::string canonical = fs::canonical(path, ec).string();
      if (ec || !child::emulator_can_mount(canonical)) {
        warnings.push_back(
            d.where + ": drive " + d.letter +
            ": the path holds a quote, % or a control character: " + quoted_path(path));
        continue;
      }
      nd.folders.push_back(canonical);
    }
    if (!nd.folders.empty()) added.push_back(std::move(nd));
  }
  for (mach::DriveSetting& d : added) options.settings.drives.push_back(std::move(d));
  return true;
}

}  // namespace

bool parse_command_line(int argc, char** argv, const char* program, Options& options,
                        std::string& error, bool& exit_now, std::string& message) {
  exit_now = false;
  std::vector<std::pair<char, std::string>> read_only;  // letter, as given
  std::vector<std::pair<char, uint32_t>> free_kb;
  std::vector<std::string> positional;
  bool start_given = false;
  bool options_done = false;
  std::string conf_file;  // --dosbox-conf

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      // A word for the DOS program goes after --: a stray word (a folder
      // meant for --mount) must not start a test run.
      error = "unexpected argument: " + arg + " (an argument for the DOS program goes after --)";
      return false;
    }
    std::string name = arg, value;
    bool has_inline = false;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_inline = true;
    }
    const OptionSpec* spec = find_option(name, error);
    if (!spec) return false;
    name = spec->name;
    bool takes_value = spec->value_name != nullptr;
    if (!takes_value && has_inline) {
      error = name + " takes no value";
      return false;
    }
    if (takes_value && !has_inline) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    auto bad = [&](const std::string& why) {
      error = name + " " + value + ": " + why;
      return false;
    };

    if (name == "--help") {
      exit_now = true;
      message = usage(program);
      return true;
    } else if (name == "--version") {
      exit_now = true;
      message = version_text(program);
      return true;
    } else if (name == "--mount") {
      char letter;
      if (value.size() < 3 || value[1] != ':' || !parse_letter(value.substr(0, 1), letter))
        return bad("expected L:DIR");
      std::string dir = expand_home(value.substr(2));
      std::error_code ec;
      // A disk is a folder, or an image or archive file told by its name.
      if (!fs::is_directory(dir, ec)) {
        if (!fs::exists(dir, ec)) return bad("mount folder does not exist: " + dir);
        if (!fs::is_regular_file(dir, ec) || dos::file_disk_kind(dir) == dos::DiskKind::Unknown)
          return bad(
              "not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, "
              ".lzh, .arj, .7z, .tar...): " +
              dir);
      }
      if (letter == options.settings.own_drive)
        return bad(std::string("drive ") + letter + " is the machine's own drive");
      std::string folder = fs::canonical(dir, ec).string();
      // DOS children get the folder on a quoted line of the emulator's
      // start-up batch; a path that line cannot carry is no drive.
      if (!child::emulator_can_mount(folder))
        return bad("the folder's path holds a quote, % or a control character: " + folder);
      mach::DriveSetting* d = find_drive(options.settings, letter);
      bool floppy = letter == 'A' || letter == 'B';
      if (d && !floppy) return bad(std::string("drive ") + letter + " is mounted twice");
      if (d) {
        d->folders.push_back(folder);
      } else {
        mach::DriveSetting nd;
        nd.letter = letter;
        nd.kind = floppy ? mach::DriveKind::Floppy : mach::DriveKind::Hard;
        nd.folders.push_back(folder);
        options.settings.drives.push_back(nd);
      }
    } else if (name == "--read-only") {
      char letter;
      if (!parse_letter(value, letter)) return bad("expected a drive letter");
      read_only.push_back({letter, value});
    } else if (name == "--free") {
      char letter;
      uint64_t kb;
      if (value.size() < 3 || value[1] != ':' || !parse_letter(value.substr(0, 1), letter) ||
          !parse_uint(value.substr(2), 0, 0xFFFFFFFFull, kb))
        return bad("expected L:KB");
      free_kb.push_back({letter, static_cast<uint32_t>(kb)});
    } else if (name == "--dosbox-conf") {
      if (value.empty()) return bad("expected a file");
      conf_file = value;
    } else if (name == "--memory") {
      uint64_t kb;
      if (!parse_uint(value, 1, 640, kb)) return bad("expected kilobytes from 1 to 640");
      options.settings.conventional_bytes = static_cast<uint32_t>(kb * 1024);
    } else if (name == "--no-mouse") {
      options.settings.mouse = false;
    } else if (name == "--no-sandbox") {
      options.settings.sandbox_children = false;
    } else if (name == "--start") {
      char letter;
      if (value.size() < 4 || value.size() > 79 || value[1] != ':' || value[2] != '\\' ||
          !parse_letter(value.substr(0, 1), letter) || value.back() == '\\')
        return bad("expected a DOS path such as A:\\SIMPATCH.EXE");
      options.settings.start_path = upper(value);
      start_given = true;
    } else if (name == "--video") {
      if (value == "window")
        options.video = Options::Video::Window;
      else if (value == "headless")
        options.video = Options::Video::Headless;
      else
        return bad("expected window or headless");
    } else if (name == "--script") {
      std::error_code ec;
      if (!fs::is_regular_file(value, ec)) return bad("script file does not exist");
      options.script_path = value;
    } else if (name == "--shots") {
      if (value.empty()) return bad("expected a folder");
      options.shots_dir = value;
    } else if (name == "--transcript") {
      if (value.empty()) return bad("expected a file");
      options.transcript_path = value;
    } else if (name == "--dosbox") {
      if (value.empty()) return bad("expected a program");
      options.settings.dosbox = value;
    } else if (name == "--capture") {
      if (value.empty()) return bad("expected a folder");
      options.capture_dir = value;
    } else if (name == "--scale") {
      uint64_t n;
      if (!parse_uint(value, 1, 16, n)) return bad("expected a scale from 1 to 16");
      options.scale = static_cast<int>(n);
    } else if (name == "--fullscreen") {
      options.fullscreen = true;
    } else if (name == "--square-pixels") {
      options.square_pixels = true;
    }
  }

  if (!conf_file.empty() && !mount_conf_drives(conf_file, options, error)) return false;
  if (!start_given) {
    std::error_code ec;
    std::string file = upper(fs::path(program).filename().string()) + ".EXE";
    options.settings.start_path =
        default_start(options.settings, fs::current_path(ec).string(), file);
  }
  char start_letter = options.settings.start_path[0];
  if (!find_drive(options.settings, start_letter)) {
    error =
        "--start " + options.settings.start_path + ": drive " + start_letter + " is not mounted";
    return false;
  }
  for (auto& [letter, given] : read_only) {
    mach::DriveSetting* d = find_drive(options.settings, letter);
    if (!d) {
      error = "--read-only " + given + ": drive " + letter + " is not mounted";
      return false;
    }
    d->read_only = true;
  }
  for (auto& [letter, kb] : free_kb) {
    mach::DriveSetting* d = find_drive(options.settings, letter);
    if (!d) {
      error = std::string("--free ") + letter + ":" + std::to_string(kb) + ": drive " + letter +
              " is not mounted";
      return false;
    }
    d->free_kb = kb;
  }
  options.settings.args = positional;
  return true;
}

int call_entry(const mach::Settings& settings, Entry entry) {
  std::vector<std::string> args;
  args.push_back(settings.start_path);
  for (const std::string& a : settings.args) args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    return entry(static_cast<int>(args.size()), argv.data());
  } catch (const mach::ProgramExit& e) {
    return e.code;
  }
}

bool prepare_outputs(const Options& options, std::string& error) {
  if (!options.shots_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options.shots_dir, ec);
    if (!fs::is_directory(options.shots_dir, ec)) {
      error = "cannot make shots folder " + options.shots_dir;
      return false;
    }
  }
  if (!options.transcript_path.empty()) {
    std::ofstream probe(options.transcript_path, std::ios::binary | std::ios::trunc);
    if (!probe) {
      error = "cannot write transcript " + options.transcript_path;
      return false;
    }
  }
  return true;
}

RunResult run_headless(const Options& options, Entry entry) {
  RunResult result;
  auto host_error = [&](const std::string& line) {
    result.exit_code = 2;
    result.stderr_text = "simpatch: " + printable(line) + "\n";
    if (!options.quiet) error_line("simpatch", line);
    return result;
  };
  std::string text = options.script_text;
  if (!options.script_path.empty()) {
    std::ifstream in(options.script_path, std::ios::binary);
    if (!in) return host_error("cannot read script " + options.script_path);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  HeadlessConfig config;
  std::string error;
  if (!parse_script(text, config.script, error, &options.settings)) return host_error(error);
  if (!prepare_outputs(options, error)) return host_error(error);
  config.shots_dir = options.shots_dir;
  config.shot_dir = options.shots_dir.empty() ? options.capture_dir : options.shots_dir;
  config.transcript_path = options.transcript_path;
  config.has_display = options.has_display;
  config.echo = !options.quiet;

  // The front end outlives the machine, which may still call it while it
  // is torn down.
  std::optional<Headless> frontend;
  {
    mach::Machine machine(options.settings);
    frontend.emplace(machine, std::move(config));
    machine.attach(&*frontend);

    try {
      result.exit_code = call_entry(options.settings, entry);
    } catch (const Stalled&) {
      result.exit_code = 3;
    }
    result.file_operations = machine.dos().operation_count();
  }
  result.transcript = frontend->transcript();
  result.shot_files = frontend->shot_files();
  result.stderr_text = frontend->stderr_text();
  result.stdout_text = frontend->stdout_text();
  return result;
}

namespace {

// Where the machine makes its own drive must be a folder: a host error
// otherwise, before anything starts.
bool own_drive_base_exists(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(base.c_str(), W_OK) == 0)
    return true;
  error =
      (tmp && *tmp ? "TMPDIR " : "") + base + ": no writable folder for the machine's own drive";
  return false;
}

void on_stop_signal(int) {
  input::request_break();
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
}

namespace {

// The whole host program, its window front end given (`fixed`, none when
// nullptr) or found when a window is asked for (`load`).
int host_main(int argc, char** argv, Entry entry, const char* program, Runner fixed,
              RunnerLoader load) {
  Options options;
  std::string error, message;
  bool exit_now = false;
  bool parsed = parse_command_line(argc, argv, program, options, error, exit_now, message);
  // Drives left out say why first: a later error may follow from them.
  for (const std::string& w : options.warnings) error_line(program, w);
  if (!parsed) {
    error_line(program, error);
    std::fputs(try_help(program).c_str(), stderr);
    return 2;
  }
  if (exit_now) {
    std::fputs(message.c_str(), stdout);
    return 0;
  }
  // The whole script is checked before anything starts.
  if (!options.script_path.empty()) {
    std::ifstream in(options.script_path, std::ios::binary);
    if (!in) {
      error_line(program, "cannot read script " + options.script_path);
      return 2;
    }
    std::ostringstream s;
    s << in.rdbuf();
    options.script_text = s.str();
    options.script_path.clear();
    std::vector<ScriptCommand> commands;
    if (!parse_script(options.script_text, commands, error, &options.settings)) {
      error_line(program, error);
      return 2;
    }
  }
  if (options.settings.own_drive_folder.empty() && !own_drive_base_exists(error)) {
    error_line(program, error);
    return 2;
  }
  catch_stop_signals();
  try {
    if (options.video == Options::Video::Window) {
      std::string why = "this build has no window";
      Runner window = load ? load(why) : fixed;
      if (window) {
        options.settings.virtual_time = false;  // a window runs in real time
        return window(options, entry);
      }
      // No window front end: as on a machine without a display, then what
      // to do about it.
      options.has_display = false;
      RunResult result = run_headless(options, entry);
      if (result.exit_code != 0 && !options.quiet) {
        if (!result.stdout_text.empty() && result.stdout_text.back() != '\n')
          std::fputs("\n", stdout);
        std::fflush(stdout);
        error_line(program, why + ": use --video headless");
      }
      return result.exit_code;
    }
    return run_headless(options, entry).exit_code;
  } catch (const std::exception& e) {
    error_line(program, e.what());
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv, Entry entry, const char* program, Runner window) {
  return host_main(argc, argv, entry, program, window, nullptr);
}

int main(int argc, char** argv, Entry entry, const char* program, RunnerLoader load_window) {
  return host_main(argc, argv, entry, program, nullptr, load_window);
}

}  // namespace host
