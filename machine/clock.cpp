// The host's clocks as installed (apart from the machine, so that a host
// tool that installs them links no machine).
#include "machine/machine.h"

namespace mach {

namespace {
Clock* the_clock = nullptr;
}

void install_clock(Clock* clock) {
  the_clock = clock;
}
uint64_t host_steady_ms() {
  return the_clock ? the_clock->steady_ms() : 0;
}
int64_t host_wall_seconds() {
  return the_clock ? the_clock->wall_seconds() : 0;
}

}  // namespace mach
