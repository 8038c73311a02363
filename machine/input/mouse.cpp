/*
 * Emulates the Int 33h mouse driver: program calls set the pointer's range, position, shape and
 * show counter, while the host feeds in movement and buttons. Both sides share one position, and
 * moves and range changes end in a clamp. Whatever may alter the picture raises version_.
 * overlay() applies the shape through callbacks, so its caller decides where pixels live.
 */
#include <algorithm>
#include <utility>

#include "machine/input/devices.h"

namespace input {

namespace {

// The driver's own arrow until a program loads a shape: a black outline
// around a white filling, 11 rows, hot spot at the tip.
constexpr std::array<uint16_t, 32> kDefaultShape = {
    // screen mask
    0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x01FF, 0x61FF, 0xF0FF,
    0xF0FF, 0xFFFF, 0xFFFF, 0xFFFF,
    // cursor mask
    0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7C00, 0x4C00, 0x0600, 0x0600,
    0x0000, 0x0000, 0x0000, 0x0000};

// Registers carry negative numbers in two's complement: FFF0h must become -16, not 65520.
int16_t as_signed(uint16_t v) {
  return static_cast<int16_t>(v);
}

}  // namespace

Mouse::Mouse(bool installed) : installed_(installed) {
  reset();
}

void Mouse::reset() {
  min_x_ = 0;
  max_x_ = kScreenWidth - 1;
  min_y_ = 0;
  max_y_ = kScreenHeight - 1;
  x_ = kScreenWidth / 2;
  y_ = kScreenHeight / 2;
  counter_ = -1;
  hot_x_ = 0;
  hot_y_ = 0;
  shape_ = kDefaultShape;
  latched_click_ = 0;
  // Counts on instead of starting over: Machine::frame_version() adds this to the adapter's
  // version, and a drop could hide a change.
  ++version_;
}

void Mouse::clamp_into_range() {
  x_ = std::clamp(x_, min_x_, max_x_);
  y_ = std::clamp(y_, min_y_, max_y_);
}

void Mouse::int33(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx, const uint16_t* shape) {
  if (!installed_) return;  // no driver: the registers stay as they were
  switch (ax) {
    case 0:  // reset
      reset();
      ax = 0xFFFF;
      bx = 2;
      break;
    case 1:  // show: the counter never goes above 0
      if (counter_ < 0) {
        ++counter_;
        ++version_;
      }
      break;
    case 2:  // hide
      --counter_;
      ++version_;
      break;
    case 3: {  // status: a click is reported once, then the held state
      // A press and release between two status calls would not show in buttons_ alone; the latch
      // keeps it until a program asks.
      uint16_t state = latched_click_ ? latched_click_ : buttons_;
      latched_click_ = 0;
      bx = state;
      cx = static_cast<uint16_t>(x_);
      dx = static_cast<uint16_t>(y_);
      break;
    }
    case 4:  // set position, inside the range
      x_ = as_signed(cx);
      y_ = as_signed(dx);
      clamp_into_range();
      program_moved_ = true;
      ++version_;
      break;
    case 7:    // horizontal range
    case 8: {  // vertical range
      int lo = as_signed(cx), hi = as_signed(dx);
      // std::clamp needs a low bound no greater than the high one, so limits given as 200, 100
      // become 100, 200.
      if (lo > hi) std::swap(lo, hi);
      if (ax == 7) {
        min_x_ = lo;
        max_x_ = hi;
      } else {
        min_y_ = lo;
        max_y_ = hi;
      }
      clamp_into_range();
      ++version_;
      break;
    }
    case 9:  // graphics pointer
      hot_x_ = std::clamp<int>(as_signed(bx), -16, 16);
      hot_y_ = std::clamp<int>(as_signed(cx), -16, 16);
      if (shape) std::copy(shape, shape + 32, shape_.begin());
      ++version_;
      break;
    default:
      break;
  }
}

void Mouse::host_move(int x, int y) {
  int old_x = x_, old_y = y_;
  x_ = x;
  y_ = y;
  clamp_into_range();
  // Compared after the clamp, so pushing against the edge of the range counts as no change.
  if (x_ != old_x || y_ != old_y) ++version_;
}

void Mouse::host_buttons(uint16_t state) {
  buttons_ = state & 7;
}

void Mouse::host_click(uint16_t buttons) {
  latched_click_ = buttons & 7;
}

// The screen mask is ANDed first, then the cursor mask XORed. Screen and cursor bits 0,0 give
// colour 0; 0,1 give 15; 1,0 keep the colour; 1,1 invert it, so 5 becomes 10.
void Mouse::overlay(const std::function<uint8_t(int, int)>& read,
                    const std::function<void(int, int, uint8_t)>& write) const {
  if (!visible()) return;
  // The corner may lie off the screen: with x_ 0 and hot_x_ 4, left is -4 and columns 0 to 3 are
  // skipped below.
  int left = x_ - hot_x_, top = y_ - hot_y_;
  for (int row = 0; row < 16; ++row) {
    int y = top + row;
    if (y < 0 || y >= kScreenHeight) continue;
    uint16_t screen = shape_[row], cursor = shape_[16 + row];
    for (int col = 0; col < 16; ++col) {
      int x = left + col;
      if (x < 0 || x >= kScreenWidth) continue;
      uint16_t bit = static_cast<uint16_t>(0x8000 >> col);
      uint8_t v = read(x, y);
      v &= (screen & bit) ? 0x0F : 0x00;
      v ^= (cursor & bit) ? 0x0F : 0x00;
      write(x, y, v);
    }
  }
}

void Mouse::draw_pointer(uint8_t* indices) const {
  overlay([&](int x, int y) { return indices[y * kScreenWidth + x]; },
          [&](int x, int y, uint8_t v) { indices[y * kScreenWidth + x] = v; });
}

}  // namespace input
