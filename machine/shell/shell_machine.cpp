/*
 * Interprets one command line against the machine's DOS layer: the line is cut at its end, split
 * at '>' into command and target, then handed to a built-in command, a drive change or a program
 * file. One Output per line carries the text to the console or the file, and its finish passes the
 * status back. Helpers split a tail into arguments and read drive settings from an environment
 * block. The folder views, disk copies and child session are made on first use and kept by the
 * Shell.
 */
#include "machine/shell/shell_machine.h"

#include <algorithm>
#include <cctype>

#include "machine/dos/export_drive.h"
#include "machine/dos/write_back.h"
#include "machine/shell/shell_internal.h"

namespace shell {

using namespace detail;

// Quotes have no special meaning here: the tail a "b c" gives three arguments.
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

// Settings gather in a local list, so a false return, for a bad letter, a path not starting with
// '/' or a repeated drive, leaves out untouched.
bool drives_from_environment(const char* const* env, std::vector<mach::DriveSetting>& out) {
  std::vector<mach::DriveSetting> result;
  std::string_view read_only;
  for (const char* const* e = env; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == entry.npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (name == kReadOnlyVariable) read_only = value;
    if (!name.starts_with(kDriveVariablePrefix)) continue;
    std::string_view letter = name.substr(kDriveVariablePrefix.size());
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return false;
    if (value.empty() || value[0] != '/') return false;
    for (const mach::DriveSetting& d : result)
      if (d.letter == letter[0]) return false;
    mach::DriveSetting drive;
    drive.letter = letter[0];
    drive.kind = drive.letter <= 'B' ? mach::DriveKind::Floppy : mach::DriveKind::Hard;
    drive.folders.emplace_back(value);
    result.push_back(std::move(drive));
  }
  // Done after the loop because the read-only variable may follow the drives it names; a value of
  // CD marks both C and D.
  for (mach::DriveSetting& d : result) d.read_only = read_only.find(d.letter) != read_only.npos;
  std::sort(
      result.begin(), result.end(),
      [](const mach::DriveSetting& a, const mach::DriveSetting& b) { return a.letter < b.letter; });
  out = std::move(result);
  return true;
}

Shell::Shell() = default;
Shell::~Shell() = default;

dos::ViewFolders& Shell::view_folders() {
  if (!views_) views_ = std::make_unique<dos::ViewFolders>();
  return *views_;
}

dos::DiskCopies& Shell::disk_copies() {
  if (!copies_) copies_ = std::make_unique<dos::DiskCopies>();
  return *copies_;
}

child::Session& Shell::dos_session() {
  if (!session_) session_ = child::runner().new_session();
  return *session_;
}

int Shell::run(std::string_view command_line) {
  mach::Machine& m = machine();
  m.note_input_starved(false);
  // Starting the interpreter is a file operation of the program (tests can
  // make it fail); it fails as system() does when the interpreter cannot
  // be loaded, and an ignored device error runs nothing.
  dos::Dos& d = dos_layer();
  // A nonzero count ends the run before the line is logged: negative gives -1, positive gives 0.
  if (int c = d.count_operation(d.own_drive() - 'A', false)) return c < 0 ? -1 : 0;
  if (log_) log_->emplace_back(command_line);
  // DOS reads a command line up to its CR; nothing after it is part of it.
  std::string_view line = trim(command_line.substr(0, first_of(command_line, "\r\n")));
  std::string target;
  if (size_t gt = line.find('>'); gt != line.npos) {
    std::string_view rest = trim(line.substr(gt + 1));
    // The target stops at the first blank, so "dir > A.TXT /ad" writes to A.TXT and drops the
    // "/ad".
    target = rest.substr(0, first_of(rest, " \t"));
    line = trim(line.substr(0, gt));
  }
  if (line.empty()) return 0;
  // A slash also ends the word: "dir/ad" splits into "dir" and "/ad".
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
    // The name is already upper-cased, so "c:" gives 2.
    int drive = name[0] - 'A';
    if (drive >= 0 && drive < 26 && dos_layer().drive_exists(drive)) {
      dos::set_drive(drive);
      return out.finish(0);
    }
    out.add(kInvalidDrive);
    return out.finish(1);
  }
  int status = run_program(word, tail, out);
  // A child may have changed anything on the drives.
  d.host_may_have_changed();
  return out.finish(status);
}

}  // namespace shell
