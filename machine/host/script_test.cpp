/*
 * Exercises parse_script through tables of script text and expected results: lines that must
 * parse, lines that must fail with a given message, and disk commands checked against a set of
 * drives. Each table row is parsed on its own into a fresh vector and error string, so rows do not
 * affect one another, and SCOPED_TRACE puts the row's script into a failure report. One further
 * test follows line numbers through a script of several lines.
 */
#include "machine/host/script.h"

#include <gtest/gtest.h>

namespace {

using Kind = host::ScriptCommand::Kind;

// Rows fill the fields by position, so one that sets a late field spells out the defaults before
// it, and a field inserted in the middle would shift the values of existing rows.
struct GoodCase {
  const char* line;
  Kind kind;
  int ascii = 0, scan = 0;  // Key
  const char* text = "";    // Type, Shot
  int x = 0, y = 0;
  bool right = false;
  char drive = 'A';
  int disk = 0;
  uint32_t ms = 0;
  bool at_poll = false;
};

TEST(Script, EveryCommandParses) {
  // Beyond one row for each command, the table pins the edge cases: names in another case, '#' as
  // a key and inside a typed text, doubled blanks, trailing comments, and disk 2 stored as 1.
  const GoodCase cases[] = {
      {"key Enter", Kind::Key, 13, 0x1C},
      {"key enter", Kind::Key, 13, 0x1C},
      {"key Tab", Kind::Key, 9, 0x0F},
      {"key Shift-Tab", Kind::Key, 0, 15},
      {"key Esc", Kind::Key, 27, 0x01},
      {"key Backspace", Kind::Key, 8, 0x0E},
      {"key Up", Kind::Key, 0, 72},
      {"key Down", Kind::Key, 0, 80},
      {"key Left", Kind::Key, 0, 75},
      {"key Right", Kind::Key, 0, 77},
      {"key Home", Kind::Key, 0, 71},
      {"key End", Kind::Key, 0, 79},
      {"key Delete", Kind::Key, 0, 83},
      {"key Ctrl-Q", Kind::Key, 17, 16},
      {"key Alt-W", Kind::Key, 0, 17},
      {"key F1", Kind::Key, 0, 59},
      {"key F10", Kind::Key, 0, 68},
      {"key Space", Kind::Key, 32, 0x39},
      {"key y", Kind::Key, 'y', 0x15},
      {"key Y", Kind::Key, 'Y', 0x15},
      {"key #", Kind::Key, '#', 0x04},
      {"  key \\   # a comment", Kind::Key, '\\', 0x2B},
      {"type C:\\GAMES x", Kind::Type, 0, 0, "C:\\GAMES x"},
      {"type a # b", Kind::Type, 0, 0, "a # b"},
      {"click 10 20", Kind::Click, 0, 0, "", 10, 20},
      {"click 639 349 right", Kind::Click, 0, 0, "", 639, 349, true},
      {"move 1 2 # there", Kind::Move, 0, 0, "", 1, 2},
      {"break", Kind::Break},
      {"disk A next", Kind::Disk, 0, 0, "", 0, 0, false, 'A', -2},
      {"disk b none", Kind::Disk, 0, 0, "", 0, 0, false, 'B', -1},
      {"disk A 2", Kind::Disk, 0, 0, "", 0, 0, false, 'A', 1},
      {"shot menu-1.final", Kind::Shot, 0, 0, "menu-1.final"},
      {"wait 250", Kind::Wait, 0, 0, "", 0, 0, false, 'A', 0, 250},
      {"at-poll key Ctrl-Q", Kind::Key, 17, 16, "", 0, 0, false, 'A', 0, 0, true},
      {"at-poll  click 200 270 right # Ctrl-Brk", Kind::Click, 0, 0, "", 200, 270, true, 'A', 0, 0,
       true},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<host::ScriptCommand> cmds;
    std::string error;
    // An ASSERT, since cmds[0] is read below; a failure here ends the test and the rows after it
    // do not run.
    ASSERT_TRUE(host::parse_script(c.line, cmds, error)) << error;
    ASSERT_EQ(cmds.size(), 1u);
    const host::ScriptCommand& cmd = cmds[0];
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.line, 1);
    // Compared for every kind, so a row without the prefix also proves that the flag stays false.
    EXPECT_EQ(cmd.at_poll, c.at_poll);
    // The expected kind selects the fields to compare; the others are not looked at. A wrong
    // parsed kind has already been reported above.
    switch (c.kind) {
      case Kind::Key:
        EXPECT_EQ(cmd.ascii, c.ascii);
        EXPECT_EQ(cmd.scan, c.scan);
        break;
      case Kind::Type:
      case Kind::Shot:
        EXPECT_EQ(cmd.text, c.text);
        break;
      case Kind::Click:
      case Kind::Move:
        EXPECT_EQ(cmd.x, c.x);
        EXPECT_EQ(cmd.y, c.y);
        // For a move this checks that the right button stays unset.
        EXPECT_EQ(cmd.right, c.right);
        break;
      case Kind::Disk:
        EXPECT_EQ(cmd.drive, c.drive);
        EXPECT_EQ(cmd.disk, c.disk);
        break;
      case Kind::Wait:
        EXPECT_EQ(cmd.ms, c.ms);
        break;
      case Kind::Break:
        break;
    }
  }
}

