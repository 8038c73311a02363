// Shared pieces of the fuzz targets: property checks that abort, temporary
// host folders, the test session ending with its input, and fuzz bytes
// read as script input.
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
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/run_state.h"
#include "tests/support/program_start.h"
#include "tests/support/session.h"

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

// The test session (tests/support/session.h): a fresh machine, current
// while it lives, playing the script, the run state reset.
using testsupport::Session;

// The run ends at the first idle after the script is used up; `check` runs
// at every idle before that test.
inline void end_when_used_up(Session& session, std::function<void()> check = {}) {
  session.front().on_idle = [&session, check] {
    if (check) check();
    if (session.front().script_used_up()) throw OutOfInput{};
  };
}

// Graphics, palette and pointer as start-up leaves them.
inline void open_graphics() {
  if (!testsupport::open_graphics_as_start_up()) std::abort();
}

// The folder list as start-up allocates it.
inline void allocate_dir_list() {
  if (!testsupport::allocate_dir_list()) std::abort();
}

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
