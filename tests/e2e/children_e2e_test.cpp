// Whole updates whose child programs meet a hostile or careless host: links
// out of the drive, mount folders whose names hold separators, signals
// while a child runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "machine/host/headless.h"
#include "machine/host/host.h"
#include "machine/host/script.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::contains;
using Clock = std::chrono::steady_clock;

// Everything under a folder: names, contents and link targets.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are paths relative to the root, so two snapshots compare equal with == only when the same
  // names hold the same things. A file added, removed or rewritten shows, and so does an empty
  // folder, which gets an entry of its own.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // The link test has to come first: is_regular_file() follows links, so a link to a file would
    // otherwise be recorded by its target's contents, and a change of target to an identical file
    // would go unseen.
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = testsupport::read_file(e.path().string());
    else
      out[rel] = "<dir>";
  }
  return out;
}

// The last screen at which the program waited, from the transcript.
std::string last_screen(const std::string& transcript_path) {
  // A run that never waited leaves no blocks. The empty string then makes the callers' text checks
  // fail with a message, where back() on an empty vector would be undefined.
  auto b = e2e::blocks(testsupport::read_file(transcript_path));
  return b.empty() ? "" : b.back();
}

// Both endings count, success and failure: the caller only asks that the program reached a screen
// of its own and did not break off halfway. The quotes belong to the search, so the whole text
// must match.
bool ends_on_a_program_screen(const std::string& screen) {
  return contains(screen, "\"Update is finished.\"") ||
         contains(screen, "\"Update unsuccessful, press any key to exit.\"");
}

// The link sits inside the installation, and its target exists beforehand. Writing through it
// would change the recorded contents, and a new file beside the target would add a name, so
// comparing snapshots of the outside folder catches both.
TEST(ChildrenOnAHostileDrive, DosToolThroughDosboxWritesNothingThroughALinkOut) {
  if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
  if (!testsupport::exists(com)) FAIL() << com << " is not built (scripts/setup.sh installs nasm)";
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  // The DOS tool takes the place of the patch tool on update disk 1 under the same name, so the
  // updater picks it up without any other change to the drives.
  fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  // C:\GAMES\SIM\REPORT.DAT -> a file outside every mount.
  testsupport::TempDir elsewhere;
  testsupport::write_file(elsewhere / "REPORT.DAT", "a report outside the drives\r\n");
  fs::create_symlink(elsewhere / "REPORT.DAT", demo.inst() + "/REPORT.DAT");
  const auto before = snapshot(elsewhere.path());

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script() + "key Enter\n");
  e2e::Finished done = e2e::run_program(
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(snapshot(elsewhere.path()), before);
  EXPECT_TRUE(ends_on_a_program_screen(last_screen(demo.scratch("t.txt"))))
      << last_screen(demo.scratch("t.txt"));
}

struct MountCase {
  const char* label;
  // Each '@' stands for the test folder's own path. With the folder at /tmp/r, "x;C=@/victim"
  // becomes /tmp/r/x;C=/tmp/r/victim, which a split at ';' would read as /tmp/r/x and then
  // C=/tmp/r/victim.
  const char* folder;  // below the test's folder: the installation drive
  bool refused;
};

class OddMountFolders : public ::testing::TestWithParam<MountCase> {};

