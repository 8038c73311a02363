/*
 * Emulates a planar 16-colour display: port writes set registers, a CPU read copies one byte of
 * each plane into the latches, and a CPU write merges its byte with those latches under the
 * register settings. A program that wants to keep neighbouring pixels must therefore read an
 * address before writing it. A second set of methods draws straight into the planes, ignoring
 * registers and latches, and render_rgb turns the planes into RGB through the palette. Both routes
 * share the plane memory and a version counter, which goes up so that a reader can tell when the
 * picture may have changed.
 */
#include "machine/ega/adapter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/ega/ega.h"
#include "machine/machine.h"

namespace ega {

namespace {

// The sequencer and graphics controller each have their data port right after their index port,
// which outw relies on. The attribute controller takes index and data in turn at one port.
constexpr uint16_t kAttrPort = 0x3C0;
constexpr uint16_t kAttrRead = 0x3C1;
constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kSeqData = 0x3C5;
constexpr uint16_t kGcIndex = 0x3CE;
constexpr uint16_t kGcData = 0x3CF;
constexpr uint16_t kStatusMono = 0x3BA;
constexpr uint16_t kStatusColour = 0x3DA;

enum Gc : int {
  kSetReset = 0,
  kEnableSetReset = 1,
  kColourCompare = 2,
  kRotate = 3,
  kReadMap = 4,
  kMode = 5,
  kMisc = 6,
  kDontCare = 7,
  kBitMask = 8,
};

// Entry 6 breaks the sequence: 0x14 gives 0xAA5500, a brown, where 0x06 would give 0xAAAA00.
// Entries 8 to 15 set all three secondary bits, which adds 0x55 to every channel.
constexpr uint8_t kDefaultPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Each byte of the result holds bit (7 - i) of the index in byte i, so one
// plane byte spreads to its eight pixels, leftmost first.
constexpr std::array<uint64_t, 256> make_spread() {
  // For example, 0x81 becomes 0x0100000000000001. Each byte is only 0 or 1, so render_rgb can
  // shift four such words by 0 to 3 and OR them without collisions.
  std::array<uint64_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    uint64_t spread = 0;
    for (int i = 0; i < 8; ++i) {
      if (v & (0x80 >> i)) spread |= uint64_t{1} << (8 * i);
    }
    table[v] = spread;
  }
  return table;
}
constexpr std::array<uint64_t, 256> kSpread = make_spread();

// Bits that leave on the right come back on the left: 0x81 rotated by 1 is 0xC0. The cast drops
// what the left shift pushes above bit 7.
uint8_t rotate_right(uint8_t value, int count) {
  count &= 7;
  if (count == 0) return value;
  return static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

}  // namespace

// Each channel adds 0xAA for its primary bit (2, 1, 0 for red, green, blue) and 0x55 for its
// secondary bit (5, 4, 3), so it takes one of the values 00, 55, AA or FF.
uint32_t ega_colour_rgb(uint8_t value) {
  auto channel = [value](int primary_bit, int secondary_bit) -> uint32_t {
    return ((value >> primary_bit) & 1) * 0xAA + ((value >> secondary_bit) & 1) * 0x55;
  };
  return (channel(2, 5) << 16) | (channel(1, 4) << 8) | channel(0, 3);
}

Adapter::Adapter() {
  set_mode();
}

void Adapter::set_mode() {
  planes_.fill(0);
  gc_.fill(0);
  gc_[kMisc] = 0x05;
  gc_[kDontCare] = 0x0F;
  gc_[kBitMask] = 0xFF;
  gc_index_ = 0;
  seq_.fill(0);
  seq_[2] = 0x0F;
  seq_index_ = 0;
  std::copy(std::begin(kDefaultPalette), std::end(kDefaultPalette), palette_.begin());
  // Bit 5 is set to agree with display_enabled_; out compares later index writes with that flag.
  attr_index_ = 0x20;
  attr_flip_ = false;
  display_enabled_ = true;
  latch_.fill(0);
  // The counter goes on from its old value instead of restarting, so a reader holding an earlier
  // number sees the reset as a change.
  ++version_;
}

void Adapter::out(uint16_t port, uint8_t value) {
  switch (port) {
    case kGcIndex:
      // The masks on both index registers keep later data writes inside the 16 and 8 entry arrays.
      gc_index_ = value & 0x0F;
      break;
    case kGcData:
      gc_[gc_index_] = value;
      break;
    case kSeqIndex:
      seq_index_ = value & 0x07;
      break;
    case kSeqData:
      seq_[seq_index_] = value;
      break;
    case kAttrPort:
      // Index and data alternate here. Writing 0x06, 0x14, 0x20 blanks the screen (bit 5 clear),
      // sets palette entry 6, then shows the screen again. That last write leaves the port
      // expecting data, so a program reads a status port first to get back to a known state.
      if (!attr_flip_) {
        attr_index_ = value & 0x3F;
        bool enabled = (value & 0x20) != 0;
        if (enabled != display_enabled_) {
          display_enabled_ = enabled;
          ++version_;
        }
      } else if ((attr_index_ & 0x1F) < 16) {
        set_palette_register(attr_index_ & 0x0F, value);
      }
      // Flips even when the data was for an index of 16 or more and was dropped; otherwise the
      // next index would be taken as data.
      attr_flip_ = !attr_flip_;
      break;
    default:
      break;  // other ports are not decoded
  }
}

uint8_t Adapter::in(uint16_t port) {
  switch (port) {
    case kGcIndex:
      return gc_index_;
    case kGcData:
      return gc_[gc_index_];
    case kSeqIndex:
      return seq_index_;
    case kSeqData:
      return seq_[seq_index_];
    case kAttrPort:
      return attr_index_;
    case kAttrRead:
      return (attr_index_ & 0x1F) < 16 ? palette_[attr_index_ & 0x0F] : 0;
    case kStatusMono:
    case kStatusColour:
      // Resets the attribute flip-flop; the retrace and display-enable bits
      // alternate so that programs waiting for either make progress.
      attr_flip_ = false;
      // Both bits flip together, so a new adapter answers 0x09, then 0x00, then 0x09 again.
      status_toggle_ ^= 0x09;
      return status_toggle_;
    default:
      return 0xFF;
  }
}

uint8_t Adapter::cpu_read(uint16_t offset) {
  // All four latches load in either read mode, whatever value is returned, because the next
  // cpu_write depends on them. A 16-bit offset cannot leave the 64K plane.
  for (int p = 0; p < 4; ++p) latch_[p] = plane_at(p, offset);
  if (gc_[kMode] & 0x08) {
    // Read mode 1: a bit is set where every plane that takes part matches
    // its bit of the colour compare register.
    uint8_t differ = 0;
    for (int p = 0; p < 4; ++p) {
      // A plane whose bit is clear is skipped. With all four clear nothing can differ and the
      // result is 0xFF.
      if (!(gc_[kDontCare] & (1 << p))) continue;
      uint8_t want = (gc_[kColourCompare] & (1 << p)) ? 0xFF : 0x00;
      differ |= static_cast<uint8_t>(latch_[p] ^ want);
    }
    return static_cast<uint8_t>(~differ);
  }
  return latch_[gc_[kReadMap] & 3];
}

void Adapter::cpu_write(uint16_t offset, uint8_t value) {
  const int mode = gc_[kMode] & 3;
  // A shortcut that must give the same bytes as the general path below with function 0; a change
  // to one needs the same change in the other.
  if (mode == 2 && (gc_[kRotate] & 0x18) == 0) {
    // Write mode 2 with the replace function, the way pictures are drawn one
    // pixel at a time: each plane takes bit p of the CPU byte where the bit
    // mask lets it, the latch elsewhere.
    const uint8_t mask = gc_[kBitMask];
    const uint8_t map = seq_[2];
    for (int p = 0; p < 4; ++p) {
      if (!(map & (1 << p))) continue;
      const uint8_t source = (value & (1 << p)) ? 0xFF : 0x00;
      // The kept bits come from the latch and not from memory, so without a read of this offset
      // first they would be those of the address last read.
      plane_at(p, offset) = static_cast<uint8_t>((source & mask) | (latch_[p] & ~mask));
    }
    ++version_;
    return;
  }
  const int function = (gc_[kRotate] >> 3) & 3;
  uint8_t mask = gc_[kBitMask];
  uint8_t rotated = rotate_right(value, gc_[kRotate] & 7);
  // With a bit mask of 0xF0 and a rotated byte of 0x3C, only the bits in 0x30 change.
  if (mode == 3) mask &= rotated;  // the adapter's later write mode: the rotated byte masks
  for (int p = 0; p < 4; ++p) {
    if (!(seq_[2] & (1 << p))) continue;
    const uint8_t latch = latch_[p];
    uint8_t result;
    // The CPU byte and the bit mask play no part here: a read at one address and a write at
    // another copies eight pixels in all enabled planes at once.
    if (mode == 1) {
      result = latch;
    } else {
      uint8_t source;
      if (mode == 2) {
        source = (value & (1 << p)) ? 0xFF : 0x00;
      } else if (mode == 3 || (gc_[kEnableSetReset] & (1 << p))) {
        source = (gc_[kSetReset] & (1 << p)) ? 0xFF : 0x00;
      } else {
        source = rotated;
      }
      uint8_t combined = source;
      switch (function) {
        case 1:
          combined = source & latch;
          break;
        case 2:
          combined = source | latch;
          break;
        case 3:
          combined = source ^ latch;
          break;
        default:
          break;
      }
      // The function is applied first and the mask second, so masked-out bits hold the plain latch
      // and not the combined value.
      result = static_cast<uint8_t>((combined & mask) | (latch & ~mask));
    }
    plane_at(p, offset) = result;
  }
  ++version_;
}

uint8_t Adapter::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
  // Pixel (10, 2) lies in byte 161 of each plane, at bit 5. Plane p supplies bit p of the colour.
  const int offset = y * kLineBytes + x / 8;
  const int shift = 7 - (x & 7);
  uint8_t value = 0;
  for (int p = 0; p < 4; ++p) value |= ((planes_[p * kPlaneBytes + offset] >> shift) & 1) << p;
  return value;
}

