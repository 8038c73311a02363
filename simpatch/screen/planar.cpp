// Pictures drawn straight into the adapter's planes: write mode 2, one pixel
// per memory write through the bit mask, transparent pixels skipped.
#include "machine/ega/ega.h"
#include "simpatch/screen/screen.h"

namespace {

const uint16_t kGcIndex = 0x3CE;
const uint16_t kGcData = 0x3CF;
const uint8_t kGcMode = 5;
const uint8_t kGcBitMask = 8;
const uint16_t kScreenWidth = 640;
const uint16_t kScreenHeight = 350;
const uint16_t kLineBytes = 80;

}  // namespace

int16_t put_planar_image(uint16_t x, uint16_t y, uint16_t transparent,
                         const PlanarPicture* picture) {
  uint16_t w = picture[0];
  if (w == 0) return 1;
  if (static_cast<uint16_t>(x + w) > kScreenWidth) return 0;
  uint16_t h = picture[1];
  if (h == 0) return 1;
  if (static_cast<uint16_t>(y + h) > kScreenHeight) return 0;

  ega::out(kGcIndex, kGcMode);
  ega::out(kGcData, 2);
  ega::out(kGcIndex, kGcBitMask);  // stays selected: only the mask changes below

  hide_mouse();

  const uint16_t* pixels = picture + 2;
  uint16_t address = static_cast<uint16_t>(y * kLineBytes + x / 8);
  uint8_t first_mask = static_cast<uint8_t>(0x80 >> (x % 8));
  uint8_t mask = first_mask;
  uint16_t line_skip = static_cast<uint16_t>(kLineBytes - ((x % 8) + w) / 8);
  // The pixel stream runs on across rows: a row may begin inside a word.
  uint16_t word = 0;
  int left_in_word = 0;

  for (uint16_t row = 0; row < h; ++row) {
    for (uint16_t col = 0; col < w; ++col) {
      if (left_in_word == 0) {
        word = *pixels++;
        left_in_word = 4;
      }
      uint8_t p = static_cast<uint8_t>(word >> 12);
      word = static_cast<uint16_t>(word << 4);
      --left_in_word;
      if (p != transparent) {
        ega::vram_read(address);  // loads the latches: the other pixels of the byte survive
        ega::out(kGcData, mask);
        ega::vram_write(address, p);
      }
      mask = static_cast<uint8_t>((mask >> 1) | (mask << 7));
      if (mask == 0x80) ++address;
    }
    address = static_cast<uint16_t>(address + line_skip);
    mask = first_mask;
  }

  show_mouse();

  ega::out(kGcIndex, kGcMode);
  ega::out(kGcData, 0);
  ega::out(kGcIndex, kGcBitMask);
  ega::out(kGcData, 0xFF);
  return 1;
}

// The mouse driver's pointer: an arrow with a black outline, tip at (1, 0).
const uint16_t mouse_pointer_shape[34] = {
    0, 0,
    // screen mask
    0xBFFF, 0x9FFF, 0x8FFF, 0x87FF, 0x83FF, 0x81FF, 0x80FF, 0x807F, 0x803F, 0x801F, 0x801F, 0xF07F,
    0xF07F, 0xFFFF, 0xFFFF, 0xFFFF,
    // cursor mask
    0x0000, 0x0000, 0x2000, 0x3000, 0x3800, 0x3C00, 0x3E00, 0x3F00, 0x3F80, 0x3FC0, 0x0700, 0x0700,
    0x0000, 0x0000, 0x0000, 0x0000};
