// The updater's state in a test session (tests/support/session.h) as
// start-up leaves it. Including this resets the run state with every
// session's machine.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/run_state.h"
#include "tests/support/session.h"

namespace testsupport {

inline const bool kSessionsResetTheRunState = (Session::set_run_state_reset(reset_run_state), true);

// Graphics, palette and pointer as start-up leaves them, without its
// screens. False when graphics did not open.
inline bool open_graphics_as_start_up() {
  init_mouse();
  limit_mouse();
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  if (draw::result() != draw::kOk) return false;
  set_start_colours();
  if (mouse_present == 0) {
    arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
    // Start-up's first prompt has saved a rectangle in it before any later
    // hide_pointer puts one back.
    point_at(TextRect{0, 0, 0, 0}, 1);
    hide_pointer();
  }
  return true;
}

// Only the graphics screen and the mouse driver (the arrow's save buffer
// without a mouse), with the library's own colours.
inline void open_graphics_plainly(int driver = draw::kEga) {
  int mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  init_mouse();
  if (mouse_present == 0) arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
}

// The folder list as start-up allocates it (its chunks in conventional
// memory, its spilled chunks in TEMP); false when memory is short.
inline bool allocate_dir_list() {
  return ::allocate_dir_list() == 1;
}

// The location's tests: graphics (unless without_graphics) and the folder
// list.
inline SessionOptions location_start() {
  SessionOptions o;
  o.start = [](const SessionOptions& options) {
    if (options.graphics) open_graphics_plainly();
    if (!allocate_dir_list()) throw std::runtime_error("the folder list is not allocated");
  };
  return o;
}

// simpatch_main with argv[0] and further arguments.
inline int run_simpatch(const std::string& start, std::vector<std::string> args = {}) {
  std::vector<std::string> strings{start};
  for (auto& a : args) strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return simpatch_main(static_cast<int>(strings.size()), argv.data());
}

}  // namespace testsupport