// The drive map once split at ';': "C:/t/x;C=/t/victim" made the purge tool
// work in /t/victim. Now the run works on exactly the folder given, or is
// refused at start.
TEST_P(OddMountFolders, RunOnExactlyThatFolderOrAreRefused) {
  const MountCase& m = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  testsupport::TempDir root;
  // The victim: a copy of the installation drive where the split would lead.
  fs::copy(demo.c(), root / "victim", fs::copy_options::recursive);
  std::string folder = root.path() + "/" + m.folder;
  // Each pass searches again from the front, so the loop ends only if the inserted path holds no
  // '@' itself.
  for (size_t at; (at = folder.find("@")) != std::string::npos;) folder.replace(at, 1, root.path());
  // A name with separators in it spans several levels. For /tmp/r/x;C=/tmp/r/victim the folders
  // down to /tmp/r/x;C=/tmp/r must exist before the rename below, while the last part must not be
  // made here, as the renamed folder becomes it.
  fs::create_directories(fs::path(folder).parent_path());
  // From here on demo.c() no longer exists. That is why the victim was copied earlier and why the
  // command line below is written out with the new folder for drive C.
  fs::rename(demo.c(), folder);
  const auto victim = snapshot(root / "victim");

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  std::vector<std::string> argv{e2e::simpatch_binary(),
                                "--video",
                                "headless",
                                "--mount",
                                "C:" + folder,
                                "--mount",
                                "A:" + demo.disk1(),
                                "--mount",
                                "A:" + demo.disk2(),
                                "--start",
                                "A:\\SIMPATCH.EXE",
                                "--script",
                                demo.scratch("demo.script"),
                                "--transcript",
                                demo.scratch("t.txt")};
  e2e::Finished done = e2e::run_program(argv, demo.scratch(""));
  // Checked ahead of the branch, because the victim must stay as it was whether the mount is
  // accepted or refused.
  EXPECT_EQ(snapshot(root / "victim"), victim);
  if (m.refused) {
    EXPECT_EQ(done.status, 2);
    EXPECT_TRUE(done.err.starts_with("simpatch: --mount C:")) << done.err;
    // One line naming the problem, then the pointer to --help.
    EXPECT_TRUE(done.err.ends_with("\nTry 'simpatch --help'.\n")) << done.err;
    // The closing pointer is 24 characters long: a line break, 22 characters of text and a line
    // break. If the first line break of the whole output is where that pointer begins, the message
    // before it is a single line, even when the folder's name holds a line break.
    EXPECT_EQ(done.err.find('\n'), done.err.size() - 24) << done.err;
    // The transcript is absent, so the refusal came before any screen was recorded.
    EXPECT_FALSE(testsupport::exists(demo.scratch("t.txt")));
    return;
  }
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
  EXPECT_TRUE(contains(last_screen(demo.scratch("t.txt")), "\"Update is finished.\""));
  EXPECT_EQ(e2e::names(e2e::tree(folder + "/GAMES/SIM")), e2e::updated_demo_installation());
}

