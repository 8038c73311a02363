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

// Every code page 437 character has its glyph; 00h, the space and FFh (the
// no-break space) are the blank ones.
TEST(Fonts, EveryCodeHasAGlyphAndOnlyTheBlanksAreBlank) {
  for (int c = 0; c < 256; ++c) {
    const bool want_blank = c == 0x00 || c == 0x20 || c == 0xFF;
    EXPECT_EQ(blank(fonts::kFont8x8[c]), want_blank) << "8x8 " << std::hex << c;
    EXPECT_EQ(blank(fonts::kFont8x14[c]), want_blank) << "8x14 " << std::hex << c;
  }
}

// No glyph stands in for another character (a console font lends its
// single-line corner to the double-line one, say).
TEST(Fonts, GlyphsAreAllDifferent) {
  for (int a = 1; a < 0xFF; ++a) {
    for (int b = a + 1; b < 0xFF; ++b) {
      if (a == 0x20 || b == 0x20) continue;
      EXPECT_NE(std::memcmp(fonts::kFont8x8[a], fonts::kFont8x8[b], 8), 0)
          << "8x8 " << std::hex << a << " " << b;
      EXPECT_NE(std::memcmp(fonts::kFont8x14[a], fonts::kFont8x14[b], 14), 0)
          << "8x14 " << std::hex << a << " " << b;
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

// The line-drawing characters B3h-DAh by the strokes that leave each side:
// up, down, left, right; 0 none, 1 single, 2 double.
struct Arms {
  int code, up, down, left, right;
};
constexpr Arms kLineDrawing[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0},
    {0xB7, 0, 2, 1, 0}, {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0},
    {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0}, {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0},
    {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1}, {0xC2, 0, 1, 1, 1},
    {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2},
    {0xCB, 0, 2, 2, 2}, {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2},
    {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1}, {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1},
    {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2}, {0xD6, 0, 2, 0, 1},
    {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// Each line-drawing character drawn in the middle of a 3 x 3 block of cells,
// with ─ or ═ left and right of it and │ or ║ above and below, as its
// strokes on that side ask (the single ones where it has none): where it
// has a stroke, the neighbour's stroke goes on across the cell edge pixel
// for pixel; where it has none, nothing of it touches that edge.
template <int H>
void expect_frames_join(const uint8_t (&font)[256][H], const char* name) {
  auto ink = [&](int code, int x, int y) { return (font[code][y] >> (7 - x)) & 1; };
  const int horizontal[] = {0xC4, 0xC4, 0xCD}, vertical[] = {0xB3, 0xB3, 0xBA};
  for (const Arms& a : kLineDrawing) {
    SCOPED_TRACE(::testing::Message() << name << " " << std::hex << a.code);
    // The canvas: cell (cx, cy) at pixels 8 cx, H cy.
    int canvas[3 * H][24] = {};
    auto put = [&](int code, int cx, int cy) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < 8; ++x) canvas[cy * H + y][cx * 8 + x] = ink(code, x, y);
    };
    put(a.code, 1, 1);
    put(horizontal[a.left], 0, 1);
    put(horizontal[a.right], 2, 1);
    put(vertical[a.up], 1, 0);
    put(vertical[a.down], 1, 2);
    bool any = false;
    for (int y = H; y < 2 * H; ++y) {
      const int row = y - H;
      EXPECT_EQ(canvas[y][8], a.left ? canvas[y][7] : 0) << "left, row " << row;
      EXPECT_EQ(canvas[y][15], a.right ? canvas[y][16] : 0) << "right, row " << row;
      any = any || canvas[y][8] || canvas[y][15];
    }
    for (int x = 8; x < 16; ++x) {
      const int column = x - 8;
      EXPECT_EQ(canvas[H][x], a.up ? canvas[H - 1][x] : 0) << "up, column " << column;
      EXPECT_EQ(canvas[2 * H - 1][x], a.down ? canvas[2 * H][x] : 0) << "down, column " << column;
      any = any || canvas[H][x] || canvas[2 * H - 1][x];
    }
    EXPECT_TRUE(any) << "no stroke reaches an edge";
  }
}

TEST(Fonts, LineDrawingCharactersJoinTheirNeighbours) {
  expect_frames_join(fonts::kFont8x8, "8x8");
  expect_frames_join(fonts::kFont8x14, "8x14");
}

// The generator that turns the glyph tables into data.
class FontgenTest : public ::testing::Test {
 protected:
  int run(const std::string& table, const std::string& psf = "") {
    testsupport::write_file(dir / "t.txt", table);
    std::string more;
    if (!psf.empty()) {
      testsupport::write_file(dir / "f.psf", psf);
      more = " --psf '" + (dir / "f.psf") + "'";
    }
    const std::string fontgen = FONTGEN_PATH;
    const std::string command = "'" + fontgen + "' '" + (dir / "out.cpp") + "' kT 2 '" +
                                (dir / "t.txt") + "'" + more + " 2>'" + (dir / "err.txt") + "'";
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

// A console font of 256 two-row glyphs: glyph 0 is e-acute's own, glyph 1
// is B's and stands in for E-acute as well.
std::string small_psf() {
  std::string psf = {0x36, 0x04, 0x02, 0x02};
  std::string rows(512, '\0');
  rows[0] = 0x11, rows[1] = 0x22, rows[2] = 0x33, rows[3] = 0x44;
  psf += rows;
  auto u16 = [&](unsigned v) {
    psf += static_cast<char>(v & 0xFF);
    psf += static_cast<char>(v >> 8);
  };
  u16(0xE9), u16(0xFFFF);
  u16('B'), u16(0xC9), u16(0xFFFF);
  for (int g = 2; g < 256; ++g) u16(0xFFFF);
  return psf;
}

TEST_F(FontgenTest, AConsoleFontFillsInOwnGlyphsOnlyAndTheRestMustBeDrawn) {
  EXPECT_EQ(run(": 41 A\n########\n........\n", small_psf()), 1);
  const std::string err = errors();
  EXPECT_NE(err.find("no glyph for"), std::string::npos) << err;
  EXPECT_NE(err.find(" 90"), std::string::npos) << "E-acute has only a stand-in: " << err;
  EXPECT_EQ(err.find(" 82"), std::string::npos) << "e-acute has its own: " << err;
  EXPECT_EQ(err.find(" 41"), std::string::npos) << "drawn in the table: " << err;
  EXPECT_EQ(err.find(" 42"), std::string::npos) << "B has its own: " << err;
  EXPECT_EQ(err.find(" 20"), std::string::npos) << "the space is blank: " << err;
}

TEST_F(FontgenTest, RefusesWhatIsNoConsoleFont) {
  EXPECT_EQ(run(": 41 A\n########\n........\n", "not a font at all"), 1);
  EXPECT_NE(errors().find("not a PSF font"), std::string::npos) << errors();
  std::string tall = small_psf();
  tall[3] = 8;
  EXPECT_EQ(run(": 41 A\n########\n........\n", tall), 1);
  EXPECT_NE(errors().find("not 2 rows high"), std::string::npos) << errors();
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
