/*
 * Turns a command line into machine settings and runs a DOS program's entry function against a
 * machine, in a window or headless. Both mains lead to host_main, which reports unfinished
 * updates, hands undo lines over, has parse_command_line fill an Options, checks the script, and
 * then starts a window runner or run_headless. The drive list in options.settings is the shared
 * state, and the order in which it is filled matters: --mount first, then opened disks, then a
 * DOSBox configuration, then the fallback floppy of default_start. Exit code 2 stands for a host
 * error found before the run, 3 for a stalled script or an exception.
 */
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

#include "machine/dos/archive_drive.h"
#include "machine/dos/disk_kind.h"
#include "machine/dos/dos_machine.h"
#include "machine/host/child.h"
#include "machine/host/dosbox_conf.h"
#include "machine/host/headless.h"
#include "machine/host/no_drives.h"
#include "machine/host/script.h"
#include "machine/host/undo.h"
#include "machine/input/devices.h"
#include "version.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// Why a disk file named as an archive cannot be one, read through before
// anything starts; nullptr when it can (or names no archive).
const char* archive_fault(const std::string& path, bool floppy) {
  if (dos::file_disk_kind(path) != dos::DiskKind::Archive) return nullptr;
  // The size limit follows the kind of drive the archive is meant for, so the caller must know
  // whether the letter is a floppy before it asks.
  dos::ArchiveFault f = dos::check_archive(path, floppy ? dos::kFloppyBytes : dos::kHardDiskBytes);
  return f == dos::ArchiveFault::None ? nullptr : dos::archive_fault_text(f);
}

// The host options, in the order --help lists them. Short names are
// letters; a value name makes the option take a value (--name VALUE or
// --name=VALUE). A new option is a row here and a branch in
// parse_command_line.
struct OptionSpec {
  // The long name with its leading dashes. find_option compares it with the typed word as it
  // stands, and parse_command_line branches on this exact spelling.
  const char* name;
  char short_name;         // 0: none
  // Besides the help text, this decides whether parse_command_line consumes the following word as
  // the option's value.
  const char* value_name;  // nullptr: a flag
  const char* help;        // lines after the first start with '\n'
};

// Long names may be shortened, so a new row can make a prefix ambiguous that was unique before.
// Today "--me" finds --memory, while "--m" matches both --mount and --memory and is refused.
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
    {"--open", 0, nullptr,
     "the words before -- are files opened with the\n"
     "program (the desktop entry): a DOSBox\n"
     "configuration (.conf) as --dosbox-conf, any other\n"
     "as the next disk of floppy A"},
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
    {"--no-undo", 0, nullptr,
     "do not keep the installation as it was before the\nupdate (no --undo for it)"},
    {"--undo", 0, nullptr,
     "put the installation back as it was before its last\n"
     "update (the most recent one kept, or the one of the\n"
     "--mount options or the folder given), and end"},
    {"--list", 0, nullptr, "with --undo: show what is kept"},
    {"--force", 0, nullptr, "with --undo: also overwrite files changed since\nthe update"},
    {"--help", 'h', nullptr, "show this help and end"},
    {"--version", 'V', nullptr, "show the version and end"},
};

// The option a command-line word names among `table`: exact, else a unique
// prefix of a long name (as getopt_long takes them); nullptr with `error`
// set otherwise.
template <size_t N>
const OptionSpec* find_option(const OptionSpec (&table)[N], const std::string& name,
                              std::string& error) {
  // A short name must match exactly. The test on the second character keeps "--" out of this
  // branch, and a row whose short name is 0 cannot match, since a word from argv holds no zero
  // byte.
  if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
    for (const OptionSpec& o : table)
      if (o.short_name == name[1]) return &o;
    error = "unknown option: " + name;
    return nullptr;
  }
  const OptionSpec* found = nullptr;
  int matches = 0;
  std::string candidates;
  for (const OptionSpec& o : table) {
    // An exact name wins at once, whatever prefixes were counted before it. "--dosbox" needs this:
    // the --dosbox-conf row comes earlier in the table and has already matched as a prefix.
    if (name == o.name) return &o;
    // The length test keeps a bare "--" (as in "--=x") from being a prefix of every row.
    if (name.size() > 2 && std::string_view(o.name).substr(0, name.size()) == name) {
      // matches++ yields the old count, so the first candidate gets no comma before it and the
      // later ones do.
      candidates += std::string(matches++ ? ", " : "") + o.name;
      found = &o;
    }
  }
  if (matches == 1) return found;
  error =
      matches ? "ambiguous option: " + name + " (" + candidates + ")" : "unknown option: " + name;
  return nullptr;
}

