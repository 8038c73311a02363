// The emulated PC that simpatch and sqclear run on.
//
// One Machine owns all emulated state. The programs never see this header's
// classes: they call the thin free functions of dos/, shell/, ega/, draw/,
// input/ and console/, which reach the machine that is running now through
// Machine::current(). Front ends (machine/host/) build a Machine from
// Settings, attach themselves as its Frontend and run a program's entry
// procedure on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {
class Dos;
}
namespace ega {
class Adapter;
}
namespace draw {
class Library;
}
namespace console {
class Console;
}
namespace input {
class Keyboard;
class Mouse;
}  // namespace input
namespace shell {
class Shell;
}

namespace mach {

// The host's clocks, which the host library (machine/host/) installs
// before the program runs: a steady count of milliseconds, and the wall
// clock in seconds since 1970. Without a host both stand at 0.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t steady_ms() = 0;
  virtual int64_t wall_seconds() = 0;
};
void install_clock(Clock* clock);
uint64_t host_steady_ms();
int64_t host_wall_seconds();

// Thrown by a program's ends (abort_update, finish_update, ...) and caught at
// the top of its entry procedure; carries the exit code.
struct ProgramExit {
  int code;
};

enum class DriveKind { Hard, Floppy };

struct DriveSetting {
  char letter = 'C';  // 'A'..'Z'
  DriveKind kind = DriveKind::Hard;
  // Host folders. A hard drive has exactly one; a floppy has its disks, of
  // which `inserted` is in the drive (-1: the drive is empty).
  std::vector<std::string> folders;
  int inserted = 0;
  bool read_only = false;
  std::optional<uint32_t> free_kb;  // fixed free space, else from the host
};

// Tests: the Nth file operation of a run (open, create, read, write, close,
// delete, change folder, free-space query, child start; counted from 1)
// fails, with a DOS error or as a device error raised through the
// critical-error hook of its drive (the machine's own drive for a child).
struct FaultInjection {
  uint64_t fail_at = 0;  // 0: nothing fails
  bool as_device_error = false;
  uint16_t device_code = 2;  // the critical error's code (2: drive not ready)
  uint16_t dos_error = 5;    // the DOS error otherwise (5: access denied)
};

// What a run is about to change, as the host finds it: an installation
// folder (or, on a disk image, the whole image).
struct ChangeTarget {
  char drive = 'C';
  std::string dos_path;   // "C:\GAMES\SIM\" as the program named it
  std::string host_path;  // the host folder of dos_path, or the image file
  bool image = false;
};

// A host that keeps a way back: told once the plan of a run is known and
// before its first change. The machine never knows what is kept.
class ChangeKeeper {
 public:
  virtual ~ChangeKeeper() = default;
  virtual void about_to_change(const ChangeTarget& target) = 0;
};

struct Settings {
  std::vector<DriveSetting> drives;
  bool mouse = true;                            // a mouse driver is installed
  uint32_t conventional_bytes = 600 * 1024;     // what the program measures after start-up
  std::string start_path = "A:\\SIMPATCH.EXE";  // argv[0] as DOS passes it
  std::vector<std::string> args;                // further arguments
  std::string dosbox = "dosbox";                // runs DOS child programs
  bool sandbox_children = true;                 // children see only the drives (bwrap)
  bool virtual_time = true;                     // headless: delays advance a virtual clock
  // The machine's own drive (COMSPEC and TEMP live there), made in a fresh
  // temporary host folder when empty.
  char own_drive = 'Z';
  std::string own_drive_folder;
  FaultInjection fault;
  ChangeKeeper* keeper = nullptr;  // none: nothing is kept
};

