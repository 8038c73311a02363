/*
 * Parses a script in one pass over its text, line by line, and stops at the first malformed line.
 * Each line is trimmed and cut into a verb and the rest; an at-poll prefix only sets a flag, and
 * what follows it takes the same path as a plain key or click. Key names and typed characters
 * become BIOS ascii and scan pairs through the constant tables, so a key without a code fails at
 * parsing. The helpers hand around views into the caller's text, and a command copies the text it
 * keeps.
 */
#include "machine/host/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "machine/input/keys.h"

namespace host {

namespace {

// An ascii of 0 marks a key that types no character; its scan code alone identifies it.
struct NamedKey {
  const char* name;
  uint8_t ascii, scan;
};

using namespace kbd::keys;

// The cast keeps the low byte, so a constant outside 0 to 255 would silently lose its high part.
constexpr uint8_t code(int16_t c) {
  return static_cast<uint8_t>(c);
}

// Searched from the top by key_by_name, which sends one-character names elsewhere, so a name here
// needs at least two characters. The function keys count up from kScanF1: with F1 at 59, F10 is 59
// + 9 = 68.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", code(kKeyEnter), kBiosEnter},
    {"Tab", code(kKeyTab), kBiosTab},
    {"Shift-Tab", 0, code(kScanShiftTab)},
    {"Esc", code(kKeyEsc), kBiosEsc},
    {"Backspace", code(kKeyBackspace), kBiosBackspace},
    {"Up", 0, code(kScanUp)},
    {"Down", 0, code(kScanDown)},
    {"Left", 0, code(kScanLeft)},
    {"Right", 0, code(kScanRight)},
    {"Home", 0, code(kScanHome)},
    {"End", 0, code(kScanEnd)},
    {"Delete", 0, code(kScanDelete)},
    {"Ctrl-Q", code(kKeyCtrlQ), kBiosQ},
    {"Alt-W", 0, code(kScanAltW)},
    {"Space", code(kKeySpace), kBiosSpace},
    {"F1", 0, code(kScanF1)},
    {"F2", 0, code(kScanF1 + 1)},
    {"F3", 0, code(kScanF1 + 2)},
    {"F4", 0, code(kScanF1 + 3)},
    {"F5", 0, code(kScanF1 + 4)},
    {"F6", 0, code(kScanF1 + 5)},
    {"F7", 0, code(kScanF1 + 6)},
    {"F8", 0, code(kScanF1 + 7)},
    {"F9", 0, code(kScanF1 + 8)},
    {"F10", 0, code(kScanF1 + 9)},
};

// US layout: the scan code of each printable character's key, unshifted
// and shifted rows side by side.
constexpr std::string_view kRows[] = {"`1234567890-=", "qwertyuiop[]\\", "asdfghjkl;'",
                                      "zxcvbnm,./"};
// Must keep the length and order of kRows, because an index found in either table picks the scan
// code: '#' is at index 3 of the first shifted row, the key of '3', scan 0x04.
constexpr std::string_view kShiftedRows[] = {"~!@#$%^&*()_+", "QWERTYUIOP{}|", "ASDFGHJKL:\"",
                                             "ZXCVBNM<>?"};
// The last two rows are shorter and padded with zeros, which no lookup reaches, as the index comes
// from a string of the row's real length.
constexpr uint8_t kRowScans[4][13] = {
    {0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D},
    {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x2B},
    {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28},
    {0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35},
};

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 may be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Carriage returns go too, so scripts with CRLF line ends parse the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Drop a trailing comment: a '#' at the start or after a blank.
std::string_view strip_comment(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#' && (i == 0 || is_blank(s[i - 1]))) return s.substr(0, i);
  }
  return s;
}