// The words of a command line with bundled short options split ("-hV" is
// "-h -V"), up to "--"; every word after it as given.
std::vector<std::string> split_bundles(int argc, char** argv) {
  std::vector<std::string> words;
  bool done = false;
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Long options, a lone "-" and two-character options do not pass this test and are kept whole.
    if (!done && arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      for (size_t k = 1; k < arg.size(); ++k) words.push_back(std::string("-") + arg[k]);
      continue;
    }
    // The "--" itself stays in the list, because the callers need it to see where the options end.
    done = done || arg == "--";
    words.push_back(arg);
  }
  return words;
}

// Lays the option table out in two columns, with the help text starting after 27 characters.
std::string usage(const char* program) {
  std::string p = program;
  std::string text =
      "Usage: " + p + " [OPTIONS] [-- ARG]\n" + "       " + p +
      " --undo [--list|--force] [--mount L:DIR]... [FOLDER]\n" +
      "Updates an installation of Veltra 3.0 and Korvix from the update disks, on a\n"
      "full-screen DOS interface in a window (or headless, from a script).\n"
      "One ARG after -- puts the program in test mode: each patch step is shown and\n"
      "not applied, but the update still copies its tools in and DELETES THE OLD\n"
      "SQUADRON AND SCRATCH DATA of the installation, as a real update does.\n"
      "Before its first change an update keeps the installation as it was; --undo\n"
      "puts it back.\n"
      "Bundled short options (-hV) are taken; long ones may be shortened.\n\n";
  for (const OptionSpec& o : kOptions) {
    std::string head = "  ";
    // Four blanks stand in for "-h, ", so the long names line up whether or not a row has a short
    // one.
    head += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    head += o.name;
    if (o.value_name) head += std::string(" ") + o.value_name;
    std::string_view help = o.help;
    bool first = true;
    while (!help.empty()) {
      size_t nl = help.find('\n');
      std::string_view line = help.substr(0, nl);
      std::string left = first ? head : "";
      // A head that fills the column goes on a line of its own. "--video window|headless" is 29
      // characters with its indent and does so; "--dosbox-conf FILE" comes to 24 and is padded
      // with 3 blanks. This also keeps the subtraction below from wrapping round.
      if (left.size() >= 27) {
        text += left + "\n";
        left.clear();
      }
      text += left + std::string(27 - left.size(), ' ') + std::string(line) + "\n";
      first = false;
      // Without a further newline the view becomes empty, which ends the loop.
      help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
    }
  }
  return text +
         "\nWithout --start the program starts in the DOS folder of the working folder when\n"
         "that lies inside a mounted drive; otherwise the working folder is floppy A, as\n"
         "update disk 1. With nothing named (no --mount, --dosbox-conf or --start) and\n"
         "no SIMPATCH.EXE there, the drives are those of the DOSBox configuration\n"
         "DOSBox would read (~/.dosbox/dosbox-VERSION.conf); without one a screen says\n"
         "how to name them.\n\n"
         "Your files: the program writes only inside the installation it updates. There\n"
         "it copies the update's tools and patch files, patches the simulators' files,\n"
         "deletes the old squadron and scratch data (through sqclear; in test mode too)\n"
         "and, once the update has finished, the tools it copied (an aborted update\n"
         "leaves them). The update disks are only read; screenshots and transcripts go\n"
         "where --capture, --shots and --transcript say. Drives given --read-only are not\n"
         "written at all.\n";
}

// "~", "~/...", "~user" and "~user/..." at the start of a host path: the
// home folder (of that user), as a shell and DOSBox make it.
std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  // For "~/disks" the slash is at 1, so the user is empty and the rest is "/disks". For
  // "~user/disks" the user is "user". Without a slash the whole remainder is the user name.
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  const char* home = nullptr;
  if (user.empty()) {
    home = std::getenv("HOME");
    // An empty HOME counts as unset, and the password entry of the current user is asked instead.
    if (home == nullptr || *home == 0) {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
  } else {
    const passwd* pw = ::getpwnam(user.c_str());
    home = pw ? pw->pw_dir : nullptr;
  }
  // When no home folder is found the path comes back unchanged. Callers that pass "~" compare the
  // result with "~" to notice this.
  return home ? std::string(home) + rest : path;
}

