// The transcript and the numbered screenshots of both front ends.
//
// A front end tells the recorder when a wait begins and when the program
// pauses; the recorder writes the blocks (format: machine/host/headless.h)
// to the transcript, kept in memory and written to its file as they come,
// and the numbered PNGs (001.png, 002.png, ...) into the shots folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

// A delay longer than this with the screen open shows a screen to read (a
// beep's own delay is exactly this long), so it gets a transcript block
// headed by pause_block_header.
constexpr uint32_t kPauseWorthATranscriptBlock = 500;
std::string pause_block_header(uint32_t ms, uint64_t at_ms);

// The texts on screen now, one transcript line each (the lines of a block).
std::string screen_text_lines(mach::Machine& machine);

class Recorder {
 public:
  // An empty shots folder takes no numbered PNGs; an empty transcript path
  // keeps the transcript in memory only. `error` gets a line for each
  // screenshot that cannot be written.
  Recorder(mach::Machine& machine, std::string shots_dir, const std::string& transcript_path,
           std::function<void(const std::string&)> error);

  // A wait begins: its numbered PNG and its block. `graphics`: the graphics
  // screen is shown (else the block says "text screen").
  void begin_wait(bool graphics);
  // The program pauses `ms` with the graphics screen shown: a block for a
  // pause longer than kPauseWorthATranscriptBlock; with `only_if_new`, only
  // when the texts differ from the last block's.
  void pause(uint32_t ms, bool only_if_new);
  // The frame as PNG; false (with an error line) on failure.
  bool save_frame(const std::string& path);

  // The block of the wait now (its number the last one begun).
  std::string wait_block(bool graphics) const;
  const std::string& transcript() const { return transcript_; }
  const std::vector<std::string>& shot_files() const { return shot_files_; }
  int waits() const { return waits_; }

 private:
  void add(const std::string& block, const std::string& lines);

  mach::Machine& machine_;
  std::string shots_dir_;
  std::function<void(const std::string&)> error_;
  int waits_ = 0;
  int numbered_ = 0;
  std::string last_lines_;
  std::string transcript_;
  std::ofstream file_;
  std::vector<std::string> shot_files_;
};

}  // namespace host
