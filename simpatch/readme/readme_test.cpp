// The readme viewer: pages, the page prompt, the insert-disk prompt and
// the line reading.
#include "simpatch/readme/readme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/driver_rig.h"

namespace {

using driver_rig::blocks;
using driver_rig::contains;
using driver_rig::FixtureDrive;
using driver_rig::Session;
using driver_rig::SessionOptions;

// Each map in disks is one diskette, from file name to content. The tests start with the first one
// in the drive, and a script line such as "disk A 2" puts in the second.
FixtureDrive floppy(std::vector<std::map<std::string, std::string>> disks) {
  FixtureDrive a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.disks = std::move(disks);
  a.free_kb.reset();
  return a;
}

std::vector<FixtureDrive> with_readme(const std::string& content) {
  return {floppy({{{"README.TXT", content}}}), FixtureDrive{}};
}

// Every line ends in one newline and so moves the viewer two rows on. Line n lands on row -18 + 2
// * (n - 1), which puts L17 on row 14.
std::string numbered_lines(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s.append("L").append(std::to_string(i)).append("\n");
  return s;
}

// Builds the transcript entry of an unboxed text. The dash stands where a boxed entry has its box
// colour. The text goes in as it is, so a caller with quotes, backslashes or unprintable bytes
// must pass it through quoted() first.
std::string line_at(int row, const std::string& text) {
  return "row " + std::to_string(row) + " plain - \"" + text + "\"";
}

// The view ends by returning or by ending the program.
enum class End { Returned, Exited };

// The Session must be built before this call, because the viewer works on the current machine and
// takes no reference to it. Quit surfaces as a ProgramExit exception, which is caught here so that
// the test can go on to look at the transcript and the open files.
End view(Session&) {  // the session whose machine is current
  driver_rig::open_graphics();
  try {
    view_readme("A:\\");
  } catch (const mach::ProgramExit& end) {
    EXPECT_EQ(end.code, 0);
    return End::Exited;
  }
  return End::Returned;
}

const char kClosing[] = "row 18 boxed 1 \"Press any key to continue.\"";

// L17 is drawn while line_count is 32, the last value that fits. Reading past its newline then
// meets the end of the file, so the loop ends with line_count at 34 and no page prompt appears.
// The one Enter answers the closing prompt.
TEST(Readme, SeventeenLinesFitOnOnePage) {
  Session rig(with_readme(numbered_lines(17)), SessionOptions{.script = "key Enter\n"});
  int text_rows_below = 0;
  int text_in_last_row = 0;
  rig.front().on_idle = [&]() {
    // The callback can run many times during a wait. It tries again while nothing has been found
    // and stops after the first hit, so the counts come from a single look at the screen.
    if (text_in_last_row != 0 || text_rows_below != 0) return;
    // Left-aligned text starts at x = 319 - 300 = 19. Row 14 is centred on y = 174 + 8 * 14 = 286,
    // so its 8 pixel rows are 282 to 289, and 290 to 299 must stay empty above the prompt box,
    // which starts at 309.
    for (int x = 19; x < 40; ++x) {
      for (int y = 282; y < 290; ++y) text_in_last_row += rig.pixel(x, y) == 14;
      for (int y = 290; y < 300; ++y) text_rows_below += rig.pixel(x, y) == 14;
    }
  };
  EXPECT_EQ(view(rig), End::Returned);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 1u);
  for (int i = 1; i <= 17; ++i)
    EXPECT_TRUE(
        contains(b[0], line_at(-18 + 2 * (i - 1), std::string("L").append(std::to_string(i)))))
        << i;
  EXPECT_TRUE(contains(b[0], kClosing));
  EXPECT_FALSE(contains(b[0], " More..."));
  EXPECT_GT(text_in_last_row, 0);  // L17 centred on y = 286
  EXPECT_EQ(text_rows_below, 0);
}

// One line more than a page holds: after L17 the first byte of L18 is already read ahead, so the
// file is not at its end and line_count 34 brings the prompt. The first Enter takes More, the
// second answers the closing prompt. L18 starts again at row -18 because the count is reset.
TEST(Readme, EighteenthLineBringsThePagePrompt) {
  Session rig(with_readme(numbered_lines(18)), SessionOptions{.script = "key Enter\nkey Enter\n"});
  EXPECT_EQ(view(rig), End::Returned);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(contains(b[0], line_at(14, "L17")));
  EXPECT_FALSE(contains(b[0], "\"L18\""));
  EXPECT_FALSE(contains(b[0], kClosing));
  EXPECT_TRUE(contains(b[0], "row 18 boxed 1 \" More...\""));
  EXPECT_TRUE(contains(b[0], "row 18 boxed 1 \" ESC\""));
  EXPECT_TRUE(contains(b[0], "row 18 boxed 1 \" Quit\""));
  EXPECT_TRUE(contains(b[1], line_at(-18, "L18")));
  EXPECT_FALSE(contains(b[1], "\"L17\""));
  EXPECT_TRUE(contains(b[1], kClosing));
}

