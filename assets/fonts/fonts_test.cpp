#include "assets/fonts/fonts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/testsupport.h"

namespace {

template <int H>
bool blank(const uint8_t (&glyph)[H]) {
  for (uint8_t row : glyph) {
    if (row) return false;
  }
  return true;
}

TEST(Fonts, EveryPrintableAsciiCharacterHasAGlyphAndSpaceIsBlank) {
  EXPECT_TRUE(blank(fonts::kFont8x8[0x20]));
  EXPECT_TRUE(blank(fonts::kFont8x14[0x20]));
  for (int c = 0x21; c <= 0x7E; ++c) {
    EXPECT_FALSE(blank(fonts::kFont8x8[c])) << "8x8 " << char(c);
    EXPECT_FALSE(blank(fonts::kFont8x14[c])) << "8x14 " << char(c);
  }
}

TEST(Fonts, PrintableGlyphsAreAllDifferent) {
  for (int a = 0x21; a <= 0x7E; ++a) {
    for (int b = a + 1; b <= 0x7E; ++b) {
      EXPECT_NE(std::memcmp(fonts::kFont8x8[a], fonts::kFont8x8[b], 8), 0)
          << char(a) << " " << char(b);
      EXPECT_NE(std::memcmp(fonts::kFont8x14[a], fonts::kFont8x14[b], 14), 0)
          << char(a) << " " << char(b);
    }
  }
}

// Neighbouring characters never touch: the right column is the gap, and in
// the 14-line cell the top and bottom rows are too (except the underscore,
// which joins up).
TEST(Fonts, GlyphsKeepTheirGaps) {
  for (int c = 0x21; c <= 0x7E; ++c) {
    if (c == '_') continue;
    for (int r = 0; r < 8; ++r) EXPECT_EQ(fonts::kFont8x8[c][r] & 1, 0) << char(c) << r;
    for (int r = 0; r < 14; ++r) EXPECT_EQ(fonts::kFont8x14[c][r] & 1, 0) << char(c) << r;
    EXPECT_EQ(fonts::kFont8x14[c][0], 0) << char(c);
    EXPECT_EQ(fonts::kFont8x14[c][13], 0) << char(c);
  }
}

TEST(Fonts, LettersShareTheirBaseline) {
  // Capitals end on row 6 of the 8 x 8 cell and row 10 of the 8 x 14 cell.
  for (int c = 'A'; c <= 'Z'; ++c) {
    EXPECT_NE(fonts::kFont8x8[c][6], 0) << char(c);
    EXPECT_EQ(fonts::kFont8x8[c][7], 0) << char(c);
    EXPECT_NE(fonts::kFont8x14[c][10], 0) << char(c);
    EXPECT_EQ(fonts::kFont8x14[c][11], 0) << char(c);
  }
}

// The generator that turns the glyph tables into data.
class FontgenTest : public ::testing::Test {
 protected:
  int run(const std::string& table) {
    testsupport::write_file(dir / "t.txt", table);
    const std::string fontgen = FONTGEN_PATH;
    const std::string command = "'" + fontgen + "' '" + (dir / "out.cpp") + "' kT 2 '" +
                                (dir / "t.txt") + "' 2>'" + (dir / "err.txt") + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() { return testsupport::read_file(dir / "err.txt"); }
  testsupport::TempDir dir;
};

TEST_F(FontgenTest, TurnsRowsIntoBytesLeftmostPixelHigh) {
  ASSERT_EQ(run("% a comment\n: 41 A\n#......#\n.#.#....\n\n: 7e\n........\n########\n"), 0)
      << errors();
  const std::string out = testsupport::read_file(dir / "out.cpp");
  EXPECT_NE(out.find("const uint8_t kT[256][2]"), std::string::npos);
  // Glyph 41h is the 66th line of the table, 7Eh the 127th; the others are blank.
  EXPECT_NE(out.find("{0x81, 0x50},"), std::string::npos);
  EXPECT_NE(out.find("{0x00, 0xFF},"), std::string::npos);
  EXPECT_LT(out.find("{0x81, 0x50},"), out.find("{0x00, 0xFF},"));
  size_t blanks = 0;
  for (size_t at = 0; (at = out.find("{0x00, 0x00},", at)) != std::string::npos; ++at) ++blanks;
  EXPECT_EQ(blanks, 254u);
}

struct BadTable {
  const char* table;
  const char* message;
};

class FontgenErrorTest : public FontgenTest, public ::testing::WithParamInterface<BadTable> {};

TEST_P(FontgenErrorTest, RefusesAndSaysWhere) {
  EXPECT_EQ(run(GetParam().table), 1);
  EXPECT_NE(errors().find(GetParam().message), std::string::npos) << errors();
  EXPECT_NE(errors().find("t.txt:"), std::string::npos) << errors();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FontgenErrorTest,
    ::testing::Values(BadTable{": 41\n########\n", "too few rows"},
                      BadTable{": 41\n########\n########\n########\n", "too many rows"},
                      BadTable{": 41\n#######\n########\n", "eight pixels"},
                      BadTable{": 41\n####x###\n########\n", "'#' or '.'"},
                      BadTable{": 141\n", "bad glyph code"},
                      BadTable{": 41\n........\n........\n: 41\n", "given twice"},
                      BadTable{"........\n", "before the first glyph"}));

}  // namespace
