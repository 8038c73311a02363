// The drawing library's state (inside the machine only).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/draw/library.h"

namespace draw {

struct Library::State {
  bool open = false;
  int result = kOk;
  int colour = 15;
  int fill_pattern = kSolidFill;
  int fill_colour = 15;
  int line_style = kSolidLine;
  uint16_t user_pattern = 0xFFFF;
  int thickness = kNormWidth;
  int horizontal = kLeftText;
  int vertical = kTopText;
  Palette palette{};
  std::vector<ScreenText> texts;
  uint64_t serial = 0;        // this library among all made in the process
  uint64_t text_changes = 0;  // bumped by every change of texts
  // What describe_next_text said about the next text.
  bool pending = false;
  int pending_row = 0;
  TextKind pending_kind = TextKind::Plain;
  int pending_box_colour = -1;

  // The drawing defaults a fresh screen starts with.
  void reset_drawing() {
    colour = 15;
    fill_pattern = kSolidFill;
    fill_colour = 15;
    line_style = kSolidLine;
    user_pattern = 0xFFFF;
    thickness = kNormWidth;
    horizontal = kLeftText;
    vertical = kTopText;
    pending = false;
  }
};

}  // namespace draw
