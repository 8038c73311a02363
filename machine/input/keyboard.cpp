#include <atomic>

#include "machine/input/devices.h"
#include "machine/machine.h"

namespace input {

namespace {
std::atomic<unsigned> requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
}  // namespace

void request_break() {
  requests.fetch_add(1, std::memory_order_relaxed);
}

unsigned break_requests() {
  return requests.load(std::memory_order_relaxed);
}

void Keyboard::push(uint8_t ascii, uint8_t scan) {
  keys_.push_back(static_cast<uint16_t>(scan << 8 | ascii));
  // A key arriving means the program is no longer starved of input.
  if (machine_) machine_->note_input_starved(false);
}

void Keyboard::push_break() {
  // The BIOS empties its buffer on Ctrl-Break; DOS then has a break pending.
  clear();
  break_pending_ = true;
  if (machine_) machine_->note_input_starved(false);
}

bool Keyboard::has_key() const {
  return pending_scan_ >= 0 || !keys_.empty();
}

int Keyboard::pop_code() {
  if (pending_scan_ >= 0) {
    int scan = pending_scan_;
    pending_scan_ = -1;
    return scan;
  }
  if (keys_.empty()) return -1;
  uint16_t key = keys_.front();
  keys_.pop_front();
  uint8_t ascii = key & 0xFF;
  uint8_t scan = key >> 8;
  // Extended keys (and the grey keys' E0h, which the CON driver turns into
  // 00h) come as 0 first, then the scan code.
  if (ascii == 0x00 || ascii == 0xE0) {
    pending_scan_ = scan;
    return 0;
  }
  return ascii;
}

void Keyboard::clear() {
  keys_.clear();
  pending_scan_ = -1;
}

}  // namespace input