// The cast to unsigned char is needed: toupper is undefined for negative values, which bytes above
// 0x7f would give where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Takes a decimal number only if it fills the whole text: "640k" stops at the k and is refused, as
// are a sign, a blank and a value too large for 64 bits. `out` may already hold a number when the
// range test fails, so use it only after true.
bool parse_uint(std::string_view s, uint64_t lo, uint64_t hi, uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

// Stores the letter in upper case, which find_drive relies on, since it compares letters exactly.
// On false `letter` is left unset.
bool parse_letter(std::string_view s, char& letter) {
  if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return true;
}

// The pointer goes into the drives vector, so it holds only until a drive is added.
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
  // The name is split at its first dot, so a second dot ends up in the extension. "A.B.C" gives
  // the extension "B.C", which is short enough, and only the search for a dot refuses it. Names
  // that begin with a dot have an empty base and fail here too.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return false;
  // A name ending in its only dot is refused, because the dot would not be part of the DOS name.
  if (dot != std::string::npos && ext.empty()) return false;
  auto ok = [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string::npos;
  };
  return std::all_of(base.begin(), base.end(), ok) && std::all_of(ext.begin(), ext.end(), ok);
}

// Whether `inner` is `outer` or lies below it; the rest as path elements.
bool inside(const fs::path& outer, const fs::path& inner, std::vector<std::string>& rest) {
  // Comparing whole path elements rather than characters keeps /games2 from counting as a folder
  // below /games.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  // `rest` changes only on success. With /games as outer and /games/sim/data as inner it becomes
  // "sim", "data"; for equal paths it is empty.
  rest.clear();
  for (; i != inner.end(); ++i)
    if (!i->empty()) rest.push_back(i->string());
  return true;
}

}  // namespace

// Makes text fit on one line of a terminal by writing control characters as escapes. Bytes above
// 0x7f pass unchanged, so UTF-8 names stay readable. A backslash is not doubled, so the result is
// for reading and cannot be turned back reliably.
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
      // Two hex digits, high half first: the escape character 0x1b becomes \x1b.
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Only `text` goes through printable, so a newline inside a message cannot split it; the newline
// that ends the line is added afterwards.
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

namespace {

// What a host program that takes no arguments answers to.
constexpr OptionSpec kPlainOptions[] = {
    {"--help", 'h', nullptr, ""},
    {"--version", 'V', nullptr, ""},
};

}  // namespace

// Returns -1 when the caller should go on, 0 when help or the version was printed, and 2 for a
// wrong command line. The first word already decides: it is an answered option, an error, or a
// "--" with nothing after it.
int plain_command_line(int argc, char** argv, const char* program, const std::string& help) {
  std::vector<std::string> words = split_bundles(argc, argv);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& arg = words[i];
    std::string error;
    if (arg == "--") {
      if (i + 1 == words.size()) break;
      error = "unexpected argument: " + words[i + 1] + " (it takes no arguments)";
    } else if (arg.size() > 1 && arg[0] == '-') {
      // On failure find_option has filled `error`, which is then printed below like the other
      // errors.
      if (const OptionSpec* o = find_option(kPlainOptions, arg, error)) {
        const bool help_asked = o->short_name == 'h';
        std::fputs(help_asked ? help.c_str() : version_text(program).c_str(), stdout);
        return 0;
      }
    } else {
      error = "unexpected argument: " + arg + " (it takes no arguments)";
    }
    error_line(program, error);
    std::fputs(try_help(program).c_str(), stderr);
    return 2;
  }
  return -1;
}

// Finds the DOS path for the working folder by looking for a drive whose root contains it; the
// first such drive in the list wins. If there is none the path is on floppy A, and `settings`
// gains that drive when the letter is free, so callers must use the settings as they are after
// this call.
std::string default_start(mach::Settings& settings, const std::string& cwd,
                          const std::string& file) {
  std::error_code ec;
  // Both sides are made canonical, so a working folder reached through a symbolic link still
  // matches the drive's root.
  fs::path here = fs::weakly_canonical(cwd, ec);
  for (const mach::DriveSetting& d : settings.drives) {
    if (d.folders.empty()) continue;
    // Of a floppy drive only the disk now inserted counts, as the others cannot be reached under
    // the letter. Any other drive uses its first folder.
    int disk = d.kind == mach::DriveKind::Floppy ? d.inserted : 0;
    if (disk < 0 || disk >= static_cast<int>(d.folders.size())) continue;
    fs::path root = fs::weakly_canonical(d.folders[disk], ec);
    std::vector<std::string> rest;
    if (!inside(root, here, rest)) continue;
    std::string dos_path = std::string(1, d.letter) + ":\\";
    // Also true when `rest` is empty, that is, when the working folder is the drive's root; the
    // path is then just "C:\" and the file.
    bool plain = std::all_of(rest.begin(), rest.end(), is_plain_83);
    if (plain) {
      for (const std::string& e : rest) dos_path += upper(e) + "\\";
    } else {
      // Folder names DOS sees by a short name: ask the machine's own naming.
      mach::Settings probe = settings;
      // The probe is a throwaway machine on a copy of the settings. Clearing the folder keeps it
      // from using the one named for the real machine's own drive.
      probe.own_drive_folder.clear();
      mach::Machine m(probe);
      for (const std::string& e : rest) {
        // The listing is asked for without the final backslash, except at the root, where "C:\" is
        // exactly 3 characters and must keep it.
        std::string folder =
            dos_path.size() > 3 ? dos_path.substr(0, dos_path.size() - 1) : dos_path;
        // The upper-cased host name remains if the folder cannot be listed or holds no matching
        // entry.
        std::string name = upper(e);
        // One level at a time, because the DOS name found here is part of the folder to be listed
        // for the next element.
        if (auto entries = m.dos().list(folder)) {
          for (const dos::DirEntry& entry : *entries)
            if (entry.host_name == e) name = entry.name;
        }
        dos_path += name + "\\";
      }
    }
    return dos_path + file;
  }
  // An A drive that is already mounted is left alone, even though it does not contain the working
  // folder; the start path then names the file in its root.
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

// Whether `folder` holds the program's own file (SIMPATCH.EXE, in any
// letter case): then it is an update disk, started from as from floppy A.
bool holds_program(const std::string& folder, const std::string& file) {
  // `file` must be given in upper case, since only the names read from the folder are converted. A
  // folder that cannot be read counts as not holding the program.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (upper(it->path().filename().string()) == file) return true;
  return false;
}

}  // namespace