TEST(Script, CommentsAndBlankLinesAreSkippedAndLinesCounted) {
  std::vector<host::ScriptCommand> cmds;
  std::string error;
  ASSERT_TRUE(host::parse_script("# start\n\n   \nkey Enter\r\n  # indented comment\nbreak\n", cmds,
                                 error));
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].line, 4);
  EXPECT_EQ(cmds[1].line, 6);
}

// `error` is the start of the expected message in the first test that uses it and the whole
// message in the drive test.
struct BadCase {
  const char* script;
  const char* error;
};

TEST(Script, MalformedLinesAreNamedWithTheirNumber) {
  // Numbers fail in two ways: "a" does not parse, while -1 parses and is then out of range. The
  // scripts of several lines show that the error names the bad line, not the first.
  const BadCase cases[] = {
      {"key", "script line 1: key needs a key name"},
      {"\n# c\nkey Nope", "script line 3: unknown key 'Nope'"},
      {"key Enter Tab", "script line 1: key takes one key name"},
      {"key F11", "script line 1: unknown key 'F11'"},
      {"type", "script line 1: type needs a text"},
      {"type caf\xc3\xa9", "script line 1: type: no key types"},
      {"click 10", "script line 1: click needs X Y [right]"},
      {"click 10 20 left", "script line 1: click: expected 'right', got 'left'"},
      {"click -1 5", "script line 1: click: bad coordinates"},
      {"move a b", "script line 1: move: bad coordinates"},
      {"move 1 2 3", "script line 1: move needs X Y"},
      {"break now", "script line 1: break takes no arguments"},
      {"disk A later",
       "script line 1: disk: expected next, none or a disk number from 1, got 'later'"},
      {"disk A 0", "script line 1: disk: expected next"},
      {"disk 1 next", "script line 1: disk needs a drive letter"},
      {"shot", "script line 1: shot needs a name"},
      {"shot ../up", "script line 1: shot needs a name"},
      {"shot a/b", "script line 1: shot needs a name"},
      {"wait", "script line 1: wait needs milliseconds"},
      {"wait -5", "script line 1: wait needs milliseconds"},
      {"key Enter\nkey Enter\njump 3", "script line 3: unknown command 'jump'"},
      {"Key Enter", "script line 1: unknown command 'Key'"},
      {"at-poll wait 5", "script line 1: at-poll takes a key or a click"},
      {"at-poll", "script line 1: at-poll takes a key or a click"},
      {"at-poll key", "script line 1: key needs a key name"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<host::ScriptCommand> cmds;
    std::string error;
    EXPECT_FALSE(host::parse_script(c.script, cmds, error));
    // rfind from position 0 can match only at the start, so a row may leave out the end of a
    // message, as the one with a non-ASCII character does.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // The header promises a single line in `error`.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(Script, DiskCommandsAreCheckedAgainstTheDrives) {
  mach::Settings s;
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {"/tmp/d1", "/tmp/d2"};
  mach::DriveSetting c;
  // The kind is left at its default, and the "disk C next" row relies on that not being Floppy.
  c.letter = 'C';
  c.folders = {"/tmp/c"};
  s.drives = {a, c};
  // Drive B is not in the settings and gets the same message as a drive of another kind, even for
  // "none". "disk A 3" asks for one disk more than A has.
  const BadCase cases[] = {
      {"disk A 3", "script line 1: disk: drive A has 2 disk(s)"},
      {"disk C next", "script line 1: disk: drive C is not a floppy drive"},
      {"disk B none", "script line 1: disk: drive B is not a floppy drive"},
  };
  for (const BadCase& bc : cases) {
    SCOPED_TRACE(bc.script);
    std::vector<host::ScriptCommand> cmds;
    std::string error;
    // Passing the settings turns the drive check on; without them "disk A 3" would parse.
    EXPECT_FALSE(host::parse_script(bc.script, cmds, error, &s));
    EXPECT_EQ(error, bc.error);
  }
  std::vector<host::ScriptCommand> cmds;
  std::string error;
  // The accepted side of the check: disk 2 is the last of two, a lower case letter finds drive A,
  // and next and none pass whatever the number of disks.
  EXPECT_TRUE(host::parse_script("disk A 2\ndisk a next\ndisk A none", cmds, error, &s)) << error;
}

}  // namespace