// Runs of blanks give no empty words. A carriage return is not a blank here, so the line must have
// been trimmed before.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The whole word must be a number within lo to hi, both included: "12x" and "+5" fail, and so does
// a value too large for long long. `out` may be changed even when the result is false.
bool parse_int(std::string_view s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

// With no slash allowed and no leading dot, the name stays a single plain file name: "../up" fails
// at its first character, "a/b" at the slash.
bool valid_shot_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// `letter` must already be upper case, since only the drive's own letter is converted. The result
// points into `settings`; null means no such drive.
const mach::DriveSetting* find_drive(const mach::Settings& settings, char letter) {
  for (const auto& d : settings.drives)
    if (std::toupper(static_cast<unsigned char>(d.letter)) == letter) return &d;
  return nullptr;
}

}  // namespace

bool key_for_char(char c, uint8_t& ascii, uint8_t& scan) {
  if (c == ' ') {
    ascii = ' ';
    scan = kBiosSpace;
    return true;
  }
  for (int r = 0; r < 4; ++r) {
    size_t i = kRows[r].find(c);
    // An unshifted and a shifted character of one key get the same scan code and differ in ascii:
    // 'y' and 'Y' are both at index 5 of the second row, scan 0x15.
    if (i == std::string_view::npos) i = kShiftedRows[r].find(c);
    if (i != std::string_view::npos) {
      ascii = static_cast<uint8_t>(c);
      scan = kRowScans[r][i];
      return true;
    }
  }
  return false;
}

bool key_by_name(std::string_view name, uint8_t& ascii, uint8_t& scan) {
  // Case counts for a single character, unlike the names below: "y" and "Y" are different keys.
  if (name.size() == 1) return key_for_char(name[0], ascii, scan);
  for (const NamedKey& k : kNamedKeys) {
    if (iequals(name, k.name)) {
      ascii = k.ascii;
      scan = k.scan;
      return true;
    }
  }
  return false;
}

