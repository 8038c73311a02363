// Keyboard buffer and mouse driver, machine side: what front ends feed and
// read.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

namespace mach {
class Machine;
}

namespace input {

// A Ctrl-Break asked for from outside the machine: a host signal's handler
// may call it. Every keyboard then has a break pending until it takes it.
void request_break();
// How many were asked for since the process started.
unsigned break_requests();

class Keyboard {
 public:
  // `machine`: whose starved flag a new key clears (may be null in tests).
  explicit Keyboard(mach::Machine* machine = nullptr) : machine_(machine) {}
  // One key as the BIOS buffers it: ascii 0 for a special key, with its scan code.
  void push(uint8_t ascii, uint8_t scan);
  void push_break();  // Ctrl-Break: the buffer is emptied and a break is pending
  bool has_key() const;
  int pop_code();  // the next code as getch delivers it (special keys: 0, then scan); -1 if none
  void clear();
  bool break_pending() const { return break_pending_ || requests_taken_ != break_requests(); }
  // A break asked for from outside (request_break) that is not taken yet.
  bool break_requested() const { return requests_taken_ != break_requests(); }
  void clear_break() {
    break_pending_ = false;
    requests_taken_ = break_requests();
  }
  size_t size() const { return keys_.size() + (pending_scan_ >= 0 ? 1 : 0); }

 private:
  mach::Machine* machine_ = nullptr;
  std::deque<uint16_t> keys_;  // scan << 8 | ascii
  int pending_scan_ = -1;      // the scan code still to deliver after a 0
  bool break_pending_ = false;
  unsigned requests_taken_ = break_requests();
};

class Mouse {
 public:
  static constexpr int kScreenWidth = 640;
  static constexpr int kScreenHeight = 350;

  explicit Mouse(bool installed);
  bool installed() const { return installed_; }
  void int33(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx, const uint16_t* shape);

  // Front ends: the host pointer and buttons.
  void host_move(int x, int y);       // clamped to the range
  void host_buttons(uint16_t state);  // bit 0 left, 1 right, 2 middle
  // A press that status reads report until one has reported it (a click
  // shorter than the program's polling); `buttons` is the state to report.
  void host_click(uint16_t buttons);
  int x() const { return x_; }
  int y() const { return y_; }
  uint16_t buttons() const { return buttons_; }
  int counter() const { return counter_; }
  bool visible() const { return installed_ && counter_ == 0; }
  int min_x() const { return min_x_; }
  int max_x() const { return max_x_; }
  int min_y() const { return min_y_; }
  int max_y() const { return max_y_; }
  int hot_x() const { return hot_x_; }
  int hot_y() const { return hot_y_; }
  const std::array<uint16_t, 32>& shape() const { return shape_; }

  // The pointer over a frame of palette indices (640 x 350), AND then XOR.
  // Nothing when the pointer is hidden.
  void draw_pointer(uint8_t* indices) const;
  // The same for any picture: `read` gives the colour under a pointer pixel,
  // `write` takes its new colour. Only on-screen pixels are visited.
  void overlay(const std::function<uint8_t(int, int)>& read,
               const std::function<void(int, int, uint8_t)>& write) const;
  uint64_t version() const { return version_; }  // bumped by moves, show/hide, shape
  // Set when the program moved the pointer (service 4): the window warps
  // the host pointer and clears it.
  bool take_program_move() {
    bool m = program_moved_;
    program_moved_ = false;
    return m;
  }

 private:
  void reset();
  void clamp_into_range();

  bool installed_;
  int x_ = 320, y_ = 175;
  int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 349;
  int counter_ = -1;
  uint16_t buttons_ = 0;
  uint16_t latched_click_ = 0;  // a click not yet reported by a status read
  int hot_x_ = 0, hot_y_ = 0;
  std::array<uint16_t, 32> shape_{};
  uint64_t version_ = 1;
  bool program_moved_ = false;
};

}  // namespace input
