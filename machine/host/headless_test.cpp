#include "machine/host/headless.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/draw/draw.h"
#include "machine/ega/adapter.h"
#include "machine/host/host.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// --- PNG ----------------------------------------------------------------------

TEST(Png, RoundTripAndSameBytes) {
  TempDir tmp;
  std::vector<uint8_t> rgb(640 * 350 * 3);
  // The cast keeps the low eight bits: the first pixel is 0, 7, 14, so swapped colour channels or
  // shifted bytes would show in the comparison.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 640);
  ASSERT_TRUE(host::write_png(tmp / "a.png", rgb.data(), 640, 350));
  ASSERT_TRUE(host::write_png(tmp / "b.png", rgb.data(), 640, 350));
  testsupport::Image img = testsupport::read_png(tmp / "a.png");
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 350);
  EXPECT_EQ(img.rgb, rgb);
  // Equal pixels must give equal files, because the tests of whole runs compare shots byte by
  // byte.
  EXPECT_EQ(testsupport::read_file(tmp / "a.png"), testsupport::read_file(tmp / "b.png"));
  // Missing folders are not made; the failure comes back as false.
  EXPECT_FALSE(host::write_png(tmp / "no/such/folder/c.png", rgb.data(), 640, 350));
}

// --- whole runs -----------------------------------------------------------------

void break_ends_with_nine() {
  // Leaves the program from inside its wait; the 9 arrives as the run's exit code.
  throw mach::ProgramExit{9};
}

// Waits for a key the way the updater's prompts do.
int wait_key() {
  while (!kbd::key_waiting()) timer::delay_ms(50);
  // A key is waiting by now, so this read does not wait itself. It fetches one code, which is
  // enough for letters; a key such as Up takes two reads.
  return kbd::read_key();
}

// Three screens, each a coloured field and one described text, each left
// by a key; the keys' codes make the exit code.
int three_screens(int, char**) {
  // Set before the first prompt, since a break can come at any of the three.
  dos::set_ctrl_break_hook(break_ends_with_nine);
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  if (draw::result() != draw::kOk) return 1;
  int sum = 0;
  for (int screen = 1; screen <= 3; ++screen) {
    draw::clear_device();
    draw::set_fill_style(draw::kSolidFill, screen);
    draw::bar(100, 100, 200, 150);
    draw::set_colour(15);
    draw::set_text_justify(draw::kLeftText, draw::kTopText);
    // The description applies to the text drawn next, so it has to come before out_text_xy. The -1
    // stands for no box colour and appears as "-" in the transcript.
    draw::describe_next_text(screen, screen == 2 ? draw::TextKind::Boxed : draw::TextKind::Plain,
                             screen == 2 ? 4 : -1);
    std::string text = "Screen \"" + std::to_string(screen) + "\"";
    draw::out_text_xy(300, 200, text.c_str());
    // Each key takes two decimal digits: a, b, c (97, 98, 99) give 97, then 9798, then 979899. A
    // code of 100 or more would carry into the digits of the key before it.
    sum = sum * 100 + wait_key();
  }
  draw::close();
  return sum;
}

// Counts how often the entry was started, to show that a failed setup never reaches it. It
// outlives a run, so the test sets it back before each case.
int g_started = 0;
int counting_start(int, char**) {
  return ++g_started;
}

host::Options options_for(const std::string& script) {
  mach::Settings settings;
  return testsupport::headless_options(settings, script);
}

