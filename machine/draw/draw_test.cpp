/*
 * Runs the drawing calls on an emulated machine and reads the outcome back from its pixels,
 * palette and controller registers, the result code and the list of screen texts. The calls take
 * no machine argument but act on the current one, so each test builds a machine first, mostly
 * through the fixture, which also attaches a recording front end. Most tests then open the screen,
 * draw, and compare pixel counts inside and just outside the expected area, so that both missing
 * and stray pixels show. Reading the result code resets it, so a test reads it once per call it
 * checks.
 */
#include "machine/draw/draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/fonts/fonts.h"
#include "machine/draw/library.h"
#include "machine/draw/recording_frontend.h"
#include "machine/ega/adapter.h"
#include "machine/ega/ega.h"
#include "machine/machine.h"

namespace {

class DrawTest : public ::testing::Test {
 protected:
  DrawTest() { machine.attach(&frontend); }
  // An ASSERT here leaves only this helper, not the test that called it. Reading the result also
  // resets it, so an error seen later comes from the test's own calls.
  void open_screen() {
    int driver = draw::kEga;
    int mode = draw::kEgaHi;
    draw::open(&driver, &mode, "");
    ASSERT_EQ(draw::result(), draw::kOk);
  }
  int px(int x, int y) { return machine.ega().pixel(x, y); }
  // How many pixels of the rectangle have the colour.
  int count(int left, int top, int right, int bottom, int colour) {
    // Both corners are inclusive and must come in ascending order: with left above right the loop
    // never runs and the count is 0.
    int n = 0;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) n += px(x, y) == colour;
    }
    return n;
  }
  // Corners are inclusive, hence the + 1: 119..519 by 165..181 is 401 * 17 = 6817 pixels.
  int area(int left, int top, int right, int bottom) {
    return (right - left + 1) * (bottom - top + 1);
  }
  // This is the library's live list and not a copy, so entries and sizes taken from it are out of
  // date after the next drawing call that adds or drops a text.
  const std::vector<draw::ScreenText>& texts() { return machine.draw().screen_texts(); }

  // Declared before the machine, which is given its address: members are destroyed in reverse
  // order, so the front end outlives the machine.
  draw::RecordingFrontend frontend;
  mach::Machine machine{mach::Settings{}};
};

// The request to detect is turned into the EGA driver before the front end is asked, so it is the
// refused screen that makes the open fail. The code is also written over the caller's driver
// variable.
TEST_F(DrawTest, OpenWithoutAScreenFails) {
  frontend.screen_available = false;
  int driver = draw::kDetect;
  int mode = 0;
  draw::open(&driver, &mode, "");
  EXPECT_EQ(driver, draw::kNotDetected);
  EXPECT_FALSE(draw::is_open());
  // Kept in a variable because a second call of result() would already give kOk.
  const int code = draw::result();
  EXPECT_EQ(code, draw::kNotDetected);
  EXPECT_STREQ(draw::error_message(code), "Graphics hardware not detected");
  EXPECT_EQ(draw::result(), draw::kOk);  // reading it reset it
}

// A plain TEST, since the fixture would attach a front end. Here open finds a null front end and
// must fail without calling through it.
TEST(DrawOpen, OpenWithoutAFrontEndFails) {
  mach::Machine machine{mach::Settings{}};
  int driver = draw::kEga;
  int mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  EXPECT_EQ(draw::result(), draw::kNotDetected);
  EXPECT_FALSE(machine.draw().is_open());
}

// The mode is checked before the front end is asked for a screen, so a refused mode must leave the
// count of opened screens at 0.
TEST_F(DrawTest, OpenAsksForTheHighResolutionMode) {
  int driver = draw::kEga;
  int mode = draw::kEgaLo;
  draw::open(&driver, &mode, "");
  EXPECT_EQ(draw::result(), draw::kInvalidMode);
  EXPECT_FALSE(draw::is_open());
  EXPECT_EQ(frontend.screens_opened, 0);
}

