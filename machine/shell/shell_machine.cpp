#include "machine/shell/shell_machine.h"

#include <cctype>

#include "machine/shell/shell_internal.h"

namespace shell {

using namespace detail;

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
  // Starting the interpreter is a file operation of the program (tests can
  // make it fail); it fails as system() does when the interpreter cannot
  // be loaded, and an ignored device error runs nothing.
  dos::Dos& d = dos_layer();
  if (int c = d.count_operation(d.own_drive() - 'A', false)) return c < 0 ? -1 : 0;
  if (log_) log_->emplace_back(command_line);
  // DOS reads a command line up to its CR; nothing after it is part of it.
  std::string_view line = trim(command_line.substr(0, first_of(command_line, "\r\n")));
  std::string target;
  if (size_t gt = line.find('>'); gt != line.npos) {
    std::string_view rest = trim(line.substr(gt + 1));
    target = rest.substr(0, first_of(rest, " \t"));
    line = trim(line.substr(0, gt));
  }
  if (line.empty()) return 0;
  size_t word_end = first_of(line, " \t/");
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
  return out.finish(run_program(word, tail, out));
}

}  // namespace shell