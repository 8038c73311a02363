// Start-up: source directory and run mode, test mode, the memory check, the
// introductory screens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/driver_rig.h"

namespace {

using driver_rig::blocks;
using driver_rig::contains;
using driver_rig::FixtureDrive;
using driver_rig::Session;
using driver_rig::SessionOptions;

const char kThroughIntro[] = "key Enter\nkey Enter\n";
const char kQuitMenu[] = "key Enter\nkey Enter\nkey Ctrl-Q\n";

FixtureDrive floppy_a(std::map<std::string, std::string> files = {{"README.TXT", "Hello\n"}}) {
  FixtureDrive d;
  d.letter = 'A';
  d.kind = mach::DriveKind::Floppy;
  d.disks = {files};
  d.free_kb.reset();
  return d;
}

FixtureDrive hard(char letter, std::map<std::string, std::string> files) {
  FixtureDrive d;
  d.letter = letter;
  d.disks = {files};
  return d;
}

struct StartCase {
  const char* name;
  const char* start;
  std::vector<FixtureDrive> drives;
  const char* script;
  char source_drive;
  int16_t run_mode;
  const char* current_dir;  // of the source drive, after start-up
  bool menu;                // the main menu was shown
  const char* menu_path;    // the path the menu showed first (transcript form)
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartPaths : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPaths, SourceDriveAndRunMode) {
  const StartCase& c = GetParam();
  Session rig(c.drives, SessionOptions{.script = c.script});
  // Current drive and folder as the first screen waits (the search moves them later).
  int drive = -1;
  char cwd[80] = {};
  rig.front().on_idle = [&]() {
    if (drive >= 0) return;
    drive = dos::get_drive();
    dos::getcwd(0, cwd);
  };
  EXPECT_EQ(driver_rig::run_simpatch(c.start), 0);
  EXPECT_EQ(source_drive, c.source_drive);
  EXPECT_EQ(run_mode, c.run_mode);
  EXPECT_EQ(drive, c.source_drive - 'A');
  EXPECT_STREQ(cwd, c.current_dir);
  EXPECT_EQ(contains(rig.transcript(), "Use the keyboard to edit the path"), c.menu);
  if (c.menu_path != nullptr) {
    const auto b = blocks(rig.transcript());
    ASSERT_GE(b.size(), 3u);
    EXPECT_TRUE(contains(b[2], std::string("row 0 highlighted 1 \"") + c.menu_path)) << b[2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, StartPaths,
    ::testing::Values(
        // From update disk 1: drive C is searched.
        StartCase{"Floppy",
                  "A:\\SIMPATCH.EXE",
                  {floppy_a(), hard('C', {{"SIM/WINGVAR", ""}})},
                  kQuitMenu,
                  'A',
                  0,
                  "A:\\",
                  true,
                  "C:\\\\SIM"},
        // Only the first character is upper-cased; the directory is still found.
        StartCase{"LowerCase",
                  "c:\\upd\\simpatch.exe",
                  {hard('C', {{"UPD/README.TXT", "x\n"}})},
                  kQuitMenu,
                  'C',
                  2,
                  "C:\\UPD",
                  true,
                  nullptr},
        // Inside an installation: no search and no menu.
        StartCase{
            "Installation",
            "D:\\GAMES\\SIM\\SIMPATCH.EXE",
            {hard('C', {}), hard('D', {{"GAMES/SIM/WINGVAR", ""}, {"GAMES/SIM/KORVIX.EXE", ""}})},
            kThroughIntro,
            'D',
            1,
            "D:\\GAMES\\SIM",
            false,
            nullptr},
        // Elsewhere on a hard disk: the program's own drive is searched, not C.
        StartCase{"OtherHardDiskFolder",
                  "D:\\UPD\\SIMPATCH.EXE",
                  {hard('C', {{"SIM/WINGVAR", ""}}),
                   hard('D', {{"UPD/README.TXT", "x\n"}, {"OTHER/WINGVAR", ""}})},
                  kQuitMenu,
                  'D',
                  2,
                  "D:\\UPD",
                  true,
                  "D:\\\\OTHER"}),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up search that had to leave folders out (TEMP could not take
// the waiting list's second chunk) shows that on the menu, not "not found".
TEST(Driver, StartUpSearchThatCouldNotKeepEveryFolderSaysSo) {
  Session rig({floppy_a(), hard('C', {})}, SessionOptions{.script = kQuitMenu});
  // Names that share little with their neighbours, so the list fills
  // chunks soon.
  uint32_t seed = 7;
  for (int i = 0; i < 2500; ++i) {
    std::string name;
    for (int k = 0; k < 11; ++k) {
      seed = seed * 1103515245u + 12345u;
      name += static_cast<char>('A' + (seed >> 16) % 26);
      if (k == 7) name += '.';
    }
    testsupport::make_dirs(rig.folder(1) + "/" + name);
  }
  testsupport::make_dirs(rig.machine().dos().own_drive_host_folder() + "/TEMP/DL000001.TMP");
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  const auto b = blocks(rig.transcript());
  ASSERT_GE(b.size(), 3u);
  EXPECT_TRUE(contains(b[2], "\"Not enough memory to search the whole drive,\"")) << b[2];
  EXPECT_FALSE(contains(b[2], "not found in")) << b[2];
}

TEST(Driver, InstallationFolderDetectsItsProducts) {
  Session rig({hard('C', {}), hard('D', {{"GAMES/SIM/WINGVAR", ""}, {"GAMES/SIM/KORVIX.EXE", ""}})},
              SessionOptions{.script = kThroughIntro});
  driver_rig::run_simpatch("D:\\GAMES\\SIM\\SIMPATCH.EXE");
  EXPECT_EQ(installed_products, 2);
}

struct ModeCase {
  std::vector<std::string> args;
  int16_t test_mode;
};

TEST(Driver, OneArgumentSetsTestMode) {
  const ModeCase cases[] = {{{}, 0}, {{"x"}, 1}, {{"anything at all"}, 1}, {{"a", "b"}, 0}};
  for (const ModeCase& c : cases) {
    Session rig({floppy_a(), hard('C', {})}, SessionOptions{.script = "key Tab\nkey Enter\n"});
    EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE", c.args), 0);
    EXPECT_EQ(test_mode, c.test_mode) << c.args.size() << " arguments";
  }
}

TEST(Driver, ConventionalMemoryIsFreePlusOwnBlock) {
  Session rig({hard('C', {})}, SessionOptions{.conventional_bytes = 300000, .script = ""});
  EXPECT_EQ(conventional_memory_bytes(), 300000u / 16 * 16);
}

struct MemoryCase {
  uint32_t bytes;
  bool low;
};

TEST(Driver, MemoryThresholdIs250K) {
  for (const MemoryCase c : {MemoryCase{256000, false}, MemoryCase{255984, true}}) {
    Session rig({floppy_a(), hard('C', {})},
                SessionOptions{.conventional_bytes = c.bytes,
                               .script = "key Enter\nkey Enter\nkey Enter\n"});
    EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
    const std::string& t = rig.transcript();
    EXPECT_EQ(contains(t, "row -3 boxed 4 \"ERROR - Not enough conventional memory available!\""),
              c.low)
        << c.bytes;
    EXPECT_EQ(contains(t, "Use the keyboard to edit the path"), !c.low) << c.bytes;
    if (c.low) {
      EXPECT_TRUE(contains(t, "row 3 plain - \"Memory detected: \"")) << t;
      EXPECT_TRUE(contains(t, "row 3 boxed 4 \" 249K\"")) << t;
      EXPECT_TRUE(contains(t, "row 3 plain - \"Memory required: \"")) << t;
      EXPECT_TRUE(contains(t, "row 3 boxed 4 \" 250K\"")) << t;
      EXPECT_TRUE(contains(t, "row 12 boxed 1 \"Press any key to exit\"")) << t;
      EXPECT_EQ(blocks(t).size(), 3u);  // two introductory screens, then this one
    }
  }
}

// What the screen showed during the "Update aborted" second.
struct AbortedScreen {
  bool seen = false;
  int box[4] = {};      // colours at the box corners
  int shadow[2] = {};   // (520, 168) and (522, 184)
  int outside[3] = {};  // (118, 165), (520, 165), (523, 184)
  int background = -1;  // (60, 300)
  uint32_t background_rgb = 0;
  bool text_in_box = false;
  bool aborted_text = false;
};

TEST(Driver, QuitOnFirstScreenEndsWithoutWarning) {
  Session rig({floppy_a(), hard('C', {})}, SessionOptions{.script = "key Tab\nkey Enter\n"});
  AbortedScreen seen;
  rig.front().on_sleep = [&](uint32_t ms) {
    if (ms != 1000 || seen.seen) return;
    seen.seen = true;
    seen.box[0] = rig.pixel(119, 165);
    seen.box[1] = rig.pixel(519, 165);
    seen.box[2] = rig.pixel(119, 181);
    seen.box[3] = rig.pixel(519, 181);
    seen.shadow[0] = rig.pixel(520, 168);
    seen.shadow[1] = rig.pixel(522, 184);
    seen.outside[0] = rig.pixel(118, 165);
    seen.outside[1] = rig.pixel(520, 165);
    seen.outside[2] = rig.pixel(523, 184);
    seen.background = rig.pixel(60, 300);
    seen.background_rgb = rig.rgb(60, 300);
    for (int y = 166; y < 181; ++y)
      for (int x = 120; x < 519; ++x)
        if (rig.pixel(x, y) == 14) seen.text_in_box = true;
    const draw::ScreenText* t = rig.text("Update aborted");
    seen.aborted_text = t != nullptr && t->row == 0 && t->box_colour == 4;
  };
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  EXPECT_FALSE(contains(rig.transcript(), "Warning!"));
  for (const std::string& b : blocks(rig.transcript()))
    EXPECT_TRUE(contains(b, "\"Veltra 3.03/Korvix 1.02 update\"")) << b;
  ASSERT_TRUE(seen.seen);
  for (int c : seen.box) EXPECT_EQ(c, 4);
  for (int c : seen.shadow) EXPECT_EQ(c, 8);
  for (int c : seen.outside) EXPECT_EQ(c, 0);
  EXPECT_EQ(seen.background, 0);
  EXPECT_EQ(seen.background_rgb, driver_rig::kLightGrey);
  EXPECT_TRUE(seen.text_in_box);
  EXPECT_TRUE(seen.aborted_text);
  EXPECT_FALSE(draw::is_open());
  // Back on the text screen with the cursor at column 5 of row 22.
  EXPECT_EQ(rig.machine().console().cursor_column(), 5);
  EXPECT_EQ(rig.machine().console().cursor_row(), 22);
}

// No memory for the drawn arrow's buffer: the messages, ten seconds, and the
// end, before any screen is shown.
TEST(Driver, ArrowBufferAllocationFailure) {
  Session rig({floppy_a(), hard('C', {})},
              SessionOptions{.mouse = false, .conventional_bytes = 0x1000 * 16, .script = ""});
  bool waited = false;
  int text_pixels = 0;
  rig.front().on_sleep = [&](uint32_t ms) {
    if (ms != 10000) return;
    waited = true;
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) text_pixels += rig.pixel(x, y) != 0;
  };
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  EXPECT_TRUE(waited);
  EXPECT_GT(text_pixels, 0);
  EXPECT_EQ(arrow_save, nullptr);
  EXPECT_FALSE(contains(rig.transcript(), "Veltra 3.03/Korvix 1.02 update"));
}

// The messages are DOS text, colour 7 on colour-0 boxes; the start-up had
// made colour 0 light grey, like colour 7: the text shows all the same.
TEST(Driver, AllocationFailureMessagesCanBeRead) {
  Session rig({floppy_a(), hard('C', {})},
              SessionOptions{.mouse = false, .conventional_bytes = 0x1000 * 16, .script = ""});
  int text_pixels = 0, readable = 0;
  rig.front().on_sleep = [&](uint32_t ms) {
    if (ms != 10000) return;
    std::vector<uint8_t> rgb(640 * 350 * 3);
    rig.machine().frame_rgb(rgb.data());
    auto shown = [&](int x, int y) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
      return p[0] << 16 | p[1] << 8 | p[2];
    };
    // Each glyph pixel against the box pixel beside it.
    for (int y = 0; y < 350; ++y)
      for (int x = 1; x < 640; ++x)
        if (rig.pixel(x, y) == 7 && rig.pixel(x - 1, y) == 0) {
          ++text_pixels;
          readable += shown(x, y) != shown(x - 1, y);
        }
  };
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  EXPECT_GT(text_pixels, 100);
  EXPECT_EQ(readable, text_pixels);
}

TEST(Driver, QuitOnWarningScreenAborts) {
  Session rig({floppy_a(), hard('C', {})},
              SessionOptions{.script = "key Enter\nkey Down\nkey Enter\n"});
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  EXPECT_FALSE(contains(rig.transcript(), "Use the keyboard to edit the path"));
  const auto b = blocks(rig.transcript());
  ASSERT_GE(b.size(), 2u);
  EXPECT_TRUE(
      contains(b[1], "row 0 boxed 4 \"Quit now if you wish to finish any campaigns in progress\""));
  EXPECT_TRUE(contains(b[1], "row 12 boxed 1 \" Continue\""));
  EXPECT_TRUE(contains(b[1], "row 12 plain - \"   updating.\""));
}

// Pixel values of the first introductory screen, taken when it waits.
TEST(Driver, FirstScreenPixels) {
  Session rig({floppy_a(), hard('C', {})}, SessionOptions{.script = "key Tab\nkey Enter\n"});
  std::vector<int> screen;
  rig.front().on_idle = [&]() {
    if (!screen.empty()) return;
    screen.resize(640 * 350);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) screen[y * 640 + x] = rig.pixel(x, y);
  };
  uint32_t grey_rgb = 0;
  rig.front().on_sleep = [&](uint32_t) {
    if (grey_rgb == 0) grey_rgb = rig.rgb(3, 3);
  };
  EXPECT_EQ(driver_rig::run_simpatch("A:\\SIMPATCH.EXE"), 0);
  ASSERT_FALSE(screen.empty());
  auto at = [&](int x, int y) { return screen[y * 640 + x]; };

  // Title box and its shadow.
  EXPECT_EQ(at(119, 165), 1);
  EXPECT_EQ(at(519, 181), 1);
  EXPECT_EQ(at(118, 165), 0);
  EXPECT_EQ(at(520, 168), 8);
  EXPECT_EQ(at(522, 184), 8);
  EXPECT_EQ(at(122, 184), 8);
  EXPECT_EQ(at(121, 184), 0);
  EXPECT_EQ(at(523, 184), 0);
  // " Continue..." box.
  EXPECT_EQ(at(319, 261), 1);
  EXPECT_EQ(at(423, 277), 1);
  EXPECT_EQ(at(318, 261), 0);
  EXPECT_EQ(at(424, 261), 0);
  EXPECT_EQ(at(426, 280), 8);
  // White frame on all four sides.
  EXPECT_EQ(at(0, 200), 15);
  EXPECT_EQ(at(639, 200), 15);
  EXPECT_EQ(at(320, 0), 15);
  EXPECT_EQ(at(320, 349), 15);
  EXPECT_EQ(at(5, 200), 0);
  // The banner, with its transparent colour 7 showing the background.
  ASSERT_EQ(background_picture[0], 640);
  ASSERT_EQ(background_picture[1], 124);
  int mismatches = 0;
  int transparent = 0;
  for (int y = 3; y < 124; ++y) {
    for (int x = 3; x < 637; ++x) {
      const int i = y * 640 + x;
      const int v = (background_picture[2 + i / 4] >> (12 - 4 * (i % 4))) & 15;
      const int expected = v == 7 ? 0 : v;
      if (v == 7) ++transparent;
      if (at(x, y) != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(transparent, 0);
  // Palette entry 0 shows light grey.
  EXPECT_EQ(ega::ega_colour_rgb(rig.machine().ega().palette_register(0) & 0x3F),
            driver_rig::kLightGrey);
}

TEST(Driver, GraphicsFailureExitsWithOne) {
  mach::Settings settings;
  host::HeadlessConfig config;
  config.has_display = false;
  config.echo = false;
  std::string error;
  ASSERT_TRUE(host::parse_script("key x\n", config.script, error));
  mach::Machine machine(settings);
  driver_rig::HookedFront front(machine, config);
  machine.attach(&front);
  char start[] = "A:\\SIMPATCH.EXE";
  char* argv[] = {start, nullptr};
  EXPECT_EQ(simpatch_main(1, argv), 1);
  EXPECT_TRUE(contains(front.stdout_text(), "Graphics initialization failure error: "));
  EXPECT_TRUE(contains(front.stdout_text(), "Press any key to halt:\n"));
  EXPECT_TRUE(front.script_used_up());  // the key was read
  machine.attach(nullptr);
}

}  // namespace

namespace {

// A program path no longer than the program's file name leaves the source
// directory empty instead of reading outside the path.
TEST(Driver, ShortProgramPath) {
  for (const char* start : {"X", "SIMPATCH.EXE"}) {
    Session rig({floppy_a(), hard('C', {})}, SessionOptions{.script = "key Tab\nkey Enter\n"});
    EXPECT_EQ(driver_rig::run_simpatch(start), 0) << start;
    EXPECT_EQ(source_drive, 0) << start;
  }
}

}  // namespace
