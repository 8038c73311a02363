// The critical-error hook and its dialog.
#include "simpatch/device_error/device_error.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/location_rig.h"

namespace {

using location_rig::hard;
using location_rig::Session;

// `drive` fills the whole status word, so a case can put flags in its high byte; bit 15 must stay
// clear or the error is no longer a disk error.
dos::CriticalError disk_error(uint16_t code, uint16_t drive = 0) {
  return {code, drive, nullptr};
}
// Bit 15 of the status is set, so the code 2 must not be looked up as "drive not ready".
const dos::CriticalError kNotADiskError = {2, 0x8000, nullptr};

// The drive is the one DOS reports (the status word's low byte), whatever
// drive the updater came from.
TEST(DeviceErrorMessage, NamesTheDriveDosReports) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  source_drive = 'A';
  struct Case {
    dos::CriticalError error;
    const char* message;
  } cases[] = {
      {disk_error(2, 0), "Error: drive not ready on drive A"},
      {disk_error(0, 2), "Error: write protect on drive C"},
      {disk_error(0, 0x1902), "Error: write protect on drive C"},     // AH flags beside the drive
      {disk_error(0x0104, 3), "Error: data error (CRC) on drive D"},  // low byte only
      {disk_error(15, 25), "Error: invalid disk change on drive Z"},
      {disk_error(16, 1), "Error: unknown error on drive B"},
      {disk_error(255), "Error: unknown error on drive A"},
      {disk_error(2, 26), "Error: drive not ready on drive ?"},
      {kNotADiskError, "Device Error"},
  };
  // Each message is compared before the next call, since the disk messages share one static
  // buffer.
  for (const Case& c : cases) EXPECT_STREQ(device_error_message(c.error), c.message);
  // The longest message fits its buffer whole.
  EXPECT_STREQ(device_error_message(disk_error(9)), "Error: printer out of paper on drive A");
  // 7 for "Error: ", 20 for the text, 10 for " on drive " and 1 for the letter make 38; with the
  // ending null that is 39 of the buffer's 40 bytes.
  EXPECT_EQ(strlen(device_error_message(disk_error(9))), 38u);
}

// Puts the dialog's three ways out, two return values and one exception, into one type that a case
// can name.
enum class Outcome { Try, Ignore, Quit };

// One run of the dialog: the script is the whole input, so it has to end in a choice that closes
// the dialog.
struct DialogCase {
  const char* name;
  bool mouse;
  const char* script;
  Outcome outcome;
};

class DeviceErrorDialog : public ::testing::TestWithParam<DialogCase> {};

// Button centres: " Try" (139, 245), " Ignore" (151, 269), " Quit" (139, 293).
TEST_P(DeviceErrorDialog, KeysAndClicks) {
  const DialogCase& c = GetParam();
  Session b({hard('C')}, location_rig::Options().with_mouse(c.mouse).with_script(c.script));
  source_drive = 'A';
  Outcome got;
  try {
    // Only Try and Ignore come back as values (1 and 0); Quit skips the assignment and is recorded
    // in the catch below.
    got = device_error_dialog("Error: drive not ready on drive A") == 1 ? Outcome::Try
                                                                        : Outcome::Ignore;
  } catch (const QuitFromDeviceError&) {
    got = Outcome::Quit;
  }
  EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome));
  const std::string& t = b.transcript();
  // The transcript keeps what was drawn even after the dialog has cleared the screen, so the texts
  // can be checked for all three outcomes.
  EXPECT_NE(t.find("row 0 boxed 1 \"Error: drive not ready on drive A\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 9 boxed 1 \" Try\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"  the drive again.\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 12 boxed 1 \" Ignore\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"  the error.\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 15 boxed 1 \" Quit\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"  the update program.\""), std::string::npos) << t;
  // Quit throws before the dialog's clear_device call, so the blank screen is checked for the
  // other two only.
  if (got != Outcome::Quit) {
    // Try and Ignore leave the screen blank.
    EXPECT_EQ(b.screen().find("Try"), std::string::npos) << b.screen();
  }
  // The dialog beeps before it waits for input, so each case must have a tone. ASSERT stops here
  // on an empty list, which front() below could not take.
  ASSERT_FALSE(b.front().tones().empty());
  EXPECT_EQ(b.front().tones().front().hz, 440u);
}

