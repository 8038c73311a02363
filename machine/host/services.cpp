// The host's side of the machine's interfaces (the file seam, the machine's
// own folders, the clocks, child programs), installed before main runs in every program and
// test that links the host library: the library's link options name
// simpatch_host_services, so this file is always linked.
#include <chrono>
#include <ctime>

#include "machine/dos/host_fs.h"
#include "machine/host/child.h"
#include "machine/host/posix_fs.h"
#include "machine/machine.h"

extern "C" {
extern const int simpatch_host_services;
const int simpatch_host_services = 1;
}

namespace host {

namespace {

class HostClock final : public mach::Clock {
 public:
  uint64_t steady_ms() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  int64_t wall_seconds() override { return static_cast<int64_t>(std::time(nullptr)); }
};

struct Installed {
  Installed() {
    static HostClock clock;
    dos::host::install(&files(), &scratch());
    mach::install_clock(&clock);
    shell::child::install(&child::host_runner());
  }
} installed;

}  // namespace

}  // namespace host