// Picks a configuration in a fixed order: dosbox.conf in the working folder, then the only
// dosbox-*.conf under the home folder, then the one of the emulator's version, then the newest.
// Returns an empty string when there is none.
std::string default_dosbox_conf(const std::string& dosbox, const std::string& cwd,
                                const std::string& home) {
  std::error_code ec;
  const fs::path here = fs::path(cwd) / "dosbox.conf";
  if (fs::is_regular_file(here, ec)) return here.string();
  if (home.empty()) return "";
  const fs::path folder = fs::path(home) / ".dosbox";
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "dosbox-" and ".conf" take 12 characters together, so more than 12 means something stands
    // between them: dosbox-1.conf qualifies, dosbox-.conf does not.
    if (name.rfind("dosbox-", 0) == 0 && name.size() > 12 &&
        name.compare(name.size() - 5, 5, ".conf") == 0 && fs::is_regular_file(it->path(), ec))
      found.push_back(it->path());
  }
  if (found.empty()) return "";
  // The emulator's version matters only when several files compete, so it is not asked for
  // otherwise.
  if (found.size() > 1) {
    const std::string version = child::emulator_version(dosbox);
    const fs::path own = folder / ("dosbox-" + version + ".conf");
    // An unknown version, or one without a file of its own, falls through to the choice by date.
    if (!version.empty() && std::find(found.begin(), found.end(), own) != found.end())
      return own.string();
  }
  // The newest; of files as new, the last by name.
  auto older = [](const fs::path& a, const fs::path& b) {
    // The error code overload does not throw: a file whose time cannot be read gets the smallest
    // time value and so counts as oldest.
    std::error_code e;
    auto ta = fs::last_write_time(a, e), tb = fs::last_write_time(b, e);
    return ta != tb ? ta < tb : a < b;
  };
  // `found` has at least one entry here, so the iterator can be dereferenced.
  return std::max_element(found.begin(), found.end(), older)->string();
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
  // An empty file counts as read: copying nothing sets the failure bit on `text`, not on `in`. The
  // test for a regular file comes before the copy, so a folder or a pipe is never read from.
  if (!fs::is_regular_file(file, ec) || !in || in.bad()) {
    error = quoted_path(file) + ": cannot read the file";
    return false;
  }
  std::string home = expand_home("~");
  // An unexpanded "~" means no home folder is known, which is passed on as an empty string.
  if (home == "~") home.clear();
  ConfDrives conf = parse_dosbox_conf(text.str(), fs::current_path(ec).string(), home, file);
  std::vector<std::string>& warnings = options.warnings;
  warnings.insert(warnings.end(), conf.warnings.begin(), conf.warnings.end());
  // New drives are held back until the loop ends, so the find_drive test sees only the drives that
  // were there before this file.
  std::vector<mach::DriveSetting> added;
  for (const ConfDrive& d : conf.drives) {
    if (find_drive(options.settings, d.letter)) continue;  // --mount's
    // A clash that mount_disk treats as an error is only a warning here, and the other drives of
    // the configuration are still mounted.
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
      auto leave_out = [&](const std::string& why) {
        warnings.push_back(d.where + ": drive " + d.letter + ": " + why + ": " + quoted_path(path));
      };
      // Only the archive check applies to a path that is not a folder; a disk image passes through
      // it, since archive_fault returns nullptr for what is not an archive.
      if (!fs::is_directory(path, ec)) {
        if (const char* why = archive_fault(path, d.floppy)) {
          leave_out(why);
          continue;
        }
      }
      std::string canonical = fs::canonical(path, ec).string();
      // `ec` catches a path that cannot be resolved, for example one that does not exist. Only
      // this disk is dropped; the drive keeps its others.
      if (ec || !child::emulator_can_mount(canonical)) {
        leave_out("the path holds a quote or a control character");
        continue;
      }
      nd.folders.push_back(canonical);
    }
    // A drive that lost all its paths is not mounted, so its letter stays free.
    if (!nd.folders.empty()) added.push_back(std::move(nd));
  }
  for (mach::DriveSetting& d : added) options.settings.drives.push_back(std::move(d));
  return true;
}

}  // namespace