bool parse_script(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error,
                  const mach::Settings* settings) {
  // After a failure `commands` still holds the lines parsed before the bad one.
  commands.clear();
  int line_no = 0;
  size_t pos = 0;
  // The <= lets a last line without a newline through, and setting pos to size + 1 ends the loop
  // after it. A text that ends in a newline yields one more, empty line, which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;

    auto fail = [&](const std::string& why) {
      error = "script line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    auto first_word = [](std::string_view l) {
      size_t sp = 0;
      while (sp < l.size() && !is_blank(l[sp])) ++sp;
      return sp;
    };
    size_t sp = first_word(line);
    std::string_view verb = line.substr(0, sp);
    std::string_view rest = line.substr(sp);
    ScriptCommand cmd;
    cmd.line = line_no;
    if (verb == "at-poll") {
      // A key or click kept for the program's next look at the input while
      // it works (the abort poll of the copy phase).
      line = trim(rest);
      sp = first_word(line);
      verb = line.substr(0, sp);
      rest = line.substr(sp);
      // "at-poll key Ctrl-Q" goes on from here as "key Ctrl-Q". A bare "at-poll" leaves an empty
      // verb, which is refused here too.
      if (verb != "key" && verb != "click") return fail("at-poll takes a key or a click");
      cmd.at_poll = true;
    }

    if (verb == "type") {
      // The text is taken as written: one separating blank, no comments.
      if (!rest.empty()) rest.remove_prefix(1);
      while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      // "type" followed only by blanks also ends here, as trimming the line has already removed
      // them.
      if (rest.empty()) return fail("type needs a text");
      for (char c : rest) {
        uint8_t a, s;
        // Every character is checked now, so a text that cannot be typed in full yields no command
        // at all.
        if (!key_for_char(c, a, s)) return fail(std::string("type: no key types '") + c + "'");
      }
      cmd.kind = ScriptCommand::Kind::Type;
      cmd.text = std::string(rest);
      commands.push_back(cmd);
      continue;
    }

    std::vector<std::string_view> args;
    if (verb == "key") {
      // The key name is the first word even if it is '#'.
      std::vector<std::string_view> words = split(rest);
      if (words.empty()) return fail("key needs a key name");
      args.push_back(words[0]);
      // Only blanks come before the first word, so find cannot hit an earlier match. In "key # #
      // x" the first '#' is the key and the second starts a comment.
      size_t after = rest.find(words[0]) + words[0].size();
      if (!split(strip_comment(rest.substr(after))).empty()) return fail("key takes one key name");
    } else {
      args = split(strip_comment(rest));
    }

    if (verb == "key") {
      cmd.kind = ScriptCommand::Kind::Key;
      if (!key_by_name(args[0], cmd.ascii, cmd.scan))
        return fail("unknown key '" + std::string(args[0]) + "'");
    } else if (verb == "click" || verb == "move") {
      bool click = verb == "click";
      size_t max_args = click ? 3 : 2;
      if (args.size() < 2 || args.size() > max_args)
        return fail(click ? "click needs X Y [right]" : "move needs X Y");
      long long x, y;
      // The bounds also make the casts to int below lossless.
      if (!parse_int(args[0], 0, 32767, x) || !parse_int(args[1], 0, 32767, y))
        return fail(std::string(verb) + ": bad coordinates");
      cmd.kind = click ? ScriptCommand::Kind::Click : ScriptCommand::Kind::Move;
      cmd.x = static_cast<int>(x);
      cmd.y = static_cast<int>(y);
      if (args.size() == 3) {
        if (args[2] != "right")
          return fail("click: expected 'right', got '" + std::string(args[2]) + "'");
        cmd.right = true;
      }
    } else if (verb == "break") {
      if (!args.empty()) return fail("break takes no arguments");
      cmd.kind = ScriptCommand::Kind::Break;
    } else if (verb == "disk") {
      // The length is tested before args[0][0] is read.
      if (args.size() != 2 || args[0].size() != 1 ||
          !std::isalpha(static_cast<unsigned char>(args[0][0])))
        return fail("disk needs a drive letter and next, none or a disk number");
      cmd.kind = ScriptCommand::Kind::Disk;
      // find_drive needs the upper case letter.
      cmd.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(args[0][0])));
      long long n = 0;
      if (args[1] == "next") {
        cmd.disk = -2;
      } else if (args[1] == "none") {
        cmd.disk = -1;
      } else if (parse_int(args[1], 1, 1000, n)) {
        // Scripts count disks from 1, commands from 0: "disk A 2" stores 1.
        cmd.disk = static_cast<int>(n - 1);
      } else {
        return fail("disk: expected next, none or a disk number from 1, got '" +
                    std::string(args[1]) + "'");
      }
      if (settings) {
        const mach::DriveSetting* d = find_drive(*settings, cmd.drive);
        if (!d || d->kind != mach::DriveKind::Floppy)
          return fail(std::string("disk: drive ") + cmd.drive + " is not a floppy drive");
        // The size is cast to int so that -1 and -2 compare as negative and pass; unsigned, they
        // would be huge. With two folders, disk 3 is stored as 2 and refused.
        if (cmd.disk >= static_cast<int>(d->folders.size()))
          return fail(std::string("disk: drive ") + cmd.drive + " has " +
                      std::to_string(d->folders.size()) + " disk(s)");
      }
    } else if (verb == "shot") {
      if (args.size() != 1 || !valid_shot_name(args[0]))
        return fail("shot needs a name of letters, digits, '-', '_' and '.'");
      cmd.kind = ScriptCommand::Kind::Shot;
      cmd.text = std::string(args[0]);
    } else if (verb == "wait") {
      long long ms;
      // The upper bound, a day in milliseconds, fits uint32_t, so the cast keeps the value.
      if (args.size() != 1 || !parse_int(args[0], 0, 86400000, ms))
        return fail("wait needs milliseconds");
      cmd.kind = ScriptCommand::Kind::Wait;
      cmd.ms = static_cast<uint32_t>(ms);
    } else {
      return fail("unknown command '" + std::string(verb) + "'");
    }
    // Reached only when all checks of the line have passed.
    commands.push_back(cmd);
  }
  return true;
}

}  // namespace host
