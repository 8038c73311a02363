// Test rig for the driver and readme tests: a fresh machine with fixture
// drives in temporary folders and the headless front end playing a script,
// with hooks into its waits and delays so a test can look at the screen at
// moments the program does not wait for input (the "Update aborted" second).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/draw/draw.h"
#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/ega/ega.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "simpatch/screen/screen.h"
#include "tests/support/testsupport.h"

namespace drv {

class Front : public host::Headless {
 public:
  using host::Headless::Headless;
  void idle() override {
    if (on_idle) on_idle();
    host::Headless::idle();
  }
  void sleep_ms(uint32_t ms) override {
    if (on_sleep) on_sleep(ms);
    host::Headless::sleep_ms(ms);
  }
  std::function<void()> on_idle;
  std::function<void(uint32_t)> on_sleep;
};

// A drive of the fixture: files by relative host path ("SIM/WINGVAR").
// A floppy may carry several disks.
struct FixtureDrive {
  char letter = 'C';
  mach::DriveKind kind = mach::DriveKind::Hard;
  std::vector<std::map<std::string, std::string>> disks = {{}};
  int inserted = 0;
  std::optional<uint32_t> free_kb = 100000;
};

struct RigOptions {
  bool mouse = true;
  uint32_t conventional_bytes = 600 * 1024;
  std::string script;
};

class Rig {
 public:
  explicit Rig(std::vector<FixtureDrive> drives, RigOptions options = {}) {
    mach::Settings settings;
    for (const FixtureDrive& d : drives) {
      mach::DriveSetting s;
      s.letter = d.letter;
      s.kind = d.kind;
      s.inserted = d.inserted;
      s.free_kb = d.free_kb;
      for (const auto& disk : d.disks) {
        folders_.push_back(std::make_unique<testsupport::TempDir>());
        for (const auto& [path, content] : disk)
          testsupport::write_file(folders_.back()->path() + "/" + path, content);
        if (disk.empty()) testsupport::make_dirs(folders_.back()->path());
        s.folders.push_back(folders_.back()->path());
      }
      settings.drives.push_back(s);
    }
    settings.mouse = options.mouse;
    settings.conventional_bytes = options.conventional_bytes;
    host::HeadlessConfig config;
    std::string error;
    EXPECT_TRUE(host::parse_script(options.script, config.script, error, &settings)) << error;
    config.echo = false;
    machine_ = std::make_unique<mach::Machine>(settings);
    front_ = std::make_unique<Front>(*machine_, config);
    machine_->attach(front_.get());
    reset_run_state();
  }
  ~Rig() {
    machine_->attach(nullptr);
    machine_.reset();
  }

  mach::Machine& machine() { return *machine_; }
  Front& front() { return *front_; }
  // The host folder of a drive's disk.
  std::string folder(size_t index) const { return folders_.at(index)->path(); }

  // Graphics and pointer as start-up leaves them, without its screens.
  void open_graphics() {
    init_mouse();
    limit_mouse();
    int driver = draw::kEga, mode = draw::kEgaHi;
    draw::open(&driver, &mode, "");
    ASSERT_EQ(draw::result(), draw::kOk);
    set_start_colours();
    if (mouse_present == 0) {
      arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
      // Start-up's first prompt has saved a rectangle in it before any
      // later hide_pointer puts one back.
      point_at(TextRect{0, 0, 0, 0}, 1);
      hide_pointer();
    }
  }

  // simpatch_main with argv[0] and further arguments.
  int run(const std::string& start, std::vector<std::string> args = {}) {
    std::vector<std::string> strings{start};
    for (auto& a : args) strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return simpatch_main(static_cast<int>(strings.size()), argv.data());
  }

  int pixel(int x, int y) const { return machine_->ega().pixel(x, y); }
  uint32_t rgb(int x, int y) const {
    return ega::ega_colour_rgb(machine_->ega().palette_register(pixel(x, y)) & 0x3F);
  }
  const std::string& transcript() const { return front_->transcript(); }
  const std::vector<draw::ScreenText>& texts() { return machine_->draw().screen_texts(); }
  // The screen text with this content, or nullptr.
  const draw::ScreenText* text(const std::string& content) {
    for (const auto& t : texts())
      if (t.text == content) return &t;
    return nullptr;
  }
  int open_files() {
    int n = 0;
    for (const auto& f : machine_->dos().state().files) n += f.in_use ? 1 : 0;
    return n;
  }

 private:
  std::vector<std::unique_ptr<testsupport::TempDir>> folders_;
  std::unique_ptr<mach::Machine> machine_;
  std::unique_ptr<Front> front_;
};

// The transcript's blocks, one a wait.
inline std::vector<std::string> blocks(const std::string& transcript) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = transcript.find("== wait ", pos)) != std::string::npos) {
    size_t next = transcript.find("== wait ", pos + 1);
    out.push_back(transcript.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next == std::string::npos ? transcript.size() : next;
  }
  return out;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The exit code of a procedure that ends the program.
template <typename F>
int exit_code_of(F&& f) {
  try {
    f();
  } catch (const mach::ProgramExit& end) {
    return end.code;
  }
  ADD_FAILURE() << "the procedure returned";
  return -1;
}

constexpr uint32_t kLightGrey = 0xAAAAAA;

}  // namespace drv