namespace {

// Drive `letter` (a floppy's next disk) as --mount makes it; false with
// `why` when `dir` can be no disk.
bool mount_disk(Options& options, char letter, const std::string& dir, std::string& why) {
  std::error_code ec;
  // A disk is a folder, or an image or archive file told by its name.
  if (!fs::is_directory(dir, ec)) {
    // Existence is tested before the kind, so a mistyped path is reported as missing and not as an
    // unsuitable file.
    if (!fs::exists(dir, ec)) {
      why = "mount folder does not exist: " + dir;
      return false;
    }
    if (!fs::is_regular_file(dir, ec) || dos::file_disk_kind(dir) == dos::DiskKind::Unknown) {
      why =
          "not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, .lzh, .7z, "
          ".tar...): " +
          dir;
      return false;
    }
    if (const char* fault = archive_fault(dir, letter == 'A' || letter == 'B')) {
      why = std::string(fault) + ": " + dir;
      return false;
    }
  }
  if (letter == options.settings.own_drive) {
    why = std::string("drive ") + letter + " is the machine's own drive";
    return false;
  }
  // The stored path is absolute and free of links, so it does not depend on the working folder.
  std::string folder = fs::canonical(dir, ec).string();
  // DOS children get the folder on a quoted line of the emulator's
  // start-up batch; a path that line cannot carry is no drive.
  if (!child::emulator_can_mount(folder)) {
    why = "the folder's path holds a quote or a control character: " + folder;
    return false;
  }
  mach::DriveSetting* d = find_drive(options.settings, letter);
  bool floppy = letter == 'A' || letter == 'B';
  // Only A and B may be named again. "--mount A:d1 --mount A:d2" gives one drive with two folders,
  // while a second "--mount C:..." is an error.
  if (d && !floppy) {
    why = std::string("drive ") + letter + " is mounted twice";
    return false;
  }
  if (d) {
    // Appending keeps the order of the command line as the order of the disks.
    d->folders.push_back(folder);
  } else {
    mach::DriveSetting nd;
    nd.letter = letter;
    nd.kind = floppy ? mach::DriveKind::Floppy : mach::DriveKind::Hard;
    nd.folders.push_back(folder);
    options.settings.drives.push_back(nd);
  }
  return true;
}

// What a file opened with the program (--open) names: a DOSBox
// configuration by its extension, else a disk for drive A.
bool is_conf_file(const std::string& path) {
  std::error_code ec;
  // The file must exist as a regular file, so a folder whose name ends in .conf is still mounted
  // as a disk.
  return fs::is_regular_file(path, ec) && dos::ends_with_nocase(path, ".conf");
}

}  // namespace

