// The del command: DOS wildcard delete of ordinary files.
#include "machine/dos/names.h"
#include "machine/input/input.h"
#include "machine/shell/shell_internal.h"
#include "machine/shell/shell_machine.h"

namespace shell::detail {

namespace {

// Whether a name pattern matches every name: its 8 + 3 template, as DOS
// unpacks it, is all '?'.
bool matches_every_name(std::string_view name) {
  auto field_all = [](std::string_view field, size_t width) {
    std::string t;
    for (char c : field) {
      if (t.size() == width) break;
      if (c == '*') {
        t.append(width - t.size(), '?');
        break;
      }
      t += c;
    }
    t.resize(width, ' ');
    return t == std::string(width, '?');
  };
  size_t dot = name.find('.');
  if (dot == name.npos) return false;  // no extension given: blank
  return field_all(name.substr(0, dot), 8) && field_all(name.substr(dot + 1), 3);
}

// DOS's question before emptying a folder, answered with Y or N and Enter.
// Ctrl-Break answers no.
bool confirm_all() {
  console::Console& con = machine().console();
  for (;;) {
    con.write("All files in directory will be deleted!\nAre you sure (Y/N)?");
    int answer = 0;
    for (;;) {
      int key = kbd::read_key();
      if (key == 3) {
        con.write("^C\n");
        return false;
      }
      if (key == 0) {
        kbd::read_key();  // a special key's scan code
        continue;
      }
      if (key == 13) break;
      if (key == 8) {
        if (answer) con.write("\b \b");
        answer = 0;
        continue;
      }
      if (!answer && key >= ' ' && key < 127) {
        answer = key;
        con.write(std::string(1, static_cast<char>(key)));
      }
    }
    con.write("\n");
    if (answer == 'Y' || answer == 'y') return true;
    if (answer == 'N' || answer == 'n') return false;
  }
}

}  // namespace

int run_del(std::string_view args, Output& out) {
  std::string pattern;
  for (std::string_view word : split_arguments(args)) {
    if (word[0] == '/') {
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
  // An empty floppy drive raises its device error before the folder is read.
  int drive = command_drive(pattern, out);
  if (drive < 0) return 1;
  if (d.check_access(drive, false) < 0) {
    out.add(kFileNotFound);
    return 1;
  }
  // A folder named alone means every file in it.
  if (dos::ResolvedPtr r = d.resolve(pattern); r && r->exists && r->is_directory)
    pattern = r->dos_path + (r->dos_path.size() <= 3 ? "" : "\\") + "*.*";
  auto [folder, name] = split_last(pattern);
  if (matches_every_name(name) && !confirm_all()) return 1;

  // Ordinary files only, as DOS's wildcard delete finds them. The entries
  // that match are gathered first and exactly those are removed, each by
  // itself: a name is never looked up again after others went.
  std::string where = folder;
  if (where.empty()) where = ".";
  if (where.size() == 2 && where[1] == ':') where += '.';
  dos::ResolvedPtr dir = d.resolve(where);
  if (!dir || !dir->exists || !dir->is_directory) {
    out.add(kPathNotFound);
    return 1;
  }
  std::string element = dos::names::parse_element(name, true);
  std::vector<dos::DirEntry> entries;
  if (!element.empty()) {
    if (auto listed = d.list(*dir, element, false, true, true)) entries = std::move(*listed);
  }
  std::erase_if(entries, [](const dos::DirEntry& e) {
    return (e.attrib & (dos::kHidden | dos::kSystem | dos::kDirectory)) != 0;
  });
  if (entries.empty()) {
    out.add(kFileNotFound);
    return 1;
  }
  int deleted = 0;
  for (const dos::DirEntry& e : entries)
    if (dos::remove_listed(*dir, e) == 0) ++deleted;
  // Read-only files are passed over; one named alone is refused aloud.
  if (deleted == 0 && !has_wildcards(name)) {
    out.add(kAccessDenied);
    return 1;
  }
  return 0;
}

}  // namespace shell::detail
