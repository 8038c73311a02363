// Whole screens of the demo update against the pictures kept in
// tests/e2e/golden/. A differing screen is written beside the expected one
// as NAME.actual.png and its path printed; SIMPATCH_UPDATE_GOLDEN=1 makes
// the run's screens the expected ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Image;

std::string golden_dir() {
  return testsupport::source_dir() + "/tests/e2e/golden";
}

bool updating() {
  const char* v = std::getenv("SIMPATCH_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

struct Screen {
  const char* name;  // golden/NAME.png
  int shot;          // the numbered shot of the demo run
};

class GoldenScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo = new e2e::DemoDrives;
    testsupport::write_file(demo->scratch("demo.script"), e2e::demo_script());
    run = new e2e::Finished(e2e::run_program(
        demo->command(demo->scratch("demo.script"), {"--shots", demo->scratch("shots")}),
        demo->scratch("")));
  }
  static void TearDownTestSuite() {
    delete run;
    delete demo;
  }
  static e2e::DemoDrives* demo;
  static e2e::Finished* run;
};

e2e::DemoDrives* GoldenScreens::demo = nullptr;
e2e::Finished* GoldenScreens::run = nullptr;

// Compare one screen; on a difference keep the actual picture for a look.
void compare(const Screen& screen, const std::string& actual_path) {
  SCOPED_TRACE(screen.name);
  const std::string expected_path = golden_dir() + "/" + screen.name + ".png";
  const std::string kept_path = golden_dir() + "/" + screen.name + ".actual.png";
  ASSERT_TRUE(testsupport::exists(actual_path)) << actual_path;
  if (updating()) {
    fs::create_directories(golden_dir());
    fs::copy_file(actual_path, expected_path, fs::copy_options::overwrite_existing);
    fs::remove(kept_path);
    std::printf("golden screen updated: %s\n", expected_path.c_str());
    return;
  }
  Image actual = testsupport::read_png(actual_path);
  ASSERT_EQ(actual.width, 640);
  ASSERT_EQ(actual.height, 350);
  if (!testsupport::exists(expected_path)) {
    fs::copy_file(actual_path, kept_path, fs::copy_options::overwrite_existing);
    FAIL() << "no golden screen " << expected_path << "; this run's screen is " << kept_path
           << " (SIMPATCH_UPDATE_GOLDEN=1 makes it the expected one)";
  }
  Image expected = testsupport::read_png(expected_path);
  ASSERT_EQ(expected.width, 640);
  ASSERT_EQ(expected.height, 350);
  int differing = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (actual.at(x, y) != expected.at(x, y) && differing++ == 0) first_x = x, first_y = y;
  if (differing == 0) {
    fs::remove(kept_path);
    return;
  }
  fs::copy_file(actual_path, kept_path, fs::copy_options::overwrite_existing);
  std::printf("screen %s differs: %s (expected %s)\n", screen.name, kept_path.c_str(),
              expected_path.c_str());
  ADD_FAILURE() << differing << " pixels differ, the first at (" << first_x << "," << first_y
                << "): expected 0x" << std::hex << expected.at(first_x, first_y) << ", got 0x"
                << actual.at(first_x, first_y) << std::dec << "; actual screen written to "
                << kept_path;
}

TEST_F(GoldenScreens, DemoUpdateScreensMatch) {
  ASSERT_TRUE(demo->ok) << demo->error;
  ASSERT_EQ(run->status, 0) << run->err;
  for (const Screen screen : {Screen{"first_screen", 1}, Screen{"warning", 2},
                              Screen{"main_menu", 3}, Screen{"success", 5}}) {
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.png", screen.shot);
    compare(screen, demo->scratch("shots") + name);
  }
}

// A readme in the DOS code page: accented letters, the pound sign and box
// drawing in a line of text, then every printable code, 20h to FFh, 32 a
// line.
TEST(GoldenReadme, EveryPrintableCharacterShows) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  std::string readme =
      "caf\x82 M\x81ller \x9C"
      "5 \xE1"
      "eta \xC9\xCD\xBB \xDA\xC4\xBF \xB0\xB1\xB2\r\n";
  for (int start = 0x20; start < 0x100; start += 32) {
    for (int c = start; c < start + 32; ++c) readme += static_cast<char>(c);
    readme += "\r\n";
  }
  testsupport::write_file(demo.disk1() + "/README.TXT", readme);
  // The menu's third option is View.
  testsupport::write_file(demo.scratch("readme.script"),
                          "key Enter\nkey Enter\nkey Tab\nkey Tab\nkey Enter\nshot readme\n");
  e2e::Finished run = e2e::run_program(
      demo.command(demo.scratch("readme.script"), {"--shots", demo.scratch("shots")}),
      demo.scratch(""));
  ASSERT_EQ(run.status, 0) << run.err;
  compare(Screen{"readme_every_character", 0}, demo.scratch("shots") + "/readme.png");
}

// The same script gives the same pictures, byte for byte.
TEST_F(GoldenScreens, ARunIsReproducible) {
  ASSERT_TRUE(demo->ok) << demo->error;
  e2e::DemoDrives again;
  ASSERT_TRUE(again.ok) << again.error;
  testsupport::write_file(again.scratch("demo.script"), e2e::demo_script());
  e2e::Finished second = e2e::run_program(
      again.command(again.scratch("demo.script"), {"--shots", again.scratch("shots")}),
      again.scratch(""));
  ASSERT_EQ(second.status, 0) << second.err;
  for (int n = 1; n <= 5; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.png", n);
    EXPECT_EQ(testsupport::read_file(again.scratch("shots") + name),
              testsupport::read_file(demo->scratch("shots") + name))
        << name;
  }
}

}  // namespace