// Reads all words first and resolves what depends on other options afterwards, so most options may
// come in any order. False means `error` is set; true with exit_now means `message` is to be
// printed and nothing run. `options` may be partly filled on failure, and its warnings are still
// worth showing.
bool parse_command_line(int argc, char** argv, const char* program, Options& options,
                        std::string& error, bool& exit_now, std::string& message) {
  exit_now = false;
  // Held back until the drives are complete, so "--read-only C" may stand before "--mount C:DIR".
  std::vector<std::pair<char, std::string>> read_only;  // letter, as given
  std::vector<std::pair<char, uint32_t>> free_kb;
  std::vector<std::string> positional;
  bool start_given = false;
  bool options_done = false;
  std::string conf_file;  // --dosbox-conf
  bool open_given = false;
  std::vector<std::string> opened;  // words before --

  const std::vector<std::string> words = split_bundles(argc, argv);
  const size_t count = words.size();
  for (size_t i = 0; i < count; ++i) {
    std::string arg = words[i];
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
      // meant for --mount) must not start a test run. With --open it is a
      // file opened with the program.
      opened.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool has_inline = false;
    // Only long options are split, and at the first "=", so a value may contain more of them:
    // "--mount=C:/a=b" gives the value "C:/a=b".
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_inline = true;
    }
    const OptionSpec* spec = find_option(kOptions, name, error);
    if (!spec) return false;
    // The full name replaces what was typed, so that "--mem" reaches the --memory branch below.
    name = spec->name;
    bool takes_value = spec->value_name != nullptr;
    if (!takes_value && has_inline) {
      error = name + " takes no value";
      return false;
    }
    if (takes_value && !has_inline) {
      if (i + 1 >= count) {
        error = name + " needs a value";
        return false;
      }
      // The next word is the value even if it looks like an option, and advancing i keeps the loop
      // from reading it a second time.
      value = words[++i];
    }
    // Returns false in every case, so that a branch can report and leave with one return
    // statement.
    auto bad = [&](const std::string& why) {
      error = name + " " + value + ": " + why;
      return false;
    };

    if (name == "--help") {
      // Ends the parse at once: words after --help are not checked, while an error in a word
      // before it has already been returned.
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
      std::string why;
      // Mounted straight away, so repeated floppy options stack up in order. The "~" is expanded
      // here because it stands after "L:", not at the start of the word.
      if (!mount_disk(options, letter, expand_home(value.substr(2)), why)) return bad(why);
    } else if (name == "--read-only") {
      char letter;
      if (!parse_letter(value, letter)) return bad("expected a drive letter");
      read_only.push_back({letter, value});
    } else if (name == "--free") {
      char letter;
      uint64_t kb;
      // The upper bound is the largest 32-bit value, so the cast below loses nothing.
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
      // Stored in bytes: 640 becomes 655360.
      options.settings.conventional_bytes = static_cast<uint32_t>(kb * 1024);
    } else if (name == "--open") {
      open_given = true;
    } else if (name == "--no-mouse") {
      options.settings.mouse = false;
    } else if (name == "--no-sandbox") {
      options.settings.sandbox_children = false;
    } else if (name == "--start") {
      char letter;
      // The shortest path accepted is a one-letter name in a root, such as A:\X. A final backslash
      // would name a folder and not a program.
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
      const std::string file = expand_home(value);
      // The tests go from missing to unreadable, so each cause gets its own message before the
      // machine exists.
      if (!fs::exists(file, ec)) return bad("script file does not exist");
      if (fs::is_directory(file, ec)) return bad("a folder, not a script file");
      if (!fs::is_regular_file(file, ec)) return bad("not a regular file");
      if (::access(file.c_str(), R_OK) != 0) return bad("cannot read the script file");
      options.script_path = file;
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
    } else if (name == "--no-undo") {
      options.keep = false;
    } else if (name == "--undo" || name == "--list" || name == "--force") {
      // host_main asks undo::wants_undo before it parses, so coming from there these options
      // arrive here only when that call did not claim the line.
      error = name + " goes on a line of its own: " + program + " --undo [--list|--force]";
      return false;
    }
  }

  // Tested after the loop, because --open may follow the words it applies to.
  if (!opened.empty() && !open_given) {
    error =
        "unexpected argument: " + opened[0] + " (an argument for the DOS program goes after --)";
    return false;
  }
  // These disks join floppy A behind any that --mount put there, since the whole command line has
  // been read by now. A configuration is only noted here and mounted further down.
  for (const std::string& word : opened) {
    const std::string path = expand_home(word);
    std::string why;
    if (is_conf_file(path)) {
      if (!conf_file.empty()) {
        error = "--open " + word + ": a second DOSBox configuration (" + conf_file + ")";
        return false;
      }
      conf_file = path;
    } else if (!mount_disk(options, 'A', path, why)) {
      error = "--open " + word + ": " + why;
      return false;
    }
  }
  // DOS hands the program its command tail; test mode is one word of it.
  if (options_done && positional.size() != 1) {
    error = positional.empty() ? "-- needs the one argument for the DOS program after it"
                               : "more than one argument after --: " + positional[0] + " " +
                                     positional[1] + " (test mode takes one)";
    return false;
  }
  // Must come after --mount and the opened disks: mount_conf_drives skips letters already taken,
  // and that is how those win.
  if (!conf_file.empty() && !mount_conf_drives(conf_file, options, error)) {
    error = "--dosbox-conf " + error;
    return false;
  }
  std::error_code ec;
  const std::string cwd = fs::current_path(ec).string();
  // Derived from the program's base name: "simpatch", with or without a folder before it, gives
  // SIMPATCH.EXE. Upper case is what holds_program expects.
  const std::string file = upper(fs::path(program).filename().string()) + ".EXE";
  // Started with nothing named, and not from an update disk (the desktop
  // menu starts it so, in the home folder): the drives the user's DOSBox
  // mounts.
  // Disks opened from the desktop join that configuration's drives.
  if ((options.settings.drives.empty() || open_given) && conf_file.empty() && !start_given &&
      !holds_program(cwd, file)) {
    std::string home = expand_home("~");
    if (home == "~") home.clear();
    const std::string found = default_dosbox_conf(options.settings.dosbox, cwd, home);
    if (!found.empty()) {
      options.warnings.push_back("no drives named: taking those of " + found);
      if (!mount_conf_drives(found, options, error)) return false;
    }
    // Must be noted before default_start runs, since that adds a floppy A for the working folder
    // and the list would no longer be empty.
    options.no_drives = options.settings.drives.empty();
  }
  // Needs the complete drive list. A fallback floppy added here can still be named by --read-only
  // and --free, which are applied below.
  if (!start_given) options.settings.start_path = default_start(options.settings, cwd, file);
  // The path is not empty: --start demands at least 4 characters, and default_start begins with a
  // drive letter.
  char start_letter = options.settings.start_path[0];
  if (!find_drive(options.settings, start_letter)) {
    error =
        "--start " + options.settings.start_path + ": drive " + start_letter + " is not mounted";
    return false;
  }
  // Applied last, so the option also makes a drive read-only that came from a configuration.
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
    // Replaces a value taken from a configuration; if a letter is given twice, the later one
    // stays.
    d->free_kb = kb;
  }
  options.settings.args = positional;
  return true;
}

