// The EGA adapter's machine side: the state behind ega.h.
#pragma once

#include <array>
#include <cstdint>

namespace ega {

// The 64-colour EGA table: value rgbRGB -> 0xRRGGBB.
uint32_t ega_colour_rgb(uint8_t value);

class Adapter {
 public:
  static constexpr int kPlaneBytes = 0x10000;  // the A000h window
  static constexpr int kLineBytes = 80;
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 350;
  static constexpr int kScreenBytes = kLineBytes * kHeight;  // 28,000 bytes a plane on screen

  Adapter();  // as after a mode-10h set: GC 0 but Misc 05h, Don't Care 0Fh, Bit Mask FFh; Map Mask
              // 0Fh; default palette

  // A mode-10h set: registers and palette as above, memory cleared.
  void set_mode();

  void out(uint16_t port, uint8_t value);
  uint8_t in(uint16_t port);
  uint8_t cpu_read(uint16_t offset);
  void cpu_write(uint16_t offset, uint8_t value);

  // Direct access for the drawing library, the console and the frame.
  uint8_t pixel(int x, int y) const;  // 0..15; outside the screen 0
  void set_pixel(int x, int y,
                 uint8_t colour);  // ignores the registers; outside the screen ignored
  // The pixels x..x+7 of line y whose bits are set in `bits` (the leftmost
  // in bit 7), as set_pixel would draw them one by one.
  void set_pixels(int x, int y, uint8_t bits, uint8_t colour);
  // The same for `count` such bytes side by side from x (a row of text).
  void set_pixels(int x, int y, const uint8_t* bits, int count, uint8_t colour);
  // A horizontal run x0..x1 (inclusive) on line y in one colour, clipped to the screen.
  void fill_span(int y, int x0, int x1, uint8_t colour);
  // The lines y0..y1 of such runs, as fill_span would draw them one by one.
  void fill_rect(int x0, int y0, int x1, int y1, uint8_t colour);
  void fill(uint8_t colour);  // the whole 640 x 350 screen
  // Moves the whole screen up by `lines` pixel lines and fills the lines
  // freed at the bottom with `colour` (the BIOS teletype's scroll).
  void scroll_up(int lines, uint8_t colour);
  const std::array<uint8_t, 4 * kPlaneBytes>& planes() const { return planes_; }
  uint8_t plane_byte(int plane, int offset) const { return planes_[plane * kPlaneBytes + offset]; }

  uint8_t palette_register(int index) const { return palette_[index & 15]; }
  void set_palette_register(int index, uint8_t value);  // 6-bit rgbRGB
  uint8_t gc_register(int index) const { return gc_[index & 15]; }
  uint8_t gc_index() const { return gc_index_; }
  uint8_t map_mask() const { return seq_[2]; }
  uint8_t latch(int plane) const { return latch_[plane & 3]; }
  // False while the attribute controller's index has bit 5 clear (the
  // palette is being loaded and the screen is blanked).
  bool display_enabled() const { return display_enabled_; }

  // 640 x 350 RGB through the palette.
  void render_rgb(uint8_t* rgb) const;
  uint64_t version() const { return version_; }  // bumped by every change of memory or palette

 private:
  uint8_t& plane_at(int plane, int offset) { return planes_[plane * kPlaneBytes + offset]; }

  std::array<uint8_t, 4 * kPlaneBytes> planes_{};
  std::array<uint8_t, 16> gc_{};
  uint8_t gc_index_ = 0;
  std::array<uint8_t, 8> seq_{};
  uint8_t seq_index_ = 0;
  std::array<uint8_t, 16> palette_{};
  uint8_t attr_index_ = 0;
  bool attr_flip_ = false;  // false: the next 3C0h write is an index
  bool display_enabled_ = true;
  uint8_t status_toggle_ = 0;  // 3DAh retrace bits, alternating on every read
  std::array<uint8_t, 4> latch_{};
  uint64_t version_ = 1;
};

}  // namespace ega
