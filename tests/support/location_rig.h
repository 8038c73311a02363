// Helpers of the location and device-error tests, over the test session
// (tests/support/session.h) started as start-up leaves the program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/state.h"
#include "machine/draw/draw.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/run_state.h"
#include "tests/support/program_start.h"
#include "tests/support/testsupport.h"

namespace location_rig {

using testsupport::Session;

// The location's start: graphics open (unless without_graphics) and the
// folder list allocated, as start-up leaves them.
inline testsupport::SessionOptions Options() {
  return testsupport::location_start();
}

// Between two searches the user answers the dialog: while the program
// waits for that, the drives may change (made here without a dialog).
inline void user_waits(Session& session) {
  session.machine().dos().host_may_have_changed();
}

inline mach::DriveSetting hard(char letter, std::optional<uint32_t> free_kb = 100000) {
  mach::DriveSetting d;
  d.letter = letter;
  d.kind = mach::DriveKind::Hard;
  d.free_kb = free_kb;
  return d;
}

// A drive's host folder for a large tree (see testsupport::TempDir).
class MemoryFolder : public testsupport::TempDir {
 public:
  MemoryFolder() : testsupport::TempDir(Where::Memory) {}
};

inline mach::DriveSetting hard_in(const MemoryFolder& folder, char letter) {
  mach::DriveSetting d = hard(letter);
  d.folders.push_back(folder.path());
  return d;
}

// A floppy drive with no disk in it.
inline mach::DriveSetting empty_floppy(char letter, const std::string& folder) {
  mach::DriveSetting d;
  d.letter = letter;
  d.kind = mach::DriveKind::Floppy;
  d.folders.push_back(folder);
  d.inserted = -1;
  return d;
}

// A DOS path of exactly `length` characters (at least 5) on drive C: the
// root, then names of up to 8 characters separated by backslashes, with no
// backslash at the end.
inline std::string path_of_length(size_t length, char fill = 'D') {
  size_t rest = length - 3 + 1;  // every name with the '\' after it
  size_t names = (rest + 8) / 9;
  std::string path = "C:\\";
  for (size_t i = 0; i < names; ++i) {
    size_t part = rest / names + (i < rest % names ? 1 : 0);
    if (i > 0) path += '\\';
    path += std::string(part - 1, fill);
  }
  return path;
}

// The entries waiting to be listed, in order, read through a copy of the
// expand cursor and of its buffer: the search's own state stays as it was.
inline std::vector<std::string> waiting_entries() {
  std::vector<std::string> out;
  if (expand_pending) out.push_back(expand_cursor.path);
  ListCursor reader = expand_cursor;
  const char* own = dir_list + 2 * kListChunkBytes;
  std::vector<char> chunk(own, own + kListChunkBytes);
  for (int32_t n = list_end - expand_index - expand_pending; n > 0; --n) {
    if (read_dir_entry(&reader, chunk.data(), 0) != 1) {
      ADD_FAILURE() << "an entry could not be read back";
      break;
    }
    out.push_back(reader.path);
  }
  return out;
}

// The host relative path of a DOS path below C:\ ("C:\AB\CD" -> "AB/CD").
inline std::string host_relative(const std::string& dos_path) {
  std::string rel = dos_path.substr(3);
  for (auto& c : rel)
    if (c == '\\') c = '/';
  if (!rel.empty() && rel.back() == '/') rel.pop_back();
  return rel;
}

}  // namespace location_rig
