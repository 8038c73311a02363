/*
 * Checks the EGA adapter from three sides: registers, latches and planes driven through ports and
 * CPU reads and writes, drawing calls compared pixel by pixel, and the RGB picture made through
 * the palette. Tests built on the fixture get a fresh adapter each, usually set plane bytes and
 * registers first, do one access and then compare the planes. Register settings and latches last
 * from step to step within a test, so the order of calls matters: a read must come before a write
 * that is to keep old bits. The last test uses the free functions, which need a live machine.
 */
#include "machine/ega/ega.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/draw/recording_frontend.h"
#include "machine/ega/adapter.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kGcData = 0x3CF;
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kSeqData = 0x3C5;
constexpr uint16_t kAttr = 0x3C0;
constexpr uint16_t kStatus = 0x3DA;

class AdapterTest : public ::testing::Test {
 protected:
  // Writes the index before the data, so a call does not depend on which register was selected
  // earlier. The index stays selected afterwards.
  void gc(int index, uint8_t value) {
    a.out(kGcIndex, static_cast<uint8_t>(index));
    a.out(kGcData, value);
  }
  void map_mask(uint8_t value) {
    a.out(kSeqIndex, 2);
    a.out(kSeqData, value);
  }
  // Puts one byte into each plane at `offset` (bypassing the registers).
  void poke(uint16_t offset, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    const uint8_t bytes[4] = {p0, p1, p2, p3};
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t colour = 0;
      for (int p = 0; p < 4; ++p) colour |= ((bytes[p] >> (7 - bit)) & 1) << p;
      a.set_pixel((offset % 80) * 8 + bit, offset / 80, colour);
    }
  }
  void expect_planes(uint16_t offset, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    EXPECT_EQ(a.plane_byte(0, offset), p0);
    EXPECT_EQ(a.plane_byte(1, offset), p1);
    EXPECT_EQ(a.plane_byte(2, offset), p2);
    EXPECT_EQ(a.plane_byte(3, offset), p3);
  }
  ega::Adapter a;
};

TEST_F(AdapterTest, StartsInMode10hState) {
  for (int i = 0; i < 9; ++i) {
    // Later tests lean on these values: with the bit mask at 0xFF and no function or rotation set,
    // a plain write replaces whole bytes without a read before it.
    const uint8_t expected = i == 6 ? 0x05 : i == 7 ? 0x0F : i == 8 ? 0xFF : 0x00;
    EXPECT_EQ(a.gc_register(i), expected) << "GC " << i;
  }
  EXPECT_EQ(a.map_mask(), 0x0F);
  // Entries 8 to 15 are 0x38 plus the low three bits of the index. Entry 6 breaks the pattern of
  // the first eight: 0x14 shows as brown, where 0x06 would be a dark yellow.
  const uint8_t palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.palette_register(i), palette[i]) << i;
  EXPECT_TRUE(a.display_enabled());
}

TEST_F(AdapterTest, PixelLayoutIsBit7LeftmostAndPlanesByValue) {
  a.set_pixel(8 * 3, 2, 0x0B);  // byte 2*80+3, bit 7
  // Colour 0x0B is binary 1011, so planes 0, 1 and 3 get the bit and plane 2 stays clear.
  expect_planes(163, 0x80, 0x80, 0x00, 0x80);
  a.set_pixel(639, 349, 4);
  EXPECT_EQ(a.plane_byte(2, 349 * 80 + 79), 0x01);
  EXPECT_EQ(a.pixel(639, 349), 4);
  EXPECT_EQ(a.pixel(640, 0), 0);  // outside
  a.set_pixel(-1, 0, 9);          // ignored
  EXPECT_EQ(a.pixel(0, 0), 0);
}

TEST_F(AdapterTest, EveryReadLoadsAllFourLatches) {
  // Four different bytes, so a latch filled from the wrong plane shows up.
  poke(10, 0x11, 0x22, 0x44, 0x88);
  gc(5, 0x08);  // read mode 1 loads them too
  a.cpu_read(10);
  EXPECT_EQ(a.latch(0), 0x11);
  EXPECT_EQ(a.latch(1), 0x22);
  EXPECT_EQ(a.latch(2), 0x44);
  EXPECT_EQ(a.latch(3), 0x88);
  // A write does not change them.
  gc(5, 0x00);
  a.cpu_write(10, 0xFF);
  EXPECT_EQ(a.latch(0), 0x11);
  EXPECT_EQ(a.latch(3), 0x88);
}

