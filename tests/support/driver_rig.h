// Helpers of the driver and readme tests, over the test session
// (tests/support/session.h): its hooks into the waits and delays let a test
// look at the screen at moments the program does not wait for input (the
// "Update aborted" second).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/draw/draw.h"
#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/ega/ega.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "simpatch/screen/screen.h"
#include "tests/support/program_start.h"
#include "tests/support/testsupport.h"

namespace driver_rig {

using testsupport::FixtureDrive;
using testsupport::HookedFront;
using testsupport::Session;
using testsupport::SessionOptions;

// Graphics as start-up leaves them (see tests/support/program_start.h).
inline void open_graphics() {
  ASSERT_TRUE(testsupport::open_graphics_as_start_up());
}
using testsupport::run_simpatch;

// The transcript's blocks, one a wait.
inline std::vector<std::string> blocks(const std::string& transcript) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = transcript.find("== wait ", pos)) != std::string::npos) {
    size_t next = transcript.find("== wait ", pos + 1);
    out.push_back(transcript.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next == std::string::npos ? transcript.size() : next;
  }
  return out;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The exit code of a procedure that ends the program.
template <typename F>
int exit_code_of(F&& f) {
  try {
    f();
  } catch (const mach::ProgramExit& end) {
    return end.code;
  }
  ADD_FAILURE() << "the procedure returned";
  return -1;
}

constexpr uint32_t kLightGrey = 0xAAAAAA;

}  // namespace driver_rig
