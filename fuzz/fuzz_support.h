// Shared pieces of the fuzz targets: property checks that abort, temporary
// host folders, a machine with the headless front end, and fuzz bytes read
// as script input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "simpatch/driver/run_state.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"

namespace fuzz {

// A property that must hold for every input: on violation the target aborts,
// which the fuzzer reports as a crash with the input that caused it.
#define FUZZ_CHECK(cond, ...)                                                           \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::fprintf(stderr, __VA_ARGS__);                                                \
      std::fprintf(stderr, "\n");                                                       \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// A temporary host folder, removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "simpatch-fuzz-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(buf.data()).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) std::abort();
}

inline mach::DriveSetting hard_drive(char letter, const std::string& folder) {
  mach::DriveSetting d;
  d.letter = letter;
  d.kind = mach::DriveKind::Hard;
  d.folders.push_back(folder);
  d.free_kb = 100000;
  return d;
}

// Thrown out of an idle once the fuzz input's keys are used up: the input
// has been played, the run ends there.
struct OutOfInput {};

// The headless front end that ends the run when its script is used up and
// runs a check at every idle.
class Front : public host::Headless {
 public:
  using host::Headless::Headless;
  void idle() override {
    if (on_idle) on_idle();
    if (script_used_up()) throw OutOfInput{};
    host::Headless::idle();
  }
  std::function<void()> on_idle;
};

// A fresh machine, current while this lives, playing `script`, with the
// program's run state as start-up leaves it.
class Session {
 public:
  Session(mach::Settings settings, std::vector<host::ScriptCommand> script) {
    host::HeadlessConfig config;
    config.script = std::move(script);
    config.echo = false;
    machine_ = std::make_unique<mach::Machine>(std::move(settings));
    front_ = std::make_unique<Front>(*machine_, config);
    machine_->attach(front_.get());
    reset_run_state();
  }
  ~Session() {
    machine_->attach(nullptr);
    machine_.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  mach::Machine& machine() { return *machine_; }
  Front& front() { return *front_; }

  // Graphics, palette and pointer as start-up leaves them.
  void open_graphics() {
    init_mouse();
    limit_mouse();
    int driver = draw::kEga, mode = draw::kEgaHi;
    draw::open(&driver, &mode, "");
    if (draw::result() != draw::kOk) std::abort();
    set_start_colours();
    if (mouse_present == 0) {
      arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
      point_at(TextRect{0, 0, 0, 0}, 1);
      hide_pointer();
    }
  }

  // The folder list as start-up allocates it.
  void allocate_dir_list(int16_t entries) {
    dir_list = static_cast<char(*)[80]>(dos::mem_alloc(static_cast<uint32_t>(entries) * 80));
    if (dir_list == nullptr) std::abort();
    dir_list_capacity = entries;
    clear_dir_list();
  }

 private:
  std::unique_ptr<mach::Machine> machine_;
  std::unique_ptr<Front> front_;
};

// Fuzz bytes as input commands: each byte one key, a few of them a click or
// a move taking the next two bytes as the position.
inline std::vector<host::ScriptCommand> keys_from_bytes(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {
      "Enter", "Tab", "Shift-Tab", "Esc",    "Backspace", "Up", "Down", "Left", "Right",
      "Home",  "End", "Delete",    "Ctrl-Q", "Alt-W",     "F1", "F2",   "F10",  "Space"};
  constexpr size_t kNamed = sizeof kNames / sizeof kNames[0];
  std::vector<host::ScriptCommand> out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    host::ScriptCommand c;
    c.line = static_cast<int>(out.size() + 1);
    if (b < kNamed) {
      if (!host::key_by_name(kNames[b], c.ascii, c.scan)) std::abort();
    } else if (b == 30 || b == 31) {
      if (i + 2 >= size) break;
      c.kind = b == 30 ? host::ScriptCommand::Kind::Click : host::ScriptCommand::Kind::Move;
      c.x = data[i + 1] * mach::Machine::kWidth / 256;
      c.y = data[i + 2] * mach::Machine::kHeight / 256;
      i += 2;
    } else if (!host::key_for_char(static_cast<char>(b), c.ascii, c.scan)) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace fuzz
