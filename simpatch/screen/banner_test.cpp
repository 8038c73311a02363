// The title banner as built: its size and the layout rules of its edges,
// frame, clear areas and colours.
#include <gtest/gtest.h>

#include <set>

#include "simpatch/screen/screen.h"
#include "tests/support/screen_rig.h"

using screen_rig::picture_pixel;

namespace {

int at(int x, int y) {
  return picture_pixel(background_picture, x, y);
}

// Every pixel of the rectangle (inclusive) has colour c.
void expect_area(int x0, int y0, int x1, int y1, int c, const char* what) {
  int wrong = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (at(x, y) != c && wrong++ < 5)
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << at(x, y) << ", not " << c;
}

TEST(Banner, Size) {
  EXPECT_EQ(background_picture[0], 640);
  EXPECT_EQ(background_picture[1], 124);
}

TEST(Banner, WhiteEdges) {
  expect_area(0, 0, 639, 1, 15, "top edge");
  expect_area(0, 0, 1, 119, 15, "left edge");
  expect_area(638, 0, 639, 123, 15, "right edge");
  expect_area(0, 120, 1, 123, 7, "below the left edge");
}

TEST(Banner, FrameWithGreenInnerLine) {
  expect_area(2, 2, 637, 4, 8, "frame top");
  expect_area(2, 2, 6, 106, 8, "frame left");
  expect_area(633, 2, 637, 106, 8, "frame right");
  expect_area(7, 5, 632, 5, 2, "inner line top");
  expect_area(7, 5, 7, 106, 2, "inner line left");
  expect_area(632, 5, 632, 106, 2, "inner line right");
  // The frame ends at row 106.
  expect_area(2, 107, 7, 123, 7, "below the left frame");
  expect_area(632, 107, 637, 123, 7, "below the right frame");
}

TEST(Banner, GreenSquareInEachUpperCorner) {
  auto has_green = [](int x0, int x1) {
    for (int y = 6; y < 24; ++y)
      for (int x = x0; x <= x1; ++x)
        if (at(x, y) == 2) return true;
    return false;
  };
  EXPECT_TRUE(has_green(8, 30));
  EXPECT_TRUE(has_green(609, 631));
}

TEST(Banner, ClearBelowTheArtwork) {
  expect_area(2, 119, 637, 123, 7, "rows 119-123");
  // Below row 106 only the emblems at the sides (and the edges) show.
  for (int y = 107; y <= 118; ++y)
    for (int x = 171; x < 469; ++x) ASSERT_EQ(at(x, y), 7) << "at " << x << "," << y;
}

TEST(Banner, ExactColourSet) {
  std::set<int> used;
  int clear = 0;
  for (int y = 0; y < 124; ++y)
    for (int x = 0; x < 640; ++x) {
      used.insert(at(x, y));
      if (at(x, y) == 7) ++clear;
    }
  EXPECT_EQ(used, (std::set<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 15}));
  // Most of it is clear: the screen background shows through.
  EXPECT_GT(clear, 640 * 124 / 2);
}

TEST(Banner, LetteringHasAWhiteEdgeBelow) {
  int ink = 0;
  for (int y = 0; y < 123; ++y)
    for (int x = 0; x < 640; ++x)
      if (at(x, y) == 5) {
        ++ink;
        int below = at(x, y + 1);
        ASSERT_TRUE(below == 5 || below == 15) << "below " << x << "," << y << " is " << below;
        ASSERT_TRUE(x > 150 && x < 490 && y > 6 && y < 107) << "ink at " << x << "," << y;
      }
  EXPECT_GT(ink, 3000);  // a large title word, not a few dots
}

TEST(Banner, ArtworkStaysInsideTheFrame) {
  // Between the inner lines, from row 6 down, nothing of the frame's colours
  // touches the lines themselves except the corner squares' green.
  for (int y = 6; y <= 106; ++y) {
    EXPECT_EQ(at(8, y) == 7 || at(8, y) == 2, true) << "row " << y;
    EXPECT_EQ(at(631, y) == 7 || at(631, y) == 2, true) << "row " << y;
  }
}

}  // namespace
