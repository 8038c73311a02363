#include "machine/host/host.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "machine/dos/dos_machine.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr const char* kVersion = "1.0";

std::string usage(const char* program) {
  std::string p = program;
  return "usage: " + p +
         " [OPTIONS] [--] [ARG]     one ARG puts the program in test mode\n"
         "  --mount L:DIR        map drive L to a host folder; repeating a floppy letter (A, B)\n"
         "                       adds its next disk (the first is in)\n"
         "  --read-only L        drive L refuses writes\n"
         "  --free L:KB          report this free space on drive L\n"
         "  --memory KB          conventional memory free after start-up (1-640)\n"
         "  --no-mouse           run as on a PC without a mouse driver\n"
         "  --start DOSPATH      the DOS path the program is started as\n"
         "  --video window|headless   default window\n"
         "  --script FILE        headless input\n"
         "  --shots DIR          a PNG of every screen at which the program waits for input\n"
         "  --transcript FILE    the texts of every such screen, in drawing order\n"
         "  --dosbox PROGRAM     what runs DOS child programs\n"
         "  --capture DIR        where screenshots go (default ./capture)\n"
         "  --scale N            window scale 1-16 (default: fit the display)\n"
         "  --fullscreen, --square-pixels, --help, --version\n"
         "Without --start the program starts in the DOS folder of the working folder when that\n"
         "lies inside a mounted drive; otherwise the working folder is floppy A.\n";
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

bool parse_command_line(int argc, char** argv, const char* program, Options& options,
                        std::string& error, bool& exit_now, std::string& message) {
  exit_now = false;
  std::vector<std::pair<char, std::string>> read_only;  // letter, as given
  std::vector<std::pair<char, uint32_t>> free_kb;
  std::vector<std::string> positional;
  bool start_given = false;
  bool options_done = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg, value;
    bool has_inline = false;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_inline = true;
    }
    static const std::vector<std::string> kWithValue = {
        "--mount",  "--read-only", "--free",       "--memory", "--start",   "--video",
        "--script", "--shots",     "--transcript", "--dosbox", "--capture", "--scale"};
    static const std::vector<std::string> kFlags = {"--no-mouse", "--fullscreen", "--square-pixels",
                                                    "--help", "--version"};
    bool takes_value = std::find(kWithValue.begin(), kWithValue.end(), name) != kWithValue.end();
    bool is_flag = std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end();
    if (!takes_value && !is_flag) {
      error = "unknown option: " + name;
      return false;
    }
    if (is_flag && has_inline) {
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
      message = std::string(program) + " " + kVersion + "\n";
      return true;
    } else if (name == "--mount") {
      char letter;
      if (value.size() < 3 || value[1] != ':' || !parse_letter(value.substr(0, 1), letter))
        return bad("expected L:DIR");
      std::string dir = value.substr(2);
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) return bad("mount folder does not exist: " + dir);
      if (letter == options.settings.own_drive)
        return bad(std::string("drive ") + letter + " is the machine's own drive");
      std::string folder = fs::canonical(dir, ec).string();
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
    } else if (name == "--memory") {
      uint64_t kb;
      if (!parse_uint(value, 1, 640, kb)) return bad("expected kilobytes from 1 to 640");
      options.settings.conventional_bytes = static_cast<uint32_t>(kb * 1024);
    } else if (name == "--no-mouse") {
      options.settings.mouse = false;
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
    result.stderr_text = line + "\n";
    if (!options.quiet) std::fprintf(stderr, "%s\n", line.c_str());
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

// The DOS layer holds the folders a search reads lately open, as many as
// the process may open. Many hosts start a process at a low soft limit
// under a much higher hard one; nothing here waits on files with select().
void raise_file_limit() {
  constexpr rlim_t kWanted = 8192;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= kWanted) return;
  files.rlim_cur = files.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

// The processors this process may run on.
int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv, Entry entry, const char* program, Runner window) {
  raise_file_limit();
  Options options;
  std::string error, message;
  bool exit_now = false;
  if (!parse_command_line(argc, argv, program, options, error, exit_now, message)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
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
      std::fprintf(stderr, "%s: cannot read script %s\n", program, options.script_path.c_str());
      return 2;
    }
    std::ostringstream s;
    s << in.rdbuf();
    options.script_text = s.str();
    options.script_path.clear();
    std::vector<ScriptCommand> commands;
    if (!parse_script(options.script_text, commands, error, &options.settings)) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      return 2;
    }
  }
  options.settings.read_ahead_folders = processors() >= 2;
  try {
    if (options.video == Options::Video::Window) {
      if (window) {
        options.settings.virtual_time = false;  // a window runs in real time
        return window(options, entry);
      }
      // No window front end in this build: as on a machine without a display.
      options.has_display = false;
    }
    return run_headless(options, entry).exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 3;
  }
}

}  // namespace host
