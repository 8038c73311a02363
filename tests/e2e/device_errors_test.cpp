// Device errors met by the whole program on the demo drives: the update disk
// taken out while a file is read from it, errors on the installation drive,
// and the dialog's keys and clicks, with and without a mouse. The program
// runs in this process on a machine of the test's own, so a disk can be
// taken out at a given DOS access.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/draw/library.h"
#include "machine/ega/adapter.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/device_error/device_error.h"
#include "simpatch/driver/driver.h"
#include "simpatch/shared/run_state.h"
#include "tests/e2e/e2e_support.h"

namespace {

using e2e::blocks;
using e2e::contains;
using Area = dos::Dos::Area;

constexpr int kDriveA = 0;
constexpr int kDriveC = 2;

// The headless front end, with a look at the screen at every delay (the
// "Update aborted" second is one).
class Front : public host::Headless {
 public:
  using host::Headless::Headless;
  void sleep_ms(uint32_t ms) override {
    if (on_sleep) on_sleep(ms);
    host::Headless::sleep_ms(ms);
  }
  std::function<void(uint32_t)> on_sleep;
};

struct Outcome {
  int code = -1;
  std::string transcript;
  std::vector<std::string> aborted_screen;  // texts on screen at the "Update aborted" second
  bool blank_after_dialog = false;          // the screen as the interrupted call went on
  int dialogs = 0;                          // calls of the program's critical-error hook
  std::map<std::string, std::string> installation;
};

// Where a run meets its device error.
struct Trouble {
  // OpenOnA counts the opens on A from the first copying screen on.
  enum class At { Nothing, ReadFromA, WriteToC, OpenOnA } at = At::Nothing;
  int nth = 1;  // the nth access of that kind
  // For OpenOnA: the error raised (a disk error, or a device's).
  uint16_t code = 2;
  bool disk = true;
};

bool copying_screen_shown(mach::Machine& machine) {
  for (const auto& t : machine.draw().screen_texts())
    if (t.text.starts_with("Copying files to")) return true;
  return false;
}

// The demo update from update disk 1, on a machine of its own.
class DemoMachine {
 public:
  DemoMachine() {
    if (!demo_.ok) return;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {demo_.c()};
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {demo_.disk1(), demo_.disk2()};
    settings_.drives = {c, a};
    settings_.start_path = "A:\\SIMPATCH.EXE";
  }
  bool ok() const { return demo_.ok; }
  const std::string& error() const { return demo_.error; }
  std::string installation() const { return demo_.inst(); }
  // The reads of one copy of the patch tool: its pieces and the read that
  // finds the end.
  int reads_per_tool_copy() const {
    size_t size = testsupport::read_file(demo_.disk1() + "/GOPATCH.EXE").size();
    return static_cast<int>((size + kPiece - 1) / kPiece) + 1;
  }
  static constexpr size_t kPiece = 65000;  // what the copy reads at a time

  Outcome run(const std::string& script, Trouble trouble = {}, bool mouse = true) {
    Outcome out;
    mach::Settings settings = settings_;
    settings.mouse = mouse;
    host::HeadlessConfig config;
    std::string error;
    EXPECT_TRUE(host::parse_script(script, config.script, error, &settings)) << error;
    config.echo = false;
    {
      mach::Machine machine(settings);
      Front front(machine, config);
      machine.attach(&front);
      reset_run_state();
      dos::Dos& d = machine.dos();
      int count = 0;
      bool taken = false, looked = false, armed = false;
      d.set_access_observer([&](int drive, bool write, Area area) {
        if (d.critical_error_hook() == device_error_handler)
          dos::set_critical_error_hook(counting_hook);
        if (taken && !looked) {
          // The first access after the dialog: the interrupted call has gone
          // on and nothing has drawn since.
          looked = true;
          out.blank_after_dialog = screen_is_blank(machine);
        }
        bool hit = false;
        switch (trouble.at) {
          case Trouble::At::ReadFromA:
            hit = drive == kDriveA && !write && area == Area::Data;
            break;
          case Trouble::At::WriteToC:
            hit = drive == kDriveC && write && area == Area::Data;
            break;
          case Trouble::At::OpenOnA:
            armed = armed || copying_screen_shown(machine);
            hit = armed && drive == kDriveA && !write && area == Area::Directory;
            break;
          case Trouble::At::Nothing:
            break;
        }
        if (!hit || taken || ++count != trouble.nth) return;
        taken = true;
        if (trouble.at == Trouble::At::WriteToC)
          d.raise_on_access(kDriveC, 0, true, 1);  // write protect, once
        else if (trouble.at == Trouble::At::OpenOnA)
          d.raise_on_access(kDriveA, trouble.code, trouble.disk, 1);
        else
          d.insert_disk('A', -1);
      });
      front.on_sleep = [&](uint32_t ms) {
        if (ms != 1000) return;
        for (const auto& t : machine.draw().screen_texts()) out.aborted_screen.push_back(t.text);
      };
      std::vector<std::string> args{settings.start_path};
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      g_calls = 0;
      out.code = simpatch_main(static_cast<int>(args.size()), argv.data());
      out.dialogs = g_calls;
      d.set_access_observer(nullptr);
      out.transcript = front.transcript();
      machine.attach(nullptr);
    }
    out.installation = e2e::tree(demo_.inst());
    return out;
  }

