// The "Update aborted" second of a whole run of simpatch on the demo drives.
// The program does not wait for input there, so no numbered shot shows it:
// the front end saves the frame when the program starts its one-second
// delay, and the test reads that PNG back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "tests/e2e/e2e_support.h"

namespace {

using testsupport::Image;

// The headless front end, saving the frame at every one-second delay.
class SecondSaver : public host::Headless {
 public:
  SecondSaver(mach::Machine& machine, host::HeadlessConfig config, std::string path)
      : host::Headless(machine, std::move(config)), machine_(machine), path_(std::move(path)) {}
  void sleep_ms(uint32_t ms) override {
    if (ms == 1000) {
      saved = save_frame(path_);
      texts = host::screen_text_lines(machine_);
    }
    host::Headless::sleep_ms(ms);
  }
  bool saved = false;
  std::string texts;  // the texts on screen then, as transcript lines

 private:
  mach::Machine& machine_;
  std::string path_;
};

struct AbortCase {
  const char* name;
  const char* script;
  uint32_t text;  // the colour "Update aborted" is written in
};

class AbortedSecond : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortedSecond, RedBoxOnLightGrey) {
  const AbortCase& c = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  mach::Settings settings;
  mach::DriveSetting drive_c, drive_a;
  drive_c.letter = 'C';
  drive_c.folders = {demo.c()};
  drive_a.letter = 'A';
  drive_a.kind = mach::DriveKind::Floppy;
  drive_a.folders = {demo.disk1(), demo.disk2()};
  settings.drives = {drive_c, drive_a};
  settings.start_path = "A:\\SIMPATCH.EXE";

  host::HeadlessConfig config;
  std::string error;
  ASSERT_TRUE(host::parse_script(c.script, config.script, error, &settings)) << error;
  config.echo = false;
  const std::string png = demo.scratch("aborted.png");
  std::optional<SecondSaver> front;
  int status = -1;
  {
    mach::Machine machine(settings);
    front.emplace(machine, std::move(config), png);
    machine.attach(&*front);
    std::string argv0 = settings.start_path;
    char* argv[] = {argv0.data(), nullptr};
    try {
      status = simpatch_main(1, argv);
    } catch (const mach::ProgramExit& end) {
      status = end.code;
    }
    machine.attach(nullptr);
  }
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(front->saved);
  EXPECT_TRUE(e2e::contains(front->texts, "row 0 boxed 4 \"Update aborted\"")) << front->texts;

  Image img = testsupport::read_png(png);
  e2e::expect_boxed_line(img, 119, 165, 519, 181, e2e::kRed, c.text, e2e::kLightGrey,
                         "Update aborted");
  // The text centred on (319, 174): 14 characters from x = 263 to 374.
  EXPECT_GT(e2e::count_colour(img, 263, 170, 374, 177, c.text), 0);
  EXPECT_EQ(e2e::count_colour(img, 120, 166, 262, 180, c.text), 0);
  EXPECT_EQ(e2e::count_colour(img, 375, 166, 518, 180, c.text), 0);
  // The rest of the work area is blank light grey.
  EXPECT_EQ(e2e::count_colour(img, 2, 125, 637, 160, e2e::kLightGrey), 636 * 36);
  EXPECT_EQ(e2e::count_colour(img, 2, 188, 637, 347, e2e::kLightGrey), 636 * 160);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, AbortedSecond,
    ::testing::Values(AbortCase{"QuitOnFirstScreen", "key Tab\nkey Enter\n", e2e::kYellow},
                      // After the patching screens the text colour is white.
                      AbortCase{"QuitAtDiskTwoPrompt",
                                "key Enter\nkey Enter\nkey Enter\nkey Tab\nkey Enter\n",
                                e2e::kWhite}),
    [](const auto& info) { return std::string(info.param.name); });

// A click that ends the run takes no wait of its own: the "Update aborted"
// second is a pause, with its pause block and no numbered shot.
TEST(AbortByClick, ThePauseAfterTheClickIsNoWait) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  // " Quit" on the first screen: row 15, its box from x = 319.
  testsupport::write_file(demo.scratch("click.script"), "click 335 294\n");
  e2e::Finished run = e2e::run_program(
      demo.command(demo.scratch("click.script"),
                   {"--shots", demo.scratch("shots"), "--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string transcript = testsupport::read_file(demo.scratch("t.txt"));
  EXPECT_EQ(e2e::blocks(transcript).size(), 1u) << transcript;
  EXPECT_TRUE(
      e2e::contains(transcript, "== pause 1000 ms at 50 ms ==\nrow 0 boxed 4 \"Update aborted\""))
      << transcript;
  EXPECT_TRUE(testsupport::exists(demo.scratch("shots/001.png")));
  EXPECT_FALSE(testsupport::exists(demo.scratch("shots/002.png")));
  EXPECT_FALSE(e2e::contains(run.err, "script is used up")) << run.err;
}

// The abort poll between the copy steps, reached by `at-poll`: Ctrl-Q,
// Alt-W and a left click on " Ctrl-Brk" end the run after the first copy
// (the patch tool into the installation), before the squadrons are purged;
// a right click there or a click elsewhere does nothing.
struct PollCase {
  const char* name;
  const char* command;
  bool aborts;
};

class CopyPhasePoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(CopyPhasePoll, AbortsOrGoesOn) {
  const PollCase& c = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  testsupport::write_file(demo.scratch("poll.script"),
                          std::string("key Enter\nkey Enter\nkey Enter\n") + c.command + "\n");
  e2e::Finished run = e2e::run_program(
      demo.command(demo.scratch("poll.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string transcript = testsupport::read_file(demo.scratch("t.txt"));
  EXPECT_TRUE(e2e::contains(transcript, "\"Update aborted\"")) << transcript;
  EXPECT_EQ(e2e::contains(transcript, "Please insert update disk 2"), !c.aborts) << transcript;
  EXPECT_EQ(testsupport::exists(demo.inst() + "/ACES.SQJ"), c.aborts) << "the purge ran";
  EXPECT_TRUE(testsupport::exists(demo.inst() + "/GOPATCH.EXE")) << "the first copy";
  EXPECT_EQ(e2e::contains(run.err, "script is used up"), !c.aborts) << run.err;
}

// " Ctrl-Brk" on row 12 after the label "Press ": its box from x = 167.
INSTANTIATE_TEST_SUITE_P(
    E2E, CopyPhasePoll,
    ::testing::Values(PollCase{"CtrlQ", "at-poll key Ctrl-Q", true},
                      PollCase{"AltW", "at-poll key Alt-W", true},
                      PollCase{"ClickOnCtrlBrk", "at-poll click 200 270", true},
                      PollCase{"RightClickOnCtrlBrk", "at-poll click 200 270 right", false},
                      PollCase{"ClickElsewhere", "at-poll click 100 100", false},
                      PollCase{"OtherKey", "at-poll key Tab", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
