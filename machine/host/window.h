// The SDL2 window front end.
//
// The 640 x 350 frame is shown at 4:3 (each line 480/350 pixels high, as on
// an EGA monitor; --square-pixels shows it 1:1), letterboxed in a resizable
// window. Host keys become DOS keys: characters as typed, Enter 13, Tab 9,
// Shift-Tab 0/15, Esc 27, Backspace 8, arrows, Home, End, Delete, Insert,
// Page Up/Down, F1-F10, Ctrl-letter (Ctrl-Q 17), Alt-letter (Alt-W 0/17).
// Ctrl-Break, Ctrl-C and closing the window are Ctrl-Break.
//
// Hotkeys: Alt-Enter full screen; Ctrl-F5 a PNG of the frame into the
// capture folder (NAME_001.png, NAME_002.png, ...); Ctrl-F4 puts the next
// disk into the disk drive, Ctrl-F3 takes its disk out. The disk drive is A,
// or B when A has one disk only and B more. The title bar names the disk in
// that drive and these two keys.
//
// The host pointer is hidden over the window and the mouse driver's pointer
// is drawn in the frame; a move by the program puts the host pointer there
// while the window has the focus.
//
// Frames are presented only when video memory, palette or pointer changed:
// at every idle and sleep, and at most every 16 ms while the program is busy
// (poll, busy). While a child program runs (busy) the window keeps answering:
// it redraws, resizes, goes full screen; Ctrl-Break or closing it asks the
// program to stop, which it does at its next check, once the child has
// ended; asked again at least kSecondStopMs later, busy() says to end the
// child. Host events stay queued until the machine asks for them, so keys
// typed while the program is busy reach the keyboard buffer in order.
//
// Waiting costs nothing: a sleep waits for host events until its time is up;
// a sleep of at most 250 ms that follows an idle (the program polls for
// input) ends as soon as a key, click or break arrives, so the program sees
// it at once. Consecutive idles (a key read on an empty buffer) block until
// input arrives.
//
// --transcript and --shots work as in the headless front end: a block and a
// numbered PNG at the first idle after input. In real time a program also
// shows screens for the user to read while it pauses; a sleep longer than
// kPauseWorthATranscriptBlock that is not part of a wait adds a pause block
// (pause_block_header) when the texts on screen differ from the last block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/host.h"
#include "machine/host/recorder.h"
#include "machine/machine.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

struct termios;

namespace host {

int run_window(const Options& options, Entry entry);

// Where the frame lies in a window's drawable area: the largest rectangle of
// the frame's shape (4:3, or 640:350 with square pixels) that fits, centred.
struct FrameRect {
  int x = 0, y = 0, w = 640, h = 480;

  static FrameRect fit(int area_w, int area_h, bool square_pixels) {
    const int fw = 640, fh = square_pixels ? 350 : 480;
    FrameRect r;
    if (area_w <= 0 || area_h <= 0) return r;
    // Wider than the frame's shape: the height decides.
    if (static_cast<int64_t>(area_w) * fh > static_cast<int64_t>(area_h) * fw) {
      r.h = area_h;
      r.w = static_cast<int>(static_cast<int64_t>(area_h) * fw / fh);
    } else {
      r.w = area_w;
      r.h = static_cast<int>(static_cast<int64_t>(area_w) * fh / fw);
    }
    r.x = (area_w - r.w) / 2;
    r.y = (area_h - r.h) / 2;
    return r;
  }
  // The frame pixel under a drawable-area pixel, clamped to the frame.
  void to_frame(int ax, int ay, int& x, int& y) const {
    x = clamp(static_cast<int>(static_cast<int64_t>(ax - this->x) * 640 / w), 0, 639);
    y = clamp(static_cast<int>(static_cast<int64_t>(ay - this->y) * 350 / h), 0, 349);
  }
  // The drawable-area pixel in the middle of those that show a frame
  // pixel, so that to_frame gives the frame pixel back.
  void to_area(int x, int y, int& ax, int& ay) const {
    ax = this->x + middle(x, w, 640);
    ay = this->y + middle(y, h, 350);
  }

