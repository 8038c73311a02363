// What the machine tells a keeper before the run changes an installation:
// the host folder by its host names, or the whole image a drive is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "tests/support/session.h"

namespace {

// Stores a copy of each target in call order, so a test can check how many reports came as well as
// what they held.
struct Recorder : mach::ChangeKeeper {
  std::vector<mach::ChangeTarget> seen;
  void about_to_change(const mach::ChangeTarget& target) override { seen.push_back(target); }
};

// `folder` may be a host directory or an image file; both tests pass it the same way. The settings
// hold only a pointer to the keeper, so the tests declare it before the session and it outlives
// it.
mach::Settings drive_c(const std::string& folder, Recorder* keeper) {
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {folder};
  settings.drives = {c};
  settings.start_path = "C:\\SIMPATCH.EXE";
  settings.keeper = keeper;
  return settings;
}

TEST(AboutToChange, NamesTheFolderByItsHostNames) {
  testsupport::TempDir c;
  testsupport::make_dirs(c / "Games/Sim 3");
  Recorder keeper;
  testsupport::Session session(drive_c(c.path(), &keeper));
  // "Sim 3" contains a space, which a DOS short name drops, hence SIM3~1.
  dos::about_to_change("C:\\GAMES\\SIM3~1\\");
  dos::about_to_change("C:\\NOWHERE\\");  // no folder: nothing to keep
  dos::about_to_change("Q:\\");           // no drive
  // Three calls, one report; the assert also stops the test before `seen[0]` is read from an empty
  // list.
  ASSERT_EQ(keeper.seen.size(), 1u);
  EXPECT_EQ(keeper.seen[0].drive, 'C');
  EXPECT_EQ(keeper.seen[0].dos_path, "C:\\GAMES\\SIM3~1\\");
  EXPECT_EQ(keeper.seen[0].host_path, c / "Games/Sim 3");
  EXPECT_FALSE(keeper.seen[0].image);
}

TEST(AboutToChange, OnAnImageNamesTheImage) {
  // A missing tool fails the test rather than skipping it.
  ASSERT_EQ(std::system("command -v mkfs.fat >/dev/null && command -v mmd >/dev/null"), 0)
      << "dosfstools and mtools are needed (scripts/setup.sh installs them)";
  testsupport::TempDir dir;
  const std::string image = dir / "c.img";
  // Creates a FAT16 image of 20000 blocks of 1024 bytes, then makes GAMES inside it; `&&` lets
  // either failure show.
  ASSERT_EQ(std::system(("export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 '" + image +
                         "' 20000 >/dev/null && mmd -i '" + image + "' ::/GAMES")
                            .c_str()),
            0);
  Recorder keeper;
  testsupport::Session session(drive_c(image, &keeper));
  dos::about_to_change("C:\\GAMES\\");
  ASSERT_EQ(keeper.seen.size(), 1u);
  // The call named a folder, yet the target is the whole image file.
  EXPECT_EQ(keeper.seen[0].host_path, image);
  EXPECT_TRUE(keeper.seen[0].image);
}

}  // namespace
