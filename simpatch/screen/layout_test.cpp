/*
 * Checks where text, boxes, bars, the cursor and the panel land on the screen, by comparing pixels
 * read back with worked-out coordinates. Every test builds its own ScreenRig, calls the drawing
 * functions, then looks at s.pixel(), the returned rectangle or the recorded texts. The drawing
 * functions share globals such as band_width, button_colour, last_box and cursor_x, so the order
 * of calls inside a test matters: one place_line can change what the next one draws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"
#include "tests/support/screen_rig.h"

using screen_rig::ScreenRig;

namespace {

// Grown by min and max. The start values are beyond the screen on the far side, so the first pixel
// found replaces all four edges.
struct Extent {
  int left = 10000, top = 10000, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

// Where pixels of colour c lie inside the given area.
Extent extent_of(const ScreenRig& s, int c, int x0, int y0, int x1, int y1) {
  Extent e;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (s.pixel(x, y) == c) {
        e.left = std::min(e.left, x);
        e.right = std::max(e.right, x);
        e.top = std::min(e.top, y);
        e.bottom = std::max(e.bottom, y);
      }
  return e;
}

// Boxes here are 16 rows tall and start at 165 + 8 * row: row 6 runs from 213 to 229.
void expect_rect(TextRect r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

// A boxed rectangle from pixels: box in `fill`, shadow 3 further right and down in 8.
void expect_box_pixels(const ScreenRig& s, int left, int top, int right, int bottom, int fill) {
  EXPECT_EQ(s.pixel(left, top), fill);
  // right and bottom belong to the box itself; the shadow starts one pixel after them.
  EXPECT_EQ(s.pixel(right, bottom), fill);
  EXPECT_EQ(s.pixel(right, top), fill);
  // Needs colour 0 around the box, so nothing else may have been drawn beside it.
  EXPECT_EQ(s.pixel(left - 1, top), 0);
  EXPECT_EQ(s.pixel(left, top - 1), 0);
  // Shadow band along the right and the bottom.
  EXPECT_EQ(s.pixel(right + 1, top + 3), 8);
  // Far corner of the shadow: for a box ending at (519, 181) it is (522, 184), and one pixel
  // further is background again.
  EXPECT_EQ(s.pixel(right + 3, bottom + 3), 8);
  EXPECT_EQ(s.pixel(right + 4, bottom + 3), 0);
  EXPECT_EQ(s.pixel(right + 3, bottom + 4), 0);
  // The bottom band starts 3 in from the left edge, as the right band starts 3 below the top.
  EXPECT_EQ(s.pixel(left + 3, bottom + 1), 8);
  EXPECT_EQ(s.pixel(left + 2, bottom + 1), 0);
  EXPECT_EQ(s.pixel(right + 1, top + 2), 0);
}

TEST(PlaceLine, UpdateAbortedBoxShadowAndText) {
  ScreenRig s;
  // The 14 characters need just 112 pixels, so the box keeps the standard width of 400 around x =
  // 319.
  TextRect r = place_line("Update aborted", 0, 1, -1);
  expect_rect(r, 119, 165, 519, 181);
  expect_box_pixels(s, 119, 165, 519, 181, 1);
  Extent text = extent_of(s, 14, 100, 150, 540, 200);
  ASSERT_FALSE(text.empty());
  // 14 cells of 8 centred on x = 319, 8 rows centred on y = 174.
  EXPECT_GE(text.left, 263);
  // The ranges leave room for blank columns inside the glyph cells: the cells run from 319 - 56 =
  // 263 to 374.
  EXPECT_LE(text.left, 266);
  EXPECT_LE(text.right, 374);
  EXPECT_GE(text.right, 368);
  EXPECT_GE(text.top, 170);
  EXPECT_LE(text.bottom, 177);
  EXPECT_EQ(band_width, 400);
  EXPECT_EQ(draw::colour(), text_colour);
}

struct WidthCase {
  int chars;
  int left, right, band;
  bool next_fills_band;
};

class CentredBoxWidth : public ::testing::TestWithParam<WidthCase> {};

// Two calls are needed: the first leaves its box width in band_width and the second acts on it. A
// width above 400 makes the second call fill the whole message band, x 4..635 and y 161..187,
// before it draws.
TEST_P(CentredBoxWidth, BoxAndBandFill) {
  const WidthCase& c = GetParam();
  ScreenRig s;
  std::string text(c.chars, 'x');
  TextRect r = place_line(text.c_str(), 0, 1, -1);
  EXPECT_EQ(r.left, c.left);
  EXPECT_EQ(r.right, c.right);
  EXPECT_EQ(band_width, c.band);
  // The wide box alone must not have filled the band; this is the band's top left corner.
  EXPECT_EQ(s.pixel(4, 161), 0);

  place_line("next", 0, 0, -1);
  int band = c.next_fills_band ? panel_colour : 0;
  EXPECT_EQ(s.pixel(4, 161), band);
  EXPECT_EQ(s.pixel(635, 187), band);
  EXPECT_EQ(s.pixel(320, 186), band);  // inside the band, below the box's shadow
  EXPECT_EQ(s.pixel(3, 170), 0);
  EXPECT_EQ(s.pixel(636, 170), 0);
  EXPECT_EQ(s.pixel(100, 160), 0);
  EXPECT_EQ(s.pixel(100, 188), 0);
  // The second line is short, so the width is back at 400 whether or not the band was filled.
  EXPECT_EQ(band_width, 400);
}

// The box is 8 per character plus 24 wide, but at least 400: 47 characters give 376 + 24 = 400 and
// no fill, 48 give 408 and a fill. These two sit on either side of the limit.
INSTANTIATE_TEST_SUITE_P(Cases, CentredBoxWidth,
                         ::testing::Values(WidthCase{47, 119, 519, 400, false},
                                           WidthCase{48, 115, 523, 408, true},
                                           WidthCase{60, 67, 571, 504, true}));

TEST(PlaceLine, BandWidthCarriesToAHighlightedLine) {
  ScreenRig s;
  place_line(std::string(48, 'x').c_str(), 0, 1, -1);
  EXPECT_EQ(band_width, 408);
  // The band is filled first, so the wide width is gone by rule 5.
  place_line("short", 0, 1, -2);
  EXPECT_EQ(band_width, 400);
  // Off row 0 a highlighted line takes the band's width.
  band_width = 440;
  TextRect r = place_line("short", 3, 1, -2);
  EXPECT_EQ(r.right - r.left, 440);
}

TEST(PlaceLine, HighlightBarAndEdge) {
  ScreenRig s;
  // "Veltra3.0": 72 wide, centred: bars 283..357 (colour 7) and 282..356 (text colour).
  place_line("Veltra3.0", 2, 0, -2);
  // Row 2 is centred on 174 + 2 * 8 = 190. The colour 7 bar lies one pixel right of and below the
  // bar in the text colour, so it shows only along the right and bottom edges.
  int y = 190;
  EXPECT_EQ(s.pixel(357, y), 7);      // right edge
  EXPECT_EQ(s.pixel(300, y + 4), 7);  // bottom edge
  EXPECT_EQ(s.pixel(282, y - 5), 14);
  EXPECT_EQ(s.pixel(356, y + 3), 14);
  EXPECT_EQ(s.pixel(282, y + 4), 0);
  EXPECT_EQ(s.pixel(358, y), 0);
  EXPECT_EQ(s.pixel(281, y), 0);
  EXPECT_FALSE(extent_of(s, 1, 280, 180, 360, 200).empty());  // the text in colour 1
  // A highlighted line leaves the drawing colour at 1, where the boxed "Update aborted" line
  // leaves text_colour.
  EXPECT_EQ(draw::colour(), 1);
}

TEST(PlaceLine, LeftAlignedTextStartsAtColumnPlus19) {
  ScreenRig s;
  // The last argument is a column here, not a code such as -1 for centred: 40 + 19 = 59. The box
  // is 2 * 8 + 8 = 24 wide, so the minimum of 400 does not apply.
  TextRect r = place_line("Ab", 6, 1, 40);
  // Text at x = 59; box 24 wide starting there.
  expect_rect(r, 59, 213, 83, 229);
  Extent text = extent_of(s, 14, 40, 210, 100, 235);
  ASSERT_FALSE(text.empty());
  EXPECT_GE(text.left, 59);
  EXPECT_LE(text.left, 61);
}

TEST(PlaceLine, DescribesItsTextForTheTranscript) {
  ScreenRig s;
  // Set before drawing, because the boxed text is recorded with the box colour in force; the
  // unboxed field gets -1.
  button_colour = 4;
  place_line("Warning", -3, 1, -1);
  place_line("Field", 9, 0, -3);
  const auto& texts = s.machine().draw().screen_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].row, -3);
  EXPECT_EQ(texts[0].kind, draw::TextKind::Boxed);
  EXPECT_EQ(texts[0].box_colour, 4);
  EXPECT_EQ(texts[1].kind, draw::TextKind::Field);
  EXPECT_EQ(texts[1].box_colour, -1);
}

// A boxed line drawn again in the box drawn last (the search's path) wipes
// only the old text: after every step the pixels and the texts on screen are
// those of drawing each box whole.
TEST(PlaceLine, ABoxDrawnAgainLooksAsDrawnWhole) {
  ScreenRig s;
  const std::string wide(60, 'W');
  // The steps run in this order on one screen, on top of what the earlier ones left, so moving or
  // dropping one changes what the later ones test.
  struct Step {
    const char* name;
    std::function<void()> draw;
    int boxed_path;  // 1: a path kept for drawing again, 0: none, -1: no line drawn
  } steps[] = {
      {"first path", [] { place_line("C:\\", 0, 1, -1); }, 1},
      {"a longer one", [] { place_line("C:\\GAMES\\OTHER\\", 0, 1, -1); }, 1},
      {"a shorter one", [] { place_line("C:\\A\\", 0, 1, -1); }, 1},
      {"a wider box", [&] { place_line(wide.c_str(), 0, 1, -1); }, 1},
      {"back to the standard box", [] { place_line("C:\\B\\", 0, 1, -1); }, 1},
      {"a line elsewhere", [] { place_line("Hit Esc", 3, 0, -1); }, 0},
      {"a path after it", [] { place_line("C:\\C\\", 0, 1, -1); }, 1},
      {"another box colour",
       [] {
         // Stays in force for the later steps, so the second pass must put the old colour back
         // before it starts.
         button_colour = 4;
         place_line("C:\\D\\", 0, 1, -1);
       },
       1},
      {"an empty text", [] { place_line("", 0, 1, -1); }, 0},
      {"a path after the empty one", [] { place_line("C:\\E\\", 0, 1, -1); }, 1},
      {"a highlighted line in the box", [] { place_line("HIGH", 0, 1, kHighlighted); }, 0},
      {"a path after the highlight", [] { place_line("C:\\F\\", 0, 1, -1); }, 1},
      {"a bar over half the box",
       [] {
         // Damages the upper left part of the box without going through place_line; the next path
         // must still look as if its box were drawn whole.
         draw::set_fill_style(draw::kSolidFill, 2);
         draw::bar(100, 150, 320, 176);
       },
       -1},
      {"a path over the bar", [] { place_line("C:\\G\\", 0, 1, -1); }, 1},
      {"the same path again", [] { place_line("C:\\G\\", 0, 1, -1); }, 1},
  };
  auto texts = [&] {
    std::string out;
    for (const draw::ScreenText& t : s.machine().draw().screen_texts())
      out += t.text + "@" + std::to_string(t.x) + "," + std::to_string(t.y) + "/" +
             std::to_string(t.width) + "c" + std::to_string(t.colour) + "r" +
             std::to_string(t.row) + "k" + std::to_string(static_cast<int>(t.kind)) + "b" +
             std::to_string(t.box_colour) + "\n";
    return out;
  };
  const int16_t colour = button_colour;
  using Planes = std::decay_t<decltype(s.machine().ega().planes())>;
  // Index 0 is the pass that may reuse a box, index 1 the pass that draws each one whole; entry i
  // is the state after step i.
  std::vector<Planes> pixels[2];
  std::vector<std::string> described[2];
  for (int whole = 0; whole < 2; ++whole) {
    // Both passes need the same start. A width, colour or box left over from the first pass would
    // show up as a false difference.
    draw::clear_device();
    band_width = 0;
    button_colour = colour;
    last_box = DrawnBox{};
    for (const Step& step : steps) {
      if (whole) last_box.drawn = 0;  // every box drawn whole
      step.draw();
      if (!whole && step.boxed_path >= 0) {
        // Checks that the first pass does keep a box for reuse where expected. Otherwise both
        // passes could draw every box whole and agree without testing anything.
        EXPECT_EQ(last_box.drawn, step.boxed_path) << step.name;
      }
      pixels[whole].push_back(s.machine().ega().planes());
      described[whole].push_back(texts());
    }
  }
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_TRUE(pixels[0][i] == pixels[1][i]) << steps[i].name;
    EXPECT_EQ(described[0][i], described[1][i]) << steps[i].name;
  }
}

struct OptionCase {
  const char* name;
  int label_blanks;
  const char* button;
  const char* text;  // nullptr: absent
  int row;
  int left, top, right, bottom;
};

class PlaceOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PlaceOption, ButtonBoxFromPixels) {
  const OptionCase& c = GetParam();
  ScreenRig s;
  std::string label(c.label_blanks, ' ');
  TextRect r = place_option(label.c_str(), c.button, c.text, nullptr, c.row);
  expect_rect(r, c.left, c.top, c.right, c.bottom);
  expect_box_pixels(s, c.left, c.top, c.right, c.bottom, 1);
  // The label begins with a blank: its first letter starts one cell in.
  Extent text = extent_of(s, 14, 0, c.top, 639, c.bottom);
  ASSERT_FALSE(text.empty());
  EXPECT_GE(text.left, c.left + 8);
  EXPECT_LE(text.left, c.left + 10);
}

// The box starts at 19 + 8 * blanks, plus 100 when the text is empty instead of absent: 25 blanks
// give 219 for nullptr but 319 for the empty string. It is 8 per button character plus 8 wide, so
// 12 characters make 104.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceOption,
    ::testing::Values(OptionCase{"ContinueRow12", 25, " Continue...", "", 12, 319, 261, 423, 277},
                      OptionCase{"TextAbsent", 25, " Continue...", nullptr, 12, 219, 261, 323, 277},
                      OptionCase{"MorePrompt", 8, " More...", "", 18, 183, 309, 255, 325}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(PlaceOption, ValuePairPutsTheSecondLabelAtColumn300) {
  ScreenRig s;
  // The rectangle returned is the first value's box: it starts at 19 + 2 * 8 = 35 and is 3 * 8 + 8
  // = 32 wide. The second box has to be found from its pixels.
  TextRect r = place_option("ab", " 12", "cd", " 34", 3);
  // "ab" at column 0, its value boxed after it; "cd" at column 300, then its value.
  expect_rect(r, 35, 189, 67, 205);
  Extent second = extent_of(s, 1, 330, 185, 420, 210);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.left, 335);  // 19 + 300 + 16
  EXPECT_EQ(second.right, 367);
}

TEST(PlaceOption, AbsentLabelTakesNoRoom) {
  ScreenRig s;
  TextRect r = place_option(nullptr, " Quit", nullptr, nullptr, 5);
  expect_rect(r, 19, 205, 67, 221);
  expect_box_pixels(s, 19, 205, 67, 221, 1);
}

TEST(PlaceOption, WideRowZeroOptionTriggersTheBandFill) {
  ScreenRig s;
  place_option("", std::string(60, 'x').c_str(), nullptr, nullptr, 0);
  // By the same rule the box is 60 * 8 + 8 = 488 wide, so place_option also leaves a width that
  // makes the next row 0 line fill the band.
  EXPECT_GT(band_width, 400);
  place_line("next", 0, 0, -1);
  EXPECT_EQ(s.pixel(4, 161), panel_colour);
}

struct CursorCase {
  int index, x;
};
class PlaceCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(PlaceCursor, MiddleOfTheCell) {
  ScreenRig s;
  // Must be set before the call, which turns it into cursor_x and cursor_y. The 10 characters
  // start at 319 - 40 = 279, so index 0 lies at 279 + 4 = 283 and index 4 at 315; row 3 gives 174
  // + 24 = 198.
  cursor_index = static_cast<int16_t>(GetParam().index);
  place_cursor("C:\\GAMES\\V", 3);
  EXPECT_EQ(cursor_x, GetParam().x);
  EXPECT_EQ(cursor_y, 198);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceCursor,
                         ::testing::Values(CursorCase{0, 283}, CursorCase{10, 363},
                                           CursorCase{4, 315},
                                           // Past either end of the text: its end, its start.
                                           CursorCase{15, 363}, CursorCase{-1, 283}));

TEST(DrawCursor, VisibleInTextColourErasedInColour1) {
  ScreenRig s;
  cursor_x = 100;
  cursor_y = 200;
  // At 4 rows below cursor_y the cursor covers 8 pixels, from cursor_x - 3 to cursor_x + 4.
  draw_cursor(0);
  EXPECT_EQ(s.pixel(97, 204), 14);
  EXPECT_EQ(s.pixel(104, 204), 14);
  EXPECT_EQ(s.pixel(96, 204), 0);
  EXPECT_EQ(s.pixel(105, 204), 0);
  // Erasing paints colour 1, the standard box fill, instead of restoring what was there before.
  draw_cursor(1);
  EXPECT_EQ(s.pixel(97, 204), 1);
  EXPECT_EQ(s.pixel(104, 204), 1);
  EXPECT_EQ(draw::colour(), text_colour);
}

TEST(ClearPanel, Mode0BlanksOnlyTheWorkArea) {
  ScreenRig s;
  s.machine().ega().fill(3);
  clear_panel(0);
  // The cleared area is x 2..637 and y 125..347; the probes in colour 3 below are the first pixels
  // outside it, plus one in the picture's area.
  EXPECT_EQ(s.pixel(2, 125), 0);
  EXPECT_EQ(s.pixel(637, 347), 0);
  EXPECT_EQ(s.pixel(320, 200), 0);
  EXPECT_EQ(s.pixel(1, 200), 3);
  EXPECT_EQ(s.pixel(638, 200), 3);
  EXPECT_EQ(s.pixel(320, 124), 3);
  EXPECT_EQ(s.pixel(320, 348), 3);
  EXPECT_EQ(s.pixel(320, 60), 3);
}

TEST(ClearPanel, PictureWithAndWithoutTheFrame) {
  ScreenRig s;
  s.machine().ega().fill(3);
  // Mode 2 is tried before mode 1, so that no frame from mode 1 can be on the screen when its
  // absence is checked.
  clear_panel(2);
  EXPECT_EQ(s.pixel(320, 0), 15);   // the picture's white edge
  EXPECT_EQ(s.pixel(320, 121), 0);  // its clear colour shows the cleared screen
  EXPECT_EQ(s.pixel(0, 200), 0);    // no frame
  EXPECT_EQ(s.pixel(639, 349), 0);
  EXPECT_EQ(s.pixel(320, 200), 0);

  clear_panel(1);
  EXPECT_EQ(s.pixel(0, 200), 15);
  EXPECT_EQ(s.pixel(639, 349), 15);
  EXPECT_EQ(s.pixel(320, 349), 15);
  EXPECT_EQ(s.pixel(320, 200), 0);
  EXPECT_EQ(s.pixel(320, 121), 0);
  EXPECT_EQ(draw::colour(), text_colour);
  // Thickness back to 1 afterwards.
  draw::rectangle(100, 200, 110, 210);
  EXPECT_EQ(s.pixel(101, 205), 0);
}

TEST(BlinkWait, KeyAlreadyWaitingReturnsAtOnceWithTheCursorErased) {
  ScreenRig s;
  s.machine().keyboard().push('a', 30);
  cursor_x = 100;
  cursor_y = 200;
  draw::set_fill_style(draw::kSolidFill, 14);
  // A strip of colour 14 across the cursor's row makes the erased pixels stand out: 97..104 turn
  // to 1 while 96 keeps 14.
  draw::bar(90, 204, 110, 204);
  uint64_t t = s.machine().now_ms();
  EXPECT_EQ(blink_wait(), 0);
  EXPECT_EQ(s.machine().now_ms(), t);
  for (int x = 97; x <= 104; ++x) EXPECT_EQ(s.pixel(x, 204), 1) << x;
  EXPECT_EQ(s.pixel(96, 204), 14);
  EXPECT_TRUE(kbd::key_waiting());  // not read here
}

TEST(BlinkWait, ShowsTheCursorInTextColourFirstThenErasesIt) {
  // The key arrives at the first wait: the shot taken then shows the cursor.
  ScreenRig s(false, "key a\n", true);
  cursor_x = 100;
  cursor_y = 200;
  uint64_t t = s.machine().now_ms();
  EXPECT_EQ(blink_wait(), 0);
  EXPECT_EQ(s.machine().now_ms() - t, 100u);
  ASSERT_FALSE(s.rig.shots().empty());
  testsupport::Image shot = testsupport::read_png(s.rig.shots()[0]);
  EXPECT_EQ(shot.at(100, 204), 0xFFFF55u);  // colour 14 in the default palette
  // The shot dates from the wait; by the time the call returns, the cursor is erased.
  EXPECT_EQ(s.pixel(100, 204), 1);
  EXPECT_EQ(kbd::read_key(), 'a');
}

TEST(BlinkWait, LeftClickEndsTheWait) {
  ScreenRig s(true, "click 10 10\nwait 10\n");
  cursor_x = 100;
  cursor_y = 200;
  // The result is 1 for a click and 0 for a key, and the cursor is erased on this way out as well.
  EXPECT_EQ(blink_wait(), 1);
  EXPECT_EQ(s.pixel(100, 204), 1);
  EXPECT_FALSE(kbd::key_waiting());
}

}  // namespace
