/*
 * Runs the console functions against a machine with a recording front end and reads back the
 * cursor, the pixels, the logged text and the tones. Tests that expect glyphs call open_screen()
 * first; without it the text goes to the front end and the text log. Expected pixel positions
 * follow from the 1-based cursor: x is 8 * (column - 1) and y is 14 * (row - 1), so column 5 of
 * row 23 is (32, 308).
 */
#include "machine/console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "assets/fonts/fonts.h"
#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/draw/library.h"
#include "machine/draw/recording_frontend.h"
#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/machine.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { machine.attach(&frontend); }
  void open_screen() {
    int driver = draw::kEga;
    int mode = draw::kEgaHi;
    draw::open(&driver, &mode, "");
    ASSERT_TRUE(draw::is_open());
  }
  int px(int x, int y) { return machine.ega().pixel(x, y); }
  console::Console& con() { return machine.console(); }
  // The whole 8 x 14 cell at pixel (x, y) holds character c: colour 7 on 0.
  void expect_cell(int x, int y, char c) {
    const uint8_t* glyph = fonts::kFont8x14[static_cast<uint8_t>(c)];
    for (int r = 0; r < 14; ++r) {
      for (int b = 0; b < 8; ++b) {
        ASSERT_EQ(px(x + b, y + r), (glyph[r] & (0x80 >> b)) ? 7 : 0)
            << "'" << c << "' at " << x + b << "," << y + r;
      }
    }
  }

  // Declared before the machine so that it is destroyed after it: the machine is given a pointer
  // to this front end.
  draw::RecordingFrontend frontend;
  mach::Machine machine{mach::Settings{}};
};

TEST_F(ConsoleTest, WindowHomesTheCursorAndPrintingStartsThere) {
  open_screen();
  // A background other than 0 shows that the blank part of each cell is written too, and that the
  // pixels around the cells are left alone.
  machine.ega().fill(3);
  console::window(5, 23, 80, 25);
  EXPECT_EQ(con().cursor_column(), 5);
  EXPECT_EQ(con().cursor_row(), 23);
  console::print("Bad");
  expect_cell(32, 308, 'B');
  expect_cell(40, 308, 'a');
  expect_cell(48, 308, 'd');
  // The three cells cover x 32 to 55 and y 308 to 321; these four points lie one pixel beyond each
  // side.
  EXPECT_EQ(px(31, 308), 3);  // outside the cells nothing changes
  EXPECT_EQ(px(56, 308), 3);
  EXPECT_EQ(px(32, 307), 3);
  EXPECT_EQ(px(32, 322), 3);
  EXPECT_EQ(con().cursor_column(), 8);
}

struct WindowCase {
  int left, top, right, bottom;
};

class InvalidWindowTest : public ConsoleTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(InvalidWindowTest, IsIgnored) {
  // Window and text together put the cursor at column 5, row 4, a place that none of the invalid
  // windows has as its top-left, so a window wrongly accepted would show.
  console::window(3, 4, 70, 20);
  console::print("ab");
  const WindowCase& w = GetParam();
  console::window(w.left, w.top, w.right, w.bottom);
  EXPECT_EQ(con().cursor_column(), 5);
  EXPECT_EQ(con().cursor_row(), 4);
}

// The first four go past one screen edge by one; the last two have left beyond right and top
// beyond bottom.
INSTANTIATE_TEST_SUITE_P(Values, InvalidWindowTest,
                         ::testing::Values(WindowCase{0, 1, 80, 25}, WindowCase{1, 0, 80, 25},
                                           WindowCase{1, 1, 81, 25}, WindowCase{1, 1, 80, 26},
                                           WindowCase{10, 1, 9, 25}, WindowCase{1, 10, 80, 9}));

TEST_F(ConsoleTest, NewlineReturnsToScreenColumnOneNotTheWindow) {
  open_screen();
  console::window(5, 23, 80, 25);
  console::printf("%s\n%d", "x", 42);
  expect_cell(32, 308, 'x');
  expect_cell(0, 322, '4');
  expect_cell(8, 322, '2');
  EXPECT_EQ(con().cursor_row(), 24);
  EXPECT_EQ(con().cursor_column(), 3);
}

TEST_F(ConsoleTest, CarriageReturnBackspaceAndWrap) {
  open_screen();
  console::window(1, 2, 80, 25);
  // The backspace only moves the cursor, so B is drawn at x 8 and C then replaces it in the same
  // cell.
  console::print("AB\bC");
  expect_cell(0, 14, 'A');
  expect_cell(8, 14, 'C');
  console::print("\rZ");
  expect_cell(0, 14, 'Z');
  console::print("\b\b\b");  // stops at column 1
  EXPECT_EQ(con().cursor_column(), 1);
  // After column 80 the next character goes to column 1 of the next row.
  console::window(1, 5, 80, 25);
  // Fills row 5 exactly. The cursor must already be on row 6 before another character is printed;
  // the last dash is at x 632, y 56.
  console::print(std::string(80, '-').c_str());
  EXPECT_EQ(con().cursor_row(), 6);
  EXPECT_EQ(con().cursor_column(), 1);
  console::print("q");
  expect_cell(632, 56, '-');
  expect_cell(0, 70, 'q');
}