TEST_F(DrawTest, OpenSetsTheModeAndTheLibraryDefaults) {
  // Pixels, one palette entry and the write mode are moved off their defaults first, so the checks
  // after the open show that it really resets them.
  machine.ega().fill(9);
  machine.ega().set_palette_register(3, 0x3F);
  // A word written to the index port selects the register with its low byte, 05, and sets it with
  // its high byte, 02.
  ega::outw(0x3CE, 0x0205);
  int driver = draw::kDetect;
  int mode = 0;
  draw::open(&driver, &mode, "");
  EXPECT_EQ(draw::result(), draw::kOk);
  EXPECT_EQ(driver, draw::kEga);
  EXPECT_EQ(mode, draw::kEgaHi);
  EXPECT_TRUE(draw::is_open());
  EXPECT_EQ(frontend.screens_opened, 1);
  EXPECT_EQ(draw::max_x(), 639);
  EXPECT_EQ(draw::max_y(), 349);
  EXPECT_EQ(draw::colour(), 15);
  EXPECT_EQ(count(0, 0, 639, 349, 0), 640 * 350);
  EXPECT_EQ(machine.ega().palette_register(3), 0x03);
  EXPECT_EQ(machine.ega().gc_register(5), 0);
  // Default fill: solid in the highest colour.
  draw::bar(0, 0, 0, 0);
  EXPECT_EQ(px(0, 0), 15);
  // Default justification: left and top.
  draw::out_text_xy(100, 100, "M");
  EXPECT_GT(count(100, 100, 107, 107, 15), 0);
  // Right and bottom justification would start the box at 100 - 8 + 1 = 93 both ways, so most of
  // the glyph would fall into this square.
  EXPECT_EQ(count(92, 92, 99, 99, 15), 0);

  draw::close();
  EXPECT_FALSE(draw::is_open());
  EXPECT_EQ(frontend.screens_closed, 1);
  draw::close();  // closing twice closes once
  EXPECT_EQ(frontend.screens_closed, 1);
}

TEST_F(DrawTest, DefaultPaletteAndSingleEntries) {
  const draw::Palette& p = draw::default_palette();
  EXPECT_EQ(p.size, 16);
  const int8_t expected[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  // Only the 16 entries that size covers are compared; the array has a seventeenth, which
  // set_all_palette does not reach.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.colours[i], expected[i]) << i;
  open_screen();
  draw::Palette grey{};
  grey.size = 16;
  // Filling bytewise works because the entries are one byte each.
  std::memset(grey.colours, 0x07, sizeof grey.colours);
  grey.colours[4] = -1;  // kept
  draw::set_all_palette(grey);
  EXPECT_EQ(machine.ega().palette_register(0), 0x07);
  // Entry 4 still has the value the open gave it, as -1 means no change.
  EXPECT_EQ(machine.ega().palette_register(4), 0x04);
  draw::set_all_palette(p);
  draw::set_palette(5, 0);
  draw::set_palette(6, 7);
  EXPECT_EQ(machine.ega().palette_register(5), 0x00);
  EXPECT_EQ(machine.ega().palette_register(6), 0x07);
  // Entries run from 0 to 15, so 16 is refused and reported only through the result code.
  draw::set_palette(16, 1);
  EXPECT_EQ(draw::result(), draw::kError);
}

// A colour number for set_bk_colour and the value palette register 0 must then hold.
struct BackgroundCase {
  int colour;
  uint8_t register_value;
};

class BackgroundTest : public DrawTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundTest, EntryZeroTakesTheDefaultValueOfTheColour) {
  open_screen();
  draw::set_colour(4);
  // Painted in the default fill colour 15 and not in the drawing colour 4, which is why 15 is
  // expected at (5, 5) below.
  draw::bar(0, 0, 9, 9);
  draw::set_palette(1, 0x3F);  // the default table counts, not the current one
  draw::set_bk_colour(GetParam().colour);
  EXPECT_EQ(machine.ega().palette_register(0), GetParam().register_value);
  EXPECT_EQ(px(20, 20), 0);  // memory untouched
  EXPECT_EQ(px(5, 5), 15);
}