void Adapter::set_pixel(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  const int offset = y * kLineBytes + x / 8;
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  // All four planes are written, clearing as well as setting, so nothing of the old colour
  // remains.
  for (int p = 0; p < 4; ++p) {
    uint8_t& byte = plane_at(p, offset);
    byte = (colour & (1 << p)) ? (byte | bit) : static_cast<uint8_t>(byte & ~bit);
  }
  ++version_;
}

void Adapter::set_pixels(int x, int y, uint8_t bits, uint8_t colour) {
  if (bits == 0 || y < 0 || y >= kHeight) return;
  // Near the edges each pixel is clipped on its own, as a whole-byte write could spill into the
  // neighbouring line. The last x that takes the fast path is 632.
  if (x < 0 || x + 7 >= kWidth) {
    for (int col = 0; col < 8; ++col)
      if (bits & (0x80 >> col)) set_pixel(x + col, y, colour);
    return;
  }
  const int offset = y * kLineBytes + x / 8;
  const int shift = x & 7;
  // At x = 10 the shift is 2, so 0xFF splits into 0x3F in the first byte and 0xC0 in the next.
  const uint8_t first = static_cast<uint8_t>(bits >> shift);
  const uint8_t second = static_cast<uint8_t>(shift ? bits << (8 - shift) : 0);
  for (int p = 0; p < 4; ++p) {
    const bool on = (colour & (1 << p)) != 0;
    uint8_t& a = plane_at(p, offset);
    a = on ? (a | first) : static_cast<uint8_t>(a & ~first);
    if (second) {
      uint8_t& b = plane_at(p, offset + 1);
      b = on ? (b | second) : static_cast<uint8_t>(b & ~second);
    }
  }
  ++version_;
}