// Calls the program as C would call main: the DOS start path as argv[0], then the arguments, then
// a null pointer that argc does not count.
int call_entry(const mach::Settings& settings, Entry entry) {
  std::vector<std::string> args;
  args.push_back(settings.start_path);
  for (const std::string& a : settings.args) args.push_back(a);
  std::vector<char*> argv;
  // The pointers are taken only after `args` is complete, because a growing vector may move its
  // strings. The text is writable and lives until the entry returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // ProgramExit carries an exit code out of nested calls, and its code becomes the result as if
  // the entry had returned it. Other exceptions pass through, such as Stalled, which run_headless
  // catches.
  try {
    return entry(static_cast<int>(args.size()), argv.data());
  } catch (const mach::ProgramExit& e) {
    return e.code;
  }
}

bool prepare_outputs(const Options& options, std::string& error) {
  if (!options.shots_dir.empty()) {
    std::error_code ec;
    // The result of this call is not consulted; the test after it decides, so a folder that
    // already exists is fine.
    fs::create_directories(options.shots_dir, ec);
    if (!fs::is_directory(options.shots_dir, ec)) {
      error = "cannot make shots folder " + options.shots_dir;
      return false;
    }
  }
  if (!options.transcript_path.empty()) {
    // Opening with trunc creates the file or empties an existing one, so the texts of an earlier
    // run are gone from here on.
    std::ofstream probe(options.transcript_path, std::ios::binary | std::ios::trunc);
    if (!probe) {
      error = "cannot write transcript " + options.transcript_path;
      return false;
    }
  }
  return true;
}

// Runs one script from start to end and gathers its output in a RunResult. Errors found before the
// machine exists give exit code 2, with the text in the result and, unless quiet, on stderr as
// well.
RunResult run_headless(const Options& options, Entry entry) {
  RunResult result;
  auto host_error = [&](const std::string& line) {
    result.exit_code = 2;
    result.stderr_text = "simpatch: " + printable(line) + "\n";
    if (!options.quiet) error_line("simpatch", line);
    return result;
  };
  std::string text = options.script_text;
  // A path takes precedence over script_text. host_main clears the path once it has read the file,
  // so its runs use the text it has checked.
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
  // The automatic shots folder also takes the other screenshots when it is given; otherwise they
  // go to the capture folder.
  config.shot_dir = options.shots_dir.empty() ? options.capture_dir : options.shots_dir;
  config.transcript_path = options.transcript_path;
  config.has_display = options.has_display;
  config.echo = !options.quiet;

  // The front end outlives the machine, which may still call it while it
  // is torn down.
  std::optional<Headless> frontend;
  {
    mach::Machine machine(options.settings);
    // Built in place because it needs the machine. `config` is moved from and must not be used
    // after this.
    frontend.emplace(machine, std::move(config));
    machine.attach(&*frontend);

    try {
      result.exit_code = call_entry(options.settings, entry);
    } catch (const Stalled&) {
      // A script that can no longer move the program on ends the run with 3, a code the program's
      // own exit may also return.
      result.exit_code = 3;
    }
    // Has to be read inside this block, while the machine still exists.
    result.file_operations = machine.dos().operation_count();
  }
  // Collected after the machine is gone, so whatever it still sent to the front end during
  // teardown is included.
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
  // An empty TMPDIR counts as unset and gives /tmp.
  std::string base = tmp && *tmp ? tmp : "/tmp";
  struct stat st {};
  // All three must hold: the path exists, is a folder once links are followed, and may be written
  // to by this user.
  if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(base.c_str(), W_OK) == 0)
    return true;
  error =
      (tmp && *tmp ? "TMPDIR " : "") + base + ": no writable folder for the machine's own drive";
  return false;
}