// Colours 6 and 9 tell a table lookup from a plain copy of the number: they must give 14h and 39h.
// Colours 0, 1 and 7 map to themselves.
INSTANTIATE_TEST_SUITE_P(Colours, BackgroundTest,
                         ::testing::Values(BackgroundCase{1, 0x01}, BackgroundCase{6, 0x14},
                                           BackgroundCase{7, 0x07}, BackgroundCase{9, 0x39},
                                           BackgroundCase{0, 0x00}));

TEST_F(DrawTest, BarIsInclusiveInTheFillColour) {
  open_screen();
  draw::set_colour(3);  // the drawing colour does not fill
  draw::set_fill_style(draw::kSolidFill, 4);
  draw::bar(119, 165, 519, 181);
  EXPECT_EQ(count(119, 165, 519, 181, 4), area(119, 165, 519, 181));
  // The window is one pixel larger on each side, yet the count must stay at 401 * 17 = 6817:
  // nothing was painted outside the bar.
  EXPECT_EQ(count(118, 164, 520, 182, 4), area(119, 165, 519, 181));
  // Corners given the other way round fill the same rectangle.
  draw::set_fill_style(draw::kSolidFill, 8);
  draw::bar(20, 30, 10, 25);
  EXPECT_EQ(count(10, 25, 20, 30, 8), area(10, 25, 20, 30));
  // Off-screen parts are clipped.
  draw::bar(630, 340, 700, 400);
  // Of the bar only columns 630..639 and rows 340..349 are on the screen, 10 * 10 pixels.
  EXPECT_EQ(count(630, 340, 639, 349, 8), 100);
}

TEST_F(DrawTest, RectangleOutlineOfThicknessOne) {
  open_screen();
  draw::set_colour(15);
  draw::rectangle(10, 20, 30, 40);
  // Top and bottom are 21 pixels each; the two sides add 19 each, as their corners are already
  // counted: 80 in all.
  EXPECT_EQ(count(10, 20, 30, 40, 15), 2 * 21 + 2 * 19);
  EXPECT_EQ(count(11, 21, 29, 39, 15), 0);
  EXPECT_EQ(px(10, 20), 15);
  EXPECT_EQ(px(30, 40), 15);
  EXPECT_EQ(px(9, 20), 0);
}

TEST_F(DrawTest, ThickRectangleIsCentredOnItsLines) {
  open_screen();
  draw::set_colour(15);
  draw::set_line_style(draw::kSolidLine, 0, draw::kThickWidth);
  // The sides lie on the screen's edge, so one of the three pixels of each is cut off. The left
  // side covers columns -1..1 and shows as 0 and 1, the right side shows as 638 and 639.
  draw::rectangle(0, 0, 639, 349);
  for (int x : {0, 1, 638, 639}) EXPECT_EQ(count(x, 0, x, 349, 15), 350) << x;
  for (int y : {0, 1, 348, 349}) EXPECT_EQ(count(0, y, 639, y, 15), 640) << y;
  EXPECT_EQ(count(2, 2, 637, 347, 15), 0);

  draw::clear_device();
  // Clearing the screen keeps the line style, so this rectangle is thick as well.
  draw::rectangle(100, 100, 200, 150);
  // The outer box is 103 * 53 = 5459 pixels and the hole 97 * 47 = 4559, which leaves a frame of
  // 900 with its corners filled.
  EXPECT_EQ(count(99, 99, 201, 151, 15), area(99, 99, 201, 151) - area(102, 102, 198, 148));
  EXPECT_EQ(count(102, 102, 198, 148, 15), 0);
  EXPECT_EQ(count(98, 98, 202, 152, 15), count(99, 99, 201, 151, 15));
}

