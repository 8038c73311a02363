// The EGA adapter as a DOS program drives it: the graphics controller
// (ports 3CEh/3CFh), the sequencer (3C4h/3C5h), the attribute controller
// (3C0h, with 3DAh resetting its flip-flop) and planar video memory at
// segment A000h.
#pragma once

#include <cstdint>

namespace ega {

void out(uint16_t port, uint8_t value);
void outw(uint16_t port, uint16_t value);  // index in the low byte, data in the high
uint8_t in(uint16_t port);

// A CPU read of A000:offset (loads the four latches) and a CPU write (through
// the write mode, function, bit mask and map mask).
uint8_t vram_read(uint16_t offset);
void vram_write(uint16_t offset, uint8_t value);

}  // namespace ega