// Stepping runs through 1 Try, 2 Ignore, 3 Quit and wraps: Tab, Down, Left gives 2, 3, 1 and Enter
// takes Try, while Right twice gives 3, 2 and takes Ignore. In OtherKeySelectionStays, x moves the
// arrow to Try but leaves the selection at 2, so the next Tab reaches 3, Quit. With a mouse, Enter
// after x still finds the pointer on Ignore.
INSTANTIATE_TEST_SUITE_P(
    Choices, DeviceErrorDialog,
    ::testing::Values(
        DialogCase{"EnterOnTry", true, "key Enter\n", Outcome::Try},
        DialogCase{"TabIgnore", true, "key Tab\nkey Enter\n", Outcome::Ignore},
        DialogCase{"DownDownQuit", true, "key Down\nkey Down\nkey Enter\n", Outcome::Quit},
        DialogCase{"LeftIgnore", false, "key Left\nkey Enter\n", Outcome::Ignore},
        DialogCase{"ForwardWrapsToTry", false, "key Tab\nkey Down\nkey Left\nkey Enter\n",
                   Outcome::Try},
        DialogCase{"UpQuit", false, "key Up\nkey Enter\n", Outcome::Quit},
        DialogCase{"ShiftTabQuit", false, "key Shift-Tab\nkey Enter\n", Outcome::Quit},
        DialogCase{"RightRightIgnore", false, "key Right\nkey Right\nkey Enter\n", Outcome::Ignore},
        // Another key puts the arrow back on Try; the selection stays.
        DialogCase{"OtherKeyArrowToTry", false, "key Tab\nkey x\nkey Enter\n", Outcome::Try},
        DialogCase{"OtherKeySelectionStays", false, "key Tab\nkey x\nkey Tab\nkey Enter\n",
                   Outcome::Quit},
        DialogCase{"EscHasNoRole", false, "key Tab\nkey Esc\nkey Enter\n", Outcome::Try},
        DialogCase{"HomeArrowToTry", false, "key Tab\nkey Home\nkey Enter\n", Outcome::Try},
        // With a mouse, another key leaves the pointer where it is.
        DialogCase{"OtherKeyPointerStays", true, "key Tab\nkey x\nkey Enter\n", Outcome::Ignore},
        DialogCase{"ClickIgnore", true, "click 151 269\n", Outcome::Ignore},
        DialogCase{"ClickQuit", true, "click 139 293\n", Outcome::Quit},
        DialogCase{"ClickOutsideThenTry", true, "click 400 100\nkey Enter\nclick 139 245\n",
                   Outcome::Try},
        DialogCase{"RightClickNeverHits", true, "click 151 269 right\nclick 139 245\n",
                   Outcome::Try}),
    [](const auto& info) { return std::string(info.param.name); });

// One answer of the hook to DOS, reached through the real dialog by the script's keys.
struct AnswerCase {
  const char* name;
  dos::CriticalError error;
  const char* script;
  dos::CriticalAnswer answer;
  int fail_code;
};

class DeviceErrorHandler : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DeviceErrorHandler, AnswersDos) {
  const AnswerCase& c = GetParam();
  Session b({hard('C')}, location_rig::Options().with_script(c.script));
  source_drive = 'A';
  dos::CriticalResult r = device_error_handler(c.error);
  EXPECT_EQ(static_cast<int>(r.answer), static_cast<int>(c.answer));
  // The fail code is compared only for Fail; the 0 in the other rows is a filler.
  if (c.answer == dos::CriticalAnswer::Fail) {
    EXPECT_EQ(r.fail_code, c.fail_code);
  }
}

