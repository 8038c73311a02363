// The demo update run once for every file operation of a clean run, with
// that one operation failing (a DOS error, or a "drive not ready" device
// error): each run must end on a screen made for such a failure, or finish,
// with exit code 0, touching nothing outside the installation, the update
// disks and the machine's TEMP folder.
//
// The operations are dealt out over kShards test cases per kind of failure
// (operation n goes to shard n % kShards), so that ctest runs them side by
// side; every operation is run in every build. FAULT_LOOP_STRIDE=K in the
// environment keeps one operation in K of each shard (for runs under
// valgrind, where one demo run takes seconds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/host_tree.h"

namespace {

using e2e::contains;

constexpr int kShards = 8;

// After the demo's own walk, Enter for whatever the failure brings up: the
// first button of each dialog goes on (Try, Attempt, Continue). A dialog
// answered early leaves the demo's disk change out of step, so each Enter
// comes with the other disk: a Try on the missing-file dialog meets the
// right disk at the latest the second time. A run that still waits when the
// script is used up gets Ctrl-Break, which ends it.
std::string answering_script() {
  std::string s = e2e::demo_script();
  for (int i = 0; i < 40; ++i) s += "disk A next\nkey Enter\n";
  return s;
}

// The screen a run ended on: the last screen at which it waited.
enum class Ending {
  Finished,      // "Update is finished."
  Unsuccessful,  // the failure screen of a patch that made no file
  CopyFailure,   // the copy-failure dialog, left by Ctrl-Break
  MissingFile,   // the missing-file dialog, left by Ctrl-Break
  DeviceError,   // the device-error dialog, left by Ctrl-Break
  DiskPrompt,    // "Please insert update disk 2", left by Ctrl-Break
  Menu,          // the main menu, left by Ctrl-Break
  Other,
};

const char* ending_name(Ending e) {
  static const char* const names[] = {"finished",     "unsuccessful", "copy failure",
                                      "missing file", "device error", "disk prompt",
                                      "menu",         "other"};
  return names[static_cast<int>(e)];
}

Ending ending_of(const std::string& transcript) {
  std::vector<std::string> b = e2e::blocks(transcript);
  if (b.empty()) return Ending::Other;
  const std::string& last = b.back();
  if (contains(last, "\"Update is finished.\"")) return Ending::Finished;
  if (contains(last, "\"Update unsuccessful, press any key to exit.\""))
    return Ending::Unsuccessful;
  if (contains(last, "\"Error: Copy failed, this error is most likely fatal,\""))
    return Ending::CopyFailure;
  if (contains(last, "\"Error, cannot locate file:\"")) return Ending::MissingFile;
  if (contains(last, "\" Ignore\"") && contains(last, "\"  the error.\""))
    return Ending::DeviceError;
  if (contains(last, "\"Please insert update disk 2\"")) return Ending::DiskPrompt;
  if (contains(last, "\" Update\"") && contains(last, "\" Search\"")) return Ending::Menu;
  return Ending::Other;
}

struct DemoRun {
  host::RunResult result;
  std::vector<std::string> outside;  // changes outside the allowed folders
};

// One run of the demo update on fresh drives.
DemoRun run_demo(const mach::FaultInjection& fault) {
  static e2e::DemoDrives pristine_drives;  // made once a process, removed at its end
  e2e::DemoDrives* pristine = &pristine_drives;
  EXPECT_TRUE(pristine->ok) << pristine->error;
  testsupport::TempDir root;
  e2e::copy_tree(pristine->root / "drives", root / "drives");
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {root / "drives/c"};
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {root / "drives/disk1", root / "drives/disk2"};
  settings.drives = {c, a};
  settings.start_path = "A:\\SIMPATCH.EXE";
  settings.own_drive_folder = root / "own";
  // The loop runs the whole update some hundreds of times; what it checks is
  // the machine's own file operations, so its children start without the
  // sandbox (tested on its own), whose start cost outgrew the loop's time.
  settings.sandbox_children = false;
  // The machine makes its own drive (COMMAND.COM, TEMP) as it starts; a
  // machine built once beforehand makes it, so the picture holds it.
  { mach::Machine made(settings); }
  settings.fault = fault;
  e2e::HostTree before = e2e::host_tree(root.path());
  DemoRun run;
  run.result = host::run_headless(testsupport::headless_options(settings, answering_script()),
                                  simpatch_main);
  run.outside =
      e2e::changes_outside(before, e2e::host_tree(root.path()),
                           {"drives/c/GAMES/SIM", "drives/disk1", "drives/disk2", "own/TEMP"});
  return run;
}

uint64_t clean_count() {
  static uint64_t count = [] {
    DemoRun clean = run_demo({});
    EXPECT_EQ(ending_of(clean.result.transcript), Ending::Finished);
    return clean.result.file_operations;
  }();
  return count;
}

TEST(FaultLoop, CleanRunFinishesAndCountsItsOperations) {
  DemoRun clean = run_demo({});
  EXPECT_EQ(clean.result.exit_code, 0);
  EXPECT_EQ(ending_of(clean.result.transcript), Ending::Finished);
  EXPECT_TRUE(clean.outside.empty()) << ::testing::PrintToString(clean.outside);
  // Opens, creates, reads, writes, closes, deletes, folder changes, the
  // free-space query and the children of the search, the purge and the
  // patch steps: the update cannot do with fewer than a few hundred.
  EXPECT_GT(clean.result.file_operations, 100u);
  RecordProperty("file_operations", std::to_string(clean.result.file_operations));
  // The same run counts the same operations.
  EXPECT_EQ(run_demo({}).result.file_operations, clean.result.file_operations);
  // A failure at an operation past the last changes nothing.
  mach::FaultInjection late;
  late.fail_at = clean.result.file_operations + 1;
  DemoRun after = run_demo(late);
  EXPECT_EQ(ending_of(after.result.transcript), Ending::Finished);
  EXPECT_EQ(after.result.transcript, clean.result.transcript);
}

struct LoopCase {
  bool device;
  int shard;
};

class FaultLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FaultLoop, EveryOperationFailingEndsOnAScreenForIt) {
  const LoopCase p = GetParam();
  const uint64_t count = clean_count();
  ASSERT_GT(count, 0u);
  const char* stride_text = std::getenv("FAULT_LOOP_STRIDE");
  const uint64_t stride = stride_text && std::atoi(stride_text) > 0 ? std::atoi(stride_text) : 1;
  int runs = 0, device_dialogs = 0;
  for (uint64_t n = 1; n <= count; ++n) {
    if (static_cast<int>(n % kShards) != p.shard) continue;
    // Every stride-th of the shard's own operations, from its first.
    const uint64_t index = n / kShards - (p.shard == 0 ? 1 : 0);
    if (index % stride != 0) continue;
    mach::FaultInjection fault;
    fault.fail_at = n;
    fault.as_device_error = p.device;
    DemoRun run = run_demo(fault);
    ++runs;
    Ending end = ending_of(run.result.transcript);
    SCOPED_TRACE("operation " + std::to_string(n) + " ends on " + ending_name(end));

    EXPECT_EQ(run.result.exit_code, 0) << run.result.stderr_text << run.result.stdout_text;
    EXPECT_NE(end, Ending::Other) << e2e::blocks(run.result.transcript).back();
    EXPECT_TRUE(run.outside.empty()) << ::testing::PrintToString(run.outside);
    // Nothing else makes a device error in the demo; the message names the
    // drive of the failing operation.
    bool dialog = contains(run.result.transcript, "\"Error: drive not ready on drive ");
    if (!p.device) {
      EXPECT_FALSE(dialog);
    }
    device_dialogs += dialog;
    // A run that does not finish was ended by Ctrl-Break at its last screen,
    // or shows the failure screen.
    if (end != Ending::Finished && end != Ending::Unsuccessful) {
      EXPECT_TRUE(contains(run.result.stderr_text, "script is used up"));
    }
    if (::testing::Test::HasFailure()) break;  // one failing operation is enough to show
  }
  EXPECT_GT(runs, 0);
  // Every failing operation brings up the dialog, except the start-up's
  // change to the source folder, which comes before graphics is open.
  if (p.device) {
    EXPECT_LE(runs - device_dialogs, 1);
  }
}

std::vector<LoopCase> loop_cases() {
  std::vector<LoopCase> cases;
  for (bool device : {false, true})
    for (int s = 0; s < kShards; ++s) cases.push_back({device, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultLoop, ::testing::ValuesIn(loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                           return std::string(info.param.device ? "DeviceError" : "DosError") +
                                  std::to_string(info.param.shard);
                         });

}  // namespace
