// Child programs as the command interpreter starts them: what they see of
// the host, how their output reaches the console, how they are ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/export_drive.h"
#include "machine/dos/fresh_names.h"
#include "machine/dos/state.h"
#include "machine/host/child.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "machine/shell/shell_machine.h"
#include "tests/support/memory_drive.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A front end that counts the busy() calls, notes the longest gap between
// two and what the console held at each, and asks to stop once the console
// shows a text.
class BusyFrontend : public mach::Frontend {
 public:
  explicit BusyFrontend(mach::Machine& m) : machine_(m) {}
  bool open_screen(std::string&) override { return false; }
  void close_screen() override {}
  void idle() override {}
  void poll() override {}
  void sleep_ms(uint32_t) override {}
  void tone(uint32_t) override {}
  void text_out(std::string_view) override {}
  void problem(std::string_view line) override { problems.emplace_back(line); }
  bool busy() override {
    auto now = Clock::now();
    if (calls > 0) gaps.push_back(now - last);
    last = now;
    ++calls;
    seen.push_back(machine_.console().text_screen_log());
    if (!stop_once_shown.empty() && seen.back().find(stop_once_shown) != std::string::npos)
      return true;
    return false;
  }
  int calls = 0;
  std::string stop_once_shown;        // asks to stop once the console shows this
  std::vector<Clock::duration> gaps;  // between two calls
  Clock::time_point last;
  std::vector<std::string> seen;
  std::vector<std::string> problems;  // lines for the host's standard error

