/*
 * Writes console text to the current machine, as glyph cells in the graphics planes while a screen
 * is open and to a log and the front end otherwise. The free functions first give a pending
 * Ctrl-Break its chance and then pass the text to Console::write(), which moves one cursor through
 * it character by character. That cursor is shared by both modes and is homed by window() and
 * mode_set(). Wrapping and scrolling go by the 80 x 25 screen, not by the window.
 */
#include "machine/console/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/fonts/fonts.h"
#include "machine/console/console_machine.h"
#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/machine.h"

namespace console {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 14;
constexpr uint8_t kTextColour = 7;  // DOS passes attribute 07h to the teletype
constexpr uint32_t kBeepHz = 440;
constexpr uint32_t kBeepMs = 250;

// DOS looks for Ctrl-Break on every console output call, before the output.
void notice_break(mach::Machine& m) {
  // The front end is polled first, so a break that the poll brings in is noticed before this
  // output and not at the next one.
  if (m.frontend()) m.frontend()->poll();
  m.notice_break();
}

}  // namespace

// The cursor stays within columns 0 to 79 and rows 0 to 24; write() relies on this to keep its
// cells on the screen.
struct Console::State {
  // The text window, 1-based inclusive.
  int left = 1, top = 1, right = kColumns, bottom = kRows;
  // The page-0 BIOS cursor, 0-based.
  int column = 0, row = 0;
  std::string text_log;
};

Console::Console() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Console::~Console() = default;

void Console::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) {
    return;
  }
  State& s = *state_;
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  s.column = left - 1;
  s.row = top - 1;
}

void Console::mode_set() {
  state_->column = 0;
  state_->row = 0;
}

int Console::cursor_column() const {
  return state_->column + 1;
}
int Console::cursor_row() const {
  return state_->row + 1;
}
const std::string& Console::text_screen_log() const {
  return state_->text_log;
}

void Console::write(std::string_view text) {
  if (text.empty()) return;
  State& s = *state_;
  mach::Machine& m = mach::Machine::current();
  const bool graphics = m.draw().is_open();
  if (!graphics) {
    s.text_log.append(text);
    if (m.frontend()) m.frontend()->text_out(text);
  }
  ega::Adapter& adapter = m.ega();

  // Leaves the column alone, so callers set it to 0 first. On the last row the row stays at 24;
  // without graphics nothing is moved.
  auto line_feed = [&] {
    if (s.row < kRows - 1) {
      ++s.row;
      return;
    }
    // Past the last row the whole screen moves up one text row.
    if (graphics) {
      adapter.scroll_up(kCellHeight, 0);
      m.draw().scroll_texts(kCellHeight);
    }
  };

  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    switch (c) {
      case '\a':
        if (m.frontend()) {
          m.frontend()->tone(kBeepHz);
          m.frontend()->sleep_ms(kBeepMs);
          m.frontend()->tone(0);
        }
        // Goes on with the next character of the text, so control characters are neither drawn nor
        // advance the cursor.
        continue;
      case '\b':
        if (s.column > 0) --s.column;
        continue;
      case '\r':
        s.column = 0;
        continue;
      case '\n':
        s.column = 0;  // text-mode output sends CR LF
        line_feed();
        continue;
      default:
        break;
    }
    if (graphics) {
      // The whole cell is written: glyph pixels in colour 7, the rest 0.
      const uint8_t* glyph = fonts::kFont8x14[c];
      const int x = kCellWidth * s.column;
      // The last cell, column 79 and row 24, starts at (632, 336) and ends at (639, 349), the
      // corner of the 640 x 350 screen.
      const int y = kCellHeight * s.row;
      for (int r = 0; r < kCellHeight; ++r) {
        for (int b = 0; b < kCellWidth; ++b) {
          adapter.set_pixel(x + b, y + r, (glyph[r] & (0x80 >> b)) ? kTextColour : 0);
        }
      }
      m.draw().forget_texts(x, y, x + kCellWidth - 1, y + kCellHeight - 1);
    }
    // Wraps as soon as column 80 is filled, not when the next character comes, so filling the last
    // row scrolls at once.
    if (++s.column >= kColumns) {
      s.column = 0;
      line_feed();
    }
  }
}

// The calls the programs make.

void window(int left, int top, int right, int bottom) {
  mach::Machine::current().console().window(left, top, right, bottom);
}

void print(const char* text) {
  mach::Machine& m = mach::Machine::current();
  notice_break(m);
  if (text) m.console().write(text);
}

void printf(const char* format, ...) {
  mach::Machine& m = mach::Machine::current();
  // Comes before va_start because a break hook may throw; nothing is then left to clean up and
  // nothing has been written.
  notice_break(m);
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measures first, on a copy, since a va_list cannot be read twice. "%s\n%d" with "x" and 42
  // gives 4, so the buffer takes 5 bytes and the view leaves out the final NUL. A negative length,
  // an error, prints nothing.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    m.console().write(std::string_view(buffer.data(), length));
  }
  va_end(args);
}

}  // namespace console
