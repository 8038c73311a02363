#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// The tools are built beside their tests.
std::string built(const std::string& name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

struct Tool {
  const char* label;
  const char* file;  // in the build folder
  bool needs_dosbox;
};

class GopatchTest : public ::testing::TestWithParam<Tool> {
 protected:
  void SetUp() override {
    const Tool& tool = GetParam();
    if (tool.needs_dosbox && std::system("command -v dosbox > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "dosbox not installed";
    if (!fs::exists(built(tool.file))) GTEST_SKIP() << built(tool.file) << " not built";
    testsupport::make_dirs(drive_c / "GAMES");
    // As the updater ships it: gopatch.exe, whichever kind of program it is.
    fs::copy_file(built(tool.file), drive_c / "GAMES/GOPATCH.EXE");
    mach::Settings settings;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {drive_c.path()};
    settings.drives = {c};
    machine = std::make_unique<mach::Machine>(settings);
    dos::set_drive(2);
    ASSERT_EQ(dos::chdir("C:\\GAMES"), 0);
  }
  std::string console_text() const { return machine->console().text_screen_log(); }

  TempDir drive_c;
  std::unique_ptr<mach::Machine> machine;
};

TEST_P(GopatchTest, AppliesAPatchFile) {
  write_file(drive_c / "GAMES/Veltra3.exe", "old\r\n");
  write_file(drive_c / "GAMES/KEEP.DAT", "kept");
  write_file(drive_c / "GAMES/303PATCH.RTP",
             "; a patch file\r\n"
             "APPEND VELTRA3.EXE patched to 3.03\r\n"
             "TOUCH WPNS303.DAT\r\n"
             "TOUCH KEEP.DAT\r\n"
             "CREATE EMPTY.TXT\r\n"
             "\r\n"
             "APPEND NEW.TXT two words\n");
  shell::run("gopatch.exe /NOI C:\\GAMES 303patch.rtp");
  EXPECT_EQ(read_file(drive_c / "GAMES/Veltra3.exe"), "old\r\npatched to 3.03\r\n");
  EXPECT_EQ(read_file(drive_c / "GAMES/WPNS303.DAT"), "");
  EXPECT_EQ(read_file(drive_c / "GAMES/KEEP.DAT"), "kept");
  EXPECT_EQ(read_file(drive_c / "GAMES/EMPTY.TXT"), "");
  EXPECT_EQ(read_file(drive_c / "GAMES/NEW.TXT"), "two words\r\n");
  EXPECT_EQ(console_text(), "Patch 303patch.rtp applied.\n");
}

TEST_P(GopatchTest, WorksOnAnotherFolderThanTheCurrentOne) {
  testsupport::make_dirs(drive_c / "GAMES/MUSIC");
  write_file(drive_c / "GAMES/MUSIC/102PATCH.RTP", "TOUCH KORVIX.MUS\r\n");
  shell::run("gopatch.exe /NOI C:\\GAMES\\MUSIC 102patch.rtp");
  EXPECT_TRUE(testsupport::exists(drive_c / "GAMES/MUSIC/KORVIX.MUS"));
  EXPECT_FALSE(testsupport::exists(drive_c / "GAMES/KORVIX.MUS"));
}

TEST_P(GopatchTest, MissingPatchFileIsReported) {
  shell::run("gopatch.exe /NOI C:\\GAMES 303patch.rtp");
  EXPECT_EQ(console_text(), "Cannot read patch file C:\\GAMES\\303patch.rtp\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, GopatchTest,
                         ::testing::Values(Tool{"Host", "gopatch", false},
                                           Tool{"Dos", "GOPATCH.COM", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
