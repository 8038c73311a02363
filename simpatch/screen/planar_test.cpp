/*
 * Checks put_planar_image and the picture data it draws, down to single pixels and controller
 * registers. The tests fill the screen with a known colour, draw a picture built by make_picture
 * or one of the program's own, and compare the pixels, so that skipped, misplaced and overwritten
 * ones all show. Calls that draw nothing must leave the ports, the screen and the mouse pointer
 * alone, while a drawing call must leave write mode 0 and a full bit mask behind. The last tests
 * cover the pointer shape handed to the mouse driver.
 */
#include <gtest/gtest.h>

#include "machine/ega/adapter.h"
#include "machine/ega/ega.h"
#include "machine/input/devices.h"
#include "simpatch/screen/screen.h"
#include "tests/support/screen_rig.h"

using screen_rig::make_picture;
using screen_rig::picture_pixel;
using screen_rig::ScreenRig;

namespace {

// Leaves the graphics controller in a recognisable state, so that a call
// that must not touch the ports can be caught doing so.
void mark_controller() {
  // Puts 0x5A in the bit mask and leaves index 3 selected. A drawing call ends with index 8
  // selected and the mask at 0xFF, so either value gives it away.
  ega::out(0x3CE, 8);
  ega::out(0x3CF, 0x5A);
  ega::out(0x3CE, 3);
}

struct RefusalCase {
  const char* name;
  uint16_t x, y, w, h;
  int16_t result;
};

class PlanarRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The version counters catch a change that is undone again, such as hiding and showing the
// pointer, which the final state alone would not reveal.
TEST_P(PlanarRefusal, ChangesNothing) {
  const RefusalCase& c = GetParam();
  ScreenRig s(true);
  show_mouse();  // a visible pointer must stay as it is
  s.machine().ega().fill(3);
  // Colour 9 differs from both the fill 3 and the transparent 7, so a pixel drawn by mistake would
  // be a real change.
  std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h, 9);
  std::vector<uint16_t> pic = make_picture(c.w, c.h, pixels);
  mark_controller();
  uint64_t screen_version = s.machine().ega().version();
  uint64_t mouse_version = s.machine().mouse().version();

  EXPECT_EQ(put_planar_image(c.x, c.y, 7, pic.data()), c.result);

  EXPECT_EQ(s.machine().ega().version(), screen_version);
  EXPECT_EQ(s.machine().mouse().version(), mouse_version);
  EXPECT_TRUE(s.machine().mouse().visible());
  EXPECT_EQ(ega::in(0x3CE), 3);
  EXPECT_EQ(s.machine().ega().gc_register(8), 0x5A);
  EXPECT_EQ(s.machine().ega().gc_register(5), 0);
}