// What a front end does for the machine. The headless front end plays a
// script; the window front end shows the screen and reads the host's keys.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // Graphics open: whether a screen can be had (window: a display).
  virtual bool open_screen(std::string& error) = 0;
  virtual void close_screen() = 0;
  // The program waits for input and found none (a key test came back empty
  // and the program now delays, or a key read found the buffer empty).
  // The front end may deliver input, change disks, take screenshots.
  virtual void idle() = 0;
  // The program is busy; a front end may pump host events here. Cheap.
  virtual void poll() = 0;
  // The program is busy for a while (a child program runs, a long copy):
  // real-time front ends keep the window drawn and answering. True when the
  // user has asked twice to stop: a running child is to be ended.
  virtual bool busy() { return false; }
  // Real-time front ends sleep here (pumping events); virtual time returns.
  virtual void sleep_ms(uint32_t ms) = 0;
  // PC speaker on (hz > 0) or off (hz == 0).
  virtual void tone(uint32_t hz) = 0;
  // Console text while no graphics screen is open (the text screen).
  virtual void text_out(std::string_view text) = 0;
  // A problem of the host the user must hear of whatever the screen shows
  // (a child program that could not be started, and why): one line on the
  // host's standard error.
  virtual void problem(std::string_view line) { (void)line; }
};

class Machine {
 public:
  explicit Machine(Settings settings);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the free functions reach. Exactly one is current at a time;
  // a Machine becomes current when built and stops being so when destroyed.
  static Machine& current() { return *current_; }
  static bool has_current() { return current_ != nullptr; }

  const Settings& settings() const { return settings_; }
  void attach(Frontend* frontend) { frontend_ = frontend; }
  Frontend* frontend() const { return frontend_; }

  // Milliseconds since the machine started (virtual or real).
  uint64_t now_ms() const;
  void advance_ms(uint64_t ms);  // virtual time only

  // The program checked for input and found none; a following delay of up
  // to 250 ms is a wait (see Frontend::idle), a longer one a pause. Any
  // other service clears it.
  void note_input_starved(bool starved) { input_starved_ = starved; }
  bool input_starved() const { return input_starved_; }

  // What one service asks of another, through the machine that holds both
  // (so that no service's folder includes another's that includes it):
  // DOS output to CON goes to the console; the drawing library set a
  // video mode (the BIOS cursor goes home); the program waited, so
  // anything on the drives may have changed.
  void console_write(std::string_view text);
  void video_mode_set();
  void host_may_have_changed();

  // DOS looks for Ctrl-Break (during console input and output, and during
  // disk calls once break checking is on): a pending break runs the
  // program's hook, which may end the program; without a hook DOS's own
  // handler ends it.
  void notice_break();

  // The presented picture: 640 x 350 RGB, the palette applied, the mouse
  // driver's pointer drawn over it when visible.
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 350;
  void frame_rgb(uint8_t* rgb) const;  // kWidth * kHeight * 3 bytes
  // Bumped whenever video memory, palette or pointer change.
  uint64_t frame_version() const;

  dos::Dos& dos() { return *dos_; }
  ega::Adapter& ega() { return *ega_; }
  draw::Library& draw() { return *draw_; }
  console::Console& console() { return *console_; }
  input::Keyboard& keyboard() { return *keyboard_; }
  input::Mouse& mouse() { return *mouse_; }
  shell::Shell& shell() { return *shell_; }

 private:
  void tear_down();
  Settings settings_;
  Frontend* frontend_ = nullptr;
  uint64_t virtual_ms_ = 0;
  uint64_t real_start_ms_ = 0;
  bool input_starved_ = false;
  std::unique_ptr<dos::Dos> dos_;
  std::unique_ptr<ega::Adapter> ega_;
  std::unique_ptr<draw::Library> draw_;
  std::unique_ptr<console::Console> console_;
  std::unique_ptr<input::Keyboard> keyboard_;
  std::unique_ptr<input::Mouse> mouse_;
  std::unique_ptr<shell::Shell> shell_;
  // The machine the free functions reach; each machine remembers the one
  // that was current before it, so nested machines (tests) unwind in order.
  static inline Machine* current_ = nullptr;
  Machine* previous_ = nullptr;
};

}  // namespace mach
