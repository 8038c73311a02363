// The one test session: a fresh machine, current while the session lives,
// with fixture drives in temporary folders and the headless front end
// playing a script, with hooks into its idle, poll and sleep. Used by the
// machine's, the programs' and the benchmarks' tests and by the fuzzers; it
// needs no test framework.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/draw/library.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"

namespace testsupport {

// A fresh temporary folder, removed with everything in it at the end of scope.
// In memory where the host has a memory file system (/dev/shm), for trees of
// many folders: on a disk that discards each freed block, making and
// removing 200,000 folders takes minutes.
class TempDir {
 public:
  enum class Where { Temp, Memory };
  explicit TempDir(Where where = Where::Temp);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Write a file (making its folders), read one, test one.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
void make_dirs(const std::string& path);

// The running program waits for input as a program does (a key test that
// finds none, then a delay): whatever the host changed meanwhile is seen
// by the next DOS call.
void program_waits();

// The headless front end with hooks: each runs before the front end's own
// step (poll has none of its own); `polls` counts the polls.
class HookedFront : public host::Headless {
 public:
  using host::Headless::Headless;
  void idle() override {
    if (on_idle) on_idle();
    host::Headless::idle();
  }
  void poll() override {
    ++polls;
    if (on_poll) on_poll(polls);
  }
  void sleep_ms(uint32_t ms) override {
    if (on_sleep) on_sleep(ms);
    host::Headless::sleep_ms(ms);
  }
  std::function<void()> on_idle;
  std::function<void(int)> on_poll;
  std::function<void(uint32_t)> on_sleep;
  int polls = 0;
};

// A drive of the fixture: files by relative host path ("SIM/WINGVAR"), each
// disk its own temporary folder. A floppy may carry several disks.
struct FixtureDrive {
  char letter = 'C';
  mach::DriveKind kind = mach::DriveKind::Hard;
  std::vector<std::map<std::string, std::string>> disks = {{}};
  int inserted = 0;
  std::optional<uint32_t> free_kb = 100000;
};

struct SessionOptions {
  bool mouse = true;
  uint32_t conventional_bytes = 600 * 1024;
  std::string script;
  bool take_shots = false;  // a numbered PNG in shots_dir() at every wait
  // The program's state set up once the machine is current (after its run
  // state is reset, see set_run_state_reset), and whether it opens graphics.
  std::function<void(const struct SessionOptions&)> start = {};
  bool graphics = true;

  SessionOptions& with_mouse(bool on) {
    mouse = on;
    return *this;
  }
  SessionOptions& without_mouse() { return with_mouse(false); }
  SessionOptions& with_script(std::string text) {
    script = std::move(text);
    return *this;
  }
  SessionOptions& without_graphics() {
    graphics = false;
    return *this;
  }
};

class Session {
 public:
  // The drives and settings as given; a malformed script throws
  // std::runtime_error.
  explicit Session(mach::Settings settings = {}, const std::string& script = "",
                   bool take_shots = false);
  // Script commands as given (the fuzzers).
  Session(mach::Settings settings, std::vector<host::ScriptCommand> script);
  // Drives by letter; a drive given without a folder gets a temporary one.
  Session(std::vector<mach::DriveSetting> drives, SessionOptions options = {});
  // Fixture drives with their files.
  Session(std::vector<FixtureDrive> drives, SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The programs' tests reset the program's run state with every machine.
  static void set_run_state_reset(void (*reset)());

  mach::Machine& machine() { return *machine_; }
  HookedFront& front() { return *front_; }
  HookedFront& frontend() { return *front_; }

  // The host folder of the fixture's disk `index` (in the order given).
  std::string folder(size_t index) const { return folders_.at(index)->path(); }
  // The host folder of a drive (its first disk), and a path inside it.
  std::string host(char letter, const std::string& relative = "") const;
  // A file (and its folders) on a drive: "GAMES/SIM/WINGVAR".
  void file(char letter, const std::string& relative, const std::string& content = "x") const;
  void folder(char letter, const std::string& relative) const;
  void set_free_kb(char letter, uint32_t kb);

  // The palette index of a pixel, from the four planes.
  int pixel(int x, int y) const;
  // Its colour through the palette, 0xRRGGBB.
  uint32_t rgb(int x, int y) const;
  // The presented frame's colour there (the mouse pointer over the picture).
  uint32_t frame_rgb(int x, int y) const;

  const std::string& transcript() const { return front_->transcript(); }
  std::string screen() const { return front_->describe_screen(); }
  const std::vector<draw::ScreenText>& texts() { return machine_->draw().screen_texts(); }
  // The screen text with this content, or nullptr.
  const draw::ScreenText* text(const std::string& content);
  int open_files();
  const std::vector<std::string>& shots() const { return front_->shot_files(); }
  const std::string& shots_dir() const { return shots_.path(); }
  const std::string& stderr_text() const { return front_->stderr_text(); }
  const std::string& stdout_text() const { return front_->stdout_text(); }
  const std::vector<host::Tone>& tones() const { return front_->tones(); }

 private:
  void begin(mach::Settings settings, host::HeadlessConfig config);
  void begin_with(mach::Settings settings, SessionOptions& options);

  TempDir shots_;
  std::vector<std::unique_ptr<TempDir>> folders_;
  std::unique_ptr<mach::Machine> machine_;
  std::unique_ptr<HookedFront> front_;
};

}  // namespace testsupport
