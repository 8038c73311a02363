// Keyboard, mouse driver, timer and speaker as the programs call them.
#pragma once

#include <cstdint>

namespace kbd {
// kbhit(): a key is waiting. DOS's console status call, so a pending
// Ctrl-Break is noticed here and runs the Ctrl-Break hook.
bool key_waiting();
// getch(): the next key without echo, waiting for one. A special key gives 0
// first and its scan code on the next read. DOS's direct console input,
// which does not notice Ctrl-Break.
int read_key();
}  // namespace kbd

namespace mouse {
// INT 33h. Services 0 (reset), 1 (show), 2 (hide), 3 (status), 4 (move),
// 7 and 8 (ranges), 9 (graphics pointer: bx, cx hot spot, shape = 16 screen
// mask words then 16 cursor mask words). Without a driver installed every
// call leaves the registers as they were (so a reset answers ax = 0).
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  const uint16_t* shape = nullptr;  // es:dx of service 9
};
void int33(Regs& regs);
}  // namespace mouse

namespace timer {
void delay_ms(uint32_t ms);
}  // namespace timer

namespace speaker {
void sound(uint32_t hz);
void nosound();
}  // namespace speaker