TEST_F(ConsoleTest, PastTheLastRowTheWholeScreenScrolls) {
  open_screen();
  machine.ega().set_pixel(100, 20, 9);  // graphics scroll too
  machine.ega().set_pixel(600, 349, 12);
  console::window(5, 25, 80, 25);
  console::print("last");
  expect_cell(32, 336, 'l');
  console::print("\n");
  EXPECT_EQ(con().cursor_row(), 25);
  // One text row is 14 pixels, so y 20 moves to 6, 349 to 335, and the text at 336 to 322.
  EXPECT_EQ(px(100, 6), 9);
  EXPECT_EQ(px(100, 20), 0);
  EXPECT_EQ(px(600, 335), 12);
  expect_cell(32, 322, 'l');
  // A step of 7 is narrower than a cell, so each of the 80 cells in the emptied row is sampled at
  // least once.
  for (int x = 0; x < 640; x += 7) {
    for (int y = 336; y < 350; ++y) ASSERT_EQ(px(x, y), 0) << x << "," << y;
  }
  // Filling the last row to column 80 scrolls at once.
  console::print(std::string(80, 'w').c_str());
  EXPECT_EQ(con().cursor_row(), 25);
  EXPECT_EQ(con().cursor_column(), 1);
  expect_cell(0, 322, 'w');
  expect_cell(32, 308, 'l');
}

TEST_F(ConsoleTest, BellSoundsAndDrawsNothing) {
  open_screen();
  machine.ega().fill(2);
  console::print("\a");
  // One call starts the tone and a second, with 0, stops it.
  ASSERT_EQ(frontend.tones.size(), 2u);
  EXPECT_GT(frontend.tones[0], 0u);
  EXPECT_EQ(frontend.tones[1], 0u);
  EXPECT_EQ(px(0, 0), 2);
  EXPECT_EQ(con().cursor_column(), 1);
}

TEST_F(ConsoleTest, WithoutGraphicsTextGoesToTheTextScreen) {
  console::print("Graphics initialization failure error: x\n");
  console::printf("Press any key to halt:%s", "\n");
  const std::string expected = "Graphics initialization failure error: x\nPress any key to halt:\n";
  EXPECT_EQ(frontend.text, expected);
  EXPECT_EQ(con().text_screen_log(), expected);
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(px(8, 14), 0);
  // After the screen opens it no longer goes there; after it closes it does again.
  open_screen();
  // The two newlines above had moved the cursor to row 3. The text still starts at (0, 0) because
  // opening the screen homes the cursor.
  console::print("drawn");
  EXPECT_EQ(frontend.text, expected);
  expect_cell(0, 0, 'd');
  draw::close();
  console::print("back");
  EXPECT_EQ(con().text_screen_log(), expected + "back");
}

TEST_F(ConsoleTest, ConsoleTextCoversAndScrollsTheTextsOnScreen) {
  open_screen();
  draw::out_text_xy(20, 310, "under the console");
  draw::out_text_xy(20, 200, "higher up");
  draw::out_text_xy(20, 5, "at the top");
  ASSERT_EQ(machine.draw().screen_texts().size(), 3u);
  console::window(5, 23, 80, 25);
  // The cell covers only part of that text, yet the whole text is dropped from the list.
  console::print("x");  // cell (32, 308): covers the first text
  ASSERT_EQ(machine.draw().screen_texts().size(), 2u);
  console::window(1, 25, 80, 25);
  // On the last row this scrolls by 14: the text at y 5 goes off the top and the one at 200 moves
  // to 186.
  console::print("\n");
  ASSERT_EQ(machine.draw().screen_texts().size(), 1u);  // the top one left the screen
  EXPECT_EQ(machine.draw().screen_texts()[0].text, "higher up");
  EXPECT_EQ(machine.draw().screen_texts()[0].y, 186);
}

int g_breaks = 0;
void count_break() {
  ++g_breaks;
}
void end_on_break() {
  throw mach::ProgramExit{0};
}

TEST_F(ConsoleTest, OutputNoticesCtrlBreak) {
  // The counter is global and outlives a single run of the test, so it starts from 0 here.
  g_breaks = 0;
  dos::set_ctrl_break_hook(count_break);
  machine.keyboard().push_break();
  console::print("a");  // a hook that returns lets the output go on
  EXPECT_EQ(g_breaks, 1);
  EXPECT_EQ(frontend.text, "a");
  console::printf("%s", "b");  // noticed once only
  EXPECT_EQ(g_breaks, 1);
  dos::set_ctrl_break_hook(end_on_break);
  machine.keyboard().push_break();
  // The hook's exception passes out through printf before anything is written, so the 3 is missing
  // from the front end's text.
  EXPECT_THROW(console::printf("%d", 3), mach::ProgramExit);
  EXPECT_EQ(frontend.text, "ab");
}

}  // namespace