// Result 0 means the picture does not fit, 1 that it is empty and there is nothing to do. 630 + 11
// = 641 exceeds 640 and 345 + 6 = 351 exceeds 350. Order decides the mixed cases: zero width
// returns 1 before x is looked at, and zero height returns 1 after the width test but before y is
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanarRefusal,
    ::testing::Values(RefusalCase{"WideAtX1", 1, 0, 640, 2, 0},
                      RefusalCase{"PastRightEdge", 630, 10, 11, 2, 0},
                      RefusalCase{"PastBottom", 0, 345, 4, 6, 0},
                      RefusalCase{"ZeroWidth", 0, 0, 0, 5, 1},
                      RefusalCase{"ZeroWidthFarRight", 700, 0, 0, 5, 1},
                      RefusalCase{"ZeroHeight", 10, 10, 5, 0, 1},
                      // The width test comes first: a zero height does not save it.
                      RefusalCase{"ZeroHeightTooWide", 639, 10, 5, 0, 0},
                      RefusalCase{"ZeroHeightBelowScreen", 10, 400, 5, 0, 1}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(PlanarImage, UnalignedRowsLandInPlaceAndTheStreamRunsOn) {
  ScreenRig s;
  s.machine().ega().fill(0);
  // 11 x 3 with a different colour per pixel: rows start mid-word.
  std::vector<uint8_t> pixels;
  // Colours run 1..15 and skip 0, the transparent value passed below, so all 33 pixels must
  // appear. With four pixels to a word, row 1 starts at pixel 11, the last one of the third word.
  for (int i = 0; i < 33; ++i) pixels.push_back(static_cast<uint8_t>(1 + i % 15));
  std::vector<uint16_t> pic = make_picture(11, 3, pixels);

  EXPECT_EQ(put_planar_image(3, 10, 0, pic.data()), 1);

  // The area scanned includes a row above and below the picture and the rest of its bytes on both
  // sides, to catch stray writes. At x = 3 the rows also cross a byte boundary after 5 pixels.
  for (int y = 9; y <= 13; ++y)
    for (int x = 0; x < 24; ++x) {
      int expected = 0;
      if (y >= 10 && y <= 12 && x >= 3 && x <= 13) expected = pixels[(y - 10) * 11 + (x - 3)];
      EXPECT_EQ(s.pixel(x, y), expected) << "at " << x << "," << y;
    }
  // Left as the library expects: write mode 0, every bit writable.
  EXPECT_EQ(s.machine().ega().gc_register(5), 0);
  EXPECT_EQ(s.machine().ega().gc_register(8), 0xFF);
}

TEST(PlanarImage, TransparentPixelsKeepTheScreen) {
  ScreenRig s;
  s.machine().ega().fill(3);
  // Six pixels per row, so the second row begins at the third pixel of the second word. Skipped
  // pixels must still use up their place in the stream, or the later colours would shift.
  std::vector<uint16_t> pic = make_picture(6, 2, {9, 7, 10, 7, 7, 12, 7, 1, 7, 2, 4, 7});

  put_planar_image(8, 20, 7, pic.data());

  const int expected[2][6] = {{9, 3, 10, 3, 3, 12}, {3, 1, 3, 2, 4, 3}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(s.pixel(8 + x, 20 + y), expected[y][x]);
  EXPECT_EQ(s.pixel(7, 20), 3);
  EXPECT_EQ(s.pixel(14, 21), 3);
}

TEST(PlanarImage, PicturesMeetTheLibrarysDrawingInOnePicture) {
  // A pixel set through the library beside a picture pixel in the same byte survives.
  ScreenRig s;
  s.machine().ega().fill(0);
  draw::set_fill_style(draw::kSolidFill, 6);
  // Fills exactly one byte of the row, x 16..23. The picture then writes only x = 19 in it, and
  // the other seven bits survive because the byte is read into the latches before the write.
  draw::bar(16, 30, 23, 30);
  std::vector<uint16_t> pic = make_picture(2, 1, {13, 7});
  put_planar_image(19, 30, 7, pic.data());
  EXPECT_EQ(s.pixel(18, 30), 6);
  EXPECT_EQ(s.pixel(19, 30), 13);
  EXPECT_EQ(s.pixel(20, 30), 6);
}

TEST(PlanarImage, MousePointerIsHiddenWhileDrawingAndShownAgain) {
  ScreenRig s(true);
  show_mouse();
  std::vector<uint16_t> pic = make_picture(2, 2, {1, 2, 3, 4});
  uint64_t before = s.machine().mouse().version();
  put_planar_image(0, 0, 0, pic.data());
  EXPECT_TRUE(s.machine().mouse().visible());
  EXPECT_GT(s.machine().mouse().version(), before);  // hidden and shown once

  // A hidden pointer stays hidden.
  hide_mouse();
  // The hide and show inside the call cancel out, so a pointer hidden beforehand is still hidden
  // and one show_mouse is enough to bring it back.
  put_planar_image(0, 0, 0, pic.data());
  EXPECT_FALSE(s.machine().mouse().visible());
  show_mouse();
  EXPECT_TRUE(s.machine().mouse().visible());
}

TEST(ArrowPicture, FiftyFourWhitePixelsWithTheTipOneRightAndOneDown) {
  ScreenRig s;
  s.machine().ega().fill(4);
  EXPECT_EQ(arrow_picture[0], 11);
  EXPECT_EQ(arrow_picture[1], 16);

  put_planar_image(100, 200, 0, arrow_picture);

  int changed = 0;
  // Scans well beyond the 11 by 16 picture, so pixels landing outside it are counted and reported
  // too.
  for (int y = 190; y < 230; ++y)
    for (int x = 90; x < 125; ++x) {
      int p = s.pixel(x, y);
      if (p != 4) {
        ++changed;
        EXPECT_EQ(p, 15) << "at " << x << "," << y;
        EXPECT_TRUE(x >= 100 && x < 111 && y >= 200 && y < 216) << "at " << x << "," << y;
      }
    }
  EXPECT_EQ(changed, 54);
  EXPECT_EQ(s.pixel(101, 201), 15);
  EXPECT_EQ(s.pixel(100, 200), 4);
  EXPECT_EQ(s.pixel(101, 200), 4);
  EXPECT_EQ(s.pixel(100, 201), 4);
}

TEST(ArrowPicture, MatchesItsRowsPixelByPixel) {
  // Rows 1 to 8 widen by one pixel each and give 36; rows 9 to 14 add 5, 4, 3, 2, 2 and 2, which
  // makes the 54 counted in the test above.
  auto covered = [](int r, int c) {
    if (r >= 1 && r <= 8) return c >= 1 && c <= r;
    switch (r) {
      case 9:
        return c >= 1 && c <= 5;
      case 10:
        return c == 1 || c == 2 || c == 4 || c == 5;
      case 11:
        return c == 1 || c == 5 || c == 6;
      case 12:
        return c == 5 || c == 6;
      case 13:
      case 14:
        return c == 6 || c == 7;
      default:
        return false;
    }
  };
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 11; ++c)
      EXPECT_EQ(picture_pixel(arrow_picture, c, r), covered(r, c) ? 15 : 0) << r << "," << c;
}

TEST(BackgroundPicture, DrawnWithItsClearColourShowingTheScreenUnder) {
  ScreenRig s;
  s.machine().ega().fill(3);
  EXPECT_EQ(put_planar_image(0, 0, 7, background_picture), 1);
  for (int y = 0; y < 124; ++y)
    for (int x = 0; x < 640; ++x) {
      int p = picture_pixel(background_picture, x, y);
      // ASSERT stops at the first wrong pixel; EXPECT could report up to 640 * 124 = 79360 of
      // them.
      ASSERT_EQ(s.pixel(x, y), p == 7 ? 3 : p) << "at " << x << "," << y;
    }
  EXPECT_EQ(s.pixel(320, 124), 3);
}

TEST(MousePointerShape, ArrowWithItsTipRightOfTheHotSpot) {
  EXPECT_EQ(mouse_pointer_shape[0], 0);
  EXPECT_EQ(mouse_pointer_shape[1], 0);
  const uint16_t screen[16] = {0xBFFF, 0x9FFF, 0x8FFF, 0x87FF, 0x83FF, 0x81FF, 0x80FF, 0x807F,
                               0x803F, 0x801F, 0x801F, 0xF07F, 0xF07F, 0xFFFF, 0xFFFF, 0xFFFF};
  const uint16_t cursor[16] = {0x0000, 0x0000, 0x2000, 0x3000, 0x3800, 0x3C00, 0x3E00, 0x3F00,
                               0x3F80, 0x3FC0, 0x0700, 0x0700, 0x0000, 0x0000, 0x0000, 0x0000};
  // The 34 words are two for the hot spot, 16 of screen mask from index 2 and 16 of cursor mask
  // from index 18.
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(mouse_pointer_shape[2 + r], screen[r]) << r;
    EXPECT_EQ(mouse_pointer_shape[18 + r], cursor[r]) << r;
  }
}

TEST(MousePointerShape, LoadedIntoTheDriverAtReset) {
  // The driver draws it: the tip pixel (one right of the hot spot) turns black.
  ScreenRig s(true);
  s.machine().ega().fill(15);
  move_mouse(200, 100);
  show_mouse();
  // Read from the composed frame, since the driver's pointer is not in the video memory. The
  // screen mask is ANDed and the cursor mask XORed: in row 0, 0xBFFF clears column 1 and the
  // cursor word 0 leaves it black. In row 2, 0x2000 turns column 2 white again.
  EXPECT_EQ(s.rig.frame_rgb(201, 100), 0x000000u);
  EXPECT_EQ(s.rig.frame_rgb(200, 100), 0xFFFFFFu);  // screen mask bit set: unchanged
  EXPECT_EQ(s.rig.frame_rgb(202, 102), 0xFFFFFFu);  // the white filling
}

}  // namespace