 private:
  static bool screen_is_blank(mach::Machine& machine) {
    if (!machine.draw().screen_texts().empty()) return false;
    int background = machine.ega().pixel(0, 0);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x)
        if (machine.ega().pixel(x, y) != background) return false;
    return true;
  }

  // The program's hook, counted: swapped in at the first access after
  // start-up has installed it.
  static inline int g_calls = 0;
  static dos::CriticalResult counting_hook(const dos::CriticalError& e) {
    ++g_calls;
    return device_error_handler(e);
  }

  e2e::DemoDrives demo_;
  mach::Settings settings_;
};

// The walk of the demo update: the first screen, the squadron warning, the
// menu's Update; the disk-2 prompt; the success screen.
const char kStart[] = "key Enter\nkey Enter\nkey Enter\n";
const char kFinish[] = "disk A next\nkey Enter\nkey Enter\n";
// The same start with the disk taken out at the menu.
const char kOutAtUpdate[] = "key Enter\nkey Enter\ndisk A none\nkey Enter\n";

class DeviceErrors : public ::testing::Test {
 protected:
  // The installation after an update that met no device error.
  static const std::map<std::string, std::string>& clean_installation() {
    static std::map<std::string, std::string> tree = [] {
      DemoMachine m;
      EXPECT_TRUE(m.ok()) << m.error();
      Outcome r = m.run(std::string(kStart) + kFinish);
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(contains(r.transcript, "\"Update is finished.\"")) << r.transcript;
      EXPECT_EQ(r.dialogs, 0);
      EXPECT_EQ(e2e::names(r.installation), e2e::updated_demo_installation());
      return r.installation;
    }();
    return tree;
  }
  void SetUp() override { ASSERT_TRUE(machine.ok()) << machine.error(); }
  DemoMachine machine;
};

TEST_F(DeviceErrors, DiskTakenOutMidReadThenPutBackAndTriedFinishesTheSameUpdate) {
  // The second piece of the patch tool's first copy: the file is half read.
  ASSERT_GT(machine.reads_per_tool_copy(), 2);
  Outcome r = machine.run(std::string(kStart) + "disk A 1\nkey Enter\n" + kFinish,
                          {Trouble::At::ReadFromA, 2});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  std::vector<std::string> b = blocks(r.transcript);
  ASSERT_GE(b.size(), 4u) << r.transcript;
  EXPECT_TRUE(contains(b[3], "row 0 boxed 1 \"Error: drive not ready on drive A\"")) << b[3];
  EXPECT_TRUE(contains(b[3], "row 9 boxed 1 \" Try\"")) << b[3];
  EXPECT_TRUE(r.blank_after_dialog);
  EXPECT_TRUE(contains(b.back(), "\"Update is finished.\"")) << r.transcript;
  EXPECT_EQ(r.installation, clean_installation());
}

TEST_F(DeviceErrors, TryWithTheDiskStillOutBringsTheDialogBack) {
  Outcome r = machine.run(std::string(kStart) + "key Enter\ndisk A 1\nkey Enter\n" + kFinish,
                          {Trouble::At::ReadFromA, 2});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 2);
  std::vector<std::string> b = blocks(r.transcript);
  ASSERT_GE(b.size(), 5u) << r.transcript;
  EXPECT_TRUE(contains(b[3], "\"Error: drive not ready on drive A\""));
  EXPECT_TRUE(contains(b[4], "\"Error: drive not ready on drive A\""));
  EXPECT_EQ(r.installation, clean_installation());
}