namespace {

// Puts the leftmost pixel in the top bit, so a right shift of the word moves pixels right across
// byte borders. memcpy allows any alignment.
uint64_t load_big_endian(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

void store_big_endian(uint8_t* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}

// A run of whole plane bytes set to one value, sixteen at a time, the last
// sixteen overlapping those before (a box is some fifty bytes wide).
void fill_bytes(uint8_t* row, uint8_t value, int bytes) {
  if (bytes < 16) {
    std::memset(row, value, static_cast<size_t>(bytes));
    return;
  }
  alignas(16) static constexpr uint8_t kOnes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  alignas(16) static constexpr uint8_t kNones[16] = {};
  // The value must be 0x00 or 0xFF: longer runs only test it for zero.
  const uint8_t* from = value ? kOnes : kNones;
  // For 50 bytes this copies at 0, 16 and 32, and the last copy at 34 ends exactly on the run. It
  // needs at least 16 bytes, hence the memset above.
  for (int i = 0; i < bytes - 16; i += 16) std::memcpy(row + i, from, 16);
  std::memcpy(row + bytes - 16, from, 16);
}

// Sets (or clears) the mask's bits in a run of plane bytes, eight at a time.
template <bool kSet>
void apply_mask(uint8_t* row, const uint8_t* mask, int bytes) {
  int i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, m;
    std::memcpy(&a, row + i, 8);
    std::memcpy(&m, mask + i, 8);
    a = kSet ? (a | m) : (a & ~m);
    std::memcpy(row + i, &a, 8);
  }
  for (; i < bytes; ++i)
    row[i] = static_cast<uint8_t>(kSet ? (row[i] | mask[i]) : (row[i] & ~mask[i]));
}

}  // namespace