 private:
  static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
  // Area pixels p with p * n / size == i run from ceil(i * size / n) to
  // ceil((i + 1) * size / n) - 1.
  static int middle(int i, int size, int n) {
    const int64_t lo = (static_cast<int64_t>(i) * size + n - 1) / n;
    const int64_t hi = (static_cast<int64_t>(i + 1) * size + n - 1) / n - 1;
    return static_cast<int>(hi >= lo ? (lo + hi) / 2 : lo);
  }
};

class Window : public mach::Frontend {
 public:
  Window(mach::Machine& machine, const Options& options);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool open_screen(std::string& error) override;
  void close_screen() override;
  void idle() override;
  void poll() override;
  bool busy() override;
  void sleep_ms(uint32_t ms) override;
  void tone(uint32_t hz) override;
  void text_out(std::string_view text) override;
  void problem(std::string_view line) override;

  // One host event, as the pump hands it over (also used by tests).
  void handle(const SDL_Event& event);

  bool screen_open() const { return window_ != nullptr; }
  // The screen failed to open for want of a display to show it on.
  bool no_display() const { return no_display_; }
  // The no-display hint has been given (before the first wait for a key).
  bool hint_given() const { return hint_given_; }
  // Gives it now when it is due and not given yet.
  void give_no_display_hint();
  // The text printed last ended inside a line.
  bool line_open() const { return line_open_; }
  std::string title() const;
  // The drive Ctrl-F4 and Ctrl-F3 act on; 0 when there is no floppy drive.
  char disk_drive() const;
  const std::vector<std::string>& captures() const { return captures_; }
  const std::string& transcript() const { return recorder_.transcript(); }
  uint64_t presents() const { return presents_; }
  // Steady-clock microseconds of the last present.
  uint64_t last_present_us() const { return last_present_us_; }
  bool fullscreen() const;
  // Alt-Enter and --fullscreen: through the window manager, or without one
  // by the window taking the desktop's place and size.
  void set_fullscreen(bool on);
  uint32_t tone_hz() const;

 private:
  struct Audio;

  void pump();
  bool wait_event(uint32_t timeout_ms);  // handles it; false on timeout
  void present_if_changed(bool force = false);
  void present();
  void update_title();
  void capture();
  void warp_if_moved();
  void delivered();    // input reached the machine: the next idle begins a wait
  void ask_to_stop();  // Ctrl-Break, Ctrl-C or closing the window
  void begin_wait();
  void idle_text_screen(bool block);
  void key_down(const SDL_Event& event);
  void text_input(const char* text);
  FrameRect frame_rect() const;

  mach::Machine& machine_;
  Options options_;
  std::string name_;  // the program's DOS name, for the title and captures
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool video_ready_ = false;
  bool no_display_ = false;
  bool hint_given_ = false;  // the no-display hint is on standard error
  // The terminal as it was before its keys were taken one at a time.
  std::unique_ptr<termios> terminal_;
  bool line_open_ = false;
  std::vector<uint8_t> frame_;    // RGB, as Machine::frame_rgb gives it
  std::vector<uint32_t> pixels_;  // the same as XRGB for the texture
  uint64_t presented_version_ = ~uint64_t{0};
  uint64_t presents_ = 0;
  uint64_t last_present_ms_ = 0;
  uint64_t last_present_us_ = 0;
  uint64_t last_pump_ms_ = 0;
  uint64_t inputs_ = 0;  // keys, clicks and breaks delivered so far
  bool last_call_idle_ = false;
  bool swallow_text_ = false;  // the key just handled must not also type its character
  uint16_t buttons_ = 0;
  bool shown_ = false;           // the window is on screen
  bool own_fullscreen_ = false;  // full screen without a window manager
  int windowed_x_ = 0, windowed_y_ = 0, windowed_w_ = 0, windowed_h_ = 0;  // before that
  bool warp_pending_ = false;  // the program moved the pointer; the host pointer follows
  uint64_t warp_hold_until_ms_ = 0;
  int warp_x_ = 0, warp_y_ = 0;
  bool new_wait_ = true;
  // A request to stop that the program has not taken yet (a child runs):
  // when it came, and whether a second came a while later.
  uint64_t stop_asked_ms_ = 0;
  bool end_child_ = false;
  Recorder recorder_;
  std::vector<std::string> captures_;
  std::unique_ptr<Audio> audio_;
};

}  // namespace host