TEST(Readme, PagePromptButtons) {
  Session rig(with_readme(numbered_lines(18)),
              SessionOptions{.mouse = false, .script = "key Esc\n"});
  int boxes[3][3] = {};  // left edge, right edge, outside, per button
  rig.front().on_idle = [&]() {
    // Worked out from place_option: More has 8 blanks before it, so its column is 100 + 64 = 164.
    // Its width is 64 + 8 = 72, which centres the box on x = 219 and gives 183 to 255. Row 18 puts
    // the box at y = 309 to 325.
    const int edges[3][2] = {{183, 255}, {303, 343}, {407, 455}};
    for (int i = 0; i < 3; ++i) {
      boxes[i][0] = rig.pixel(edges[i][0], 309);
      boxes[i][1] = rig.pixel(edges[i][1], 325);
      // The pixel to the left of the box is the one to test, since the shadow falls to the right
      // and below and would colour a pixel there.
      boxes[i][2] = rig.pixel(edges[i][0] - 1, 309);
    }
  };
  EXPECT_EQ(view(rig), End::Returned);
  for (auto& b : boxes) {
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 0);
  }
}

// A text moves the count on by its newlines plus one. After A come two newlines, so B is 3 rows or
// 24 pixels lower; after B comes one, so C is 2 rows or 16 pixels lower.
TEST(Readme, EmptyLineAddsEightPixels) {
  Session rig(with_readme("A\n\nB\nC\n"), SessionOptions{.script = "key Enter\n"});
  int ya = 0, yb = 0, yc = 0;
  rig.front().on_idle = [&]() {
    ya = rig.text("A") ? rig.text("A")->y : -1;
    yb = rig.text("B") ? rig.text("B")->y : -1;
    yc = rig.text("C") ? rig.text("C")->y : -1;
  };
  EXPECT_EQ(view(rig), End::Returned);
  EXPECT_EQ(yb - ya, 24);
  EXPECT_EQ(yc - yb, 16);
  EXPECT_TRUE(contains(rig.transcript(), line_at(-18, "A")));
  EXPECT_TRUE(contains(rig.transcript(), line_at(-15, "B")));
}

struct PromptCase {
  const char* name;
  bool mouse;
  const char* script;
  End end;
  bool next_page;  // the second page was shown
  bool closing;    // the closing prompt was shown
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PromptCase. Failures then show the case name instead of raw bytes.
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class PagePrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PagePrompt, Answer) {
  const PromptCase& c = GetParam();
  Session rig(with_readme(numbered_lines(18)),
              SessionOptions{.mouse = c.mouse, .script = c.script});
  // Counted after the Session is set up, so the comparison sees just what the viewer leaves open,
  // also when Quit ends it by an exception.
  const int files_before = rig.open_files();
  EXPECT_EQ(view(rig), c.end);
  EXPECT_EQ(contains(rig.transcript(), line_at(-18, "L18")), c.next_page);
  EXPECT_EQ(contains(rig.transcript(), kClosing), c.closing);
  EXPECT_EQ(rig.open_files(), files_before);
  EXPECT_TRUE(rig.front().stderr_text().empty()) << rig.front().stderr_text();
}