void Adapter::set_pixels(int x, int y, const uint8_t* bits, int count, uint8_t colour) {
  if (count <= 0 || y < 0 || y >= kHeight) return;
  // The margin of 7 leaves room for the spill byte on the same line. It also limits the fast path
  // to 79 bytes, so count + 1 fits in the buffer. A full line of 80 bytes goes one byte at a time.
  if (x < 0 || x + 8 * count + 7 >= kWidth) {
    for (int i = 0; i < count; ++i) set_pixels(x + 8 * i, y, bits[i], colour);
    return;
  }
  // The bits as they fall on the line's bytes (as they are, on a byte
  // boundary), then each plane in one pass.
  uint8_t shifted[kLineBytes + 1];
  const uint8_t* mask = bits;
  const int shift = x & 7;
  if (shift) {
    // Eight bytes at a time as one big-endian word, moved right; what falls
    // off its end leads the next.
    uint64_t carry = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
      const uint64_t w = load_big_endian(bits + i);
      store_big_endian(shifted + i, (w >> shift) | carry);
      // The shift is 1 to 7 here, so 64 - shift stays below 64, where a shift would be undefined.
      carry = w << (64 - shift);
    }
    // The carry holds only its top bits, so its top byte is all that the remaining single bytes
    // need.
    uint8_t lead = static_cast<uint8_t>(carry >> 56);
    for (; i < count; ++i) {
      shifted[i] = static_cast<uint8_t>(lead | (bits[i] >> shift));
      lead = static_cast<uint8_t>(bits[i] << (8 - shift));
    }
    // The bits pushed out of the last byte need one more, which is why bytes is count + 1 when
    // shifted.
    shifted[count] = lead;
    mask = shifted;
  }
  const int bytes = count + (shift ? 1 : 0);
  const int offset = y * kLineBytes + x / 8;
  for (int p = 0; p < 4; ++p) {
    if (colour & (1 << p)) {
      apply_mask<true>(&plane_at(p, offset), mask, bytes);
    } else {
      apply_mask<false>(&plane_at(p, offset), mask, bytes);
    }
  }
  ++version_;
}

void Adapter::fill_span(int y, int x0, int x1, uint8_t colour) {
  fill_rect(x0, y, x1, y, colour);
}

void Adapter::fill_rect(int x0, int y0, int x1, int y1, uint8_t colour) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, kWidth - 1);
  y0 = std::max(y0, 0);
  y1 = std::min(y1, kHeight - 1);
  // Corners in the wrong order, or a rectangle wholly off screen, draw nothing and leave the
  // version alone.
  if (x0 > x1 || y0 > y1) return;
  const int first_byte = x0 / 8;
  const int last_byte = x1 / 8;
  // For x0 = 10 and x1 = 21 the edge masks are 0x3F in byte 1 and 0xFC in byte 2.
  uint8_t first_bits = static_cast<uint8_t>(0xFF >> (x0 & 7));
  const uint8_t last_bits = static_cast<uint8_t>(0xFF << (7 - (x1 & 7)));
  // When both edges share a byte the masks must be combined: 10 to 12 gives 0x3F & 0xF8 = 0x38.
  // The row loop then skips the last byte, and middle, being -1, is not used.
  if (first_byte == last_byte) first_bits &= last_bits;
  const int middle = last_byte - first_byte - 1;
  for (int p = 0; p < 4; ++p) {
    const bool on = (colour & (1 << p)) != 0;
    const uint8_t value = on ? 0xFF : 0x00;
    // Each edge byte keeps the bits outside the rectangle.
    const uint8_t first_keep = static_cast<uint8_t>(~first_bits);
    const uint8_t first_set = on ? first_bits : 0;
    const uint8_t last_keep = static_cast<uint8_t>(~last_bits);
    const uint8_t last_set = on ? last_bits : 0;
    uint8_t* row = &plane_at(p, y0 * kLineBytes);
    for (int y = y0; y <= y1; ++y, row += kLineBytes) {
      row[first_byte] = static_cast<uint8_t>((row[first_byte] & first_keep) | first_set);
      if (first_byte == last_byte) continue;
      if (middle > 0) fill_bytes(row + first_byte + 1, value, middle);
      row[last_byte] = static_cast<uint8_t>((row[last_byte] & last_keep) | last_set);
    }
  }
  ++version_;
}