// Ignore while a file is opened: DOS cannot give a file from a drive with no
// disk, so the open fails and the missing-file dialog takes over; the disk
// put back and Try there, the update goes on as if nothing had happened.
TEST_F(DeviceErrors, IgnoreAtAnOpenLeadsToTheMissingFileDialog) {
  Outcome r = machine.run(std::string(kOutAtUpdate) +
                          "key Tab\nkey Enter\n"     // Ignore
                          "disk A 1\nkey Enter\n" +  // Try in the missing-file dialog
                          kFinish);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  // The dialog waits twice (Tab, Enter), then the missing-file dialog.
  std::vector<std::string> b = blocks(r.transcript);
  ASSERT_GE(b.size(), 6u) << r.transcript;
  EXPECT_TRUE(contains(b[3], "\"Error: drive not ready on drive A\"")) << b[3];
  EXPECT_TRUE(contains(b[4], "\"Error: drive not ready on drive A\"")) << b[4];
  EXPECT_TRUE(contains(b[5], "\"Error, cannot locate file:\"")) << b[5];
  EXPECT_TRUE(contains(b[5], "\"gopatch.exe\"")) << b[5];
  EXPECT_TRUE(contains(b.back(), "\"Update is finished.\"")) << r.transcript;
  EXPECT_EQ(r.installation, clean_installation());
}

// Quit ends the run through the "Update aborted" screen, outside the hook;
// what was copied stays.
TEST_F(DeviceErrors, QuitEndsThroughTheAbortScreenAndKeepsWhatWasCopied) {
  // The second piece of the patch tool's second copy.
  ASSERT_GT(machine.reads_per_tool_copy(), 2);
  Outcome r = machine.run(std::string(kStart) + "key Up\nkey Enter\n",
                          {Trouble::At::ReadFromA, machine.reads_per_tool_copy() + 2});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  EXPECT_EQ(r.aborted_screen, std::vector<std::string>{"Update aborted"});
  EXPECT_FALSE(contains(r.transcript, "Update is finished."));
  // The first copy was whole before the error; the second was begun.
  ASSERT_TRUE(r.installation.count("WPNSDATA/GOPATCH.EXE"));
  EXPECT_EQ(r.installation.at("WPNSDATA/GOPATCH.EXE"),
            clean_installation().at("MUSIC/GOPATCH.EXE"));
  EXPECT_TRUE(r.installation.count("MUSIC/GOPATCH.EXE"));
}

// A write refused on the installation drive names that drive, not the
// floppy the updater came from.
TEST_F(DeviceErrors, ErrorOnTheInstallationDriveNamesIt) {
  Outcome r =
      machine.run(std::string(kStart) + "key Enter\n" + kFinish, {Trouble::At::WriteToC, 3});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  std::vector<std::string> b = blocks(r.transcript);
  ASSERT_GE(b.size(), 4u) << r.transcript;
  EXPECT_TRUE(contains(b[3], "row 0 boxed 1 \"Error: write protect on drive C\"")) << b[3];
  EXPECT_FALSE(contains(r.transcript, "on drive A"));
  EXPECT_EQ(r.installation, clean_installation());
}

// Codes as a test raises them at the update's first open on A. Try on a disk
// error repeats the open; on a device's error it fails the open (error 2),
// so the missing-file dialog follows, left with Try.
struct RaisedCase {
  const char* name;
  uint16_t code;
  bool disk;
  const char* message;
};

const RaisedCase kRaisedCases[] = {
    {"ReadFault", 0x0B, true, "Error: read fault on drive A"},
    {"InvalidDiskChange", 0x0F, true, "Error: invalid disk change on drive A"},
    {"PastTheTable", 0x13, true, "Error: unknown error on drive A"},
    {"DeviceError", 0x02, false, "Device Error"},
};

class RaisedErrors : public DeviceErrors, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedErrors, TryGoesOnToTheSameUpdate) {
  const RaisedCase& k = GetParam();
  std::string script = std::string(kStart) + "key Enter\n";
  if (!k.disk) script += "key Enter\n";  // Try in the missing-file dialog
  Trouble t{Trouble::At::OpenOnA, 1, k.code, k.disk};
  Outcome r = machine.run(script + kFinish, t);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  std::vector<std::string> b = blocks(r.transcript);
  ASSERT_GE(b.size(), 4u) << r.transcript;
  EXPECT_TRUE(contains(b[3], std::string("row 0 boxed 1 \"") + k.message + "\"")) << b[3];
  EXPECT_EQ(contains(r.transcript, "\"Error, cannot locate file:\""), !k.disk) << r.transcript;
  EXPECT_TRUE(contains(b.back(), "\"Update is finished.\"")) << r.transcript;
  EXPECT_EQ(r.installation, clean_installation());
}