TEST_F(AdapterTest, ReadMode0ReturnsTheSelectedPlane) {
  poke(5, 0x01, 0x02, 0x03, 0x04);
  for (int plane = 0; plane < 4; ++plane) {
    gc(4, static_cast<uint8_t>(plane));
    // The planes hold 1 to 4, hence plane + 1.
    EXPECT_EQ(a.cpu_read(5), plane + 1);
  }
}

TEST_F(AdapterTest, ReadMode1ComparesTheCaringPlanes) {
  // Pixels (left to right): 5, 5, 4, 1, 0, 0, 0, 5
  poke(0, 0xD1, 0x00, 0xE1, 0x00);
  gc(5, 0x08);
  gc(2, 5);  // colour compare
  // The three pixels of colour 5 are the first, second and last, which gives binary 11000001.
  EXPECT_EQ(a.cpu_read(0), 0xC1);
  gc(7, 0x04);  // only plane 2 counts: every pixel with bit 2 set
  EXPECT_EQ(a.cpu_read(0), 0xE1);
  gc(7, 0x00);  // nothing counts: all match
  EXPECT_EQ(a.cpu_read(0), 0xFF);
}

TEST_F(AdapterTest, WriteMode0SetResetWithBitMaskPlotsOnePixelLikeTheBios) {
  poke(40, 0xFF, 0x00, 0xFF, 0x00);  // colour 5 everywhere in the byte
  gc(0, 0x0A);                       // colour 10
  gc(1, 0x0F);
  gc(8, 0x20);  // third pixel of the byte
  // Loads the latches with colour 5. The bit mask lets only bit 5 change, and the other seven
  // pixels are written back from the latches. Planes 0 and 2 so lose the bit (0xFF to 0xDF), and
  // planes 1 and 3 gain it (0x00 to 0x20).
  a.cpu_read(40);
  a.cpu_write(40, 0x00);  // the CPU byte does not count under enable set/reset
  expect_planes(40, 0xDF, 0x20, 0xDF, 0x20);
  for (int x = 320; x < 328; ++x) EXPECT_EQ(a.pixel(x, 0), x == 322 ? 10 : 5) << x;
}

TEST_F(AdapterTest, MaskedBitsComeFromTheLatchNotFromMemory) {
  poke(100, 0xAA, 0xAA, 0xAA, 0xAA);
  poke(200, 0x00, 0x00, 0x00, 0x00);
  a.cpu_read(100);  // latches from another byte
  gc(8, 0x0F);
  a.cpu_write(200, 0xFF);
  // Low nibble from the CPU byte, high nibble from the latches of byte 100.
  expect_planes(200, 0xAF, 0xAF, 0xAF, 0xAF);
}

TEST_F(AdapterTest, WriteMode0RotatesTheCpuByte) {
  gc(3, 0x03);  // rotate right 3
  a.cpu_write(0, 0x01);
  // The low bit wraps round to the top: 0x01, 0x80, 0x40, 0x20. A plain shift would lose it.
  expect_planes(0, 0x20, 0x20, 0x20, 0x20);
}

TEST_F(AdapterTest, WriteMode0EnableSetResetPerPlane) {
  gc(0, 0x01);  // plane 0 := FF, plane 1 := 00
  gc(1, 0x03);  // planes 2, 3 take the CPU byte
  a.cpu_write(0, 0x3C);
  expect_planes(0, 0xFF, 0x00, 0x3C, 0x3C);
}

struct FunctionCase {
  uint8_t function;
  uint8_t expected;
};

