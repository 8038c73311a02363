// The headless front end: no window, virtual time, input from a script
// (machine/host/script.h), screenshots and a transcript of every wait.
//
// A wait begins at the first idle after the program was given input (a key,
// a typed character, a click or a break), and at the very first idle. At
// that moment the front end takes the numbered screenshot (--shots) and adds
// a transcript block; then it plays script commands until one gives input or
// lets time pass: `shot` and `disk` act and go on to the next command, `key`,
// a character of `type`, `click`, `move`, `break` and `wait` end the idle.
// An `at-poll` key or click is delivered at a poll instead, the program's
// look at the input while it works (a key test or a mouse status read after
// DOS calls made since the last idle), so the abort poll between copy steps
// can be reached; an idle that comes first takes it as any other. A delay of
// more than 250 ms after a key test that found nothing is a pause, not a
// wait: it begins no wait and takes no input (the second of "Update aborted"
// after a click).
// Once the script is used up every idle pushes a Ctrl-Break (with one line
// on stderr the first time); only the first of these begins a new wait.
//
// Transcript format (plain text, one block per wait):
//
//   == wait 3 at 1250 ms ==
//   row 5 boxed 1 " Continue"
//   row -2 highlighted - "Veltra3.0"
//   at 10,20 plain - "text drawn without a row"
//
// The block header counts the waits from 1 and gives the virtual time. Each
// following line is one text on screen, in drawing order: "row R" (or "at
// X,Y", the pixel position, for a text the program did not describe), the
// kind (plain, boxed, highlighted, field), the box colour ("-" without a
// box) and the text in double quotes, with '"' and '\' escaped by '\' and
// other characters outside printable ASCII written as \xNN. A block of a
// wait while the text screen is shown has the single line "text screen".
// A block ends with an empty line. A pause of more than half a second with
// the graphics screen open (not a wait: no input is taken) adds a block
// headed "== pause MS ms at T ms ==" with the texts on screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/recorder.h"
#include "machine/host/script.h"
#include "machine/machine.h"

namespace host {

// Thrown out of an idle when a program keeps waiting long after its script
// was used up and Ctrl-Breaks were refused; the run is stopped.
struct Stalled {};

struct HeadlessConfig {
  std::vector<ScriptCommand> script;
  std::string shots_dir;  // numbered PNGs at every wait; empty: none
  std::string shot_dir;   // where `shot NAME` writes (the shots folder, else the capture folder)
  std::string transcript_path;  // empty: the transcript is only kept in memory
  bool has_display = true;      // false: open_screen fails, as without a display
  bool echo = true;             // also write text and front-end lines to stdout / stderr
};

struct Tone {
  uint64_t at_ms;
  uint32_t hz;  // 0: off
};

class Headless : public mach::Frontend {
 public:
  Headless(mach::Machine& machine, HeadlessConfig config);

  bool open_screen(std::string& error) override;
  void close_screen() override;
  void idle() override;
  // Delivers an `at-poll` command once the program is at work again.
  void poll() override;
  // A child program's run or a long copy takes no script input: nothing
  // is to be ended.
  bool busy() override { return false; }
  void sleep_ms(uint32_t ms) override;
  void tone(uint32_t hz) override;
  void text_out(std::string_view text) override;
  void problem(std::string_view line) override { error_line(std::string(line)); }

  const std::string& transcript() const { return recorder_.transcript(); }
  const std::vector<std::string>& shot_files() const { return recorder_.shot_files(); }
  const std::vector<Tone>& tones() const { return tones_; }
  const std::string& stdout_text() const { return stdout_; }
  const std::string& stderr_text() const { return stderr_; }
  int waits() const { return recorder_.waits(); }
  bool screen_open() const { return screen_open_; }
  bool script_used_up() const { return next_ >= config_.script.size() && type_pos_ == 0; }

  // The transcript block of the screen now (also used by tests).
  std::string describe_screen() const;
  // Write the presented frame as PNG; false on failure (a stderr line says so).
  bool save_frame(const std::string& path);

 private:
  void begin_wait();
  void idle_script();
  void error_line(const std::string& line);

  mach::Machine& machine_;
  HeadlessConfig config_;
  size_t next_ = 0;             // the next script command
  size_t type_pos_ = 0;         // within a `type` command: the next character
  uint64_t calls_at_idle_ = 0;  // the DOS calls begun when the program last waited
  bool new_wait_ = true;        // the next idle begins a wait
  bool used_up_reported_ = false;
  int idles_after_used_up_ = 0;
  bool screen_open_ = false;
  Recorder recorder_;
  std::vector<Tone> tones_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace host
