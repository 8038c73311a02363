#include "machine/host/headless.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/draw/library.h"
#include "machine/host/host.h"
#include "machine/input/devices.h"

namespace host {

namespace {

// After the script is used up a program gets this many more idles (each
// with a Ctrl-Break) before the run is stopped.
constexpr int kIdlesAfterUsedUp = 1000;

const char* kind_name(draw::TextKind kind) {
  switch (kind) {
    case draw::TextKind::Plain:
      return "plain";
    case draw::TextKind::Boxed:
      return "boxed";
    case draw::TextKind::Highlighted:
      return "highlighted";
    case draw::TextKind::Field:
      return "field";
  }
  return "plain";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Headless::Headless(mach::Machine& machine, HeadlessConfig config)
    : machine_(machine), config_(std::move(config)) {
  if (!config_.transcript_path.empty())
    transcript_file_.open(config_.transcript_path, std::ios::binary | std::ios::trunc);
}

bool Headless::open_screen(std::string& error) {
  if (!config_.has_display) {
    error = "no display";
    return false;
  }
  screen_open_ = true;
  return true;
}

std::string pause_block_header(uint32_t ms, uint64_t at_ms) {
  return "== pause " + std::to_string(ms) + " ms at " + std::to_string(at_ms) + " ms ==\n";
}

void Headless::close_screen() {
  screen_open_ = false;
}

void Headless::sleep_ms(uint32_t ms) {
  // A screen held for a pause ("Update aborted" for a second) is shown to the
  // user as much as one that waits for a key, so it goes in the transcript.
  if (ms > kPauseWorthATranscriptBlock && screen_open_) {
    std::string block =
        pause_block_header(ms, machine_.now_ms()) + screen_text_lines(machine_) + "\n";
    transcript_ += block;
    if (transcript_file_.is_open()) {
      transcript_file_ << block;
      transcript_file_.flush();
    }
  }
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
  stderr_ += line + "\n";
  if (config_.echo) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Headless::describe_screen() const {
  std::string block =
      "== wait " + std::to_string(waits_) + " at " + std::to_string(machine_.now_ms()) + " ms ==\n";
  if (!screen_open_) return block + "text screen\n\n";
  return block + screen_text_lines(machine_) + "\n";
}

std::string screen_text_lines(mach::Machine& machine) {
  std::string lines;
  for (const draw::ScreenText& t : machine.draw().screen_texts()) {
    std::string where = t.described ? "row " + std::to_string(t.row)
                                    : "at " + std::to_string(t.x) + "," + std::to_string(t.y);
    std::string box = t.box_colour < 0 ? "-" : std::to_string(t.box_colour);
    lines += where + " " + kind_name(t.described ? t.kind : draw::TextKind::Plain) + " " + box +
             " " + quoted(t.text) + "\n";
  }
  return lines;
}

bool Headless::save_frame(const std::string& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(mach::Machine::kWidth) * mach::Machine::kHeight * 3);
  machine_.frame_rgb(rgb.data());
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (!write_png(path, rgb.data(), mach::Machine::kWidth, mach::Machine::kHeight)) {
    error_line("cannot write screenshot " + path);
    return false;
  }
  shot_files_.push_back(path);
  return true;
}

void Headless::begin_wait() {
  new_wait_ = false;
  ++waits_;
  if (!config_.shots_dir.empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", ++numbered_);
    save_frame(config_.shots_dir + "/" + name);
  }
  std::string block = describe_screen();
  transcript_ += block;
  if (transcript_file_.is_open()) {
    transcript_file_ << block;
    transcript_file_.flush();
  }
}

void Headless::idle() {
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
    keys.push(13, 0x1C);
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
