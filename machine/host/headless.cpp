#include "machine/host/headless.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/draw/library.h"
#include "machine/host/host.h"
#include "machine/input/devices.h"
#include "machine/input/keys.h"

namespace host {

namespace {

// After the script is used up a program gets this many more idles (each
// with a Ctrl-Break) before the run is stopped.
constexpr int kIdlesAfterUsedUp = 1000;

}  // namespace

Headless::Headless(mach::Machine& machine, HeadlessConfig config)
    : machine_(machine),
      config_(std::move(config)),
      recorder_(machine, config_.shots_dir, config_.transcript_path,
                [this](const std::string& line) { error_line(line); }) {}

bool Headless::open_screen(std::string& error) {
  if (!config_.has_display) {
    error = "no display";
    return false;
  }
  screen_open_ = true;
  return true;
}

void Headless::close_screen() {
  screen_open_ = false;
}

void Headless::sleep_ms(uint32_t ms) {
  // A screen held for a pause ("Update aborted" for a second) is shown to the
  // user as much as one that waits for a key, so it goes in the transcript.
  if (screen_open_) recorder_.pause(ms, false);
  machine_.advance_ms(ms);
}

void Headless::tone(uint32_t hz) {
  tones_.push_back({machine_.now_ms(), hz});
}

void Headless::text_out(std::string_view text) {
  stdout_ += text;
  if (config_.echo) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void Headless::error_line(const std::string& line) {
  stderr_ += "simpatch: " + printable(line) + "\n";
  if (config_.echo) host::error_line("simpatch", line);
}

std::string Headless::describe_screen() const {
  return recorder_.wait_block(screen_open_);
}

bool Headless::save_frame(const std::string& path) {
  return recorder_.save_frame(path);
}

void Headless::begin_wait() {
  new_wait_ = false;
  recorder_.begin_wait(screen_open_);
}

void Headless::poll() {
  if (next_ >= config_.script.size() || !config_.script[next_].at_poll) return;
  // Only once the program is at work again: the loop of the wait it left
  // looks at the input too.
  if (machine_.dos().state().calls == calls_at_idle_) return;
  const ScriptCommand& cmd = config_.script[next_++];
  if (cmd.kind == ScriptCommand::Kind::Key) {
    machine_.keyboard().push(cmd.ascii, cmd.scan);
    new_wait_ = true;
  } else if (machine_.mouse().installed()) {
    machine_.mouse().host_move(cmd.x, cmd.y);
    machine_.mouse().host_click(cmd.right ? 2 : 1);
    new_wait_ = true;
  }
}

void Headless::idle() {
  idle_script();
  calls_at_idle_ = machine_.dos().state().calls;
}

void Headless::idle_script() {
  if (new_wait_) begin_wait();
  input::Keyboard& keys = machine_.keyboard();
  input::Mouse& mouse = machine_.mouse();
  while (next_ < config_.script.size()) {
    const ScriptCommand& cmd = config_.script[next_];
    switch (cmd.kind) {
      case ScriptCommand::Kind::Key:
        ++next_;
        keys.push(cmd.ascii, cmd.scan);
        new_wait_ = true;
        return;
      case ScriptCommand::Kind::Type: {
        uint8_t ascii = 0, scan = 0;
        key_for_char(cmd.text[type_pos_], ascii, scan);
        if (++type_pos_ >= cmd.text.size()) {
          type_pos_ = 0;
          ++next_;
        }
        keys.push(ascii, scan);
        new_wait_ = true;
        return;
      }
      case ScriptCommand::Kind::Click:
        ++next_;
        if (mouse.installed()) {
          mouse.host_move(cmd.x, cmd.y);
          mouse.host_click(cmd.right ? 2 : 1);
          new_wait_ = true;
        }
        return;
      case ScriptCommand::Kind::Move:
        ++next_;
        if (mouse.installed()) mouse.host_move(cmd.x, cmd.y);
        return;
      case ScriptCommand::Kind::Break:
        ++next_;
        keys.push_break();
        new_wait_ = true;
        return;
      case ScriptCommand::Kind::Wait:
        ++next_;
        machine_.advance_ms(cmd.ms);
        return;
      case ScriptCommand::Kind::Disk:
        ++next_;
        if (cmd.disk == -2)
          machine_.dos().next_disk(cmd.drive);
        else
          machine_.dos().insert_disk(cmd.drive, cmd.disk);
        continue;
      case ScriptCommand::Kind::Shot: {
        ++next_;
        std::string dir = config_.shot_dir.empty() ? "." : config_.shot_dir;
        save_frame(dir + "/" + cmd.text + ".png");
        continue;
      }
    }
  }
  if (++idles_after_used_up_ > kIdlesAfterUsedUp) {
    error_line("the program keeps waiting after Ctrl-Break: run stopped");
    throw Stalled{};
  }
  // Without a display the program can only have failed to start graphics;
  // its "press a key" is answered at once.
  if (!config_.has_display) {
    keys.push(static_cast<uint8_t>(kbd::keys::kKeyEnter), kbd::keys::kBiosEnter);
    return;
  }
  // The script is used up and the program still waits: it ends as a
  // Ctrl-Break would end it.
  if (!used_up_reported_) {
    used_up_reported_ = true;
    error_line("the script is used up while the program waits for input: sending Ctrl-Break");
    new_wait_ = true;  // a screen the break leads to still gets its block
  }
  keys.push_break();
}

}  // namespace host