INSTANTIATE_TEST_SUITE_P(Codes, RaisedErrors, ::testing::ValuesIn(kRaisedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialog's keys and clicks in the running program: the disk is out when
// Update is chosen, so the first open of the update meets the error. Every
// case puts the disk back first, so Try goes on at once and Ignore (which
// fails the open) meets the missing-file dialog, left with Try.
enum class Chosen { Try, Ignore, Quit };

struct KeyCase {
  const char* name;
  bool mouse;
  const char* keys;
  Chosen chosen;
  int dialog_waits;  // waits in the device-error dialog
};

const KeyCase kKeyCases[] = {
    {"EnterTries", false, "key Enter\n", Chosen::Try, 1},
    {"TabIgnores", false, "key Tab\nkey Enter\n", Chosen::Ignore, 2},
    {"DownDownQuits", false, "key Down\nkey Down\nkey Enter\n", Chosen::Quit, 3},
    {"LeftIgnores", false, "key Left\nkey Enter\n", Chosen::Ignore, 2},
    {"ThreeStepsComeRound", false, "key Tab\nkey Down\nkey Left\nkey Enter\n", Chosen::Try, 4},
    {"UpQuits", false, "key Up\nkey Enter\n", Chosen::Quit, 2},
    {"RightQuits", false, "key Right\nkey Enter\n", Chosen::Quit, 2},
    {"ShiftTabQuits", false, "key Shift-Tab\nkey Enter\n", Chosen::Quit, 2},
    {"UpThenRightIgnores", false, "key Up\nkey Right\nkey Enter\n", Chosen::Ignore, 3},
    // Another key puts the arrow back on Try; the selection stays where it was.
    {"OtherKeyBackOnTry", false, "key Tab\nkey x\nkey Enter\n", Chosen::Try, 3},
    {"OtherKeyKeepsTheSelection", false, "key Tab\nkey Home\nkey Tab\nkey Enter\n", Chosen::Quit,
     4},
    {"EscDoesNothing", false, "key Esc\nkey Tab\nkey Enter\n", Chosen::Ignore, 3},
    // With a mouse the keys move the pointer; Enter takes the button under it.
    {"MouseEnterTries", true, "key Enter\n", Chosen::Try, 1},
    {"MouseTabIgnores", true, "key Tab\nkey Enter\n", Chosen::Ignore, 2},
    {"MouseUpQuits", true, "key Up\nkey Enter\n", Chosen::Quit, 2},
    {"MouseEnterUnderThePointer", true, "move 139 293\nkey Enter\n", Chosen::Quit, 1},
    // The key leaves the pointer where it is: still on Ignore.
    {"MouseOtherKeyLeavesThePointer", true, "key Tab\nkey x\nkey Enter\n", Chosen::Ignore, 3},
    {"MouseClickQuit", true, "click 139 293\n", Chosen::Quit, 1},
    {"MouseClickIgnore", true, "click 151 269\n", Chosen::Ignore, 1},
    {"MouseClickOutsideChangesNothing", true, "click 600 20\nclick 20 340\nclick 139 245\n",
     Chosen::Try, 3},
    {"MouseClickOutsideThenEnterNothing", true, "click 600 20\nkey Enter\nclick 139 245\n",
     Chosen::Try, 3},
};

class DeviceErrorKeys : public DeviceErrors, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DeviceErrorKeys, ChooseInTheRunningUpdate) {
  const KeyCase& k = GetParam();
  std::string script = std::string(kOutAtUpdate) + "disk A 1\n" + k.keys;
  if (k.chosen == Chosen::Ignore) script += "key Enter\n";  // Try in the missing-file dialog
  if (k.chosen != Chosen::Quit) script += kFinish;
  Outcome r = machine.run(script, {}, k.mouse);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dialogs, 1);
  std::vector<std::string> b = blocks(r.transcript);
  int waits = 0;
  size_t last = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!contains(b[i], "\"Error: drive not ready on drive A\"")) continue;
    ++waits;
    last = i;
  }
  EXPECT_EQ(waits, k.dialog_waits) << r.transcript;
  int missing_file = 0;
  for (const std::string& block : b)
    missing_file += contains(block, "\"Error, cannot locate file:\"");
  EXPECT_EQ(missing_file, k.chosen == Chosen::Ignore ? 1 : 0) << r.transcript;
  if (k.chosen != Chosen::Quit) {
    // What the answer led to: the open failed, or the update went on to disk 2.
    ASSERT_LT(last + 1, b.size()) << r.transcript;
    const std::string& next = b[last + 1];
    if (k.chosen == Chosen::Ignore) {
      EXPECT_TRUE(contains(next, "row 0 boxed 4 \"gopatch.exe\"")) << next;
    } else {
      EXPECT_TRUE(contains(next, "\"Please insert update disk 2\"")) << next;
    }
  }
  if (k.chosen == Chosen::Quit) {
    EXPECT_EQ(r.aborted_screen, std::vector<std::string>{"Update aborted"});
    EXPECT_FALSE(contains(r.transcript, "Update is finished."));
  } else {
    EXPECT_TRUE(r.aborted_screen.empty());
    EXPECT_TRUE(contains(b.back(), "\"Update is finished.\"")) << r.transcript;
    EXPECT_EQ(r.installation, clean_installation());
  }
}

INSTANTIATE_TEST_SUITE_P(Dialog, DeviceErrorKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