// A `shot` does not end the idle. The second idle takes 002.png, then second.png, then pushes b,
// so the named shot falls between the numbered ones and shows the second screen.
TEST(HeadlessRun, ShotsAreNumberedInOrderWithNamedShotsBetween) {
  TempDir tmp;
  host::Options options = options_for("key a\nshot second\nkey b\nkey c\n");
  options.shots_dir = tmp / "shots";
  options.transcript_path = tmp / "transcript.txt";
  host::RunResult r = host::run_headless(options, three_screens);
  EXPECT_EQ(r.exit_code, 'a' * 10000 + 'b' * 100 + 'c');
  EXPECT_EQ(r.shot_files,
            (std::vector<std::string>{tmp / "shots/001.png", tmp / "shots/002.png",
                                      tmp / "shots/second.png", tmp / "shots/003.png"}));
  for (const std::string& f : r.shot_files) EXPECT_TRUE(testsupport::exists(f)) << f;
  // Each numbered shot shows its own screen; the named one the second.
  uint32_t field[] = {ega::ega_colour_rgb(0x01), ega::ega_colour_rgb(0x02),
                      ega::ega_colour_rgb(0x03)};
  // The third screen's shot is at index 3, behind the named one at index 2. Pixel (150,125) lies
  // inside the bar and (50,50) outside it, on the cleared background.
  for (int i = 0; i < 3; ++i) {
    testsupport::Image img = testsupport::read_png(r.shot_files[i == 2 ? 3 : i]);
    EXPECT_EQ(img.at(150, 125), field[i]) << i;
    EXPECT_EQ(img.at(50, 50), ega::ega_colour_rgb(0));
  }
  EXPECT_EQ(testsupport::read_file(r.shot_files[1]), testsupport::read_file(r.shot_files[2]));
  EXPECT_EQ(testsupport::read_file(tmp / "transcript.txt"), r.transcript);
  // The three keys answer the three screens exactly, so no Ctrl-Break is sent and nothing is
  // reported.
  EXPECT_EQ(r.stderr_text, "");
}

// The times follow from the 50 ms delay in wait_key. Key a is pushed at 0 and seen at 50. There
// `wait 1000` moves the clock to 1050 and the delay to 1100; b is pushed then and seen at 1150.
// The scripted wait begins no block of its own.
TEST(HeadlessRun, TranscriptListsTheTextsOfEveryWait) {
  host::RunResult r =
      host::run_headless(options_for("key a\nwait 1000\nkey b\nkey c\n"), three_screens);
  EXPECT_EQ(r.transcript,
            "== wait 1 at 0 ms ==\n"
            "row 1 plain - \"Screen \\\"1\\\"\"\n"
            "\n"
            "== wait 2 at 50 ms ==\n"
            "row 2 boxed 4 \"Screen \\\"2\\\"\"\n"
            "\n"
            "== wait 3 at 1150 ms ==\n"
            "row 3 plain - \"Screen \\\"3\\\"\"\n"
            "\n");
}

TEST(HeadlessRun, RunsAreReproducible) {
  TempDir a, b;
  host::Options options = options_for("key a\nkey b\nkey c\n");
  options.shots_dir = a.path();
  host::RunResult first = host::run_headless(options, three_screens);
  options.shots_dir = b.path();
  host::RunResult second = host::run_headless(options, three_screens);
  // Checked with ASSERT because the loop indexes both lists. The names differ by folder, so the
  // contents are compared.
  ASSERT_EQ(first.shot_files.size(), 3u);
  ASSERT_EQ(second.shot_files.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(testsupport::read_file(first.shot_files[i]),
              testsupport::read_file(second.shot_files[i]));
  EXPECT_EQ(first.transcript, second.transcript);
}

// Key a leaves the first screen; the second finds the script empty and gets the break.
TEST(HeadlessRun, UsedUpScriptSaysSoAndBreaks) {
  host::RunResult r = host::run_headless(options_for("key a\n"), three_screens);
  EXPECT_EQ(r.exit_code, 9);  // the program's break hook ended it
  EXPECT_EQ(r.stderr_text,
            "simpatch: the script is used up while the program waits for input: sending "
            "Ctrl-Break\n");
}

TEST(HeadlessRun, HostErrorsStopBeforeTheProgram) {
  TempDir tmp;
  // A plain file where a folder would be needed, so that no shots folder can be made below it.
  testsupport::write_file(tmp / "blocker", "");
  host::Options bad_script = options_for("key a\nfly away\n");
  host::Options bad_transcript = options_for("");
  bad_transcript.transcript_path = tmp / "missing/t.txt";
  host::Options bad_shots = options_for("");
  bad_shots.shots_dir = tmp / "blocker/shots";
  host::Options no_script = options_for("");
  no_script.script_path = tmp / "none.txt";
  struct Case {
    host::Options options;
    std::string stderr_text;
  };
  // `/` binds tighter than `+`, so each path is joined before it goes into the message.
  const Case cases[] = {
      {bad_script, "simpatch: script line 2: unknown command 'fly'\n"},
      {bad_transcript, "simpatch: cannot write transcript " + tmp / "missing/t.txt" + "\n"},
      {bad_shots, "simpatch: cannot make shots folder " + tmp / "blocker/shots" + "\n"},
      {no_script, "simpatch: cannot read script " + tmp / "none.txt" + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    g_started = 0;
    host::RunResult r = host::run_headless(c.options, counting_start);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stderr_text, c.stderr_text);
    EXPECT_EQ(g_started, 0);
  }
}

// Ignores every break that getch hands it.
int stubborn(int, char**) {
  // Reads without a delay between, so the virtual clock stays at 0 for the whole run.
  for (;;) kbd::read_key();
}

// With an empty script each idle pushes a break, until the 1001st exceeds kIdlesAfterUsedUp and
// throws Stalled, which ends the run with 3.
TEST(HeadlessRun, ProgramThatNeverEndsIsStopped) {
  host::RunResult r = host::run_headless(options_for(""), stubborn);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.stderr_text.find("run stopped"), std::string::npos);
  // The wait before the first break and the one after it; no more.
  EXPECT_EQ(r.transcript,
            "== wait 1 at 0 ms ==\ntext screen\n\n== wait 2 at 0 ms ==\ntext screen\n\n");
}