TEST_F(DrawTest, LinesAreContinuousAndThickLinesThree) {
  open_screen();
  draw::set_colour(9);
  draw::line(10, 10, 20, 10);
  // Both end points belong to the line, so 10 to 20 is 11 pixels.
  EXPECT_EQ(count(0, 0, 30, 20, 9), 11);
  draw::clear_device();
  // Drawn from bottom to top, to cover a negative step.
  draw::line(50, 60, 50, 40);
  EXPECT_EQ(count(50, 40, 50, 60, 9), 21);
  draw::clear_device();
  // The pixels go (0,0), (1,0), (2,1), (3,1) and so on to (10,5): the line moves down a row at
  // every second column.
  draw::line(0, 0, 10, 5);  // one pixel per column, each row reached
  EXPECT_EQ(count(0, 0, 10, 5, 9), 11);
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(count(x, 0, x, 5, 9), 1) << x;
  for (int y = 0; y <= 5; ++y) EXPECT_GE(count(0, y, 10, y, 9), 1) << y;
  EXPECT_EQ(px(0, 0), 9);
  EXPECT_EQ(px(10, 5), 9);

  draw::clear_device();
  draw::set_line_style(draw::kSolidLine, 0, draw::kThickWidth);
  draw::line(315, 178, 322, 178);
  // Eight columns by three rows. The wider window below gives the same 24, so a thick line is not
  // lengthened at its ends.
  EXPECT_EQ(count(315, 177, 322, 179, 9), 24);
  EXPECT_EQ(count(310, 170, 330, 190, 9), 24);
  draw::set_line_style(draw::kSolidLine, 0, 2);  // refused
  EXPECT_EQ(draw::result(), draw::kError);
}

// Drawing goes straight into the planes, whatever a program left in the
// graphics controller, and leaves the controller as it was.
TEST_F(DrawTest, DrawingIgnoresAndKeepsTheControllerRegisters) {
  open_screen();
  ega::outw(0x3CE, 0x0205);  // write mode 2
  ega::outw(0x3CE, 0x1803);  // XOR
  ega::outw(0x3C4, 0x0102);  // map mask plane 0
  ega::out(0x3CE, 8);
  ega::out(0x3CF, 0x40);  // bit mask selected and set
  draw::set_fill_style(draw::kSolidFill, 6);
  draw::bar(0, 0, 15, 3);
  draw::set_colour(12);
  draw::out_text_xy(40, 40, "Hi");
  // Colour 6 needs planes 1 and 2, while the map mask lets only plane 0 through. A bar drawn
  // through the ports could not give these 64 pixels.
  EXPECT_EQ(count(0, 0, 15, 3, 6), 64);
  EXPECT_GT(count(40, 40, 55, 47, 12), 0);
  EXPECT_EQ(machine.ega().gc_register(5), 2);
  EXPECT_EQ(machine.ega().gc_register(3), 0x18);
  EXPECT_EQ(machine.ega().gc_register(8), 0x40);
  // The selected index is kept too, so a program can go on writing to the data port without
  // selecting the register again.
  EXPECT_EQ(machine.ega().gc_index(), 8);
  EXPECT_EQ(machine.ega().map_mask(), 1);
}

// The glyph pixels of `text` drawn with its top-left corner at (left, top)
// in `ink` over `paper`: every pixel of the box checked against the font.
void expect_text_at(mach::Machine& m, const std::string& text, int left, int top, int ink,
                    int paper) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast keeps characters above 7Fh from becoming negative indexes where char is signed.
    const uint8_t* glyph = fonts::kFont8x8[static_cast<uint8_t>(text[i])];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        // The top bit of a glyph row is its leftmost pixel. Paper is checked as strictly as ink,
        // so stray pixels between the strokes fail too.
        const int want = (glyph[r] & (0x80 >> c)) ? ink : paper;
        const int x = left + 8 * static_cast<int>(i) + c;
        ASSERT_EQ(m.ega().pixel(x, top + r), want) << text << " at " << x << "," << top + r;
      }
    }
  }
}