class WriteFunctionTest : public AdapterTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(WriteFunctionTest, CombinesWithTheLatch) {
  poke(7, 0xF0, 0xF0, 0xF0, 0xF0);
  a.cpu_read(7);
  // The function sits in bits 3 and 4. The rotate count below it stays 0, so the CPU byte arrives
  // unturned.
  gc(3, static_cast<uint8_t>(GetParam().function << 3));
  a.cpu_write(7, 0x3C);
  expect_planes(7, GetParam().expected, GetParam().expected, GetParam().expected,
                GetParam().expected);
}

// With 0xF0 in the latches and 0x3C from the CPU, function 0 replaces, 1 is AND, 2 is OR and 3 is
// XOR.
INSTANTIATE_TEST_SUITE_P(Functions, WriteFunctionTest,
                         ::testing::Values(FunctionCase{0, 0x3C}, FunctionCase{1, 0x30},
                                           FunctionCase{2, 0xFC}, FunctionCase{3, 0xCC}));

TEST_F(AdapterTest, WriteMode1CopiesTheLatches) {
  poke(300, 0x12, 0x34, 0x56, 0x78);
  a.cpu_read(300);
  gc(5, 0x01);
  gc(8, 0x00);  // the bit mask does not matter in write mode 1
  // The CPU byte is ignored here; the write only sets off the copy of all four latches.
  a.cpu_write(900, 0x00);
  expect_planes(900, 0x12, 0x34, 0x56, 0x78);
}

TEST_F(AdapterTest, WriteMode2WithBitMaskSetsExactlyOnePixel) {
  for (int x = 0; x < 16; ++x) a.set_pixel(x, 1, 3);
  gc(5, 0x02);
  gc(1, 0x0F);  // unused in write mode 2
  gc(0, 0x00);
  gc(3, 0x02);  // rotate unused too
  gc(8, 0x10);
  a.cpu_read(80);
  a.cpu_write(80, 0xFC);  // only bits 0-3 count: colour 12
  for (int x = 0; x < 16; ++x) EXPECT_EQ(a.pixel(x, 1), x == 3 ? 12 : 3) << x;
}

TEST_F(AdapterTest, MapMaskProtectsDisabledPlanes) {
  poke(50, 0x11, 0x22, 0x33, 0x44);
  map_mask(0x05);
  a.cpu_write(50, 0xFF);
  expect_planes(50, 0xFF, 0x22, 0xFF, 0x44);
}

TEST_F(AdapterTest, PaletteThroughTheAttributePort) {
  // One port takes index and data in turn; reading the status port makes the next write an index.
  a.in(kStatus);
  a.out(kAttr, 0x05);  // index 5, palette being loaded: blanked
  EXPECT_FALSE(a.display_enabled());
  a.out(kAttr, 0x3F);
  EXPECT_EQ(a.palette_register(5), 0x3F);
  // The flip-flop now expects an index; a 3DAh read resets it at any time.
  a.out(kAttr, 0x02);
  a.in(kStatus);
  // Taken as an index because of the reset. Without it, 0x09 would have gone into entry 2 as data,
  // which the check of entry 2 below rules out.
  a.out(kAttr, 0x09);
  a.out(kAttr, 0x3A);
  EXPECT_EQ(a.palette_register(9), 0x3A);
  EXPECT_EQ(a.palette_register(2), 0x02);
  a.out(kAttr, 0x20);  // index with bit 5: the screen shows again
  EXPECT_TRUE(a.display_enabled());
  EXPECT_EQ(a.palette_register(0), 0x00);
}

TEST_F(AdapterTest, BlankedScreenRendersBlack) {
  a.fill(15);
  a.in(kStatus);
  a.out(kAttr, 0x00);
  // Filled with 0x77 so that the zeros must come from render_rgb, which has to write black and not
  // just return.
  std::vector<uint8_t> rgb(640 * 350 * 3, 0x77);
  a.render_rgb(rgb.data());
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[rgb.size() - 1], 0);
}

struct ColourCase {
  uint8_t value;
  uint32_t rgb;
};

class EgaColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(EgaColourTest, SixBitValueToRgb) {
  EXPECT_EQ(ega::ega_colour_rgb(GetParam().value), GetParam().rgb);
}

