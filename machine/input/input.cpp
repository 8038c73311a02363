// The programs' keyboard, mouse, timer and speaker calls, on the current
// machine.
#include "machine/input/input.h"

#include "machine/input/devices.h"
#include "machine/machine.h"

namespace {

mach::Machine& machine() {
  return mach::Machine::current();
}

}  // namespace

namespace kbd {

bool key_waiting() {
  mach::Machine& m = machine();
  if (m.frontend()) m.frontend()->poll();
  m.notice_break();
  bool waiting = m.keyboard().has_key();
  if (!waiting) m.note_input_starved(true);
  return waiting;
}

int read_key() {
  mach::Machine& m = machine();
  input::Keyboard& keys = m.keyboard();
  if (m.frontend()) m.frontend()->poll();
  for (;;) {
    // Direct console input does not run the break hook: the pending break
    // arrives as the character 03h.
    if (keys.break_pending()) {
      keys.clear_break();
      return 3;
    }
    int code = keys.pop_code();
    if (code >= 0) return code;
    // Nobody can type on a machine without a front end.
    if (!m.frontend()) return 3;
    // While the program waits, anything on the drives may change.
    m.host_may_have_changed();
    m.frontend()->idle();
  }
}

}  // namespace kbd

namespace mouse {

void int33(Regs& regs) {
  mach::Machine& m = machine();
  if (!m.mouse().installed()) return;
  if (regs.ax == 3 && m.frontend()) m.frontend()->poll();
  m.mouse().int33(regs.ax, regs.bx, regs.cx, regs.dx, regs.shape);
}

}  // namespace mouse

namespace timer {

namespace {
constexpr uint32_t kLongestPollMs = 250;
}

void delay_ms(uint32_t ms) {
  mach::Machine& m = machine();
  // Checked for input, found none, and now delays: the program waits. A
  // long delay is no poll but a pause (the screen a click led to, shown for
  // a second): the program takes no input in it.
  if (m.input_starved()) {
    m.note_input_starved(false);
    // While the program waits (or pauses), anything on the drives may change.
    m.host_may_have_changed();
    if (ms <= kLongestPollMs && m.frontend()) m.frontend()->idle();
  }
  if (m.frontend())
    m.frontend()->sleep_ms(ms);
  else
    m.advance_ms(ms);
}

}  // namespace timer

namespace speaker {

// A tone is work of its own: the delay that times it is not a wait.
void sound(uint32_t hz) {
  mach::Machine& m = machine();
  m.note_input_starved(false);
  if (m.frontend()) m.frontend()->tone(hz);
}

void nosound() {
  mach::Machine& m = machine();
  m.note_input_starved(false);
  if (m.frontend()) m.frontend()->tone(0);
}

}  // namespace speaker
