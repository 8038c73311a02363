// The EGA adapter as a DOS program drives it: the graphics controller
// (ports 3CEh/3CFh), the sequencer (3C4h/3C5h), the attribute controller
// (3C0h, with 3DAh resetting its flip-flop) and planar video memory at
// segment A000h.
#pragma once

#include <cstdint>

#include "machine/ega/adapter.h"
#include "machine/machine.h"

namespace ega {

// Inline: pictures are drawn one pixel at a time through these, three calls
// a pixel.
inline void out(uint16_t port, uint8_t value) {
  mach::Machine::current().ega().out(port, value);
}
void outw(uint16_t port, uint16_t value);  // index in the low byte, data in the high
inline uint8_t in(uint16_t port) {
  return mach::Machine::current().ega().in(port);
}

// A CPU read of A000:offset (loads the four latches) and a CPU write (through
// the write mode, function, bit mask and map mask).
inline uint8_t vram_read(uint16_t offset) {
  return mach::Machine::current().ega().cpu_read(offset);
}
inline void vram_write(uint16_t offset, uint8_t value) {
  mach::Machine::current().ega().cpu_write(offset, value);
}

}  // namespace ega