INSTANTIATE_TEST_SUITE_P(E2E, OddMountFolders,
                         ::testing::Values(MountCase{"SemicolonAndLetter", "x;C=@/victim", false},
                                           MountCase{"EqualsAndBlanks", "my games = C=here/c drive",
                                                     false},
                                           MountCase{"SemicolonsOnly", "my;games;", false},
                                           MountCase{"Percent", "100%/x%%y", false},
                                           MountCase{"Newline", "x\nC=@/victim", true},
                                           MountCase{"Quote", "x\"y", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The demo update with a patch tool that hangs until it is ended: it marks
// on the drive that it started, and would mark that it went on.
struct HangingTool {
  // Build this before the run starts, since it overwrites the patch tool on update disk 1. The
  // script writes to its current folder, and the paths kept here expect that to be WPNSDATA in the
  // installation.
  explicit HangingTool(const e2e::DemoDrives& demo) {
    const std::string tool = demo.disk1() + "/GOPATCH.EXE";
    // If only the sleep were ended, the shell would go on to its last command and WENT_ON.TXT
    // would give it away. The 30 seconds outlast the time the tests allow for a stop, so a run
    // cannot pass by waiting for the tool to finish.
    testsupport::write_file(tool, "#!/bin/sh\n: > STARTED.TXT\nsleep 30\n: > WENT_ON.TXT\n");
    ::chmod(tool.c_str(), 0755);
    started = demo.inst() + "/WPNSDATA/STARTED.TXT";
    went_on = demo.inst() + "/WPNSDATA/WENT_ON.TXT";
  }
  // Looks every 20 ms for up to 20 seconds, and returns false when the marker never appears, so a
  // run that fails early cannot hang the test.
  bool wait_started() const {
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
      if (fs::exists(started)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string started, went_on;
};

class StopSignals : public ::testing::TestWithParam<int> {};

TEST_P(StopSignals, EndTheRunAsCtrlBreakAndLeaveNoTemporaryFolder) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  HangingTool tool(demo);
  testsupport::TempDir tmp;  // the machine's own drive is made here
  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  std::vector<std::string> argv = demo.command(demo.scratch("demo.script"));
  std::string err_path = demo.scratch("err.txt");
  // Forked by hand because the test needs the process id to signal while the run is still going,
  // and a TMPDIR that applies to the child alone.
  pid_t pid = fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv wants an array of pointers ended by a null. The pointers borrow the strings in argv,
    // which must stay unchanged until the call.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and static destructors copied
    // from the test process, and 127 then fails the parent's check for status 0.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tool.wait_started());
  // One entry while the program runs proves that the temporary folder is really used; without
  // this, the later check that it is empty would also pass for a run that never touched it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  auto sent = Clock::now();
  ::kill(pid, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Ten seconds is well under the tool's sleep of 30, so an end within the limit means the tool
  // was cut short.
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the program's own abort
  EXPECT_EQ(e2e::without_kept_line(testsupport::read_file(err_path)), "");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the machine's own drive was left behind";
  // Gives a shell that outlived the run time to write its second marker before the check for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(tool.went_on)) << "the patch tool was not ended";
  EXPECT_FALSE(fs::exists(demo.inst() + "/WPNS303.DAT"));  // the update did not go on
}

// The case names come from strsignal, which gives single words for these three signals; a signal
// described in several words would not make a valid test name.
INSTANTIATE_TEST_SUITE_P(E2E, StopSignals, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// What the screen showed when the run was stopped: "Update aborted".
class AbortWatcher : public host::Headless {
 public:
  AbortWatcher(mach::Machine& machine, host::HeadlessConfig config)
      : host::Headless(machine, std::move(config)), machine_(machine) {}
  void sleep_ms(uint32_t ms) override {
    // Read before the base class handles the delay, while the screen is still up. Each one-second
    // delay overwrites the last, so the text of the latest one remains, as a copy that outlives
    // the machine.
    if (ms == 1000) texts = host::screen_text_lines(machine_);
    host::Headless::sleep_ms(ms);
  }
  std::string texts;

 private:
  mach::Machine& machine_;
};

// Runs the program inside the test process, so that the front end can read the screen at the
// moment of the abort, which a separate process would not allow.
TEST(StopSignal, WhileAChildRunsShowsUpdateAborted) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  HangingTool tool(demo);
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
  ASSERT_TRUE(host::parse_script(e2e::demo_script(), config.script, error, &settings)) << error;
  config.echo = false;
  // Must come before the sender starts: with the default handling, SIGTERM would end the whole
  // test process.
  host::catch_stop_signals();
  // A thread of its own is needed because simpatch_main keeps this one busy until the run ends. If
  // the tool never starts, no signal is sent and the thread finishes after its wait.
  std::thread sender([&] {
    if (tool.wait_started()) ::kill(::getpid(), SIGTERM);
  });
  // Declared outside the block but filled inside it: the watcher needs the machine to be built,
  // while its text is read after the machine is gone.
  std::optional<AbortWatcher> front;
  int status = -1;
  {
    mach::Machine machine(settings);
    front.emplace(machine, std::move(config));
    machine.attach(&*front);
    std::string argv0 = settings.start_path;
    char* argv[] = {argv0.data(), nullptr};
    // The program can end by returning or by throwing ProgramExit from deeper down; both give the
    // status checked below.
    try {
      status = simpatch_main(1, argv);
    } catch (const mach::ProgramExit& end) {
      status = end.code;
    }
    machine.attach(nullptr);
  }
  // Joined before any check, since the thread uses the tool object and destroying a thread that
  // was not joined would terminate the process.
  sender.join();
  ::signal(SIGTERM, SIG_DFL);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(contains(front->texts, "\"Update aborted\"")) << front->texts;
  EXPECT_FALSE(fs::exists(tool.went_on));
}

}  // namespace

namespace {

struct ToolCase {
  const char* label;
  bool dos_tool;  // the DOS stand-in through DOSBox, else the host one
};

class ClashingInstallations : public ::testing::TestWithParam<ToolCase> {};

// Two installations in C:\GAMES\Flight Sims A\SIM and ...\Flight Sims B\SIM:
// DOS sees FLIGHT~1 and FLIGHT~2, numbered in the host's listing order. The
// search finds FLIGHT~1; the tools must patch that folder and no other.
TEST_P(ClashingInstallations, TheFolderTheMachineNamesIsTheOnePatched) {
  const ToolCase& t = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  if (t.dos_tool) {
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
      FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
    const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
    if (!testsupport::exists(com)) FAIL() << com << " is not built";
    fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  }
  const std::string games = demo.c() + "/GAMES";
  fs::create_directories(games + "/Flight Sims A");
  fs::create_directories(games + "/Flight Sims B");
  // The copy must precede the rename, which takes the original away. Both folders then hold the
  // same installation, so only their names tell them apart.
  fs::copy(demo.inst(), games + "/Flight Sims B/SIM", fs::copy_options::recursive);
  fs::rename(demo.inst(), games + "/Flight Sims A/SIM");
  // FLIGHT~1 is the one the host lists first (ls -U lists in that order).
  std::string first, second;
  if (FILE* p = ::popen(("ls -U1 '" + games + "'").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
      std::string name(line);
      // Drops the line break that fgets keeps, which would otherwise become part of the folder
      // name.
      name.pop_back();
      if (!name.starts_with("Flight Sims")) continue;
      (first.empty() ? first : second) = name;
    }
    ::pclose(p);
  }
  // The second name is filled only after the first, so this one check covers both, and also the
  // case where ls could not be run.
  ASSERT_FALSE(second.empty());
  const auto untouched = snapshot(games + "/" + second);

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  e2e::Finished done = e2e::run_program(
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  const auto b = e2e::blocks(testsupport::read_file(demo.scratch("t.txt")));
  ASSERT_EQ(b.size(), 5u) << testsupport::read_file(demo.scratch("t.txt"));
  // The transcript doubles each backslash and the C++ literal doubles them again, hence four here
  // for one in the path C:\GAMES\FLIGHT~1\SIM\.
  EXPECT_TRUE(contains(b[2], "\"C:\\\\GAMES\\\\FLIGHT~1\\\\SIM\\\\\"")) << b[2];
  EXPECT_TRUE(contains(b[4], "\"Update is finished.\"")) << b[4];
  EXPECT_EQ(e2e::names(e2e::tree(games + "/" + first + "/SIM")), e2e::updated_demo_installation());
  EXPECT_EQ(snapshot(games + "/" + second), untouched) << second << " was changed";
}

INSTANTIATE_TEST_SUITE_P(E2E, ClashingInstallations,
                         ::testing::Values(ToolCase{"DosToolThroughDosbox", true},
                                           ToolCase{"HostTool", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Standard error's lines.
std::vector<std::string> error_lines(const std::string& err) {
  std::vector<std::string> out;
  // "a\nb\n" gives "a" and "b": after the second line the position is 4, the size of the text, so
  // the final line break adds no empty line. A last line without a break is kept, and so are blank
  // lines in between.
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    out.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A host without bwrap: no child could be sandboxed, so the update stops
// before its first change, saying why and the way round it; with
// --no-sandbox it runs.
TEST(ChildrenCheckedFirst, WithoutBwrapTheUpdateStopsBeforeItsFirstChange) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  const auto before = snapshot(demo.c());
  testsupport::TempDir bin;  // a PATH of the test's own, without bwrap
  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  // Copied into a string before PATH is changed, because setenv may invalidate the pointer that
  // getenv returned.
  std::string path = std::getenv("PATH");
  ::setenv("PATH", bin.path().c_str(), 1);
  e2e::Finished done = e2e::run_program(
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")}),
      demo.scratch(""));
  // Compared now and checked later: the second run below updates the same installation, after
  // which the difference could no longer be seen.
  const bool unchanged = snapshot(demo.c()) == before;
  e2e::Finished unguarded =
      e2e::run_program(demo.command(demo.scratch("demo.script"),
                                    {"--transcript", demo.scratch("t2.txt"), "--no-sandbox"}),
                       demo.scratch(""));
  ::setenv("PATH", path.c_str(), 1);

  // The checks wait until PATH is restored, since a failing ASSERT leaves the test at once and
  // would pass the bare PATH on to later tests. The status is 0 even for the stopped update, so
  // the message and the last screen have to tell the outcome.
  EXPECT_EQ(done.status, 0) << done.err;
  std::vector<std::string> lines = error_lines(done.err);
  ASSERT_EQ(lines.size(), 1u) << done.err;
  EXPECT_EQ(lines[0],
            "simpatch: No sandbox for child programs (bwrap is not installed); --no-sandbox runs "
            "them unguarded");
  EXPECT_TRUE(unchanged) << "the installation changed";
  std::string last = last_screen(demo.scratch("t.txt"));
  EXPECT_TRUE(contains(last, "\"Update unsuccessful, press any key to exit.\"")) << last;

  EXPECT_EQ(unguarded.status, 0) << unguarded.err;
  EXPECT_EQ(e2e::without_kept_line(unguarded.err), "");
  last = last_screen(demo.scratch("t2.txt"));
  EXPECT_TRUE(contains(last, "\"Update is finished.\"")) << last;
  EXPECT_EQ(e2e::names(e2e::tree(demo.inst())), e2e::updated_demo_installation());
}

// The demo installation on a FAT16 hard-disk image, as the emulator's
// users keep theirs: the update (host tools: the purge and the patch tool)
// leaves the same files as on a folder, and the image sound.
struct ImageCase {
  const char* label;
  // The file system begins at sector start, with 0 for an image without a partition. Sectors are
  // 512 bytes, so 65536 of them make 32 MiB.
  uint32_t start, total;  // sectors
  bool dos_tool = false;  // the DOS stand-in patch tool, through DOSBox
};

class InstallationOnAnImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(InstallationOnAnImage, IsUpdatedAsOnAFolder) {
  if (std::system("command -v mkfs.fat mcopy fsck.fat > /dev/null 2>&1") != 0)
    FAIL() << "dosfstools or mtools missing (scripts/setup.sh installs them)";
  const ImageCase& c = GetParam();
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  if (c.dos_tool) {
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
      FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
    const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
    if (!testsupport::exists(com))
      FAIL() << com << " is not built (scripts/setup.sh installs nasm)";
    fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  }
  testsupport::TempDir work;
  std::string image = work / "c.img";
  ASSERT_TRUE(testsupport::fat16_disk(image, c.start, c.total, demo.c()));
  auto sh = [](const std::string& command) { return std::system(command.c_str()); };

  testsupport::write_file(demo.scratch("demo.script"), e2e::demo_script());
  std::vector<std::string> argv =
      demo.command(demo.scratch("demo.script"), {"--transcript", demo.scratch("t.txt")});
  // Only the mount of drive C is swapped for the image. Were no argument to match, the folder
  // would be updated instead, and the files taken out of the image below would fail the
  // comparison.
  for (std::string& a : argv)
    if (a == "C:" + demo.c()) a = "C:" + image;
  e2e::Finished done = e2e::run_program(argv, demo.scratch(""));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
  std::string last = last_screen(demo.scratch("t.txt"));
  EXPECT_TRUE(contains(last, "\"Update is finished.\"")) << last;

  // What the image holds now, taken out by mtools.
  std::string fs_now = work / "now.img";
  // Cuts off what lies before the file system, so the tools find it at offset 0: 63 * 512 = 32256
  // bytes for a partition at sector 63, nothing for an unpartitioned image. The run's own image
  // stays as it is.
  testsupport::write_file(fs_now, testsupport::read_file(image).substr(size_t{c.start} * 512));
  std::string out = work / "out";
  fs::create_directories(out);
  ASSERT_EQ(sh("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + fs_now + "' ::GAMES/SIM '" + out + "'"), 0);
  EXPECT_EQ(e2e::names(e2e::tree(out + "/SIM")), e2e::updated_demo_installation());
  // With -n fsck.fat only reports and repairs nothing, so damage shows in its exit status. Its
  // error output is joined in to appear in the failure message.
  FILE* p = ::popen(("fsck.fat -n '" + fs_now + "' 2>&1").c_str(), "r");
  std::string check;
  char buffer[512];
  while (p && std::fgets(buffer, sizeof buffer, p)) check += buffer;
  // A pipe that could not be opened gives -1, so a check that never ran counts as a failure.
  int rc = p ? ::pclose(p) : -1;
  EXPECT_EQ(rc, 0) << check;
  EXPECT_TRUE(contains(check, "clusters")) << check;
}

INSTANTIATE_TEST_SUITE_P(E2E, InstallationOnAnImage,
                         // Whole cylinders of 16 heads and 63 sectors, as DOSBox needs them;
                         // room for the sanitizer build's tools (some 21 MB).
                         ::testing::Values(ImageCase{"PartitionedAt63", 63, 80 * 1008},
                                           ImageCase{"PartitionedAt2048", 2048, 65536},
                                           ImageCase{"Unpartitioned", 0, 65536},
                                           ImageCase{"PartitionedAt63DosTool", 63, 80 * 1008, true},
                                           ImageCase{"PartitionedAt2048DosTool", 2048, 65536,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
