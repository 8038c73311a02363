// Shared test helpers: the test session and temporary folders
// (tests/support/session.h), PNG reading, the source and build trees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/host/host.h"
#include "machine/machine.h"
#include "tests/support/session.h"

namespace testsupport {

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

// Options for a whole headless run in this process (quiet: nothing on the
// real stdout / stderr), to pass to host::run_headless with an entry.
host::Options headless_options(mach::Settings settings, const std::string& script = "");

// A machine with drive C on a host folder, started as C:\SIMPATCH.EXE.
std::unique_ptr<mach::Machine> machine_on(const std::string& folder);

// A FAT16 hard-disk image of `total` sectors (mkfs.fat): the file system
// from sector `start`, behind a partition table of one FAT16 partition
// unless `start` is 0; `files` (a host folder, or "") copied in with mcopy.
// False when a tool failed.
bool fat16_disk(const std::string& image, uint32_t start, uint32_t total,
                const std::string& files = "");

}  // namespace testsupport
