// For tests: a front end that records what the machine asks of it and can
// refuse the screen.
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"

namespace draw {

class RecordingFrontend : public mach::Frontend {
 public:
  bool screen_available = true;
  int screens_opened = 0;
  int screens_closed = 0;
  std::string text;
  std::vector<uint32_t> tones;
  uint32_t slept_ms = 0;

  bool open_screen(std::string& error) override {
    if (!screen_available) {
      error = "no display";
      return false;
    }
    ++screens_opened;
    return true;
  }
  void close_screen() override { ++screens_closed; }
  void idle() override {}
  void poll() override {}
  void sleep_ms(uint32_t ms) override { slept_ms += ms; }
  void tone(uint32_t hz) override { tones.push_back(hz); }
  void text_out(std::string_view t) override { text.append(t); }
};

}  // namespace draw
