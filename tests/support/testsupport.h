// Shared test helpers: temporary folders and files, PNG reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/host/host.h"
#include "machine/machine.h"

namespace testsupport {

// A fresh temporary folder, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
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

// A PNG read back as RGB.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {  // 0xRRGGBB
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};
Image read_png(const std::string& path);

// The source tree (for fixtures and assets).
std::string source_dir();
// The build tree (for the programs and tools built beside the tests).
std::string binary_dir();

// A fresh machine, current while the rig lives, with the headless front end
// playing `script` (throws std::runtime_error when the script is malformed).
// With `take_shots` every wait leaves a numbered PNG in shots_dir().
class Rig {
 public:
  explicit Rig(mach::Settings settings = {}, const std::string& script = "",
               bool take_shots = false);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  mach::Machine& machine() { return *machine_; }
  host::Headless& frontend() { return *frontend_; }

  // The palette index of a pixel, from the four planes.
  int pixel(int x, int y) const;
  // Its colour through the palette, 0xRRGGBB.
  uint32_t rgb(int x, int y) const;
  // The presented frame's colour there (the mouse pointer over the picture).
  uint32_t frame_rgb(int x, int y) const;

  const std::string& transcript() const { return frontend_->transcript(); }
  const std::vector<std::string>& shots() const { return frontend_->shot_files(); }
  const std::string& shots_dir() const { return shots_.path(); }
  const std::string& stderr_text() const { return frontend_->stderr_text(); }
  const std::string& stdout_text() const { return frontend_->stdout_text(); }
  const std::vector<host::Tone>& tones() const { return frontend_->tones(); }

 private:
  TempDir shots_;
  std::unique_ptr<host::Headless> frontend_;  // outlives the machine
  std::unique_ptr<mach::Machine> machine_;
};

// Options for a whole headless run in this process (quiet: nothing on the
// real stdout / stderr), to pass to host::run_headless with an entry.
host::Options headless_options(mach::Settings settings, const std::string& script = "");

}  // namespace testsupport