 private:
  mach::Machine& machine_;
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Children : public ::testing::Test {
 protected:
  void start(bool sandbox = true, std::vector<mach::DriveSetting> more = {}) {
    mach::Settings settings;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {drive_c.path()};
    settings.drives = {c};
    settings.drives.insert(settings.drives.end(), more.begin(), more.end());
    settings.sandbox_children = sandbox;
    machine = std::make_unique<mach::Machine>(settings);
    frontend = std::make_unique<BusyFrontend>(*machine);
    machine->attach(frontend.get());
    dos::set_drive(2);
  }
  // A host program on C:, put there by the host.
  void program(const std::string& name, const std::string& script) {
    write_file(drive_c / name, script);
    ::chmod((drive_c / name).c_str(), 0755);
  }
  std::string console_text() const { return machine->console().text_screen_log(); }
  void TearDown() override {
    if (machine) machine->attach(nullptr);
  }

  TempDir drive_c;
  TempDir outside;
  std::unique_ptr<mach::Machine> machine;
  std::unique_ptr<BusyFrontend> frontend;
};

TEST_F(Children, SandboxShowsTheDrivesAndNothingElseOfTheHost) {
  std::string why;
  ASSERT_TRUE(host::child::sandbox_available(why)) << why << " (scripts/setup.sh installs bwrap)";
  write_file(outside / "secret.txt", "outside\n");
  write_file(outside / "victim.txt", "untouched\n");
  fs::create_symlink(outside / "victim.txt", drive_c / "LINK.TXT");
  fs::create_symlink(outside.path(), drive_c / "OUTDIR");
  program("LOOK.EXE",
          "#!/bin/sh\n"
          "cat '" +
              outside.path() +
              "/secret.txt' 2>/dev/null || echo no-secret\n"
              "{ echo written >> LINK.TXT; } 2>/dev/null || echo no-link\n"
              "ls OUTDIR/ 2>/dev/null | grep -q secret && echo outdir || echo no-outdir\n"
              "echo inside > MADE.TXT && echo made\n"
              "echo private > /tmp/simpatch-child-test.txt && echo tmp\n"
              "test -r /etc/passwd && echo etc\n"
              "ls /proc | grep -c '^[0-9]' | awk '$1 < 10 {print \"own-proc\"}'\n"
              "test -e /root/.bashrc -o -e /work && echo home || echo no-home\n");
  start();
  EXPECT_EQ(shell::run("LOOK.EXE"), 0);
  EXPECT_EQ(console_text(), "no-secret\nno-link\nno-outdir\nmade\ntmp\netc\nown-proc\nno-home\n");
  EXPECT_FALSE(fs::exists("/tmp/simpatch-child-test.txt"));  // its /tmp was its own
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched\n");
  EXPECT_EQ(read_file(drive_c / "MADE.TXT"), "inside\n");
}

// Whole folders are shown where that makes the start cheaper: the sandbox's
// root and its /etc still hold only what programs need to run (no home
// folder, no /root, no /var, no /etc/shadow), besides the drive's own path.
TEST_F(Children, SandboxRootAndEtcHoldOnlyWhatProgramsNeed) {
  std::string why;
  ASSERT_TRUE(host::child::sandbox_available(why)) << why << " (scripts/setup.sh installs bwrap)";
  // The drive is shown at its host path, so its first folder is there too.
  const fs::path drive = drive_c.path();
  ASSERT_TRUE(drive.is_absolute());
  const std::string drive_top = std::next(drive.begin())->string();
  const std::string root_allowed =
      "bin sbin lib lib32 lib64 libx32 usr etc dev proc tmp " + drive_top;
  const std::string etc_allowed = "ld.so.cache passwd group nsswitch.conf localtime alternatives";
  program("ROOT.EXE",
          "#!/bin/sh\n"
          "for n in $(ls -A /); do case ' " +
              root_allowed +
              " ' in *\" $n \"*) ;; *) echo \"shown /$n\";; esac; done\n"
              "for n in $(ls -A /etc); do case ' " +
              etc_allowed +
              " ' in *\" $n \"*) ;; *) echo \"shown /etc/$n\";; esac; done\n"
              "for p in /home /root /var /etc/shadow /etc/ssh /opt /srv /mnt /media /run /sys; do\n"
              "  test -e $p && echo \"shown $p\"\n"
              "done\n"
              "ls /usr/bin/sh >/dev/null && echo usr\n");
  start();
  EXPECT_EQ(shell::run("ROOT.EXE"), 0);
  EXPECT_EQ(console_text(), "usr\n");
}

TEST_F(Children, WithoutTheSandboxAChildSeesTheHost) {
  write_file(outside / "secret.txt", "outside\n");
  program("LOOK.EXE", "#!/bin/sh\ncat '" + outside.path() + "/secret.txt'\n");
  start(false);
  EXPECT_EQ(shell::run("LOOK.EXE"), 0);
  EXPECT_EQ(console_text(), "outside\n");
}

TEST_F(Children, NoSandboxToBeHadMeansTheChildIsNotStarted) {
  // A bwrap that cannot make a sandbox, first on the host PATH.
  TempDir bin;
  write_file(bin / "bwrap", "#!/bin/sh\necho 'bwrap: no namespaces' >&2\nexit 1\n");
  ::chmod((bin / "bwrap").c_str(), 0755);
  program("RAN.EXE", "#!/bin/sh\necho ran > RAN.TXT\n");
  std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  start();
  int status = shell::run("RAN.EXE");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(status, -1) << "not started, which no exit status says";
  EXPECT_FALSE(testsupport::exists(drive_c / "RAN.TXT"));
  const std::string why =
      "No sandbox for child programs (bwrap cannot make one here; are user namespaces "
      "allowed?); --no-sandbox runs them unguarded";
  EXPECT_EQ(console_text(), why + "\nBad command or file name\n");
  EXPECT_EQ(frontend->problems, std::vector<std::string>{why});
}

TEST_F(Children, NoDescriptorOfOursReachesAChild) {
  // The machine holds folders and files open; a child gets 0, 1 and 2 only.
  int kept = ::open((drive_c / ".").c_str(), O_RDONLY);  // without close-on-exec
  ASSERT_GE(kept, 3);
  program("FDS.EXE", "#!/bin/sh\ntest -e /proc/$$/fd/" + std::to_string(kept) +
                         " && echo leaked || echo closed\n");
  for (bool sandbox : {true, false}) {
    start(sandbox);
    shell::run("FDS.EXE");
    EXPECT_EQ(console_text(), "closed\n") << "sandbox " << sandbox;
  }
  ::close(kept);
}

TEST_F(Children, OutputIsDrawnAsItComesAndBusyIsAskedEvery20Ms) {
  program("SLOW.EXE", "#!/bin/sh\necho one\nsleep 0.3\necho two\n");
  start();
  EXPECT_EQ(shell::run("SLOW.EXE"), 0);
  EXPECT_EQ(console_text(), "one\ntwo\n");
  // Asked while the child slept, with "one" on the console and not yet "two".
  EXPECT_TRUE(std::any_of(frontend->seen.begin(), frontend->seen.end(),
                          [](const std::string& s) { return s == "one\n"; }));
  // Over the 300 ms at least every 20 ms (a loaded test machine may hold
  // the process back now and then: one gap in ten is let pass; a slower
  // pace would make most of them late).
  EXPECT_GE(frontend->calls, 15);
  size_t late = std::count_if(frontend->gaps.begin(), frontend->gaps.end(),
                              [](Clock::duration d) { return d > std::chrono::milliseconds(20); });
  EXPECT_LE(late * 10, frontend->gaps.size()) << late << " of " << frontend->gaps.size();
}

TEST_F(Children, BusySayingStopEndsTheChild) {
  program("HANG.EXE", "#!/bin/sh\necho started\nsleep 30\necho late > LATE.TXT\n");
  for (bool sandbox : {true, false}) {
    start(sandbox);
    frontend->stop_once_shown = "started";
    auto began = Clock::now();
    EXPECT_EQ(shell::run("HANG.EXE"), 1);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5)) << "sandbox " << sandbox;
    EXPECT_EQ(console_text(), "started\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(testsupport::exists(drive_c / "LATE.TXT"));
}

TEST_F(Children, AHostSignalEndsTheChildAndLeavesABreakPending) {
  program("HANG.EXE", "#!/bin/sh\nsleep 30\n");
  start();
  std::thread signal([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input::request_break();
  });
  auto began = Clock::now();
  shell::run("HANG.EXE");
  signal.join();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
  EXPECT_TRUE(machine->keyboard().break_pending());
  machine->keyboard().clear_break();
  EXPECT_FALSE(machine->keyboard().break_pending());
}

TEST_F(Children, HugeOutputIsDrainedAndOnlyItsEndDrawn) {
  // 50 MB in lines of 100 characters, numbered.
  program("LOUD.EXE",
          "#!/bin/sh\nawk 'BEGIN { for (i = 1; i <= 500000; i++) printf \"%099d\\n\", i }'\n");
  start();
  auto began = Clock::now();
  EXPECT_EQ(shell::run("LOUD.EXE"), 0);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
  std::string text = console_text();
  // A screenful every 20 ms at most, not 50 MB.
  EXPECT_LT(text.size(), 1024u * 1024u);
  char last[101];
  std::snprintf(last, sizeof last, "%099d\n", 500000);
  EXPECT_TRUE(text.ends_with(last)) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

// Names a child gets of a folder: every host entry in the host's listing
// order, numbered as that order meets them (ls -U lists in that order).
TEST(FreshNames, FollowTheHostsListingOrder) {
  TempDir dir;
  for (const char* n : {"Flight Sims B", "Flight Sims A", "Flight Sims C", "plain.txt"})
    testsupport::make_dirs(dir / n);
  std::string listed = command_output("ls -U1 '" + dir.path() + "'");
  std::vector<std::string> order;
  for (size_t at = 0; at < listed.size();) {
    size_t end = listed.find('\n', at);
    order.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  auto named = dos::fresh::name_folder(dir.path());
  ASSERT_TRUE(named);
  ASSERT_EQ(named->size(), order.size());
  int clash = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ((*named)[i].second, order[i]);
    if (order[i].starts_with("Flight")) {
      EXPECT_EQ((*named)[i].first, "FLIGHT~" + std::to_string(++clash)) << order[i];
    }
  }
  EXPECT_EQ(dos::fresh::resolve(dir.path(), "\\FLIGHT~2\\..\\PLAIN.TXT"), dir / "plain.txt");
  EXPECT_EQ(dos::fresh::resolve(dir.path(), "..\\..\\NEW.TXT"), dir / "NEW.TXT");
  EXPECT_EQ(dos::fresh::resolve(dir.path(), "\\NOWHERE\\NEW.TXT"), std::nullopt);
}

}  // namespace

namespace {

// C:\GAMES\Flight Sims A\SIM and ...\Flight Sims B\SIM, a tool in each that
// marks its folder. Once the machine has named them FLIGHT~1 and FLIGHT~2,
// the first-named one goes: the machine keeps FLIGHT~2 for the other, a
// child naming C:\GAMES afresh would call it FLIGHT~1 and find no FLIGHT~2.
TEST_F(Children, AChildWhosePathsWouldResolveOtherwiseIsNotStarted) {
  for (const char* x : {"A", "B"}) {
    program("GAMES/Flight Sims " + std::string(x) + "/SIM/TOOL.EXE",
            "#!/bin/sh\n: > PATCHED.TXT\n: > \"$2/PATCHED2.TXT\"\n");
  }
  start();
  auto entries = machine->dos().list("C:\\GAMES");
  ASSERT_TRUE(entries);
  std::string first, second;
  for (const dos::DirEntry& e : *entries) {
    if (e.name == "FLIGHT~1") first = e.host_name;
    if (e.name == "FLIGHT~2") second = e.host_name;
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(dos::chdir("C:\\GAMES\\FLIGHT~2\\SIM"), 0);
  fs::remove_all(drive_c / ("GAMES/" + first));
  // The run goes on: the name it gave stays.
  ASSERT_EQ(dos::chdir("C:\\GAMES\\FLIGHT~2\\SIM"), 0);
  EXPECT_EQ(shell::run("TOOL.EXE /NOI C:\\GAMES\\FLIGHT~2\\SIM P.RTP"), -1);
  EXPECT_EQ(console_text(),
            "Not started: C:\\GAMES\\FLIGHT~2\\SIM is another folder for child programs\n"
            "Bad command or file name\n");
  EXPECT_EQ(names_in(drive_c / ("GAMES/" + second + "/SIM")), std::vector<std::string>{"TOOL.EXE"});
  // From C:\ the current folder agrees, the path on the command line does not.
  ASSERT_EQ(dos::chdir("C:\\"), 0);
  EXPECT_EQ(shell::run("C:\\GAMES\\FLIGHT~2\\SIM\\TOOL.EXE /NOI C:\\GAMES\\FLIGHT~2\\SIM P.RTP"),
            -1);
  EXPECT_TRUE(console_text().ends_with(
      "Not started: C:\\GAMES\\FLIGHT~2\\SIM is another folder for child programs\n"
      "Bad command or file name\n"));
  EXPECT_EQ(names_in(drive_c / ("GAMES/" + second + "/SIM")), std::vector<std::string>{"TOOL.EXE"});
}

// C:\GAMES\PROGRA~1 (a host folder of that very name) beside
// C:\GAMES\Program Files: the emulator numbers the long name as if the other
// were not there, or renames the real one, by the host's listing order, so
// neither name reaches for a DOS child the folder it reaches for the
// machine. No DOS child is started in either, and the check before the
// update says so; a host tool, which names folders as the machine does,
// is, and so is a DOS child in a folder of another stem.
TEST_F(Children, ANameTheEmulatorMayGiveAnotherFolderStartsNoDosChild) {
  if (::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  for (const char* folder : {"GAMES/PROGRA~1/SIM", "GAMES/Program Files/SIM", "GAMES/OTHER/SIM"}) {
    program(std::string(folder) + "/HOST.EXE", "#!/bin/sh\n: > HOST.TXT\n");
    write_file(drive_c / (std::string(folder) + "/DOS.BAT"), "@echo off\r\necho x> DOS.TXT\r\n");
  }
  start();
  auto entries = machine->dos().list("C:\\GAMES");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;  // whatever the listing order made them
  for (const dos::DirEntry& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  ASSERT_EQ(names[0], "OTHER");
  ASSERT_TRUE(names[1].starts_with("PROGRA~") && names[2].starts_with("PROGRA~"));
  for (const std::string& name : names) {
    std::string folder = "C:\\GAMES\\" + name + "\\SIM";
    ASSERT_EQ(dos::chdir(folder.c_str()), 0);
    std::string tail = " /NOI " + folder + " P.RTP";
    char why[160] = {};
    EXPECT_EQ(shell::can_start((folder + "\\HOST.EXE").c_str(), folder.c_str(), tail.c_str(), why,
                               sizeof why),
              1)
        << why;
    EXPECT_EQ(shell::run(("HOST.EXE" + tail).c_str()), 0) << name;
    size_t seen = console_text().size();
    int verdict = shell::can_start((folder + "\\DOS.BAT").c_str(), folder.c_str(), tail.c_str(),
                                   why, sizeof why);
    int status = shell::run(("DOS.BAT" + tail).c_str());
    if (name == "OTHER") {
      EXPECT_EQ(verdict, 1) << why;
      EXPECT_EQ(status, 0);
      continue;
    }
    const std::string reason = "Not started: " + folder + " is another folder for child programs";
    EXPECT_EQ(verdict, -5) << name;
    EXPECT_EQ(std::string(why), reason);
    EXPECT_EQ(status, -1) << name;
    EXPECT_EQ(console_text().substr(seen), reason + "\nBad command or file name\n");
  }
  for (const char* folder : {"GAMES/PROGRA~1/SIM", "GAMES/Program Files/SIM", "GAMES/OTHER/SIM"}) {
    EXPECT_TRUE(testsupport::exists(drive_c / (std::string(folder) + "/HOST.TXT"))) << folder;
    EXPECT_EQ(testsupport::exists(drive_c / (std::string(folder) + "/DOS.TXT")),
              std::string(folder) == "GAMES/OTHER/SIM")
        << folder;
  }
}

// A folder of two dots (Veltra.3.0): DOSBox lists it but opens neither it
// nor anything below it, so no DOS child starts in it or with a path
// through it; a host tool, which names it as the machine does, does.
TEST_F(Children, AFolderTheEmulatorCannotOpenStartsNoDosChild) {
  if (::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  program("Veltra.3.0/SIM/HOST.EXE", "#!/bin/sh\n: > HOST.TXT\n");
  write_file(drive_c / "Veltra.3.0/SIM/DOS.BAT", "@echo off\r\necho x> DOS.TXT\r\n");
  write_file(drive_c / "TOOLS/DOS.BAT", "@echo off\r\necho x> DOS.TXT\r\n");
  start();
  const std::string folder = "C:\\VELTRA~1.0\\SIM";
  ASSERT_EQ(dos::chdir(folder.c_str()), 0);
  EXPECT_EQ(shell::run("HOST.EXE"), 0);
  EXPECT_EQ(shell::run("DOS.BAT"), -1);
  EXPECT_TRUE(console_text().ends_with("Not started: " + folder +
                                       " is another folder for child programs\n"
                                       "Bad command or file name\n"))
      << console_text();
  ASSERT_EQ(dos::chdir("C:\\TOOLS"), 0);
  EXPECT_EQ(shell::run(("DOS.BAT " + folder + "\\P.RTP").c_str()), -1);
  EXPECT_TRUE(testsupport::exists(drive_c / "Veltra.3.0/SIM/HOST.TXT"));
  EXPECT_FALSE(testsupport::exists(drive_c / "Veltra.3.0/SIM/DOS.TXT"));
  EXPECT_FALSE(testsupport::exists(drive_c / "TOOLS/DOS.TXT"));
}

// A second thread swaps C:\SIM with a link to a folder outside the drives,
// as fast as it can, while the host tool and the DOS tool are started there
// again and again. Each start ends soon, as a run or as not started with
// its reason; nothing outside changes, not even a file's mode.
TEST_F(Children, AFolderSwappedForALinkOutLeadsNoStartOutside) {
  if (::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  std::string why;
  ASSERT_TRUE(host::child::sandbox_available(why)) << why;
  // The tools without their execute bit, as a DOS copy leaves them; the
  // same names outside, a host program where the drive has a DOS one.
  write_file(drive_c / "SIM/TOOL.EXE", "#!/bin/sh\necho ran > OUT.TXT\n");
  write_file(drive_c / "SIM/TOOL.BAT", "@echo off\r\necho ran> OUT.TXT\r\n");
  write_file(outside / "SIM/TOOL.EXE", "#!/bin/sh\necho ran > OUT.TXT\n");
  write_file(outside / "SIM/TOOL.BAT", "#!/bin/sh\necho ran > OUT.TXT\n");
  for (const char* f : {"SIM/TOOL.EXE", "SIM/TOOL.BAT"}) {
    ::chmod((drive_c / f).c_str(), 0644);
    ::chmod((outside / f).c_str(), 0644);
  }
  auto modes = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(outside.path())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out += e.path().string() + " " + std::to_string(st.st_mode) + " " +
             std::to_string(st.st_size) + "\n";
    }
    return out;
  };
  const std::string before = modes();
  start();
  ASSERT_EQ(dos::chdir("C:\\SIM"), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string sim = drive_c / "SIM", kept = drive_c / "KEPT";
    while (!stop) {
      if (::rename(sim.c_str(), kept.c_str()) != 0) continue;
      ::symlink((outside / "SIM").c_str(), sim.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::unlink(sim.c_str());
      ::rename(kept.c_str(), sim.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(800));
    }
  });
  int ran = 0, refused = 0;
  auto longest = Clock::duration::zero();
  for (int i = 0; i < 52; ++i) {
    // The machine reads a folder again once its time has moved on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const char* command = i % 4 == 3 ? "C:\\SIM\\TOOL.BAT" : "C:\\SIM\\TOOL.EXE";
    size_t seen = console_text().size();
    auto began = Clock::now();
    int status = shell::run(command);
    longest = std::max(longest, Clock::now() - began);
    if (status == -1) {
      ++refused;
      EXPECT_NE(console_text().find("Not started: ", seen), std::string::npos) << console_text();
    } else if (console_text().find("Bad command or file name", seen) == std::string::npos) {
      ++ran;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(modes(), before) << "outside the drives";
  EXPECT_FALSE(testsupport::exists(outside / "SIM/OUT.TXT"));
  EXPECT_LT(longest, std::chrono::seconds(20));
  EXPECT_GT(ran, 0);
  std::printf("%d started, %d not started, longest start %.2f s\n", ran, refused,
              std::chrono::duration<double>(longest).count());
}

}  // namespace

namespace {

// A disk in floppy drive A that is no host folder: an archive file on the
// host, read through a drive held in memory.
class DiskChildren : public Children {
 protected:
  void SetUp() override {
    write_file(outside / "disk1.zip", "an archive");
    // Its times are older than the file system's tick: a token of its state.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  testsupport::MemoryDrive* insert(const std::string& name = "disk1.zip", bool read_only = false) {
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {outside / name};
    a.read_only = read_only;
    start(true, {a});
    auto disk = std::make_unique<testsupport::MemoryDrive>();
    testsupport::MemoryDrive* held = disk.get();
    auto& disks = machine->dos().state().drives[0].disks;
    disks.resize(1);
    disks[0] = std::move(disk);
    return held;
  }
};

TEST_F(DiskChildren, AHostChildSeesTheDiskAsAReadOnlyCopyOfWhatDosShows) {
  std::string why;
  ASSERT_TRUE(host::child::sandbox_available(why)) << why;
  testsupport::MemoryDrive* disk = insert();
  disk->add_file("README.TXT", "read me\r\n");
  disk->add_folder("EMPTY");
  // A host program on the disk itself, started from its copy in the
  // current folder there.
  disk->add_file("TOOLS\\LOOK.BAT",
                 "#!/bin/sh\n"
                 "echo \"cwd=$(pwd | sed \"s|^$SIMPATCH_DRIVE_A|A|\")\"\n"
                 "cd \"$SIMPATCH_DRIVE_A\" && find . | sort\n"
                 "cat README.TXT\n"
                 "{ echo x > NEW.TXT; } 2>/dev/null && echo wrote || echo refused\n"
                 "{ echo x >> README.TXT; } 2>/dev/null && echo changed || echo kept\n"
                 "echo \"readonly=$SIMPATCH_READONLY\"\n");
  ASSERT_EQ(shell::run("A:"), 0);
  ASSERT_EQ(dos::chdir("A:\\TOOLS"), 0);
  EXPECT_EQ(shell::run("A:\\TOOLS\\LOOK.BAT"), 0);
  EXPECT_EQ(console_text(),
            "cwd=A/TOOLS\n.\n./EMPTY\n./README.TXT\n./TOOLS\n./TOOLS/LOOK.BAT\nread me\n"
            "refused\nkept\nreadonly=A\n");
  // After the child the machine trusts nothing it knew of the disk.
  EXPECT_GT(disk->changes_told, 0);

  // Run again: the same copy, not read again.
  int opens = disk->opens;
  size_t seen = console_text().size();
  EXPECT_EQ(shell::run("A:\\TOOLS\\LOOK.BAT"), 0);
  EXPECT_EQ(disk->opens, opens + 1) << "only the program's first bytes";
  EXPECT_EQ(machine->shell().disk_copies().made(), 1);

  // The disk written since (its file changed): copied afresh.
  disk->rewrite("README.TXT", "new text\r\n");
  write_file(outside / "disk1.zip", "an archive, changed");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  seen = console_text().size();
  EXPECT_EQ(shell::run("A:\\TOOLS\\LOOK.BAT"), 0);
  EXPECT_NE(console_text().find("new text\n", seen), std::string::npos) << console_text();
  EXPECT_EQ(machine->shell().disk_copies().made(), 2);
}

TEST_F(DiskChildren, ADiskThatCannotBeCopiedWholeStartsNoChild) {
  testsupport::MemoryDrive* disk = insert();
  disk->add_file("SUB\\BAD.DAT", "bad").read_error = -23;
  program("RAN.EXE", "#!/bin/sh\necho ran > RAN.TXT\n");
  EXPECT_EQ(shell::run("RAN.EXE"), -1);
  EXPECT_FALSE(testsupport::exists(drive_c / "RAN.TXT"));
  EXPECT_EQ(console_text(),
            "Not started: A:\\SUB\\BAD.DAT cannot be read for child programs\n"
            "Bad command or file name\n");
}

// A DOS child gets a writable image itself, and writes into it; a
// read-only one as a read-only copy, which its write cannot change.
TEST_F(DiskChildren, ADosChildWritesIntoTheImageTheEmulatorMounts) {
  if (::system("command -v dosbox mkfs.fat mtype > /dev/null 2>&1") != 0)
    FAIL() << "dosbox, dosfstools or mtools missing (scripts/setup.sh installs them)";
  for (bool read_only : {false, true}) {
    std::string image = outside / "disk1.img";
    fs::remove(image);
    ASSERT_EQ(::system(("mkfs.fat -C -F 12 '" + image + "' 1440 > /dev/null").c_str()), 0);
    testsupport::MemoryDrive* disk = insert("disk1.img", read_only);
    write_file(drive_c / "WRITE.BAT",
               "@echo off\r\necho written> A:\\OUT.TXT\r\necho ran> C:\\RAN.TXT\r\n");
    fs::remove(drive_c / "RAN.TXT");
    shell::run("C:\\WRITE.BAT");
    EXPECT_TRUE(testsupport::exists(drive_c / "RAN.TXT")) << "read-only " << read_only;
    std::string out = command_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::OUT.TXT 2>&1");
    if (read_only) {
      EXPECT_NE(out.find("not found"), std::string::npos) << out;
      EXPECT_EQ(machine->shell().disk_copies().made(), 1);
    } else {
      EXPECT_EQ(out, "written\r\n");
      EXPECT_EQ(machine->shell().disk_copies().made(), 0) << "the image itself, no copy";
    }
    EXPECT_NE(command_output("fsck.fat -n '" + image + "'").find("clusters"), std::string::npos);
    // The machine forgets what it knew of the disk.
    EXPECT_GT(disk->changes_told, 0) << "read-only " << read_only;
    machine->attach(nullptr);
    machine.reset();
  }
}

// A child on a FAT16 image drive, of either kind, whatever the emulator
// can mount: its deletions and writes reach the image (the emulator's own
// mount, or a view written back), and the image stays sound.
TEST_F(Children, AChildOnAHardDiskImageChangesTheImage) {
  if (::system("command -v dosbox mkfs.fat mtype mcopy fsck.fat > /dev/null 2>&1") != 0)
    FAIL() << "dosbox, dosfstools or mtools missing (scripts/setup.sh installs them)";
  std::string why;
  ASSERT_TRUE(host::child::sandbox_available(why)) << why;
  struct Case {
    const char* what;
    uint32_t start, total;  // sectors
    bool locked = false;    // 0444: read-only for children too, though root may write it
  } cases[] = {
      {"partitioned at 63, whole cylinders", 63, 40 * 1008},
      {"partitioned at 2048, 32 MiB", 2048, 65536},
      {"unpartitioned", 0, 65536},
      {"0444, partitioned at 63", 63, 40 * 1008, true},
      {"0444, unpartitioned", 0, 65536, true},
  };
  for (const Case& c : cases) {
    for (bool dos_tool : {false, true}) {
      std::string image = outside / "hd.img";
      fs::remove(image);
      ASSERT_TRUE(testsupport::fat16_disk(image, c.start, c.total)) << c.what;
      write_file(outside / "old.txt", "old\r\n");
      std::string at = c.start ? "@@" + std::to_string(c.start * 512) : "";
      auto mtools = [&](const std::string& args) {
        return command_output("MTOOLS_SKIP_CHECK=1 " + args + " 2>&1");
      };
      ASSERT_EQ(mtools("mmd -i '" + image + at + "' ::SIM"), "");
      ASSERT_EQ(mtools("mcopy -i '" + image + at + "' '" + outside / "old.txt" + "' ::SIM/OLD.TXT"),
                "");
      ASSERT_EQ(
          mtools("mcopy -i '" + image + at + "' '" + outside / "old.txt" + "' ::SIM/KEEP.TXT"), "");
      if (dos_tool)
        write_file(drive_c / "TOOL.BAT",
                   "@echo off\r\ndel OLD.TXT\r\necho new> NEW.TXT\r\necho ran> C:\\RAN.TXT\r\n");
      else
        program("TOOL.BAT",
                "#!/bin/sh\nrm OLD.TXT\necho new > NEW.TXT\necho ran > "
                "\"$SIMPATCH_DRIVE_C/RAN.TXT\"\n");
      if (c.locked) ::chmod(image.c_str(), 0444);
      std::string before = read_file(image);
      mach::DriveSetting dset;
      dset.letter = 'D';
      dset.folders = {image};
      start(true, {dset});
      ASSERT_EQ(dos::chdir("D:\\SIM"), 0);
      ASSERT_EQ(shell::run("D:"), 0);
      std::string label = std::string(c.what) + (dos_tool ? ", DOS tool" : ", host tool");
      EXPECT_EQ(shell::run("C:\\TOOL.BAT"), 0) << label << "\n" << console_text();
      EXPECT_TRUE(testsupport::exists(drive_c / "RAN.TXT")) << label;
      if (c.locked) {
        EXPECT_TRUE(read_file(image) == before) << label << ": the image was written";
        machine->attach(nullptr);
        machine.reset();
        fs::remove(drive_c / "RAN.TXT");
        continue;
      }
      std::string listing = mtools("mdir -b -i '" + image + at + "' ::SIM");
      EXPECT_EQ(listing.find("OLD.TXT"), std::string::npos) << label << ": " << listing;
      EXPECT_NE(listing.find("KEEP.TXT"), std::string::npos) << label << ": " << listing;
      EXPECT_EQ(mtools("mtype -i '" + image + at + "' ::SIM/NEW.TXT"),
                dos_tool ? "new\r\n" : "new\n")
          << label;
      // What the machine shows agrees.
      dos::ResolvedPtr old_file = machine->dos().resolve("D:\\SIM\\OLD.TXT");
      EXPECT_FALSE(old_file && old_file->exists) << label;
      machine->attach(nullptr);
      machine.reset();
      // The file system alone, as fsck.fat reads it.
      write_file(outside / "fs.img", read_file(image).substr(size_t{c.start} * 512));
      std::string check = command_output("fsck.fat -n '" + outside / "fs.img" + "' 2>&1");
      EXPECT_NE(check.find("clusters"), std::string::npos) << label << check;
      EXPECT_EQ(check.find("\n  "), std::string::npos) << label << ": fsck.fat found\n" << check;
      fs::remove(drive_c / "RAN.TXT");
    }
  }
}

}  // namespace
