// The programs' keyboard, mouse, timer and speaker calls, on the current
// machine.
#include "machine/input/input.h"

#include "machine/dos/dos_machine.h"
#include "machine/input/devices.h"
#include "machine/machine.h"

namespace {

mach::Machine& machine() {
  return mach::Machine::current();
}

// DOS noticed a Ctrl-Break: the program's hook runs; without one DOS's own
// handler ends the program.
void notice_break(mach::Machine& m) {
  m.keyboard().clear_break();
  if (dos::BreakHook hook = m.dos().ctrl_break_hook()) {
    hook();
    return;
  }
  throw mach::ProgramExit{1};
}

}  // namespace

namespace kbd {

bool key_waiting() {
  mach::Machine& m = machine();
  if (m.frontend()) m.frontend()->poll();
  if (m.keyboard().break_pending()) notice_break(m);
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

void delay_ms(uint32_t ms) {
  mach::Machine& m = machine();
  // Checked for input, found none, and now delays: the program waits.
  if (m.input_starved()) {
    m.note_input_starved(false);
    if (m.frontend()) m.frontend()->idle();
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
