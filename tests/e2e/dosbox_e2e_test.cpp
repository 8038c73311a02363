// The demo update with the DOS patch tool on update disk 1: every patch step
// runs GOPATCH through DOSBox, on an installation whose host folders have
// long names, so DOSBox and the machine must give them the same short names.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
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
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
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

// What a test needs of DOSBox and the tools that make floppy images.
void need_dos_tools() {
  ASSERT_EQ(std::system("command -v dosbox >/dev/null && command -v mkfs.fat >/dev/null && "
                        "command -v mcopy >/dev/null && command -v nasm >/dev/null"),
            0)
      << "dosbox, dosfstools, mtools and nasm are needed (scripts/setup.sh installs them)";
}

// A .COM program assembled from a fixture of this folder.
std::string assembled(const std::string& name, const std::string& into) {
  const std::string out = into + "/" + name + ".com";
  const std::string cmd = "nasm -f bin -o '" + out + "' '" + testsupport::source_dir() +
                          "/tests/e2e/fixtures/" + name + ".asm'";
  return std::system(cmd.c_str()) == 0 ? testsupport::read_file(out) : "";
}

// Update disk 2, and a blank third disk after it, as 1.44 M floppy images
// made by dosfstools and mtools: a drive of several images. Disk 1 stays a
// folder: it holds the host purge tool, larger than a floppy in the
// sanitizer builds (both disks as images were checked by hand in a plain
// build).
bool make_images(const e2e::DemoDrives& demo) {
  for (std::string n : {"2", "3"}) {
    const std::string image = demo.scratch("disk" + n + ".img");
    std::string make =
        "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 12 '" + image + "' 1440 >/dev/null";
    if (n == "2") make += " && mcopy -m -i '" + image + "' '" + demo.disk2() + "'/* ::";
    if (std::system(make.c_str()) != 0) return false;
  }
  return true;
}

// A patch tool that reads its patch file from drive A, then has the DOS
// stand-in tool on that disk do the work: the update finishes with disk 2
// in a drive of floppy images as it does with the disks as folders, so each
// child sees the disk now in the drive (DOSBox mounted no drive A for a
// drive of several images).
class ToolReadingDriveA : public ::testing::TestWithParam<bool> {};