TEST_F(DrawTest, CentredTextUpdateAborted) {
  open_screen();
  draw::set_fill_style(draw::kSolidFill, 1);
  draw::bar(119, 165, 519, 181);
  draw::set_colour(14);
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  // 14 characters are 112 pixels, so the left edge is 319 - 56 = 263 and the top is 174 - 4 = 170.
  draw::out_text_xy(319, 174, "Update aborted");
  // 112 pixels wide, 8 high: columns 263..374, rows 170..177.
  expect_text_at(machine, "Update aborted", 263, 170, 14, 1);
  // Four bands around the text box, above, below, left and right, must still be pure bar colour.
  EXPECT_EQ(count(119, 165, 519, 169, 1), area(119, 165, 519, 169));
  EXPECT_EQ(count(119, 178, 519, 181, 1), area(119, 178, 519, 181));
  EXPECT_EQ(count(119, 165, 262, 181, 1), area(119, 165, 262, 181));
  EXPECT_EQ(count(375, 165, 519, 181, 1), area(375, 165, 519, 181));
}

// An anchor point with its justification, and the top-left corner expected for a text 24 pixels
// wide and 8 high.
struct JustifyCase {
  int horizontal, vertical;
  int x, y;
  int left, top;  // where the 3-character text lands
};

class JustifyTest : public DrawTest, public ::testing::WithParamInterface<JustifyCase> {};

TEST_P(JustifyTest, PlacesTheTextBox) {
  open_screen();
  const JustifyCase& c = GetParam();
  draw::set_colour(10);
  draw::set_text_justify(c.horizontal, c.vertical);
  draw::out_text_xy(c.x, c.y, "W#g");
  expect_text_at(machine, "W#g", c.left, c.top, 10, 0);
  // Equal counts for the whole screen and for the 24 by 8 box mean that no ink landed outside it.
  EXPECT_EQ(count(0, 0, 639, 349, 10), count(c.left, c.top, c.left + 23, c.top + 7, 10));
}

// Centring takes off half the size: 319 - 12 = 307 and 30 - 4 = 26. Right and bottom put the last
// pixel on the anchor: 100 - 24 + 1 = 77 and 50 - 8 + 1 = 43.
INSTANTIATE_TEST_SUITE_P(Modes, JustifyTest,
                         ::testing::Values(
                             // place_line, left-aligned column 0 on row 0: x = 19, vertical centre.
                             JustifyCase{draw::kLeftText, draw::kCentreText, 19, 174, 19, 170},
                             JustifyCase{draw::kCentreText, draw::kCentreText, 319, 30, 307, 26},
                             JustifyCase{draw::kLeftText, draw::kTopText, 0, 0, 0, 0},
                             JustifyCase{draw::kCentreText, draw::kTopText, 100, 50, 88, 50},
                             JustifyCase{draw::kRightText, draw::kBottomText, 100, 50, 77, 43}));

TEST_F(DrawTest, TextLeavesTheOtherPixelsAlone) {
  open_screen();
  for (int x = 0; x < 40; ++x) {
    // The background uses colours 0..6 only, so ink in 15 differs from whatever it covers and each
    // inked pixel counts as changed.
    for (int y = 0; y < 10; ++y) machine.ega().set_pixel(x, y, static_cast<uint8_t>((x + y) % 7));
  }
  std::vector<int> before;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) before.push_back(px(x, y));
  }
  draw::set_colour(15);
  draw::out_text_xy(2, 1, "Ok!");
  int changed = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int old = before[y * 40 + x];
      const int now = px(x, y);
      // Position inside the text's box, whose corner is at (2, 1): gx / 8 picks the character and
      // gx % 8 the column of its glyph.
      const int gx = x - 2;
      const int gy = y - 1;
      bool ink = false;
      if (gx >= 0 && gx < 24 && gy >= 0 && gy < 8) {
        ink = fonts::kFont8x8[static_cast<uint8_t>("Ok!"[gx / 8])][gy] & (0x80 >> (gx % 8));
      }
      EXPECT_EQ(now, ink ? 15 : old) << x << "," << y;
      changed += now != old;
    }
  }
  // Makes sure that ink was drawn at all.
  EXPECT_GT(changed, 10);
}

