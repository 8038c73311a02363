// Pieces of the command interpreter shared by its commands.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/machine.h"

namespace shell::detail {

inline constexpr std::string_view kBadCommand = "Bad command or file name\r\n";
inline constexpr std::string_view kFileNotFound = "File not found\r\n";
inline constexpr std::string_view kPathNotFound = "Path not found\r\n";
inline constexpr std::string_view kInvalidDrive = "Invalid drive\r\n";
inline constexpr std::string_view kAccessDenied = "Access denied\r\n";

inline mach::Machine& machine() {
  return mach::Machine::current();
}
inline dos::Dos& dos_layer() {
  return machine().dos();
}

inline std::string upper(std::string_view text) {
  std::string out(text);
  // DOS upper-cases ASCII letters only, whatever the host's locale.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The first of the characters of set in text from a place on (npos: none):
// a command line is scanned once, not once for each of them.
inline size_t first_of(std::string_view text, std::string_view set, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i)
    for (char c : set)
      if (text[i] == c) return i;
  return std::string_view::npos;
}

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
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
  void add(std::string_view text) {
    if (text_.empty()) text_.reserve(1024);
    text_ += text;
    // A file takes what a command writes as it goes, a piece at a time: a
    // listing of a large folder is never held whole.
    if (handle_ >= 0 && text_.size() >= kPiece) write_out();
  }
  // Output as it comes while the command runs: on the screen at once, or
  // kept for the file.
  void stream(std::string_view text) {
    if (handle_ >= 0) {
      add(text);
      return;
    }
    machine().console().write(to_console(text));
  }
  // The interpreter's own complaints go to the screen, not into the file.
  static void error(std::string_view text) { machine().console().write(to_console(text)); }
  // A child's output drawn as it comes, when it is not redirected.
  static void draw(std::string_view text) { machine().console().write(to_console(text)); }
  bool redirected() const { return handle_ >= 0; }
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
      write_out();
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
  static constexpr size_t kPiece = 32768;
  // What is kept goes into the file; once a write falls short (the disk is
  // full), the rest of the output is dropped, as DOS drops it.
  void write_out() {
    std::string_view rest = text_;
    while (!rest.empty() && !short_) {
      auto chunk = static_cast<uint16_t>(std::min<size_t>(rest.size(), kPiece));
      int written = dos::write(handle_, rest.data(), chunk);
      if (written <= 0) {
        short_ = true;
        break;
      }
      rest.remove_prefix(static_cast<size_t>(written));
    }
    text_.clear();
  }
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
  bool short_ = false;
  std::string text_;
};

inline std::string drive_prefix(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

// Splits "C:\GAMES\*.TMP" into "C:\GAMES\" and "*.TMP".
inline std::pair<std::string, std::string> split_last(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

// The drive a command's path names (its letter, else the current drive);
// -1 with kInvalidDrive given out when the letter is none.
inline int command_drive(std::string_view path, Output& out) {
  dos::Dos& d = dos_layer();
  if (path.size() < 2 || path[1] != ':') return d.current_drive();
  int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
  if (drive < 0 || drive > 25 || !d.drive_exists(drive)) {
    out.add(kInvalidDrive);
    return -1;
  }
  return drive;
}

inline bool has_wildcards(std::string_view name) {
  return first_of(name, "*?") != name.npos;
}

// The commands: arguments as they follow the command word.
int run_dir(std::string_view args, Output& out);
int run_del(std::string_view args, Output& out);
// Runs the program file the command word names and waits for it: its
// status, or 1 with "Bad command or file name" when there is none.
int run_program(std::string_view word, std::string_view tail, Output& out);
// Gets ready, without a word, for a program the run will start later.
void prepare_program(std::string_view path);
// Whether a program file could be started as a child run in a folder with
// a command tail: 1 yes, 0 when the file is not there, negative (with the
// reason) when it could not.
int check_program(std::string_view program_file, std::string_view folder, std::string_view tail,
                  std::string& why);

}  // namespace shell::detail
