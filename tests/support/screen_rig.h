// Helpers for the screen toolkit's tests: a machine in graphics mode and
// small pictures made on the spot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "simpatch/screen/screen.h"
#include "tests/support/program_start.h"
#include "tests/support/testsupport.h"

namespace screen_rig {

inline mach::Settings settings(bool mouse) {
  mach::Settings s;
  s.mouse = mouse;
  return s;
}

// A fresh machine with the graphics screen open, the run state reset and the
// mouse driver reset (when one is installed). Without a mouse the arrow's
// save buffer is allocated as start-up does.
struct ScreenRig {
  testsupport::Session rig;
  explicit ScreenRig(bool mouse = false, const std::string& script = "", bool shots = false)
      : rig(settings(mouse), script, shots) {
    testsupport::open_graphics_plainly(draw::kDetect);
  }
  int pixel(int x, int y) const { return rig.pixel(x, y); }
  mach::Machine& machine() { return rig.machine(); }
  // Every pixel of the screen, for before/after comparisons.
  std::vector<uint8_t> screen() const {
    std::vector<uint8_t> all;
    all.reserve(640 * 350);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) all.push_back(static_cast<uint8_t>(rig.pixel(x, y)));
    return all;
  }
};

// A picture in the planar format from one palette index per pixel.
inline std::vector<uint16_t> make_picture(int w, int h, const std::vector<uint8_t>& pixels) {
  std::vector<uint16_t> words = {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; i += 4) {
    uint16_t word = 0;
    for (size_t k = 0; k < 4; ++k)
      if (i + k < n) word = static_cast<uint16_t>(word | (pixels[i + k] & 15) << (12 - 4 * k));
    words.push_back(word);
  }
  return words;
}

// Pixel (x, y) of a picture, read back from its stream.
inline int picture_pixel(const PlanarPicture* picture, int x, int y) {
  size_t i = static_cast<size_t>(y) * picture[0] + x;
  return (picture[2 + i / 4] >> (12 - 4 * (i % 4))) & 15;
}

}  // namespace screen_rig