void Adapter::fill(uint8_t colour) {
  for (int p = 0; p < 4; ++p) {
    // Only the 28,000 visible bytes change; the rest of each plane keeps its contents, unlike in
    // set_mode.
    std::memset(&plane_at(p, 0), (colour & (1 << p)) ? 0xFF : 0x00, kScreenBytes);
  }
  ++version_;
}

void Adapter::scroll_up(int lines, uint8_t colour) {
  lines = std::clamp(lines, 0, kHeight);
  // Scrolling by 14 lines moves 26,880 bytes and fills 1,120. With 0 lines nothing moves, and with
  // 350 or more the whole screen is filled.
  const int moved = (kHeight - lines) * kLineBytes;
  for (int p = 0; p < 4; ++p) {
    uint8_t* plane = &plane_at(p, 0);
    // Source and destination overlap whenever fewer than half the lines scroll away, so memcpy
    // would not do.
    std::memmove(plane, plane + lines * kLineBytes, moved);
    std::memset(plane + moved, (colour & (1 << p)) ? 0xFF : 0x00, kScreenBytes - moved);
  }
  ++version_;
}

void Adapter::set_palette_register(int index, uint8_t value) {
  palette_[index & 15] = value & 0x3F;
  ++version_;
}

void Adapter::render_rgb(uint8_t* rgb) const {
  // A blanked display comes out black while the planes keep their picture. The caller's buffer
  // must hold 672,000 bytes.
  if (!display_enabled_) {
    std::memset(rgb, 0, size_t{kWidth} * kHeight * 3);
    return;
  }
  // Two pixels at a time: every pair of palette indices to its six bytes.
  uint8_t colours[16][3];
  for (int i = 0; i < 16; ++i) {
    const uint32_t c = ega_colour_rgb(palette_[i]);
    colours[i][0] = static_cast<uint8_t>(c >> 16);
    colours[i][1] = static_cast<uint8_t>(c >> 8);
    colours[i][2] = static_cast<uint8_t>(c);
  }
  uint8_t pairs[256][6];
  for (int i = 0; i < 256; ++i) {
    // The low nibble is the left pixel, matching how the loop below packs them.
    std::memcpy(pairs[i], colours[i & 15], 3);
    std::memcpy(pairs[i] + 3, colours[i >> 4], 3);
  }
  const uint8_t* p0 = &planes_[0];
  const uint8_t* p1 = &planes_[kPlaneBytes];
  const uint8_t* p2 = &planes_[2 * kPlaneBytes];
  const uint8_t* p3 = &planes_[3 * kPlaneBytes];
  uint8_t* out = rgb;
  for (int offset = 0; offset < kScreenBytes; ++offset) {
    // Byte i of `indices` is the palette index of pixel i (leftmost first).
    const uint64_t indices = kSpread[p0[offset]] | (kSpread[p1[offset]] << 1) |
                             (kSpread[p2[offset]] << 2) | (kSpread[p3[offset]] << 3);
    // Pack pixel 2k (low nibble) and 2k+1 (high nibble) into one byte each.
    const uint64_t packed = (indices | (indices >> 4)) & 0x00FF00FF00FF00FFull;
    // Packed pairs sit in every other byte, hence the steps of 16 bits. Pixels 1 and 4 pack to
    // 0x41, which looks up colour 1 followed by colour 4.
    std::memcpy(out, pairs[packed & 0xFF], 6);
    std::memcpy(out + 6, pairs[(packed >> 16) & 0xFF], 6);
    std::memcpy(out + 12, pairs[(packed >> 32) & 0xFF], 6);
    std::memcpy(out + 18, pairs[(packed >> 48) & 0xFF], 6);
    out += 24;
  }
}

// The free functions the programs call.

void outw(uint16_t port, uint16_t value) {
  Adapter& adapter = mach::Machine::current().ega();
  // The low byte must go first, as it selects the register that the high byte fills: 0xFF08 sent
  // to 0x3CE sets the bit mask to 0xFF.
  adapter.out(port, static_cast<uint8_t>(value & 0xFF));
  adapter.out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace ega
