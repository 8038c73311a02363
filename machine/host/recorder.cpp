/*
 * Records a run as numbered screenshots and a text transcript. Waits and long pauses turn the
 * screen's texts into a block, which add() appends in memory and to the file if one is open. The
 * newest block's lines are kept so that pause() can skip a screen already recorded.
 */
#include "machine/host/recorder.h"

#include <cstdio>
#include <filesystem>

#include "machine/draw/library.h"
#include "machine/host/host.h"

namespace host {

namespace {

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

// Keeps a text on one line of plain ASCII: a quote becomes \" and byte 0x0A becomes \x0A. Reading
// bytes as unsigned keeps those above 0x7F positive, so they print as two digits.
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

std::string pause_block_header(uint32_t ms, uint64_t at_ms) {
  return "== pause " + std::to_string(ms) + " ms at " + std::to_string(at_ms) + " ms ==\n";
}

std::string screen_text_lines(mach::Machine& machine) {
  std::string lines;
  for (const draw::ScreenText& t : machine.draw().screen_texts()) {
    std::string where = t.described ? "row " + std::to_string(t.row)
                                    : "at " + std::to_string(t.x) + "," + std::to_string(t.y);
    // A negative colour means no box and prints as a dash.
    std::string box = t.box_colour < 0 ? "-" : std::to_string(t.box_colour);
    lines += where + " " + kind_name(t.described ? t.kind : draw::TextKind::Plain) + " " + box +
             " " + quoted(t.text) + "\n";
  }
  return lines;
}

Recorder::Recorder(mach::Machine& machine, std::string shots_dir,
                   const std::string& transcript_path,
                   std::function<void(const std::string&)> error)
    : machine_(machine), shots_dir_(std::move(shots_dir)), error_(std::move(error)) {
  if (!transcript_path.empty()) file_.open(transcript_path, std::ios::binary | std::ios::trunc);
}

bool Recorder::save_frame(const std::string& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(mach::Machine::kWidth) * mach::Machine::kHeight * 3);
  machine_.frame_rgb(rgb.data());
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (!write_png(path, rgb.data(), mach::Machine::kWidth, mach::Machine::kHeight)) {
    if (error_) error_("cannot write screenshot " + path);
    return false;
  }
  // Only files that were really written are listed.
  shot_files_.push_back(path);
  return true;
}

std::string Recorder::wait_block(bool graphics) const {
  std::string block =
      "== wait " + std::to_string(waits_) + " at " + std::to_string(machine_.now_ms()) + " ms ==\n";
  return block + (graphics ? screen_text_lines(machine_) : std::string("text screen\n")) + "\n";
}

void Recorder::add(const std::string& block, const std::string& lines) {
  last_lines_ = lines;
  transcript_ += block;
  if (file_.is_open()) {
    file_ << block;
    // Flushed after each block, so a run that is cut short keeps what it had.
    file_.flush();
  }
}

void Recorder::begin_wait(bool graphics) {
  ++waits_;
  if (!shots_dir_.empty()) {
    char name[16];
    // The first shot is 001.png. A failed one still uses up its number, and the transcript goes on
    // without it.
    std::snprintf(name, sizeof name, "%03d.png", ++numbered_);
    save_frame(shots_dir_ + "/" + name);
  }
  add(wait_block(graphics), graphics ? screen_text_lines(machine_) : "text screen\n");
}

void Recorder::pause(uint32_t ms, bool only_if_new) {
  // A pause of exactly the limit is still too short to record.
  if (ms <= kPauseWorthATranscriptBlock) return;
  const std::string lines = screen_text_lines(machine_);
  if (only_if_new && lines == last_lines_) return;
  add(pause_block_header(ms, machine_.now_ms()) + lines + "\n", lines);
}

}  // namespace host