// Ends nothing itself; the signal becomes a break request to the input code, and the run stops
// from there.
void on_stop_signal(int) {
  input::request_break();
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // System calls that support it are restarted after the handler returns, instead of failing with
  // EINTR in code that does not expect it.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
}

namespace {

// The whole host program, its window front end given (`fixed`, none when
// nullptr) or found when a window is asked for (`load`).
int host_main(int argc, char** argv, Entry entry, const char* program, Runner fixed,
              RunnerLoader load) {
  // A kept update that never reached its end is said before anything else.
  for (const std::string& line : undo::unfinished_updates(program)) error_line(program, line);
  // Comes before the parse because parse_command_line refuses --undo, --list and --force.
  if (undo::wants_undo(argc, argv)) return undo::main(argc, argv, program);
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
    // With the path cleared, run_headless takes the stored text and does not open the file again,
    // so what was checked here is what runs.
    options.script_path.clear();
    // Parsed only to find errors; the commands are dropped, and run_headless parses the text again
    // for its own use.
    std::vector<ScriptCommand> commands;
    if (!parse_script(options.script_text, commands, error, &options.settings)) {
      error_line(program, error);
      return 2;
    }
  }
  // Skipped when a folder for the own drive was named, as the temporary folder is then not needed.
  if (options.settings.own_drive_folder.empty() && !own_drive_base_exists(error)) {
    error_line(program, error);
    return 2;
  }
  if (options.no_drives) {
    const std::vector<std::string> lines = no_drives_text();
    std::string text = std::string(program) + ": " + lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); ++i) text += "  " + lines[i] + "\n";
    std::fputs(text.c_str(), stderr);
    // Only the entry changes: the screen that explains how to name drives takes the same route
    // through window or headless run as the program would.
    entry = no_drives_screen;
  }
  catch_stop_signals();
  // Declared outside the try block so that it outlives the run, because the settings hold a plain
  // pointer to it. With --no-undo that pointer is not set.
  undo::Keeper keeper(program);
  if (options.keep) options.settings.keeper = &keeper;
  try {
    if (options.video == Options::Video::Window) {
      std::string why = "this build has no window";
      // A loader is asked only when a window is wanted, and it may replace `why` with its own
      // reason for failing.
      Runner window = load ? load(why) : fixed;
      if (window) {
        options.settings.virtual_time = false;  // a window runs in real time
        int code = window(options, entry);
        // Called once the run has come back, on each of the three ways out; an exception goes to
        // the catch below without it.
        keeper.run_ended();
        return code;
      }
      // No window front end: as on a machine without a display, then what
      // to do about it.
      options.has_display = false;
      RunResult result = run_headless(options, entry);
      keeper.run_ended();
      if (result.exit_code != 0 && !options.quiet) {
        // Ends an unfinished line of program output, so that the message starts on a line of its
        // own.
        if (!result.stdout_text.empty() && result.stdout_text.back() != '\n')
          std::fputs("\n", stdout);
        // stdout may be buffered while stderr is not; flushing first keeps the message behind the
        // program's output.
        std::fflush(stdout);
        error_line(program, why + ": use --video headless");
      }
      return result.exit_code;
    }
    int code = run_headless(options, entry).exit_code;
    keeper.run_ended();
    return code;
  } catch (const std::exception& e) {
    error_line(program, e.what());
    return 3;
  }
}

}  // namespace

// For a caller that already has its window runner. A null runner leads to the headless run.
int main(int argc, char** argv, Entry entry, const char* program, Runner window) {
  return host_main(argc, argv, entry, program, window, nullptr);
}

// For a caller that looks for its window runner only when one is needed; a headless run does not
// call the loader.
int main(int argc, char** argv, Entry entry, const char* program, RunnerLoader load_window) {
  return host_main(argc, argv, entry, program, nullptr, load_window);
}

}  // namespace host