TEST_F(DrawTest, TextIsClippedAtTheScreenEdge) {
  open_screen();
  draw::set_colour(15);
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  // 32 pixels wide and centred on the corner, the text starts at (-16, -4), so columns 0..15 and
  // rows 0..3 remain visible.
  draw::out_text_xy(0, 0, "MMMM");  // half of it off the left and top
  EXPECT_GT(count(0, 0, 15, 3, 15), 0);
  // Here the box starts at (623, 345) and runs off the right and bottom edges.
  draw::out_text_xy(639, 349, "MMMM");
  EXPECT_GT(count(624, 346, 639, 349, 15), 0);
  EXPECT_EQ(draw::text_width("Update aborted"), 112);
  EXPECT_EQ(draw::text_width(""), 0);
  EXPECT_EQ(draw::text_height("x"), 8);
}

TEST_F(DrawTest, ImageRoundTripIsExact) {
  open_screen();
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Neighbouring pixels differ in both directions, so a swapped nibble or a shifted row would
      // show.
      machine.ega().set_pixel(95 + x, 40 + y, static_cast<uint8_t>((x * 3 + y) & 15));
    }
  }
  // 4 header bytes and 17 rows of 6 bytes, 106 in all; the position does not matter, only the
  // size.
  const uint32_t size = draw::image_size(0, 0, 11, 16);
  EXPECT_EQ(size, draw::image_size(95, 40, 106, 56));
  std::vector<uint8_t> buffer(size, 0xEE);
  draw::get_image(95, 40, 106, 56, buffer.data());
  draw::set_fill_style(draw::kSolidFill, 7);
  // Wipes out the source, so the pixels checked below can only come from the buffer.
  draw::bar(0, 0, 639, 349);
  draw::put_image(301, 3, buffer.data(), draw::kCopyPut);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(px(301 + x, 3 + y), (x * 3 + y) & 15) << x << "," << y;
    }
  }
  // The pixels next to the 12 by 17 image on the left, on the right (301 + 12) and below (3 + 17)
  // must keep the bar's colour.
  EXPECT_EQ(px(300, 3), 7);
  EXPECT_EQ(px(313, 3), 7);
  EXPECT_EQ(px(301, 20), 7);
  // Odd widths and images partly off the screen.
  std::vector<uint8_t> small(draw::image_size(0, 0, 2, 0));
  machine.ega().set_pixel(0, 349, 1);
  machine.ega().set_pixel(1, 349, 2);
  machine.ega().set_pixel(2, 349, 3);
  draw::get_image(0, 349, 2, 349, small.data());
  // The third pixel would fall on column 640 and is left out.
  draw::put_image(638, 10, small.data(), draw::kCopyPut);
  EXPECT_EQ(px(638, 10), 1);
  EXPECT_EQ(px(639, 10), 2);
  // Over the background 7 the pixels 1, 2 and 3 become 6, 5 and 4.
  draw::put_image(5, 5, small.data(), draw::kXorPut);
  EXPECT_EQ(px(5, 5), 7 ^ 1);
  EXPECT_EQ(px(7, 5), 7 ^ 3);
}

TEST_F(DrawTest, ScreenTextsKeepDrawingOrderAndForgetCoveredTexts) {
  open_screen();
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  // Applies to the next text only, so the second one must come out undescribed.
  draw::describe_next_text(0, draw::TextKind::Boxed, 4);
  draw::out_text_xy(319, 174, "Update aborted");
  draw::out_text_xy(319, 270, "Press any key");
  draw::out_text_xy(319, 300, "   ");  // blank: drawn nothing, not kept
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_EQ(texts()[0].text, "Update aborted");
  EXPECT_TRUE(texts()[0].described);
  EXPECT_EQ(texts()[0].row, 0);
  EXPECT_EQ(texts()[0].kind, draw::TextKind::Boxed);
  EXPECT_EQ(texts()[0].box_colour, 4);
  EXPECT_EQ(texts()[0].x, 263);
  EXPECT_EQ(texts()[0].y, 170);
  EXPECT_EQ(texts()[0].width, 112);
  EXPECT_EQ(texts()[0].height, 8);
  EXPECT_EQ(texts()[0].colour, 15);
  EXPECT_FALSE(texts()[1].described);

  // A bar touching the first text's box removes it only.
  draw::bar(4, 161, 635, 170);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].text, "Press any key");
  // A text over it replaces it; one beside it does not.
  draw::out_text_xy(319, 272, "Other");
  draw::out_text_xy(319, 100, "Beside");
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_EQ(texts()[0].text, "Other");
  EXPECT_EQ(texts()[1].text, "Beside");
  // Lines do not remove texts; an image put that spoils one does.
  draw::line(0, 110, 639, 110);
  EXPECT_EQ(texts().size(), 2u);
  std::vector<uint8_t> img(draw::image_size(0, 0, 7, 7));
  // This corner is still colour 0, so the image is a blank 8 by 8 square. Put at (296, 97) it
  // wipes most of the first letter of "Beside", whose box starts at (295, 96).
  draw::get_image(0, 0, 7, 7, img.data());
  draw::put_image(296, 97, img.data(), draw::kCopyPut);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].text, "Other");
  draw::clear_device();
  EXPECT_TRUE(texts().empty());
}

