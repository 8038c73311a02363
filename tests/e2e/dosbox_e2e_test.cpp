// The demo update with the DOS patch tool on update disk 1: every patch step
// runs GOPATCH through DOSBox, on an installation whose host folders have
// long names, so DOSBox and the machine must give them the same short names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::contains;

TEST(DosPatchTool, DemoUpdateOnLongFolderNamesFinishes) {
  if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
  if (!testsupport::exists(com)) FAIL() << com << " is not built (scripts/setup.sh installs nasm)";

  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  // The installation moves under long names; the DOS tool replaces the host one.
  const std::string inst = demo.c() + "/Games Folder/Flight Sims 3.0";
  fs::create_directories(demo.c() + "/Games Folder");
  fs::rename(demo.inst(), inst);
  fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  const std::string tool = testsupport::read_file(com);

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  e2e::Finished done = e2e::run_program(
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, "");
  const std::string transcript = testsupport::read_file(demo.scratch("t.txt"));
  const auto b = e2e::blocks(transcript);
  ASSERT_EQ(b.size(), 5u) << transcript;
  EXPECT_TRUE(contains(b[2], "row 0 highlighted 1 \"C:\\\\GAMESF~1\\\\FLIGHT~1.0\\\\\"")) << b[2];
  EXPECT_TRUE(contains(b[4], "row -3 boxed 1 \"Update is finished.\"")) << b[4];

  // The outputs landed in the long-named host folders, as the host tool's do.
  const auto files = e2e::tree(inst);
  EXPECT_EQ(e2e::names(files), e2e::updated_demo_installation());
  EXPECT_EQ(files.at("VELTRA3.EXE"), e2e::crlf_lines({"Veltra 3.0 program", "patched by EPATCH.RTP",
                                                      "patched by 303PATCH.RTP"}));
  EXPECT_EQ(
      files.at("WPNSDATA/WPNSTABL.DAT"),
      e2e::crlf_lines({"weapons table 3.0", "patched by PATCHWPN.RTP", "patched by 303WPN.RTP"}));
  EXPECT_EQ(files.at("DNMSTMP"),
            e2e::crlf_lines({"patched by EPATCH.RTP", "patched by CHECKDNM.RTP"}));
  EXPECT_EQ(files.at("MUSIC/GOPATCH.EXE"), tool);
  // No folder under a short name appeared beside the long ones.
  for (const auto& entry : fs::directory_iterator(demo.c()))
    EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
  for (const auto& entry : fs::directory_iterator(demo.c() + "/Games Folder"))
    EXPECT_EQ(entry.path().filename().string(), "Flight Sims 3.0");
}

// Update disk 2 as a floppy image (made by dosfstools, filled by mtools):
// its patches are copied from the image and the DOS patch tool runs
// through DOSBox while drive A holds the image, and the update finishes as
// from folders. Disk 1 stays a folder: it holds the host tools, larger
// than a floppy in some builds.
TEST(DosPatchTool, DemoUpdateWithItsSecondDiskAnImageFinishes) {
  if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  ASSERT_EQ(std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"), 0)
      << "dosfstools and mtools are needed (scripts/setup.sh installs them)";
  const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
  if (!testsupport::exists(com)) FAIL() << com << " is not built (scripts/setup.sh installs nasm)";

  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  const std::string image = demo.scratch("disk2.img");
  const std::string make = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 '" + image +
                           "' 1440 >/dev/null && mcopy -i '" + image + "' '" + demo.disk2() +
                           "'/* ::";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string image_before = testsupport::read_file(image);

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  std::vector<std::string> argv =
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")});
  for (std::string& a : argv)
    if (a == "A:" + demo.disk2()) a = "A:" + image;
  e2e::Finished done = e2e::run_program(argv, demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, "");
  const std::string transcript = testsupport::read_file(demo.scratch("t.txt"));
  const auto b = e2e::blocks(transcript);
  ASSERT_EQ(b.size(), 5u) << transcript;
  EXPECT_TRUE(contains(b[4], "row -3 boxed 1 \"Update is finished.\"")) << b[4];

  // Disk 2's patches, applied by the DOS tool.
  const auto files = e2e::tree(demo.inst());
  EXPECT_EQ(e2e::names(files), e2e::updated_demo_installation());
  EXPECT_EQ(files.at("KORVIX.EXE"),
            e2e::crlf_lines({"Korvix 1.0 program", "patched by Q102PAT.RTP"}));
  EXPECT_EQ(
      files.at("WPNSDATA/WPNSTABL.DAT"),
      e2e::crlf_lines({"weapons table 3.0", "patched by PATCHWPN.RTP", "patched by 303WPN.RTP"}));
  EXPECT_EQ(testsupport::read_file(image), image_before) << "the update only reads its disks";
}

}  // namespace
