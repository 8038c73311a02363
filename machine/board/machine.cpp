// The machine put together from its parts, the one file that knows every
// service. It sits apart from machine/, whose header every service
// includes, so that no folder reaches itself through another.
#include "machine/machine.h"

#include "machine/console/console_machine.h"
#include "machine/dos/dos_machine.h"
#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/shell/shell_machine.h"

namespace mach {

namespace {

uint64_t steady_ms() {
  return host_steady_ms();
}

}  // namespace

Machine::Machine(Settings settings) : settings_(std::move(settings)) {
  real_start_ms_ = steady_ms();
  // Current before the subsystems are built: they may reach the machine.
  previous_ = current_;
  current_ = this;
  try {
    dos_ = std::make_unique<dos::Dos>(settings_);
    ega_ = std::make_unique<ega::Adapter>();
    draw_ = std::make_unique<draw::Library>();
    console_ = std::make_unique<console::Console>();
    keyboard_ = std::make_unique<input::Keyboard>(this);
    mouse_ = std::make_unique<input::Mouse>(settings_.mouse);
    shell_ = std::make_unique<shell::Shell>();
    dos::running_streams = dos_->streams();
  } catch (...) {
    tear_down();
    current_ = previous_;
    throw;
  }
}

// The subsystems in the reverse order of building.
void Machine::tear_down() {
  shell_.reset();
  mouse_.reset();
  keyboard_.reset();
  console_.reset();
  draw_.reset();
  ega_.reset();
  dos_.reset();
}

Machine::~Machine() {
  if (current_ == this) dos::running_streams = previous_ ? previous_->dos_->streams() : nullptr;
  // Torn down while still current.
  tear_down();
  if (current_ == this) {
    current_ = previous_;
  } else {
    // Destroyed out of order: unlink from the chain of previous machines.
    for (Machine* m = current_; m; m = m->previous_) {
      if (m->previous_ == this) {
        m->previous_ = previous_;
        break;
      }
    }
  }
}

void Machine::console_write(std::string_view text) {
  console_->write(text);
}

void Machine::video_mode_set() {
  console_->mode_set();
}

void Machine::host_may_have_changed() {
  dos_->host_may_have_changed();
}

void Machine::notice_break() {
  if (!keyboard_->break_pending()) return;
  keyboard_->clear_break();
  if (dos::BreakHook hook = dos_->ctrl_break_hook()) {
    hook();
    return;
  }
  throw ProgramExit{1};
}

uint64_t Machine::now_ms() const {
  if (settings_.virtual_time) return virtual_ms_;
  return steady_ms() - real_start_ms_;
}

void Machine::advance_ms(uint64_t ms) {
  if (settings_.virtual_time) virtual_ms_ += ms;
}

void Machine::frame_rgb(uint8_t* rgb) const {
  ega_->render_rgb(rgb);
  if (!mouse_->visible()) return;
  // The driver's pointer over the presented picture, through the palette as
  // a driver drawing into video memory would show it.
  const ega::Adapter& ega = *ega_;
  mouse_->overlay([&](int x, int y) { return ega.pixel(x, y); },
                  [&](int x, int y, uint8_t colour) {
                    uint32_t c = ega::ega_colour_rgb(ega.palette_register(colour) & 0x3F);
                    uint8_t* p = rgb + (static_cast<size_t>(y) * kWidth + x) * 3;
                    p[0] = static_cast<uint8_t>(c >> 16);
                    p[1] = static_cast<uint8_t>(c >> 8);
                    p[2] = static_cast<uint8_t>(c);
                  });
}

uint64_t Machine::frame_version() const {
  return ega_->version() + mouse_->version();
}

}  // namespace mach