// The bar after each argument shows where one ends, and the returned argc becomes the exit code.
int argv_entry(int argc, char** argv) {
  std::string all;
  for (int i = 0; i < argc; ++i) all += std::string(argv[i]) + "|";
  console::print(all.c_str());
  return argc;
}

TEST(HeadlessRun, ArgumentsReachTheEntry) {
  host::Options options = options_for("");
  options.settings.start_path = "C:\\UPD\\SIMPATCH.EXE";
  options.settings.args = {"test"};
  host::RunResult r = host::run_headless(options, argv_entry);
  // Here 2 is argc, the start path and "test". Host errors give 2 as well, so it is the printed
  // text that proves the entry ran.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.stdout_text, "C:\\UPD\\SIMPATCH.EXE|test|");
}

// --- the front end at its idles (on a rig) -------------------------------------

TEST(HeadlessFrontEnd, TypeGivesOneKeyPerIdle) {
  // Up has no ASCII code and is read as 0 and then its scan code 72. Five reads thus use four
  // keys, and the fifth finds its code ready without another idle, which leaves four waits.
  testsupport::Session rig({}, "type Ab1\nkey Up\n");
  std::vector<int> codes;
  for (int i = 0; i < 5; ++i) codes.push_back(kbd::read_key());
  EXPECT_EQ(codes, (std::vector<int>{'A', 'b', '1', 0, 72}));
  EXPECT_EQ(rig.frontend().waits(), 4);
}

TEST(HeadlessFrontEnd, ClickIsReportedOnceAndMoveMovesThePointer) {
  testsupport::Session rig({}, "move 10 20\nclick 30 40\nclick 50 60 right\n");
  mouse::Regs r;
  // Interrupt 33h: function 0 resets the mouse driver, function 3 reads the buttons into BX (1
  // left, 2 right) and the position into CX and DX.
  r.ax = 0;
  mouse::int33(r);
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().mouse().x(), 10);
  EXPECT_EQ(rig.machine().mouse().y(), 20);
  rig.frontend().idle();
  r.ax = 3;
  mouse::int33(r);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 30);
  EXPECT_EQ(r.dx, 40);
  // A second read without an idle between finds the button up again: a scripted click is seen as
  // pressed once.
  r.ax = 3;
  mouse::int33(r);
  EXPECT_EQ(r.bx, 0);
  rig.frontend().idle();
  r.ax = 3;
  mouse::int33(r);
  EXPECT_EQ(r.bx, 2);
  EXPECT_EQ(r.cx, 50);
}

