/*
 * Runs the built patch tools end to end and checks the files they leave, their messages and, for
 * the host one, exit status and time. The parameterised tests put a tool on a temporary C: drive,
 * start a machine over it and launch the tool through the shell, so one set of expectations holds
 * for both the host and the DOS program. The last two tests start the host program directly
 * through a pipe, which gives them its status and raw output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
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
  // Goes by the running test binary, not the working folder, so the tests can be started from
  // anywhere.
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

struct Tool {
  const char* label;
  const char* file;  // in the build folder
  bool needs_dosbox;
};

class GopatchTest : public ::testing::TestWithParam<Tool> {
 protected:
  // A FAIL or ASSERT in here makes googletest skip the test body, so a body can count on `machine`
  // being set. A missing dosbox is thus a failure, not a skipped test.
  void SetUp() override {
    const Tool& tool = GetParam();
    if (tool.needs_dosbox && std::system("command -v dosbox > /dev/null 2>&1") != 0)
      FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(built(tool.file))) FAIL() << built(tool.file) << " is not built";
    testsupport::make_dirs(drive_c / "GAMES");
    // As the updater ships it: gopatch.exe, whichever kind of program it is.
    fs::copy_file(built(tool.file), drive_c / "GAMES/GOPATCH.EXE");
    mach::Settings settings;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {drive_c.path()};
    settings.drives = {c};
    machine = std::make_unique<mach::Machine>(settings);
    // Drives count from 0 for A:, so 2 is C:.
    dos::set_drive(2);
    ASSERT_EQ(dos::chdir("C:\\GAMES"), 0);
  }
  std::string console_text() const { return machine->console().text_screen_log(); }

  // Declared before `machine` and so destroyed after it: the drive's folder outlives the machine
  // using it.
  TempDir drive_c;
  std::unique_ptr<mach::Machine> machine;
};

TEST_P(GopatchTest, AppliesAPatchFile) {
  // Mixed case on purpose: the patch says VELTRA3.EXE and must reach this file, not make a second
  // one beside it.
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
  // The tool ends its line in CR LF; the screen log shows just the LF.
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

// Links and host paths are the host tool's matter: the DOS one sees only
// what the emulator shows it.
class HostGopatchTest : public GopatchTest {};

TEST_P(HostGopatchTest, WritesAndReadsNothingOutsideItsDrive) {
  TempDir outside;
  write_file(outside / "victim.txt", "outside\r\n");
  write_file(outside / "P.RTP", "CREATE STOLEN.TXT\r\n");
  fs::create_symlink(outside / "victim.txt", drive_c / "GAMES/OUT.DAT");
  // Opening a dangling link with O_CREAT would make its target, so the link has to be followed and
  // refused before any open.
  fs::create_symlink(outside / "new.txt", drive_c / "GAMES/DANGLE.DAT");
  fs::create_symlink(outside.path(), drive_c / "GAMES/OUTDIR");
  // The good line comes last to show that refused lines don't stop the ones after them.
  write_file(drive_c / "GAMES/P.RTP",
             "APPEND OUT.DAT appended\r\n"
             "TOUCH DANGLE.DAT\r\n"
             "CREATE ..\\ESCAPE.TXT\r\n"
             "CREATE ../ESCAPE.TXT\r\n"
             "APPEND KEPT.DAT inside\r\n");
  shell::run("gopatch.exe /NOI C:\\GAMES p.rtp");
  // A patch file in a folder reached through a link out, and one above the root.
  shell::run("gopatch.exe /NOI C:\\GAMES\\OUTDIR p.rtp");
  shell::run("gopatch.exe /NOI C:\\..\\.. p.rtp");
  shell::run("gopatch.exe /NOI C:\\NOWHERE p.rtp");
  EXPECT_EQ(read_file(outside / "victim.txt"), "outside\r\n");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "STOLEN.TXT"));
  EXPECT_FALSE(fs::exists(drive_c.path() + "/../ESCAPE.TXT"));
  EXPECT_FALSE(fs::exists(outside / "../ESCAPE.TXT"));
  EXPECT_EQ(read_file(drive_c / "GAMES/KEPT.DAT"), "inside\r\n");
  // Searched for, not compared whole, since the log holds the output of all four runs.
  EXPECT_NE(console_text().find("Cannot write C:\\GAMES\\OUT.DAT"), std::string::npos)
      << console_text();
  EXPECT_NE(console_text().find("Cannot read patch file C:\\GAMES\\OUTDIR\\p.rtp"),
            std::string::npos)
      << console_text();
  // A patch folder that is not there is no patch applied.
  EXPECT_NE(console_text().find("Cannot read patch file C:\\NOWHERE\\p.rtp"), std::string::npos)
      << console_text();
}

// The host tool run by itself on one drive, as the machine starts it.
struct Ran {
  int status = -1;
  std::string out;
  double seconds = 0;
};
Ran run_host_tool(const std::string& drive, const std::string& args) {
  // `args` goes to the shell as it stands, so callers must quote backslashes themselves; `drive`
  // must hold no single quote. A hung tool is ended after 10 s, with status 124 from timeout.
  std::string command = "cd '" + drive + "' && env SIMPATCH_DRIVE_C='" + drive + "' timeout 10 '" +
                        built("gopatch") + "' " + args + " 2>&1";
  Ran ran;
  auto began = std::chrono::steady_clock::now();
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Read to the end before pclose, so the tool never blocks on a full pipe or writes to a closed
    // one.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) ran.out.append(buffer, n);
    int status = ::pclose(p);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return ran;
}

TEST(HostGopatch, AFifoNamedLikeAFileIsRefusedNotWaitedOn) {
  TempDir drive;
  testsupport::make_dirs(drive / "GAMES");
  ASSERT_EQ(::mkfifo((drive / "GAMES/VELTRA3.EXE").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((drive / "GAMES/PIPE.RTP").c_str(), 0644), 0);
  // APPEND and CREATE would wait in open for a reader; with O_NONBLOCK the open fails at once.
  // TOUCH opens nothing: lstat already shows a FIFO.
  write_file(drive / "GAMES/P.RTP",
             "APPEND VELTRA3.EXE patched\r\nCREATE VELTRA3.EXE\r\nTOUCH VELTRA3.EXE\r\n"
             "TOUCH DONE.DAT\r\n");
  Ran ran = run_host_tool(drive.path(), "/NOI 'C:\\GAMES' P.RTP");
  // Status 3 means some line was refused, though the closing "applied" line is still printed.
  EXPECT_EQ(ran.status, 3) << ran.out;
  EXPECT_LT(ran.seconds, 5);
  EXPECT_EQ(ran.out,
            "Cannot write C:\\GAMES\\VELTRA3.EXE\r\nCannot write C:\\GAMES\\VELTRA3.EXE\r\n"
            "Cannot write C:\\GAMES\\VELTRA3.EXE\r\nPatch P.RTP applied.\r\n");
  EXPECT_TRUE(testsupport::exists(drive / "GAMES/DONE.DAT"));
  // A FIFO as the patch file itself.
  ran = run_host_tool(drive.path(), "/NOI 'C:\\GAMES' PIPE.RTP");
  // Here the non-blocking open succeeds even with no writer; it is the fstat check that turns the
  // FIFO away.
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_LT(ran.seconds, 5);
}

TEST(HostGopatch, ReadsAPatchFileUpTo16KbAndOnlyThat) {
  TempDir drive;
  // Lines up to the 16 KB mark are applied; the one that crosses it is cut
  // there, those after it are not read. A 5 MB file took 9 s.
  std::string patch = "APPEND FIRST.TXT one\r\n";
  while (patch.size() < 16 * 1024 - 40) patch += "; filler to make the patch file long\r\n";
  // The first line is 22 bytes and 430 fillers of 38 follow, making 16362; with the 16 of the
  // command, 6 x's fit below 16384. If the filler text changes, the size before this line must
  // stay at or below 16368, or the unsigned subtraction wraps.
  const size_t kept = 16 * 1024 - (patch.size() + 16);  // of the x's after "APPEND EDGE.TXT "
  // The ten extra x's and the line's own CR LF fall past the mark; the CR LF expected in EDGE.TXT
  // is the one APPEND adds.
  patch += "APPEND EDGE.TXT " + std::string(kept + 10, 'x') + "\r\n";
  while (patch.size() < 5 * 1024 * 1024) patch += "APPEND LATE.TXT after 16 KB\r\n";
  write_file(drive / "P.RTP", patch);
  Ran ran = run_host_tool(drive.path(), "/NOI 'C:\\' P.RTP");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_LT(ran.seconds, 2);
  EXPECT_EQ(read_file(drive / "FIRST.TXT"), "one\r\n");
  EXPECT_EQ(read_file(drive / "EDGE.TXT"), std::string(kept, 'x') + "\r\n");
  EXPECT_FALSE(testsupport::exists(drive / "LATE.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Tools, GopatchTest,
                         ::testing::Values(Tool{"Host", "gopatch", false},
                                           Tool{"Dos", "GOPATCH.COM", true}),
                         [](const auto& info) { return std::string(info.param.label); });
// A derived fixture needs its own instantiation; it runs just the tests declared on it, not those
// of GopatchTest again.
INSTANTIATE_TEST_SUITE_P(Tools, HostGopatchTest, ::testing::Values(Tool{"Host", "gopatch", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
