// Host links inside a drive: those that lead out of it are not DOS entries,
// and nothing DOS does goes through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

class LinksOut : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::make_dirs(dir_ / "c");
    write_file(outside_ / "victim.txt", "outside");
    ASSERT_EQ(::symlink((outside_ / "victim.txt").c_str(), (dir_ / "c/README.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((outside_ / "new.txt").c_str(), (dir_ / "c/NEW.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), (dir_ / "c/OUT").c_str()), 0);
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {dir_ / "c"};
    mach::Settings s;
    s.drives = {c};
    s.start_path = "C:\\SIMPATCH.EXE";
    machine_ = std::make_unique<mach::Machine>(s);
  }
  TempDir dir_, outside_;
  std::unique_ptr<mach::Machine> machine_;
};

TEST_F(LinksOut, CreateOverALinkOutFailsAndWritesNothingOutside) {
  // Neither the link to a file outside nor a dangling one is a DOS file, and
  // a new file of that name cannot be made over it.
  EXPECT_EQ(open_read("C:\\README.TXT", Mode::Binary), -kFileNotFound);
  EXPECT_EQ(create("C:\\README.TXT"), -kAccessDenied);
  EXPECT_EQ(create("C:\\NEW.TXT"), -kAccessDenied);
  EXPECT_EQ(read_file(outside_ / "victim.txt"), "outside");
  EXPECT_FALSE(testsupport::exists(outside_ / "new.txt"));
  // Nor is a folder reached through a link out.
  EXPECT_EQ(chdir("C:\\OUT"), -kPathNotFound);
  EXPECT_LT(create("C:\\OUT\\VICTIM.TXT"), 0);
  EXPECT_EQ(remove("C:\\README.TXT"), -kFileNotFound);
  EXPECT_EQ(read_file(outside_ / "victim.txt"), "outside");
  // An ordinary new file is still made, and made again over itself.
  int h = create("C:\\FRESH.TXT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, "ab", 2), 2);
  EXPECT_EQ(close(h), 0);
  h = create("C:\\fresh.txt");
  ASSERT_GE(h, 0);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(dir_ / "c/FRESH.TXT"), "");
}

// A drive mounted through a host link: links inside it that stay inside its
// real folder are DOS entries, and where the mount's link leads is looked at
// again when the link is pointed elsewhere.
TEST(LinkedDrive, LinksInsideTheRealFolderCountWhereverTheMountLeads) {
  TempDir dir;
  testsupport::make_dirs(dir / "one");
  testsupport::make_dirs(dir / "two");
  write_file(dir / "one/A.TXT", "one");
  write_file(dir / "two/A.TXT", "two");
  for (const char* folder : {"one", "two"}) {
    std::string inner = dir / (std::string(folder) + "/A.TXT");
    ASSERT_EQ(::symlink(inner.c_str(), (dir / (std::string(folder) + "/IN.TXT")).c_str()), 0);
  }
  // From two, a link to one's file leads out of the drive.
  ASSERT_EQ(::symlink((dir / "one/A.TXT").c_str(), (dir / "two/OTHER.TXT").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "one").c_str(), (dir / "mount").c_str()), 0);
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {dir / "mount"};
  mach::Settings s;
  s.drives = {c};
  mach::Machine machine(s);

  auto content = [](const char* path) {
    int h = open_read(path, Mode::Binary);
    if (h < 0) return std::to_string(h);
    char buf[16] = {};
    int n = read(h, buf, sizeof buf - 1);
    close(h);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_EQ(content("C:\\IN.TXT"), "one");
  ASSERT_EQ(::unlink((dir / "mount").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "two").c_str(), (dir / "mount").c_str()), 0);
  testsupport::program_waits();
  EXPECT_EQ(content("C:\\IN.TXT"), "two");
  EXPECT_EQ(content("C:\\OTHER.TXT"), std::to_string(-kFileNotFound));
}

}  // namespace
}  // namespace dos
