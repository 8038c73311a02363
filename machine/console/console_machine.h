// The console's machine side.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace console {

class Console {
 public:
  Console();
  ~Console();
  void window(int left, int top, int right, int bottom);
  // DOS output through the BIOS teletype. A line feed also returns the
  // carriage, as text-mode output (CR LF) does.
  void write(std::string_view text);
  // A video mode was set: the BIOS cursor goes home.
  void mode_set();
  int cursor_column() const;  // 1-based
  int cursor_row() const;     // 1-based
  // Everything written while no screen was open (the text screen), for tests.
  const std::string& text_screen_log() const;
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace console