// The same key gives different answers by kind of error: Enter on Try is Retry for a disk error
// but Fail with code 2 for the other kind. Ignore is the same for both.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceErrorHandler,
    ::testing::Values(AnswerCase{"DiskTryRetries", disk_error(2), "key Enter\n",
                                 dos::CriticalAnswer::Retry, 0},
                      AnswerCase{"DiskIgnore", disk_error(2), "key Tab\nkey Enter\n",
                                 dos::CriticalAnswer::Ignore, 0},
                      AnswerCase{"OtherTryFailsTheCall", kNotADiskError, "key Enter\n",
                                 dos::CriticalAnswer::Fail, 2},
                      AnswerCase{"OtherIgnore", kNotADiskError, "key Tab\nkey Enter\n",
                                 dos::CriticalAnswer::Ignore, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the text that the hook passes on to the dialog; the answer itself is covered by
// OtherTryFailsTheCall.
TEST(DeviceErrorHandler, NonDiskErrorShowsDeviceError) {
  Session b({hard('C')}, location_rig::Options().with_script("key Enter\n"));
  device_error_handler(kNotADiskError);
  EXPECT_NE(b.transcript().find("row 0 boxed 1 \"Device Error\""), std::string::npos)
      << b.transcript();
}

// An empty floppy drive, as DOS meets it inside a call.
class EmptyFloppy : public ::testing::Test {
 protected:
  // A fixture member, so the folder outlives the Session that each test body creates on top of it.
  testsupport::TempDir disk;
  mach::DriveSetting floppy() {
    testsupport::write_file(disk / "README.TXT", "text");
    return location_rig::empty_floppy('A', disk.path());
  }
};

// The script puts the disk in while the dialog waits, then Enter picks Try. The hook answers Retry
// and the same open_read call ends with a valid handle, without being called again by the test.
TEST_F(EmptyFloppy, TryAfterTheDiskIsInLetsTheReadGoOn) {
  Session b({hard('C'), floppy()}, location_rig::Options().with_script("disk A 1\nkey Enter\n"));
  source_drive = 'A';
  // From here the hook is run by DOS itself, inside open_read, and not called directly as in the
  // tests above.
  dos::set_critical_error_hook(device_error_handler);
  int h = dos::open_read("A:\\README.TXT", dos::Mode::Binary);
  EXPECT_GE(h, 0);
  if (h >= 0) dos::close(h);
  EXPECT_NE(b.transcript().find("\"Error: drive not ready on drive A\""), std::string::npos)
      << b.transcript();
}

// Up wraps from Try to Quit, and the exception has to pass from the dialog through the hook and
// out of open_read to its caller.
TEST_F(EmptyFloppy, QuitLeavesTheDosCall) {
  Session b({hard('C'), floppy()}, location_rig::Options().with_script("key Up\nkey Enter\n"));
  source_drive = 'A';
  dos::set_critical_error_hook(device_error_handler);
  EXPECT_THROW(dos::open_read("A:\\README.TXT", dos::Mode::Binary), QuitFromDeviceError);
}

// With no screen open the hook shows no dialog and needs no script: it prints the message and
// answers Fail, which the caller sees as a negative handle.
TEST_F(EmptyFloppy, WithoutGraphicsTheMessageGoesToTheConsoleAndTheCallFails) {
  Session b({hard('C'), floppy()}, location_rig::Options().without_graphics());
  source_drive = 'A';
  dos::set_critical_error_hook(device_error_handler);
  EXPECT_LT(dos::open_read("A:\\README.TXT", dos::Mode::Binary), 0);
  EXPECT_NE(b.front().stdout_text().find("Error: drive not ready on drive A"), std::string::npos)
      << b.front().stdout_text();
}

}  // namespace