// Bits 0 to 2 add 0xAA to blue, green and red, and bits 3 to 5 add 0x55 in the same order. 0x14
// has bits 2 and 4 set: red 0xAA, green 0x55.
INSTANTIATE_TEST_SUITE_P(Table, EgaColourTest,
                         ::testing::Values(ColourCase{0x00, 0x000000}, ColourCase{0x01, 0x0000AA},
                                           ColourCase{0x02, 0x00AA00}, ColourCase{0x04, 0xAA0000},
                                           ColourCase{0x05, 0xAA00AA}, ColourCase{0x06, 0xAAAA00},
                                           ColourCase{0x07, 0xAAAAAA}, ColourCase{0x14, 0xAA5500},
                                           ColourCase{0x38, 0x555555}, ColourCase{0x39, 0x5555FF},
                                           ColourCase{0x3A, 0x55FF55}, ColourCase{0x3C, 0xFF5555},
                                           ColourCase{0x3E, 0xFFFF55}, ColourCase{0x3F, 0xFFFFFF}));

TEST_F(AdapterTest, RenderRgbGoesThroughThePalette) {
  a.set_pixel(0, 0, 6);
  a.set_pixel(1, 0, 9);
  a.set_pixel(639, 349, 15);
  a.set_pixel(13, 200, 5);
  a.set_palette_register(5, 0x00);
  std::vector<uint8_t> rgb(640 * 350 * 3);
  a.render_rgb(rgb.data());
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(y * 640 + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  EXPECT_EQ(at(0, 0), 0xAA5500u);
  EXPECT_EQ(at(1, 0), 0x5555FFu);
  EXPECT_EQ(at(2, 0), 0x000000u);
  EXPECT_EQ(at(639, 349), 0xFFFFFFu);
  EXPECT_EQ(at(13, 200), 0x000000u);  // value 5 shown black
  EXPECT_EQ(a.pixel(13, 200), 5);     // but stored as 5
  // Recolours every pixel of value 0 at the next rendering, though no plane byte changes.
  a.set_palette_register(0, 0x07);
  a.render_rgb(rgb.data());
  EXPECT_EQ(at(2, 0), 0xAAAAAAu);
}

TEST_F(AdapterTest, VersionFollowsMemoryAndPaletteOnly) {
  uint64_t v = a.version();
  a.cpu_read(0);
  gc(8, 0x0F);
  map_mask(0x0F);
  EXPECT_EQ(a.version(), v);
  a.cpu_write(0, 1);
  EXPECT_GT(a.version(), v);
  v = a.version();
  a.set_pixel(5, 5, 5);
  EXPECT_GT(a.version(), v);
  v = a.version();
  a.in(kStatus);
  // Bit 5 is set along with index 1, so the display stays on and the palette entry is what
  // changes, from 0x01 to 0x10.
  a.out(kAttr, 0x21);
  a.out(kAttr, 0x10);
  EXPECT_GT(a.version(), v);
  v = a.version();
  a.fill_span(3, 0, 10, 2);
  EXPECT_GT(a.version(), v);
}

TEST_F(AdapterTest, FillSpanCoversExactlyItsPixels) {
  // Both ends are inclusive and fall inside a byte, with one whole byte (x = 8 to 15) between
  // them.
  a.fill_span(10, 5, 20, 9);
  for (int x = 0; x < 30; ++x) EXPECT_EQ(a.pixel(x, 10), (x >= 5 && x <= 20) ? 9 : 0) << x;
  EXPECT_EQ(a.pixel(10, 9), 0);
  EXPECT_EQ(a.pixel(10, 11), 0);
  a.fill_span(0, -50, 700, 3);  // clipped to the screen
  EXPECT_EQ(a.pixel(0, 0), 3);
  EXPECT_EQ(a.pixel(639, 0), 3);
}

// A row of glyph bits lands as the same pixels set one at a time would,
// over what was there, at every alignment and at both edges of the screen.
TEST_F(AdapterTest, SetPixelsDrawsAsSetPixelDoes) {
  ega::Adapter one;
  // Starts around the edges: at -7 only the last pixel of the first byte is on the screen, 632 is
  // the last place where one byte fits whole, and 616 the last for three.
  const int xs[] = {-7, -3, 0, 3, 8, 13, 615, 616, 617, 631, 632, 633, 636, 639};
  for (int x : xs) {
    for (uint8_t bits : {uint8_t{0x81}, uint8_t{0xFF}, uint8_t{0x5A}}) {
      for (int y : {0, 349}) {
        // One byte, then rows of several (past eight, as words and a rest).
        for (int count : {1, 3, 8, 11, 17, 40}) {
          uint8_t row[40];
          for (int i = 0; i < 40; ++i)
            row[i] = i % 3 == 0 ? bits : i % 3 == 1 ? uint8_t{0} : static_cast<uint8_t>(~bits + i);
          // Both adapters get a fresh background of 6 each round, so leftovers cannot hide a
          // difference and clear glyph bits must leave the 6 standing.
          a.fill_span(y, 0, 639, 6);
          one.fill_span(y, 0, 639, 6);
          if (count == 1) {
            a.set_pixels(x, y, bits, 9);
          } else {
            a.set_pixels(x, y, row, count, 9);
          }
          // The slow reference. It serves the single-byte call too, as row[0] is always bits, and
          // it relies on set_pixel ignoring places off the screen.
          for (int i = 0; i < count; ++i)
            for (int col = 0; col < 8; ++col)
              if (row[i] & (0x80 >> col)) one.set_pixel(x + 8 * i + col, y, 9);
          for (int px = 0; px < 640; ++px)
            ASSERT_EQ(a.pixel(px, y), one.pixel(px, y))
                << x << " " << int(bits) << " " << count << " " << px;
        }
      }
    }
  }
}

TEST_F(AdapterTest, FillRectIsItsSpans) {
  ega::Adapter spans;
  const int boxes[][5] = {
      {5, 10, 20, 14, 9}, {3, 0, 4, 2, 12}, {-20, 340, 700, 400, 5}, {8, 8, 15, 8, 0}};
  for (const auto& b : boxes) {
    a.fill_rect(b[0], b[1], b[2], b[3], static_cast<uint8_t>(b[4]));
    // For the third box this runs on to y = 400, so fill_span must drop lines below the screen
    // just as fill_rect does.
    for (int y = b[1]; y <= b[3]; ++y) spans.fill_span(y, b[0], b[2], static_cast<uint8_t>(b[4]));
  }
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(a.pixel(x, y), spans.pixel(x, y)) << x << "," << y;
}

TEST_F(AdapterTest, ScrollUpMovesTheWholeScreen) {
  a.set_pixel(100, 20, 9);
  a.set_pixel(639, 349, 12);
  a.scroll_up(14, 0);
  EXPECT_EQ(a.pixel(100, 6), 9);
  EXPECT_EQ(a.pixel(100, 20), 0);
  EXPECT_EQ(a.pixel(639, 335), 12);
  for (int y = 336; y < 350; ++y) EXPECT_EQ(a.pixel(639, y), 0) << y;
}

// The free functions reach the current machine's adapter.
TEST(EgaPorts, OutwSendsIndexLowAndDataHigh) {
  // Must exist before the free functions are called, since they act on the current machine's
  // adapter.
  mach::Machine machine{mach::Settings{}};
  ega::outw(0x3CE, 0x0205);  // GC 5 := 2
  ega::outw(0x3C4, 0x0302);  // map mask := 3
  EXPECT_EQ(machine.ega().gc_register(5), 2);
  EXPECT_EQ(machine.ega().map_mask(), 3);
  EXPECT_EQ(ega::in(0x3CF), 2);  // index 5 still selected
  ega::out(0x3CE, 8);
  ega::out(0x3CF, 0x01);
  ega::vram_read(0);
  // Write mode 2 with mask 0x01 aims colour 15 at x = 7 alone, and the map mask of 3 lets only
  // planes 0 and 1 through, leaving colour 3.
  ega::vram_write(0, 0x0F);
  EXPECT_EQ(machine.ega().pixel(7, 0), 3);  // planes 0 and 1 enabled
  EXPECT_EQ(machine.ega().pixel(6, 0), 0);
}

}  // namespace