// An empty input field or box is on the screen even without text; a blank
// plain text (a label of blanks) is not.
TEST_F(DrawTest, EmptyFieldsAreKeptBlankLabelsAreNot) {
  open_screen();
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  draw::describe_next_text(0, draw::TextKind::Plain, -1);
  draw::out_text_xy(100, 174, "    ");
  draw::describe_next_text(0, draw::TextKind::Field, 1);
  // With a width of 0 centring moves nothing, so the text is recorded at x = 319 itself.
  draw::out_text_xy(319, 174, "");
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].kind, draw::TextKind::Field);
  EXPECT_EQ(texts()[0].text, "");
  EXPECT_EQ(texts()[0].x, 319);
  // Filling the band over it removes it.
  draw::bar(4, 161, 635, 187);
  EXPECT_TRUE(texts().empty());
}

// The drawn pointer: the screen under it saved, the arrow drawn through the
// ports, then the saved rectangle put back. The text under it stays.
TEST_F(DrawTest, PuttingBackWhatWasUnderThePointerKeepsTheText) {
  open_screen();
  draw::set_fill_style(draw::kSolidFill, 1);
  draw::bar(100, 100, 300, 120);
  draw::set_colour(14);
  // The text takes columns 150..245 and rows 106..113, so the rectangle saved below holds part of
  // its glyphs.
  draw::out_text_xy(150, 106, " Continue...");
  std::vector<uint8_t> save(draw::image_size(0, 0, 11, 16));
  draw::get_image(160, 104, 171, 120, save.data());
  ega::outw(0x3CE, 0x0205);
  // Leaves the bit mask register selected, so the loop only has to write the data port.
  ega::out(0x3CE, 8);
  for (int i = 0; i < 8; ++i) {
    // A row is 80 bytes of 8 pixels: for i = 0 the offset is 105 * 80 + 20 = 8420.
    const uint16_t offset = static_cast<uint16_t>((105 + i) * 80 + 160 / 8);
    // The read loads the latches, from which the write below takes the seven pixels that the bit
    // mask shuts out. Without it they would get stale data.
    ega::vram_read(offset);
    // One pixel per row, moving right by one: the stroke runs from (160, 105) to (167, 112),
    // across the text.
    ega::out(0x3CF, static_cast<uint8_t>(0x80 >> i));
    ega::vram_write(offset, 15);
  }
  // Back to write mode 0 and a full bit mask, as the program would leave the controller.
  ega::outw(0x3CE, 0x0005);
  ega::outw(0x3CE, 0xFF08);
  // The text is judged after the put, when its glyph pixels are whole again. The port writes
  // before it took nothing off the list.
  draw::put_image(160, 104, save.data(), draw::kCopyPut);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].text, " Continue...");
  // The same rectangle put back elsewhere, over the text's glyphs, spoils it.
  draw::put_image(190, 104, save.data(), draw::kCopyPut);
  EXPECT_TRUE(texts().empty());
}

}  // namespace
