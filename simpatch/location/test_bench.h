// Test bench for the location and device-error tests: a fresh machine with
// fixture drives in temporary folders, the headless front end playing a
// script, and the program's run state set up as start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/state.h"
#include "machine/draw/draw.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "simpatch/driver/run_state.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "tests/support/testsupport.h"

namespace bench {

// The headless front end with a hook into poll(), so a test can put a key in
// at a given moment of busy work (the search polls for Esc without waiting).
class Front : public host::Headless {
 public:
  using host::Headless::Headless;
  void poll() override {
    ++polls;
    if (on_poll) on_poll(polls);
  }
  int polls = 0;
  std::function<void(int)> on_poll;
};

struct Options {
  bool mouse = true;
  std::string script;
  bool graphics = true;
  Options& with_mouse(bool on) {
    mouse = on;
    return *this;
  }
  Options& without_mouse() { return with_mouse(false); }
  Options& with_script(std::string text) {
    script = std::move(text);
    return *this;
  }
  Options& without_graphics() {
    graphics = false;
    return *this;
  }
};

class Bench {
 public:
  // Drives by letter; each hard drive gets its own temporary folder.
  explicit Bench(std::vector<mach::DriveSetting> drives, Options options = {}) {
    mach::Settings settings;
    for (auto& d : drives) {
      if (d.folders.empty()) {
        folders_.push_back(std::make_unique<testsupport::TempDir>());
        d.folders.push_back(folders_.back()->path());
      }
      settings.drives.push_back(d);
    }
    settings.mouse = options.mouse;
    machine_ = std::make_unique<mach::Machine>(settings);
    std::vector<host::ScriptCommand> commands;
    std::string error;
    EXPECT_TRUE(host::parse_script(options.script, commands, error, &settings)) << error;
    host::HeadlessConfig config;
    config.script = commands;
    config.echo = false;
    front_ = std::make_unique<Front>(*machine_, config);
    machine_->attach(front_.get());
    reset_run_state();
    if (options.graphics) {
      int driver = draw::kEga, mode = draw::kEgaHi;
      draw::open(&driver, &mode, "");
      init_mouse();
      if (!mouse_present) arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
    }
    dir_list = static_cast<char(*)[80]>(dos::mem_alloc(160 * 80));
    dir_list_capacity = 160;
    clear_dir_list();
  }
  ~Bench() { machine_->attach(nullptr); }

  // The host folder of a hard drive, and a path inside it.
  std::string host(char letter, const std::string& relative = "") const {
    for (const auto& d : machine_->settings().drives)
      if (d.letter == letter)
        return relative.empty() ? d.folders[0] : d.folders[0] + "/" + relative;
    ADD_FAILURE() << "no drive " << letter;
    return "";
  }
  // A file (and its folders) on a drive: "GAMES/SIM/WINGVAR".
  void file(char letter, const std::string& relative, const std::string& content = "x") const {
    testsupport::write_file(host(letter, relative), content);
  }
  void folder(char letter, const std::string& relative) const {
    testsupport::make_dirs(host(letter, relative));
  }
  void set_free_kb(char letter, uint32_t kb) {
    machine_->dos().state().drives[letter - 'A'].setting.free_kb = kb;
  }

  mach::Machine& machine() { return *machine_; }
  Front& front() { return *front_; }
  const std::string& transcript() const { return front_->transcript(); }
  std::string screen() const { return front_->describe_screen(); }

 private:
  std::vector<std::unique_ptr<testsupport::TempDir>> folders_;
  std::unique_ptr<mach::Machine> machine_;
  std::unique_ptr<Front> front_;
};

inline mach::DriveSetting hard(char letter, std::optional<uint32_t> free_kb = 100000) {
  mach::DriveSetting d;
  d.letter = letter;
  d.kind = mach::DriveKind::Hard;
  d.free_kb = free_kb;
  return d;
}

// A floppy drive with no disk in it.
inline mach::DriveSetting empty_floppy(char letter, const std::string& folder) {
  mach::DriveSetting d;
  d.letter = letter;
  d.kind = mach::DriveKind::Floppy;
  d.folders.push_back(folder);
  d.inserted = -1;
  return d;
}

// A DOS path of exactly `length` characters (at least 5) on drive C: the
// root, then names of up to 8 characters separated by backslashes, with no
// backslash at the end.
inline std::string path_of_length(size_t length, char fill = 'D') {
  size_t rest = length - 3 + 1;  // every name with the '\' after it
  size_t names = (rest + 8) / 9;
  std::string path = "C:\\";
  for (size_t i = 0; i < names; ++i) {
    size_t part = rest / names + (i < rest % names ? 1 : 0);
    if (i > 0) path += '\\';
    path += std::string(part - 1, fill);
  }
  return path;
}

// The host relative path of a DOS path below C:\ ("C:\AB\CD" -> "AB/CD").
inline std::string host_relative(const std::string& dos_path) {
  std::string rel = dos_path.substr(3);
  for (auto& c : rel)
    if (c == '\\') c = '/';
  if (!rel.empty() && rel.back() == '/') rel.pop_back();
  return rel;
}

}  // namespace bench