// The click is used up and ends its idle although nothing happens, so Enter comes only with the
// second idle. The pointer keeps its x of 320.
TEST(HeadlessFrontEnd, WithoutAMouseClicksDoNothing) {
  mach::Settings s;
  s.mouse = false;
  testsupport::Session rig(s, "click 30 40\nkey Enter\n");
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().mouse().x(), 320);
  EXPECT_FALSE(rig.machine().keyboard().has_key());
  rig.frontend().idle();
  EXPECT_EQ(kbd::read_key(), 13);
}

TEST(HeadlessFrontEnd, DiskCommandsChangeTheFloppy) {
  TempDir tmp;
  testsupport::make_dirs(tmp / "d1");
  testsupport::make_dirs(tmp / "d2");
  mach::Settings s;
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {tmp / "d1", tmp / "d2"};
  s.drives = {a};
  // Scripts count disks from 1, inserted_disk from 0, with -1 for an empty drive: `disk A 1` gives
  // 0. A `disk` command does not end the idle, so each idle changes the disk and pushes the key
  // after it; nothing reads them, and three pile up.
  testsupport::Session rig(s, "disk A next\nkey x\ndisk A none\nkey y\ndisk A 1\nkey z\n");
  EXPECT_EQ(rig.machine().dos().inserted_disk('A'), 0);
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().dos().inserted_disk('A'), 1);
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().dos().inserted_disk('A'), -1);
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().dos().inserted_disk('A'), 0);
  EXPECT_EQ(rig.machine().keyboard().size(), 3u);
}

TEST(HeadlessFrontEnd, WaitAndBreak) {
  testsupport::Session rig({}, "wait 700\nbreak\n");
  rig.frontend().idle();
  EXPECT_EQ(rig.machine().now_ms(), 700u);
  EXPECT_FALSE(rig.machine().keyboard().break_pending());
  // The break would begin a new wait only at the next idle, which does not come here, so the count
  // stays at 1.
  rig.frontend().idle();
  EXPECT_TRUE(rig.machine().keyboard().break_pending());
  EXPECT_EQ(rig.frontend().waits(), 1);  // waiting time is no new wait
}

// Switching the sound off is recorded as a tone of 0 Hz, so the gap between the two entries is the
// tone's length.
TEST(HeadlessFrontEnd, TonesAreRecorded) {
  testsupport::Session rig;
  speaker::sound(440);
  timer::delay_ms(500);
  speaker::nosound();
  ASSERT_EQ(rig.tones().size(), 2u);
  EXPECT_EQ(rig.tones()[0].hz, 440u);
  EXPECT_EQ(rig.tones()[0].at_ms, 0u);
  EXPECT_EQ(rig.tones()[1].hz, 0u);
  EXPECT_EQ(rig.tones()[1].at_ms, 500u);
}

TEST(HeadlessFrontEnd, NoDisplayRefusesTheScreen) {
  mach::Settings s;
  mach::Machine m(s);
  host::HeadlessConfig config;
  config.has_display = false;
  config.echo = false;
  host::Headless fe(m, config);
  std::string error;
  EXPECT_FALSE(fe.open_screen(error));
  EXPECT_FALSE(error.empty());
}

TEST(Session, PixelsThroughThePlanesAndThePalette) {
  testsupport::Session rig;
  rig.machine().ega().set_pixel(10, 20, 6);
  EXPECT_EQ(rig.pixel(10, 20), 6);
  // Pixels 8 to 15 of a row share one byte in each plane, so a write that touched the whole byte
  // would show at the neighbour.
  EXPECT_EQ(rig.pixel(11, 20), 0);
  EXPECT_EQ(rig.rgb(10, 20), ega::ega_colour_rgb(rig.machine().ega().palette_register(6)));
  // Changing the register recolours the pixel already drawn, without a new write to the planes;
  // 0x3F sets all six colour bits, which is white.
  rig.machine().ega().set_palette_register(6, 0x3F);
  EXPECT_EQ(rig.rgb(10, 20), 0xFFFFFFu);
  EXPECT_EQ(rig.frame_rgb(10, 20), 0xFFFFFFu);
}

}  // namespace
