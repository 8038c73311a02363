// DOS children through the one emulator of a run: each sees the drives as
// the machine shows them at its start, by every name DOS allows, and an
// emulator that dies or hangs costs only the child it was running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/names.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "machine/shell/shell_machine.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// mov ax,4C07h; int 21h: ends at once with exit code 7.
const std::string kExit7("\xB8\x07\x4C\xCD\x21", 5);

// The processor time (in clock ticks) the process `root` and everything
// below it used so far.
long tree_ticks(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> ticks;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() < 13) continue;
    pid_t pid = std::stoi(name);
    parent[pid] = std::stoi(v[1]);
    ticks[pid] = std::stol(v[11]) + std::stol(v[12]);
  }
  long total = 0;
  for (const auto& [pid, t] : ticks) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        total += t;
        break;
      }
  }
  return total;
}

class DosSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
      FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  }
  void start(const std::string& c_root) {
    mach::Settings settings;
    mach::DriveSetting a, c;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {disk1.path(), disk2.path()};
    c.letter = 'C';
    c.folders = {c_root};
    settings.drives = {a, c};
    machine = std::make_unique<mach::Machine>(settings);
    dos::set_drive(2);
  }
  shell::child::Session& session() { return machine->shell().dos_session(); }
  std::string console_text() const { return machine->console().text_screen_log(); }

  TempDir drive_c, disk1, disk2;
  std::unique_ptr<mach::Machine> machine;
};

// One emulator runs every child, and each sees what the machine shows at
// its start: files the machine made since, the disk now in the floppy
// drive; the child's exit code comes back.
TEST_F(DosSessionTest, OneEmulatorRunsEveryChildOnTheDrivesAsTheMachineShowsThem) {
  write_file(disk1 / "ONE.TXT", "1");
  write_file(disk2 / "TWO.TXT", "2");
  write_file(drive_c / "EXIT7.COM", kExit7);
  write_file(drive_c / "LIST.BAT",
             "@echo off\r\ndir /b C:\\ > C:\\OUT.TXT\r\ndir /b A:\\ >> C:\\OUT.TXT\r\n");
  start(drive_c.path());
  shell::run("C:\\LIST.BAT");
  std::string first = read_file(drive_c / "OUT.TXT");
  EXPECT_NE(first.find("ONE.TXT"), std::string::npos) << first;
  EXPECT_EQ(first.find("NEW.TXT"), std::string::npos) << first;
  const int pid = session().pid();
  ASSERT_GT(pid, 0);

  int handle = dos::create("C:\\NEW.TXT");
  ASSERT_GE(handle, 0);
  dos::close(handle);
  machine->dos().insert_disk('A', 1);
  shell::run("C:\\LIST.BAT");
  std::string second = read_file(drive_c / "OUT.TXT");
  EXPECT_NE(second.find("NEW.TXT"), std::string::npos) << second;
  EXPECT_NE(second.find("TWO.TXT"), std::string::npos) << second;
  EXPECT_EQ(second.find("ONE.TXT"), std::string::npos) << second;

  EXPECT_EQ(shell::run("C:\\EXIT7.COM"), 7);
  EXPECT_EQ(session().pid(), pid) << "the same emulator throughout";
  EXPECT_EQ(console_text(), "");
}

// Every byte DOS allows in a name reaches the child in the folder the
// machine means, on a drive whose host path holds the bytes the
// emulator's batch language treats specially; a '%' in the command tail
// reaches the child as it is.
TEST_F(DosSessionTest, EveryByteDosAllowsInANameReachesTheChild) {
  const std::string root = drive_c / "100% sure & 'odd' !#$(){}~^@";
  testsupport::make_dirs(root);
  write_file(root + "/HERE.BAT", "@echo off\r\ncd > HERE.TXT\r\n");
  write_file(root + "/ARG.BAT", "@echo off\r\necho %1 %2> C:\\ARG.TXT\r\n");
  std::vector<std::string> names;
  for (int b = 1; b < 256; ++b) {
    std::string name = std::string("X") + static_cast<char>(b) + "Y";
    if ((b >= 'a' && b <= 'z') || b == '.') continue;  // capitals, and no extension
    if (!dos::names::valid_name(name)) continue;
    testsupport::make_dirs(root + "/" + name);
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), 26u + 10u + 16u) << "letters, digits and !#$%&'()-@^_`{}~";
  start(root);
  for (const std::string& name : names) {
    ASSERT_EQ(dos::chdir(("C:\\" + name).c_str()), 0) << name;
    shell::run("C:\\HERE.BAT");
    EXPECT_EQ(read_file(root + "/" + name + "/HERE.TXT"), "C:\\" + name + "\r\n") << name;
  }
  shell::run("C:\\ARG.BAT 100% A%%B");
  EXPECT_EQ(read_file(root + "/ARG.TXT"), "100% A%%B\r\n");
}

// An emulator killed in the middle of a child fails that child as any
// failed child fails; the next child gets a fresh emulator, and none is
// left running once the machine is gone.
TEST_F(DosSessionTest, AKilledEmulatorFailsItsChildAndTheNextGetsAFreshOne) {
  write_file(drive_c / "EXIT7.COM", kExit7);
  write_file(drive_c / "HANG.BAT", "@echo off\r\n:again\r\ngoto again\r\n");
  start(drive_c.path());
  ASSERT_EQ(shell::run("C:\\EXIT7.COM"), 7);
  const pid_t first = session().pid();
  ASSERT_GT(first, 0);
  std::thread killer([first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(first, SIGKILL);
  });
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(shell::run("C:\\HANG.BAT"), 1);
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(session().pid(), -1);
  EXPECT_EQ(shell::run("C:\\EXIT7.COM"), 7);
  const pid_t second = session().pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  machine.reset();
  EXPECT_EQ(::kill(second, 0), -1) << "the emulator ends with the machine";
  EXPECT_EQ(errno, ESRCH);
}

// Started ahead for a DOS program, the emulator is the one that runs it;
// nothing is started for a host program or a missing one, and the
// emulator waiting between children uses no processor to speak of.
TEST_F(DosSessionTest, StartedAheadItRunsTheProgramAndWaitsWithoutUsingTheProcessor) {
  write_file(drive_c / "EXIT7.COM", kExit7);
  write_file(drive_c / "HOST.EXE", "#!/bin/sh\nexit 0\n");
  start(drive_c.path());
  shell::prepare("C:\\HOST.EXE");
  shell::prepare("C:\\MISSING.EXE");
  EXPECT_EQ(session().pid(), -1);
  shell::prepare("C:\\EXIT7.COM");
  const int pid = session().pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(shell::run("C:\\EXIT7.COM"), 7);
  EXPECT_EQ(session().pid(), pid);
  long before = tree_ticks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long used = tree_ticks(pid) - before;
  // 2 % of a processor over 2 s.
  EXPECT_LE(used * 1000 / ::sysconf(_SC_CLK_TCK), 40) << used << " ticks";
}

}  // namespace