TEST_P(ToolReadingDriveA, FinishesTheUpdate) {
  need_dos_tools();
  const bool images = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  const std::string probe = assembled("diskprobe", demo.scratch(""));
  ASSERT_FALSE(probe.empty());
  const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
  testsupport::write_file(demo.disk1() + "/GOPATCH.EXE", probe);
  fs::copy_file(com, demo.disk1() + "/PATCHER.COM");
  fs::copy_file(com, demo.disk2() + "/PATCHER.COM");
  if (images) {
    ASSERT_TRUE(make_images(demo));
  }
  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  std::vector<std::string> more{"--transcript", demo.scratch("t.txt")};
  if (images) more.insert(more.end(), {"--mount", "A:" + demo.scratch("disk3.img")});
  std::vector<std::string> argv = demo.command(demo.scratch("demo.script"), more);
  if (images)
    for (std::string& a : argv)
      if (a == "A:" + demo.disk2()) a = "A:" + demo.scratch("disk2.img");
  e2e::Finished done = e2e::run_program(argv, demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  const auto b = e2e::blocks(testsupport::read_file(demo.scratch("t.txt")));
  ASSERT_EQ(b.size(), 5u);
  EXPECT_TRUE(contains(b[4], "row -3 boxed 1 \"Update is finished.\"")) << b[4];
  const auto files = e2e::tree(demo.inst());
  EXPECT_EQ(e2e::names(files), e2e::updated_demo_installation());
  EXPECT_EQ(files.at("KORVIX.EXE"),
            e2e::crlf_lines({"Korvix 1.0 program", "patched by Q102PAT.RTP"}));
}

INSTANTIATE_TEST_SUITE_P(Disks, ToolReadingDriveA, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Images" : "Folders"; });

// The installation under folders whose names hold the bytes DOS allows
// and the emulator's batch language would take for something else, and
// under long host names that get short names: the search finds it and
// every patch step through DOSBox lands in it.
struct SpecialPath {
  const char* label;
  const char* host;  // below drive C
  const char* dos;   // as the menu shows it
};

class SpecialInstallationPath : public ::testing::TestWithParam<SpecialPath> {};

TEST_P(SpecialInstallationPath, EveryStepIsAppliedThere) {
  need_dos_tools();
  const SpecialPath& c = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  const std::string inst = demo.c() + "/" + c.host;
  fs::create_directories(fs::path(inst).parent_path());
  fs::rename(demo.inst(), inst);
  fs::copy_file(testsupport::binary_dir() + "/tools/GOPATCH.COM", demo.disk1() + "/GOPATCH.EXE",
                fs::copy_options::overwrite_existing);
  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  e2e::Finished done = e2e::run_program(
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
  const auto b = e2e::blocks(testsupport::read_file(demo.scratch("t.txt")));
  ASSERT_EQ(b.size(), 5u);
  EXPECT_TRUE(contains(b[2], std::string("\"") + c.dos + "\"")) << b[2];
  EXPECT_TRUE(contains(b[4], "row -3 boxed 1 \"Update is finished.\"")) << b[4];
  const auto files = e2e::tree(inst);
  EXPECT_EQ(e2e::names(files), e2e::updated_demo_installation());
  EXPECT_EQ(files.at("DNMSTMP"),
            e2e::crlf_lines({"patched by EPATCH.RTP", "patched by CHECKDNM.RTP"}));
  EXPECT_EQ(
      files.at("WPNSDATA/WPNSTABL.DAT"),
      e2e::crlf_lines({"weapons table 3.0", "patched by PATCHWPN.RTP", "patched by 303WPN.RTP"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SpecialInstallationPath,
    ::testing::Values(SpecialPath{"Percent", "Y%Z/SIM", "C:\\\\Y%Z\\\\SIM\\\\"},
                      SpecialPath{"PercentLast", "X%/A%%B", "C:\\\\X%\\\\A%%B\\\\"},
                      SpecialPath{"Specials", "^&!'@#$/(){}~-_", "C:\\\\^&!'@#$\\\\(){}~-_\\\\"},
                      SpecialPath{"LongNames", "My Games/100% Sim",
                                  "C:\\\\MYGAME~1\\\\100%SI~1\\\\"}),
    [](const auto& info) { return std::string(info.param.label); });

// Every process of ours whose command line names `folder`.
std::vector<pid_t> processes_naming(const std::string& folder) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read.
    std::string line;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    if (line.find(folder) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// No emulator outlives a run: not when it finishes, not when the user
// quits, not when a signal ends it while a DOS child runs.
struct RunEnd {
  const char* label;
  const char* script;
  bool hang;  // the patch tool never ends; the run is ended by SIGTERM
};

class EmulatorEndsWithTheRun : public ::testing::TestWithParam<RunEnd> {};

TEST_P(EmulatorEndsWithTheRun, NoneIsLeft) {
  need_dos_tools();
  const RunEnd& c = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  const std::string tool =
      c.hang ? std::string("\xEB\xFE", 2)  // jmp $
             : testsupport::read_file(testsupport::binary_dir() + "/tools/GOPATCH.COM");
  testsupport::write_file(demo.disk1() + "/GOPATCH.EXE", tool);
  testsupport::write_file(demo.scratch("run.script"), c.script);
  // The machine's own drive, where the emulator's files are, under a folder
  // of the test's: every process of the run names it.
  const std::string own = demo.scratch("own");
  fs::create_directories(own);
  pid_t pid =
      e2e::start_in_background(demo.command(demo.scratch("run.script")), demo.scratch(""), own);
  ASSERT_GT(pid, 0);
  auto wait_until = [](auto done, int ms) {
    for (int waited = 0; !done() && waited < ms; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  if (c.hang) {
    // The emulator is up and running the patch tool.
    EXPECT_TRUE(wait_until([&] { return processes_naming(own).size() >= 2; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGTERM);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // The sandbox takes the emulator along as it ends.
  EXPECT_TRUE(wait_until([&] { return processes_naming(own).empty(); }, 5000))
      << processes_naming(own).size() << " processes left";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EmulatorEndsWithTheRun,
    ::testing::Values(
        RunEnd{"Finished", "key Enter\nkey Enter\nkey Enter\ndisk A next\nkey Enter\nkey Enter\n",
               false},
        RunEnd{"QuitAtTheSecondDisk", "key Enter\nkey Enter\nkey Enter\nkey Ctrl-Q\n", false},
        RunEnd{"SignalWhileAChildRuns", "key Enter\nkey Enter\nkey Enter\n", true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