// The selection runs More, ESC, Quit and wraps round, so one step back from More reaches Quit.
// Cases that go on to the second page need one more Enter for the closing prompt. The click points
// lie inside the boxes measured in PagePromptButtons. Case names become test names, so they must
// be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Readme, PagePrompt,
    ::testing::Values(
        PromptCase{"EnterOnMore", false, "key Enter\nkey Enter\n", End::Returned, true, true},
        PromptCase{"EscAnywhere", true, "move 600 20\nkey Esc\n", End::Returned, false, false},
        PromptCase{"TabToEsc", false, "key Tab\nkey Enter\n", End::Returned, false, false},
        PromptCase{"RightToEsc", false, "key Right\nkey Enter\n", End::Returned, false, false},
        PromptCase{"DownToEsc", false, "key Down\nkey Enter\n", End::Returned, false, false},
        PromptCase{"TabTabToQuit", false, "key Tab\nkey Tab\nkey Enter\n", End::Exited, false,
                   false},
        PromptCase{"LeftWrapsToQuit", false, "key Left\nkey Enter\n", End::Exited, false, false},
        PromptCase{"UpWrapsToQuit", false, "key Up\nkey Enter\n", End::Exited, false, false},
        PromptCase{"ShiftTabWrapsToQuit", false, "key Shift-Tab\nkey Enter\n", End::Exited, false,
                   false},
        // Enter away from every button does nothing.
        PromptCase{"EnterOffButtons", true, "move 600 20\nkey Enter\nkey Enter\nkey Esc\n",
                   End::Returned, false, false},
        PromptCase{"ClickMore", true, "click 219 317\nkey Enter\n", End::Returned, true, true},
        PromptCase{"ClickEsc", true, "click 323 317\n", End::Returned, false, false},
        PromptCase{"ClickQuit", true, "click 430 317\n", End::Exited, false, false},
        // A key with no role puts the arrow back on More.
        PromptCase{"OtherKeyBackToMore", false, "key Tab\nkey x\nkey Enter\nkey Enter\n",
                   End::Returned, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

const char kInsert[] = "row -3 boxed 1 \"Please insert Update disk 1\"";

// The disk is there but has no readme, so the open fails. Two Tabs go from Continue past Quit to
// Skip. The viewer then returns without clearing the screen, which is why the prompt's texts can
// still be found afterwards.
TEST(Readme, SkipReturnsWithThePromptOnScreen) {
  Session rig({floppy({{{"OTHER.TXT", ""}}}), FixtureDrive{}},
              SessionOptions{.mouse = false, .script = "key Tab\nkey Tab\nkey Enter\n"});
  int boxes[4] = {};
  rig.front().on_idle = [&]() {
    boxes[0] = rig.pixel(239, 237);  // " Continue..." 239 ... 343 on row 9
    boxes[1] = rig.pixel(343, 253);
    boxes[2] = rig.pixel(287, 285);  // " Skip" 239 ... 287 on row 15
    boxes[3] = rig.pixel(238, 237);
  };
  EXPECT_EQ(view(rig), End::Returned);
  EXPECT_NE(rig.text("Please insert Update disk 1"), nullptr);
  EXPECT_NE(rig.text("in order to view the readme file."), nullptr);
  const auto b = blocks(rig.transcript());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(contains(b[0], kInsert));
  EXPECT_TRUE(contains(b[0], "row 9 boxed 1 \" Continue...\""));
  EXPECT_TRUE(contains(b[0], "row 12 plain - \"  the update program.\""));
  EXPECT_TRUE(contains(b[0], "row 15 plain - \"  the readme display.\""));
  EXPECT_EQ(boxes[0], 1);
  EXPECT_EQ(boxes[1], 1);
  EXPECT_EQ(boxes[2], 1);
  EXPECT_EQ(boxes[3], 0);
  ASSERT_FALSE(rig.front().tones().empty());
  EXPECT_EQ(rig.front().tones()[0].hz, 440u);
}

// The viewer beeps once each time it puts up the prompt, so one failed retry gives exactly two
// beeps. The second pair of Tabs leads to Skip and ends the loop.
TEST(Readme, ContinueWithTheDiskStillMissingAsksAgain) {
  Session rig({floppy({{{"OTHER.TXT", ""}}}), FixtureDrive{}},
              SessionOptions{.mouse = false, .script = "key Enter\nkey Tab\nkey Tab\nkey Enter\n"});
  EXPECT_EQ(view(rig), End::Returned);
  int prompts = 0;
  for (const auto& b : blocks(rig.transcript())) prompts += contains(b, kInsert);
  EXPECT_GE(prompts, 2);
  int beeps = 0;
  for (const auto& t : rig.front().tones()) beeps += t.hz == 440;
  EXPECT_EQ(beeps, 2);
}

// The second disk goes in before Enter picks Continue. The screen is cleared after the retry, so
// the page gets a block of its own without the insert prompt.
TEST(Readme, ContinueAfterTheDiskIsIn) {
  Session rig({floppy({{{"OTHER.TXT", ""}}, {{"README.TXT", "hello\n"}}}), FixtureDrive{}},
              SessionOptions{.mouse = false, .script = "disk A 2\nkey Enter\nkey Enter\n"});
  EXPECT_EQ(view(rig), End::Returned);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(contains(b[1], line_at(-18, "hello")));
  EXPECT_FALSE(contains(b[1], "Please insert"));  // the screen was cleared
}

// The viewer itself treats any answer but 1 as a retry, so Quit has to end the program from inside
// choose_of_two.
TEST(Readme, QuitAtTheInsertPrompt) {
  Session rig({floppy({{{"OTHER.TXT", ""}}}), FixtureDrive{}},
              SessionOptions{.mouse = false, .script = "key Tab\nkey Enter\n"});
  EXPECT_EQ(view(rig), End::Exited);
}

struct ReadCase {
  const char* name;
  std::string content;
  std::vector<std::string> shown;  // lines in the first block
  std::vector<std::string> not_shown;
  int texts = -1;  // number of texts on the first screen, -1 unchecked
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class LineReading : public ::testing::TestWithParam<ReadCase> {};

// The script holds a single Enter, for the closing prompt, so the content of a case must fit on
// one page.
TEST_P(LineReading, Shows) {
  const ReadCase& c = GetParam();
  Session rig(with_readme(c.content), SessionOptions{.script = "key Enter\n"});
  EXPECT_EQ(view(rig), End::Returned);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(contains(b[0], kClosing));
  for (const auto& s : c.shown) EXPECT_TRUE(contains(b[0], s)) << s << "\n" << b[0];
  for (const auto& s : c.not_shown) EXPECT_FALSE(contains(b[0], s)) << s << "\n" << b[0];
  if (c.texts >= 0) {
    // For two texts the block has five newlines: header, two texts, closing prompt and the empty
    // last line. That gives -2 + 5 = 3 here and 2 after the subtraction below.
    int lines = -2;  // header and the closing prompt
    for (char ch : b[0]) lines += ch == '\n';
    EXPECT_EQ(lines - 1, c.texts) << b[0];  // and the block's empty last line
  }
}

// Both ends are included. The counter is an int, so the loop can end after 255, and the default -1
// matches no byte.
std::string bytes(int from, int to, int skip1 = -1, int skip2 = -1) {
  std::string s;
  for (int i = from; i <= to; ++i)
    if (i != skip1 && i != skip2) s += static_cast<char>(i);
  return s;
}

// The transcript form of a text.
std::string quoted(const std::string& text) {
  std::string out;
  char hex[8];
  // Unsigned, so that a byte above 127 stays positive: it passes the range test as intended and
  // prints as two hex digits.
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 32 || ch > 126) {
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// In AllBytes the line ends at byte 10, so it shows A, a blank for the zero, then 1 to 9.
// HighBytes is one long line from byte 27, whose first 119 characters reach 27 + 118 = 145. In
// StartsWithNewline the lone newline counts one row, so A stands on -17 and B two rows on at -15.
INSTANTIATE_TEST_SUITE_P(
    Readme, LineReading,
    ::testing::Values(
        ReadCase{"EmptyFile", "", {}, {}, 0},
        // Leading newlines are empty lines of 8 pixels each.
        ReadCase{"StartsWithNewline", "\nA\nB\n", {line_at(-17, "A"), line_at(-15, "B")}, {}, 2},
        ReadCase{"StartsWithThreeNewlines", "\n\n\nA\n", {line_at(-15, "A")}, {}, 1},
        ReadCase{"NoNewlineAtTheEnd", "A\nB", {line_at(-18, "A"), line_at(-16, "B")}, {}, 2},
        ReadCase{"CarriageReturnsDropped",
                 "A\r\nB\r\n",
                 {line_at(-18, "A"), line_at(-16, "B")},
                 {"\\x0D"},
                 2},
        // The first 119 characters of a long line; the rest of it is skipped.
        ReadCase{"LongLine",
                 std::string(200, 'x') + "\nNEXT\n",
                 {line_at(-18, std::string(119, 'x')), line_at(-16, "NEXT")},
                 {std::string(120, 'x')},
                 2},
        ReadCase{"LineOf119",
                 std::string(119, 'y') + "\nNEXT\n",
                 {line_at(-18, std::string(119, 'y')), line_at(-16, "NEXT")},
                 {},
                 2},
        ReadCase{"LineOf120",
                 std::string(120, 'z') + "\nNEXT\n",
                 {line_at(-18, std::string(119, 'z')), line_at(-16, "NEXT")},
                 {std::string(120, 'z')},
                 2},
        // Every byte: a zero shows as a blank; Ctrl-Z ends a text file.
        ReadCase{"AllBytes",
                 std::string("A").append(bytes(0, 255)),
                 {line_at(-18, quoted(std::string("A ").append(bytes(1, 9)).c_str()))},
                 {"\\x1A", "\\x1B"}},
        ReadCase{"HighBytes",
                 bytes(27, 255, 10, 26) + "\n",
                 {line_at(-18, quoted(bytes(27, 145)))},
                 {},
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way out of the viewer closes the file.
TEST(Readme, FileClosedAfterTheClosingPrompt) {
  // This covers the way out through the end of the file; the PagePrompt cases make the same check
  // for ESC and Quit.
  Session rig(with_readme("A\n"), SessionOptions{.script = "key Enter\n"});
  const int before = rig.open_files();
  EXPECT_EQ(view(rig), End::Returned);
  EXPECT_EQ(rig.open_files(), before);
}

}  // namespace
