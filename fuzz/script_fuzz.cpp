// The headless script parser: any text either parses into commands that
// hold what their lines said, or fails with one line naming the line.
#include <cctype>
#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/host/script.h"

namespace {

// Counts the empty line after a final newline too: "a\nb\n" gives 3. That makes it an upper bound
// for the line numbers of commands.
int count_lines(const std::string& text) {
  int lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Parses the text once and checks either the error or every command. A null settings skips the
// checks that need a drive list.
void check(const std::string& text, const mach::Settings* settings) {
  std::vector<host::ScriptCommand> commands;
  std::string error;
  const bool ok = host::parse_script(text, commands, error, settings);
  if (!ok) {
    // rfind with position 0 looks at the start of the string only, so this is a prefix test.
    FUZZ_CHECK(error.rfind("script line ", 0) == 0, "error \"%s\"", error.c_str());
    FUZZ_CHECK(error.find('\n') == std::string::npos, "error of several lines");
    return;
  }
  const int lines = count_lines(text);
  int last = 0;
  for (const auto& c : commands) {
    // Several commands may share a line number, but the numbers must not go backwards.
    FUZZ_CHECK(c.line >= 1 && c.line <= lines && c.line >= last, "line %d of %d", c.line, lines);
    last = c.line;
    using Kind = host::ScriptCommand::Kind;
    switch (c.kind) {
      case Kind::Type:
        FUZZ_CHECK(!c.text.empty(), "type without text");
        for (char ch : c.text) {
          uint8_t a, s;
          FUZZ_CHECK(host::key_for_char(ch, a, s), "type of a character without a key");
        }
        break;
      case Kind::Shot:
        FUZZ_CHECK(!c.text.empty(), "shot without a name");
        // The cast matters where char is signed: byte E9h would reach isalnum as -23, which is
        // outside the range it accepts.
        for (char ch : c.text)
          FUZZ_CHECK(
              std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.',
              "shot name \"%s\"", c.text.c_str());
        break;
      case Kind::Click:
      case Kind::Move:
        FUZZ_CHECK(c.x >= 0 && c.y >= 0, "position %d,%d", c.x, c.y);
        break;
      case Kind::Disk:
        FUZZ_CHECK(c.disk >= -2, "disk %d", c.disk);
        // Only with settings is there an upper bound. Drive A has two folders, so disk 1 passes
        // and disk 2 fails; a letter that matches no floppy drive fails as well.
        if (settings != nullptr) {
          bool floppy = false;
          for (const auto& d : settings->drives)
            if (d.letter == c.drive && d.kind == mach::DriveKind::Floppy) {
              floppy = true;
              FUZZ_CHECK(c.disk < static_cast<int>(d.folders.size()), "disk %d of %zu", c.disk,
                         d.folders.size());
            }
          FUZZ_CHECK(floppy, "disk in drive %c, not a floppy drive", c.drive);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const mach::Settings settings = [] {
    mach::Settings s;
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    // These folders need not exist, as the checks use only how many there are.
    a.folders = {"/nonexistent/1", "/nonexistent/2"};
    s.drives.push_back(a);
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {"/nonexistent/c"};
    s.drives.push_back(c);
    return s;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text, nullptr);
  check(text, &settings);
  return 0;
}
