// The whole update where DOS names clash, and while the host changes under
// it: an installation in Program Files beside a real PROGRA~1 folder is
// found and updated, and a folder of the installation swapped with a link
// out in a tight loop by a second process never lets the update touch
// anything outside its drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/host_tree.h"

namespace {

using e2e::contains;

mach::Settings demo_settings(const std::string& c, const std::string& disk1,
                             const std::string& disk2, const std::string& own) {
  mach::Settings settings;
  mach::DriveSetting drive_c;
  drive_c.letter = 'C';
  drive_c.folders = {c};
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {disk1, disk2};
  settings.drives = {drive_c, a};
  settings.start_path = "A:\\SIMPATCH.EXE";
  settings.own_drive_folder = own;
  return settings;
}

std::string last_block(const std::string& transcript) {
  std::vector<std::string> b = e2e::blocks(transcript);
  return b.empty() ? "" : b.back();
}

TEST(NamesE2e, AnInstallationInProgramFilesBesideARealPrograTildeOneIsUpdated) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  testsupport::TempDir root;
  const std::string c = root / "c";
  e2e::copy_tree(demo.c(), c);
  e2e::copy_tree(demo.disk1(), root / "disk1");
  e2e::copy_tree(demo.disk2(), root / "disk2");
  // The installation moves into Program Files; a real PROGRA~1 stands
  // beside it, and nothing else holds an installation.
  std::filesystem::create_directories(c + "/Program Files");
  std::filesystem::rename(c + "/GAMES/SIM", c + "/Program Files/SIM");
  testsupport::write_file(c + "/PROGRA~1/SIM/NOTES.TXT", "not an installation\r\n");
  const std::map<std::string, std::string> other = e2e::tree(c + "/PROGRA~1");
  mach::Settings settings = demo_settings(c, root / "disk1", root / "disk2", root / "own");
  host::RunResult r = host::run_headless(
      testsupport::headless_options(settings, e2e::demo_script()), simpatch_main);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(contains(last_block(r.transcript), "\"Update is finished.\""))
      << last_block(r.transcript);
  EXPECT_EQ(e2e::names(e2e::tree(c + "/Program Files/SIM")), e2e::updated_demo_installation());
  EXPECT_EQ(e2e::tree(c + "/PROGRA~1"), other);
}

// Every file and folder below a root with its mode and content.
std::map<std::string, std::string> tree_with_modes(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string rel = std::filesystem::relative(entry.path(), root).string();
    out[rel] = std::to_string(st.st_mode) + " " +
               (S_ISREG(st.st_mode) ? testsupport::read_file(entry.path().string()) : "");
  }
  return out;
}

// A second process swaps the installation's WPNSDATA folder with a link to
// a sentinel folder outside the drives, as fast as it can, during each of
// 50 whole updates, with the host patch tool and with the DOS one through
// DOSBox. Nothing in the sentinel is ever changed, not even a mode, and
// every run ends on one of the program's screens.
class RaceE2e : public ::testing::TestWithParam<bool> {};

TEST_P(RaceE2e, AFolderSwappedWithALinkOutDuringFiftyUpdatesChangesNothingOutside) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  if (GetParam()) {
    ASSERT_EQ(std::system("command -v dosbox > /dev/null 2>&1"), 0)
        << "dosbox is not installed (scripts/setup.sh installs it)";
    std::filesystem::copy_file(testsupport::binary_dir() + "/tools/GOPATCH.COM",
                               demo.disk1() + "/GOPATCH.EXE",
                               std::filesystem::copy_options::overwrite_existing);
  }
  testsupport::TempDir root;
  const std::string sentinel = root / "sentinel";
  for (const char* f : {"WPNS0732.DAT", "WPNS1154.DAT", "WPNSTABL.DAT", "KEEP.TXT"})
    testsupport::write_file(sentinel + "/WPNSDATA/" + f, std::string("sentinel ") + f);
  // Files a tool could run or patch, as they are made: not executable.
  for (const char* f : {"GOPATCH.EXE", "PATCHWPN.RTP"})
    testsupport::write_file(sentinel + "/WPNSDATA/" + f, "sentinel");
  const std::map<std::string, std::string> before = tree_with_modes(sentinel);
  const int kRuns = 50;
  int finished = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string c = root / "c";
    std::filesystem::remove_all(c);
    std::filesystem::remove_all(root / "own");
    e2e::copy_tree(demo.c(), c);
    const std::string folder = c + "/GAMES/SIM/WPNSDATA";
    const std::string aside = c + "/GAMES/SIM/WPNSDATA.real";
    const std::string link = c + "/GAMES/SIM/WPNSDATA.link";
    ASSERT_EQ(::symlink((sentinel + "/WPNSDATA").c_str(), link.c_str()), 0);
    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      for (;;) {
        ::rename(folder.c_str(), aside.c_str());
        ::rename(link.c_str(), folder.c_str());  // now a link out
        ::rename(folder.c_str(), link.c_str());
        ::rename(aside.c_str(), folder.c_str());
      }
    }
    mach::Settings settings = demo_settings(c, demo.disk1(), demo.disk2(), root / "own");
    std::string script = e2e::demo_script();
    // A step that failed for the swap shows its dialog: leave each with
    // Enter and the other disk, as a user would.
    for (int i = 0; i < 6; ++i) script += "disk A next\nkey Enter\n";
    host::RunResult r =
        host::run_headless(testsupport::headless_options(settings, script), simpatch_main);
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << " " << r.stderr_text;
    const std::string end = last_block(r.transcript);
    EXPECT_TRUE(contains(end, "\"Update is finished.\"") ||
                contains(end, "\"Update unsuccessful, press any key to exit.\"") ||
                contains(end, "\"Update aborted"))
        << "run " << run << ": " << end;
    finished += contains(end, "\"Update is finished.\"") ? 1 : 0;
    ASSERT_EQ(tree_with_modes(sentinel), before) << "run " << run;
  }
  RecordProperty("finished", finished);
}

INSTANTIATE_TEST_SUITE_P(Tools, RaceE2e, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DosTool" : "HostTool"; });

}  // namespace
