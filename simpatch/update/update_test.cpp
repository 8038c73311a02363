// The update run on fixture drives: the patch plan over different
// installations, its failures, the abort poll, the copy and the disk prompts.
#include "simpatch/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/host/headless.h"
#include "machine/host/script.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "tests/support/program_start.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF, and
// a plain char may be negative.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A host entry of a folder, by its DOS name (any case).
bool has_file(const std::string& folder, const std::string& name) {
  // A folder that does not exist counts as not holding the file; the iterator would throw on it.
  if (!fs::is_directory(folder)) return false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (lower(entry.path().filename().string()) == lower(name)) return true;
  }
  return false;
}

// The ending must be given in lower case, since only the file names are lowered. The size test
// comes first to keep the subtraction from wrapping on names shorter than the ending.
int count_ending(const std::string& folder, const std::string& ending) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = lower(entry.path().filename().string());
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      ++n;
    }
  }
  return n;
}

// The tools are shell scripts, so they need the execute bit to be started as programs.
void write_program(const std::string& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// Blank lines are dropped, so an empty log gives an empty vector and its size is the number of
// tool runs.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The blocks of a transcript, one per wait.
std::vector<std::string> blocks_of(const std::string& transcript) {
  // Each block runs from its header to the next one, and the last takes the rest of the text.
  // Anything before the first header is left out. A run that never waited gives no blocks, so
  // tests check for that before using back() or an index.
  std::vector<std::string> blocks;
  size_t at = transcript.find("== wait ");
  while (at != std::string::npos) {
    // Starting one character further on keeps the search from finding the same header again.
    size_t next = transcript.find("== wait ", at + 1);
    blocks.push_back(transcript.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return blocks;
}

// The virtual time in a block's header ("== wait 3 at 1250 ms ==").
uint64_t block_ms(const std::string& block) {
  // The header opens the block, so the first " at " is the one before the time; stoull stops at
  // the space after the digits. A block without it gives 0.
  size_t at = block.find(" at ");
  return at == std::string::npos ? 0 : std::stoull(block.substr(at + 4));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Patch files and what each makes in its directory.
struct PatchFile {
  const char* name;
  const char* output;
};
// The output names must agree with those the plan passes to apply_patch, or a step would end on
// the failure screen. checkdnm.rtp is kept out of both tables because a disk may lack it.
constexpr PatchFile kDisk1Patches[] = {
    {"patchwpn.rtp", "wpns1154.dat"}, {"Epatch.rtp", "dnmstmp"},      {"report0.rtp", "report.dat"},
    {"report1.rtp", "report.dat"},    {"Ostr5B.rtp", "mission8.qjc"},
};
constexpr PatchFile kDisk2Patches[] = {
    {"OstrPat5.rtp", "mission8.jxq"}, {"303wpn.rtp", "wpns0732.dat"},
    {"303patch.rtp", "drase.bin"},    {"Q102Pat.rtp", "corran.qsm"},
    {"OstrPat6.rtp", "mission8.qxj"},
};
// Makes the same file as Epatch.rtp, so its output may already be there when the step runs.
constexpr PatchFile kCheckPatch = {"checkdnm.rtp", "dnmstmp"};

// What a test can look at once the machine is gone. An exit code of 0 means that the program ended
// itself, by finishing or by aborting alike, so tests also look at the transcript or the log to
// tell these apart.
struct Outcome {
  std::vector<bool> pointer_shown;  // at every idle
  int exit_code = -1;               // -1: returned, -2: stalled
  std::string transcript;
  std::vector<std::string> log;  // the tools' command lines, in order
  uint64_t end_ms = 0;
};

// Fixture drives: C: holds the installation C:\SIM, A: the two update disks
// (or D:\UPD\ both at once), and the stand-in tools write every command line
// they get into one log, on a drive of its own (L:) so that children in
// their sandbox can reach it.
class UpdateFixture : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // order of declaration.
  TempDir tmp;
  std::string c = tmp / "c";
  std::string sim = tmp / "c/SIM";
  std::string wpnsdata = tmp / "c/SIM/WPNSDATA";
  std::string music = tmp / "c/SIM/MUSIC";
  std::string disk1 = tmp / "disk1";
  std::string disk2 = tmp / "disk2";
  std::string other = tmp / "other";  // a disk that is neither update disk
  // Not created by default. settings() adds drive D: only when a test has made this folder.
  std::string d = tmp / "d";
  std::string log_drive = tmp / "log";
  std::string log = tmp / "log/tools.log";

  // Lays down the marker file, the weapons table and a music file, but no product. Each test adds
  // the program files it needs, and these decide which steps apply. The log starts empty so that
  // it can be read even when no tool ran.
  void SetUp() override {
    write_file(sim + "/wingvar", "");
    write_file(wpnsdata + "/wpnstabl.dat", "w");
    write_file(music + "/music.dat", "m");
    testsupport::make_dirs(other);
    write_file(other + "/other.txt", "not an update disk");
    write_file(log, "");
  }

  // A log line has the form "gopatch CWD|arguments", so a test sees both where the tool was
  // started and what it was given. The patch file is looked up in the current directory without
  // regard to case. An empty patch file makes nothing, which is how a failed patch is staged.
  std::string patch_tool() const {
    // Takes "/NOI DIR PATCHFILE"; makes the files the patch file names, one a line.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"gopatch $SIMPATCH_CWD|$*\" >> '" +
           log +
           "'\n"
           "want=$(echo \"$3\" | tr 'A-Z' 'a-z')\n"
           "for f in *; do\n"
           "  if [ \"$(echo \"$f\" | tr 'A-Z' 'a-z')\" = \"$want\" ]; then\n"
           "    while read -r out; do [ -n \"$out\" ] && : > \"$out\"; done < \"$f\"\n"
           "  fi\n"
           "done\n";
  }
  std::string purge_tool() const {
    return "#!/bin/sh\nprintf '%s\\n' \"sqclear $SIMPATCH_CWD\" >> '" + log + "'\n";
  }

  // Disk 1 and disk 2 in `folder1` and `folder2` (they may be one folder).
  void make_disks(const std::string& folder1, const std::string& folder2, bool check_on_1,
                  bool check_on_2) {
    // Both tools and the readme go on the first disk, since the copy phase is over before the
    // second is asked for. Each patch file holds the name of its output, which the tool then
    // creates.
    write_program(folder1 + "/gopatch.exe", patch_tool());
    write_program(folder1 + "/sqclear.exe", purge_tool());
    write_file(folder1 + "/readme.txt", "Update notes\r\n");
    for (const PatchFile& p : kDisk1Patches)
      write_file(folder1 + "/" + p.name, std::string(p.output) + "\n");
    for (const PatchFile& p : kDisk2Patches)
      write_file(folder2 + "/" + p.name, std::string(p.output) + "\n");
    if (check_on_1)
      write_file(folder1 + "/" + kCheckPatch.name, std::string(kCheckPatch.output) + "\n");
    if (check_on_2)
      write_file(folder2 + "/" + kCheckPatch.name, std::string(kCheckPatch.output) + "\n");
  }

  // C: is added first, so a test can reach it as drives[0]. The floppy folders are the disks in
  // the order of insertion: the first is in the drive at the start, and "disk A next" moves on to
  // the following one.
  mach::Settings settings(std::vector<std::string> floppy_disks, bool mouse = true) const {
    mach::Settings s;
    mach::DriveSetting cd;
    cd.letter = 'C';
    cd.folders = {c};
    s.drives.push_back(cd);
    if (!floppy_disks.empty()) {
      mach::DriveSetting a;
      a.letter = 'A';
      a.kind = mach::DriveKind::Floppy;
      a.folders = floppy_disks;
      s.drives.push_back(a);
    }
    if (fs::is_directory(d)) {
      mach::DriveSetting dd;
      dd.letter = 'D';
      dd.folders = {d};
      s.drives.push_back(dd);
    }
    mach::DriveSetting ld;
    ld.letter = 'L';
    ld.folders = {log_drive};
    s.drives.push_back(ld);
    s.mouse = mouse;
    return s;
  }

  // Run `body` on a fresh machine with the graphics screen open, as the
  // update finds it after start-up.
  Outcome run(const mach::Settings& s, const std::string& script,
              const std::function<void(mach::Machine&)>& body) {
    // The ends of the program arrive here as exceptions, so code after an aborting call in body
    // does not run. A script that runs out while the program waits shows up as a stall, with -2.
    // Transcript, time and log are collected in all three cases.
    Outcome out;
    testsupport::Session session(s, script);
    mach::Machine& machine = session.machine();
    // Whether the mouse pointer shows, at every idle.
    session.front().on_idle = [&] { out.pointer_shown.push_back(machine.mouse().visible()); };
    dos::set_ctrl_break_hook(on_ctrl_break);
    testsupport::open_graphics_plainly();
    try {
      body(machine);
    } catch (const mach::ProgramExit& e) {
      out.exit_code = e.code;
    } catch (const host::Stalled&) {
      out.exit_code = -2;
    }
    out.transcript = session.transcript();
    out.end_ms = machine.now_ms();
    out.log = lines_of(testsupport::read_file(log));
    return out;
  }

  // Sets the shared state that run_update and its helpers read, then starts it on an installation
  // path. The source must end in a backslash. products is 1 for veltra3.exe, 2 for korvix.exe and
  // 3 for both in these tests.
  Outcome run_update_on(const mach::Settings& s, const std::string& script, const char* path,
                        const char* source, int16_t mode, int16_t products, int16_t test = 0) {
    return run(s, script, [&](mach::Machine&) {
      char installation[80] = {};
      // string::copy writes no terminator; the limit of 79 leaves the last zero of the cleared
      // array in place.
      std::string(path).copy(installation, 79);
      run_mode = mode;
      source_drive = source[0];
      installed_products = products;
      test_mode = test;
      // A failed assertion leaves just this lambda, so exit_code stays -1 and the caller's check
      // of the exit code fails as well. run_update releases the list again, which the plan test
      // confirms at its end.
      ASSERT_EQ(allocate_dir_list(), 1);
      run_update(installation, source);
    });
  }
};

// --- the patch plan -----------------------------------------------------------

enum class Source { Floppy, HardDisk, Installation };

// One installation and source with the steps expected from it. The steps are the full expected
// list, so an extra step fails the test as a missing one does.
struct PlanCase {
  const char* name;
  std::vector<const char*> installed;  // files in C:\SIM
  bool check_on_1, check_on_2;         // checkdnm.rtp on update disk 1, 2
  Source source;
  int16_t test_mode;
  // Patch steps in order: "W name" in WPNSDATA\, "name" in the installation directory.
  std::vector<const char*> steps;
  bool gopatch_left_in_wpnsdata;
};

// Lets a failure report show the name of the case instead of its raw bytes.
void PrintTo(const PlanCase& k, std::ostream* os) {
  *os << k.name;
}

class PatchPlan : public UpdateFixture, public ::testing::WithParamInterface<PlanCase> {};

// Builds the drives, writes a script with one key for each expected wait, runs the update and
// compares the tools' log with the steps. The script has to match the plan exactly: a missing key
// stalls the run and gives -2.
TEST_P(PatchPlan, RunsTheApplicableStepsInOrder) {
  const PlanCase& k = GetParam();
  for (const char* f : k.installed) write_file(sim + "/" + f, "x");
  const char* source = "A:\\";
  int16_t mode = 0;
  std::vector<std::string> disks;
  if (k.source == Source::Floppy) {
    make_disks(disk1, disk2, k.check_on_1, k.check_on_2);
    disks = {disk1, disk2};
  } else if (k.source == Source::HardDisk) {
    // Both disks share one folder here, so checkdnm.rtp is found before and after the prompt.
    make_disks(d + "/UPD", d + "/UPD", k.check_on_1, k.check_on_2);
    source = "D:\\UPD\\";
    mode = 2;
  } else {
    make_disks(sim, sim, k.check_on_1, k.check_on_2);
    source = "C:\\SIM\\";
    // The one mode run_update treats differently: it skips the copies of files that are already in
    // place.
    mode = 1;
  }
  std::string script;
  size_t before_prompt = 0;
  if (k.test_mode) {
    // In test mode each step waits for a key, so the script must know how many steps come before
    // the disk prompt. The TestMode case has three (patchwpn, Epatch, report0) and two after it. A
    // checkdnm step is counted as coming before the prompt.
    before_prompt = std::count_if(k.steps.begin(), k.steps.end(), [](const char* s) {
      std::string n = lower(s);
      return contains(n, "patchwpn") || contains(n, "epatch") || contains(n, "report") ||
             contains(n, "ostr5b") || contains(n, "checkdnm");
    });
    for (size_t i = 0; i < before_prompt; ++i) script += "key Space\n";
  }
  // The disk is changed before Enter is pressed at the prompt, so the first file of disk 2 is
  // found without a dialog.
  if (k.source == Source::Floppy) script += "disk A next\n";
  script += "key Enter\n";  // Continue at the disk-2 prompt
  if (k.test_mode) {
    for (size_t i = before_prompt; i < k.steps.size(); ++i) script += "key Space\n";
  }
  script += "key Enter\n";  // the final screen

  Outcome out = run_update_on(settings(disks), script, "C:\\SIM", source, mode, 1, k.test_mode);
  EXPECT_EQ(out.exit_code, 0);

  std::vector<std::string> expected;
  // The purge tool is run in test mode too, so its line opens the log in all the cases.
  expected.push_back("sqclear C:\\SIM");
  for (const char* step : k.steps) {
    std::string s = step;
    if (k.test_mode) continue;
    // rfind with position 0 tests for a prefix. "W patchwpn.rtp" becomes "gopatch
    // C:\SIM\WPNSDATA|/NOI C:\SIM\WPNSDATA patchwpn.rtp", with the directory both as the place of
    // the run and as argument.
    if (s.rfind("W ", 0) == 0) {
      expected.push_back("gopatch C:\\SIM\\WPNSDATA|/NOI C:\\SIM\\WPNSDATA " + s.substr(2));
    } else {
      expected.push_back("gopatch C:\\SIM|/NOI C:\\SIM " + s);
    }
  }
  EXPECT_EQ(out.log, expected);

  std::vector<std::string> blocks = blocks_of(out.transcript);
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(contains(out.transcript, "\"Please insert update disk 2\""));
  EXPECT_TRUE(contains(blocks.back(), "\"Update is finished.\"")) << blocks.back();
  EXPECT_TRUE(contains(blocks.back(), "Elapsed time of update:")) << blocks.back();
  if (!k.test_mode) {
    // Every wait of the update's own screens shows the pointer (the last
    // idle is the final screen's).
    ASSERT_FALSE(out.pointer_shown.empty());
    EXPECT_EQ(std::count(out.pointer_shown.begin(), out.pointer_shown.end() - 1, false), 0);
  }
  if (k.test_mode) {
    // One test screen a step, in plan order, each naming its patch file.
    size_t b = 0;
    // b only moves forward and steps past each screen it has matched, so a screen out of order is
    // reported as missing.
    for (const char* step : k.steps) {
      std::string s = step;
      if (s.rfind("W ", 0) == 0) s = s.substr(2);
      while (b < blocks.size() &&
             !(contains(blocks[b], "Test Mode") && contains(blocks[b], "\"" + s + "\""))) {
        ++b;
      }
      EXPECT_LT(b, blocks.size()) << "no test screen for " << s;
      ++b;
    }
  }

  EXPECT_TRUE(has_file(music, "gopatch.exe"));
  EXPECT_EQ(has_file(wpnsdata, "gopatch.exe"), k.gopatch_left_in_wpnsdata);
  EXPECT_FALSE(has_file(sim, "gopatch.exe"));
  EXPECT_FALSE(has_file(sim, "sqclear.exe"));
  EXPECT_TRUE(has_file(sim, "readme.txt"));
  EXPECT_EQ(count_ending(wpnsdata, ".rtp"), 0);
  if (k.source != Source::Installation) {
    EXPECT_EQ(count_ending(sim, ".rtp"), 0);
  }
  if (k.test_mode != 0) {
    EXPECT_FALSE(has_file(sim, "report.dat"));
    EXPECT_FALSE(has_file(wpnsdata, "wpns1154.dat"));
  }
  EXPECT_EQ(dir_list_allocated, 0);
}

// The cases vary veltra3.exe, korvix.exe, kessa.map, jmenu.def and dnmstmp, the files that the
// conditions of the plan ask for, and then the kind of source. The plan asks for "Korvix.exe"
// while the files here are in lower case, so they also rely on DOS names ignoring case.
const PlanCase kPlanCases[] = {
    {"ProductAOnly",
     {"veltra3.exe"},
     false,
     false,
     Source::Floppy,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "report0.rtp", "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"ProductBOnly",
     {"korvix.exe"},
     false,
     false,
     Source::Floppy,
     0,
     {"report1.rtp", "Q102Pat.rtp"},
     true},
    {"BothProducts",
     {"veltra3.exe", "korvix.exe"},
     false,
     false,
     Source::Floppy,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "report1.rtp", "W 303wpn.rtp", "303patch.rtp", "Q102Pat.rtp"},
     false},
    {"DnmstmpAlreadyPresent",
     {"veltra3.exe", "dnmstmp"},
     false,
     false,
     Source::Floppy,
     0,
     {"report0.rtp", "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"KessaWithoutJmenuCheckOnDisk1",
     {"veltra3.exe", "kessa.map"},
     true,
     false,
     Source::Floppy,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "checkdnm.rtp", "report1.rtp", "Ostr5B.rtp", "OstrPat5.rtp",
      "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"KessaWithJmenu",
     {"veltra3.exe", "kessa.map", "jmenu.def"},
     true,
     true,
     Source::Floppy,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "report1.rtp", "Ostr5B.rtp", "OstrPat5.rtp", "W 303wpn.rtp",
      "303patch.rtp"},
     false},
    {"CheckOnDisk2",
     {"veltra3.exe", "kessa.map"},
     false,
     true,
     Source::Floppy,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "report1.rtp", "Ostr5B.rtp", "checkdnm.rtp", "OstrPat5.rtp",
      "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"ProductBWithJmenu",
     {"korvix.exe", "jmenu.def"},
     false,
     false,
     Source::Floppy,
     0,
     {"report0.rtp", "Q102Pat.rtp"},
     true},
    {"ProductBWithKessa",
     {"korvix.exe", "kessa.map"},
     false,
     false,
     Source::Floppy,
     0,
     {"report1.rtp", "Q102Pat.rtp", "OstrPat6.rtp"},
     true},
    {"HardDiskSourceWithBothDisks",
     {"veltra3.exe", "kessa.map"},
     true,
     true,
     Source::HardDisk,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "checkdnm.rtp", "report1.rtp", "Ostr5B.rtp", "checkdnm.rtp",
      "OstrPat5.rtp", "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"StartedInsideTheInstallation",
     {"veltra3.exe", "kessa.map"},
     true,
     false,
     Source::Installation,
     0,
     {"W patchwpn.rtp", "Epatch.rtp", "checkdnm.rtp", "report1.rtp", "Ostr5B.rtp", "OstrPat5.rtp",
      "W 303wpn.rtp", "303patch.rtp"},
     false},
    {"TestMode",
     {"veltra3.exe"},
     false,
     false,
     Source::Floppy,
     1,
     {"W patchwpn.rtp", "Epatch.rtp", "report0.rtp", "W 303wpn.rtp", "303patch.rtp"},
     false},
};

// The names become part of the test names, so they must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Installations, PatchPlan, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, StartedInsideTheInstallationKeepsItsPatchToolIntact) {
  // With veltra3.exe alone the run logs six lines: the purge and five patch steps. A tool emptied
  // by being copied onto itself would log nothing and make no output.
  write_file(sim + "/veltra3.exe", "x");
  make_disks(sim, sim, false, false);
  // The path comes with its backslash here, so run_update has none to add. One Enter answers the
  // disk prompt and the other leaves the final screen.
  Outcome out =
      run_update_on(settings({}), "key Enter\nkey Enter\n", "C:\\SIM\\", "C:\\SIM\\", 1, 1);
  EXPECT_EQ(out.exit_code, 0);
  // The tool copied onto itself ran intact at every step.
  EXPECT_EQ(out.log.size(), 6u);
  EXPECT_TRUE(contains(blocks_of(out.transcript).back(), "\"Update is finished.\""));
  // Files used from the installation directory are gone; the ones for WPNSDATA\ stay.
  EXPECT_FALSE(has_file(sim, "Epatch.rtp"));
  EXPECT_FALSE(has_file(sim, "sqclear.exe"));
  EXPECT_TRUE(has_file(sim, "patchwpn.rtp"));
}

TEST_F(UpdateFixture, RunsWithTheStandInPatchTool) {
  // The build folder: the test binary lives in its simpatch/ folder.
  const char* build = std::getenv("SIMPATCH_BINARY_DIR");
  // SIMPATCH_BINARY_DIR wins when it is set. Otherwise the tool is looked for from the running
  // binary, two levels up and then in tools/.
  std::string tool =
      build ? std::string(build) + "/tools/gopatch"
            : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/gopatch")
                  .string();
  if (tool.empty() || !fs::exists(tool)) FAIL() << "the stand-in patch tool is not built: " << tool;
  write_file(sim + "/veltra3.exe", "v3.0\r\n");
  write_file(sim + "/korvix.exe", "k1.0\r\n");
  make_disks(disk1, disk2, false, false);
  // make_disks has already put the shell script under this name, so the copy must be allowed to
  // replace it.
  fs::copy_file(tool, disk1 + "/gopatch.exe", fs::copy_options::overwrite_existing);
  // The patch files are rewritten for this tool, which reads commands instead of bare names: TOUCH
  // makes the named file.
  for (const PatchFile& p : kDisk1Patches) {
    write_file(disk1 + "/" + p.name, std::string("; stand-in patch\r\nTOUCH ") + p.output + "\r\n");
  }
  for (const PatchFile& p : kDisk2Patches) {
    write_file(disk2 + "/" + p.name, std::string("TOUCH ") + p.output + "\r\n");
  }
  write_file(disk2 + "/303patch.rtp", "APPEND VELTRA3.EXE patched to 3.03\r\nTOUCH drase.bin\r\n");
  // One run with both products, so the steps of each are carried out and each must leave its
  // output.
  Outcome out = run_update_on(settings({disk1, disk2}), "disk A next\nkey Enter\nkey Enter\n",
                              "C:\\SIM", "A:\\", 0, 3);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(contains(blocks_of(out.transcript).back(), "\"Update is finished.\""))
      << out.transcript;
  // Shows that a patch step changed the installed program in place, beyond leaving a file behind.
  EXPECT_EQ(testsupport::read_file(sim + "/veltra3.exe"), "v3.0\r\npatched to 3.03\r\n");
  for (const char* made : {"dnmstmp", "report.dat", "drase.bin", "corran.qsm"}) {
    EXPECT_TRUE(has_file(sim, made)) << made;
  }
  EXPECT_TRUE(has_file(wpnsdata, "wpns1154.dat"));
  EXPECT_TRUE(has_file(wpnsdata, "wpns0732.dat"));
}

// --- long installation paths -----------------------------------------------------

TEST_F(UpdateFixture, PathLongerThanTheCommandLinesAllowIsRefusedUntouched) {
  // "C:\" is 3 characters, the four folders of 8 with their backslashes are 36 and "EE" is 2. That
  // makes 41, and the closing backslash brings it to 42, one over the limit.
  std::string path = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EE";  // 42 with its backslash
  std::string host = c + "/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EE";
  write_file(host + "/wingvar", "");
  write_file(host + "/veltra3.exe", "x");
  testsupport::make_dirs(host + "/WPNSDATA");
  testsupport::make_dirs(host + "/MUSIC");
  // The disks are complete, so the files missing from the installation afterwards are due to the
  // refusal and not to a failed search.
  make_disks(disk1, disk2, false, false);
  ASSERT_EQ(path.size() + 1, 42u);
  Outcome out = run_update_on(settings({disk1, disk2}), "key Enter\n", path.c_str(), "A:\\", 0, 1);
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> blocks = blocks_of(out.transcript);
  // One wait means that the refusal is the only screen: no copy dialog and no disk prompt came up.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(
      contains(blocks[0], "row -3 boxed 4 \"Path to Veltra3.0 directory exceeds string limits.\""))
      << blocks[0];
  EXPECT_TRUE(contains(blocks[0], "row 12 boxed 1 \"Press any key to exit\"")) << blocks[0];
  EXPECT_TRUE(out.log.empty());
  EXPECT_FALSE(has_file(host, "gopatch.exe"));
  EXPECT_FALSE(has_file(host + "/WPNSDATA", "gopatch.exe"));
  EXPECT_FALSE(has_file(host + "/MUSIC", "gopatch.exe"));
}

TEST_F(UpdateFixture, LongestPathThatFitsGetsWholeCommandLines) {
  // One letter shorter than the refused path, so it is exactly at the limit once the backslash is
  // added.
  std::string path = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\E";  // 41 with its backslash
  std::string host = c + "/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/E";
  write_file(host + "/wingvar", "");
  write_file(host + "/veltra3.exe", "x");
  testsupport::make_dirs(host + "/WPNSDATA");
  testsupport::make_dirs(host + "/MUSIC");
  make_disks(disk1, disk2, false, false);
  Outcome out = run_update_on(settings({disk1, disk2}), "disk A next\nkey Enter\nkey Enter\n",
                              path.c_str(), "A:\\", 0, 1);
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.log.size(), 6u) << out.transcript;
  // 79 characters: "gopatch.exe /NOI " + 49 + " " + 12.
  ASSERT_EQ(path.size() + 1, 41u);
  // log[0] is the purge, so the first patch is at index 1. The path itself stands without its
  // closing backslash, which is why one is put before WPNSDATA.
  EXPECT_EQ(out.log[1], "gopatch " + path + "\\WPNSDATA|/NOI " + path + "\\WPNSDATA patchwpn.rtp");
  EXPECT_TRUE(contains(blocks_of(out.transcript).back(), "\"Update is finished.\""));
}

// --- failures ---------------------------------------------------------------------

TEST_F(UpdateFixture, MissingPatchOutputPausesAndEndsOnTheFailureScreen) {
  write_file(sim + "/veltra3.exe", "x");
  make_disks(disk1, disk2, false, false);
  // Replaces the patch file with an empty one after make_disks. The step before it still works, so
  // the run gets as far as Epatch.rtp.
  write_file(disk1 + "/Epatch.rtp", "");  // the tool makes nothing
  Outcome out = run_update_on(settings({disk1, disk2}), "key Enter\n", "C:\\SIM", "A:\\", 0, 1);
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> blocks = blocks_of(out.transcript);
  ASSERT_EQ(blocks.size(), 1u) << out.transcript;
  EXPECT_TRUE(contains(blocks[0], "\"Update unsuccessful, press any key to exit.\"")) << blocks[0];
  // Time on this machine is virtual, so the pause of 5000 ms costs no real waiting. The upper
  // bound shows that nothing else held the run up for long.
  EXPECT_GE(block_ms(blocks[0]), 5000u);
  EXPECT_LT(block_ms(blocks[0]), 5500u);
  // The purge, patchwpn.rtp and Epatch.rtp; no step follows the failed one.
  ASSERT_EQ(out.log.size(), 3u);
  EXPECT_EQ(out.log[2], "gopatch C:\\SIM|/NOI C:\\SIM Epatch.rtp");
  // Nothing is cleaned up.
  EXPECT_TRUE(has_file(sim, "Epatch.rtp"));
  EXPECT_TRUE(has_file(sim, "gopatch.exe"));
  EXPECT_TRUE(has_file(sim, "sqclear.exe"));
}

struct CopyFailureCase {
  const char* name;
  const char* script;
  // Quit ends during the copy phase, before the purge, so 0. Going on gives 3: the purge,
  // report1.rtp and Q102Pat.rtp.
  int log_lines;  // what ran after the dialog
};

void PrintTo(const CopyFailureCase& k, std::ostream* os) {
  *os << k.name;
}

class CopyFailure : public UpdateFixture, public ::testing::WithParamInterface<CopyFailureCase> {};

TEST_P(CopyFailure, ReadOnlyDestinationOffersQuitAndAttempt) {
  const CopyFailureCase& k = GetParam();
  write_file(sim + "/korvix.exe", "x");
  // Stored in upper case while the update copies "readme.txt"; for DOS both are the same file.
  // Taking away the write permission makes the copy over it fail.
  write_file(sim + "/README.TXT", "old notes");
  ::chmod((sim + "/README.TXT").c_str(), 0444);
  make_disks(disk1, disk2, false, false);
  Outcome out = run_update_on(settings({disk1, disk2}), k.script, "C:\\SIM", "A:\\", 0, 2);
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> blocks = blocks_of(out.transcript);
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(contains(blocks[0],
                       "row -3 boxed 4 \"Error: Copy failed, this error is most likely fatal,\""))
      << blocks[0];
  EXPECT_TRUE(contains(blocks[0], "row 3 boxed 4 \"C:\\\\SIM\\\\readme.txt\"")) << blocks[0];
  EXPECT_TRUE(contains(blocks[0], "\" Attempt\""));
  EXPECT_EQ(static_cast<int>(out.log.size()), k.log_lines);
  // The old contents survive both choices, since Attempt goes on with the next step and does not
  // retry the copy.
  EXPECT_EQ(testsupport::read_file(sim + "/README.TXT"), "old notes");
}

// The dialog starts on Attempt, so Enter alone goes on and Tab moves to Quit first. Going on needs
// further input for the disk change, the prompt and the final screen.
INSTANTIATE_TEST_SUITE_P(
    Choices, CopyFailure,
    ::testing::Values(CopyFailureCase{"QuitAborts", "key Tab\nkey Enter\n", 0},
                      CopyFailureCase{"AttemptGoesOn",
                                      "key Enter\ndisk A next\nkey Enter\nkey Enter\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, FullDiskDuringTheCopyShowsTheCopyFailure) {
  write_file(sim + "/korvix.exe", "x");
  make_disks(disk1, disk2, false, false);
  // 300 KB against 100 KB free: the small tool scripts fit, and this file runs out of room
  // partway. The failure thus comes from a write and not from creating the file.
  write_file(disk1 + "/readme.txt", std::string(300 * 1024, 'r'));
  mach::Settings s = settings({disk1, disk2});
  s.drives[0].free_kb = 100;
  Outcome out = run_update_on(s, "key Tab\nkey Enter\n", "C:\\SIM", "A:\\", 0, 2);
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> blocks = blocks_of(out.transcript);
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(contains(blocks[0], "\"Error: Copy failed, this error is most likely fatal,\""))
      << blocks[0];
  EXPECT_TRUE(contains(blocks[0], "\"C:\\\\SIM\\\\readme.txt\"")) << blocks[0];
  // The copy phase comes before the purge, so quitting here leaves the squadrons untouched.
  EXPECT_TRUE(out.log.empty());
}

TEST_F(UpdateFixture, MissingFilesHoldTheRunUntilTheRightDiskAndTry) {
  write_file(sim + "/korvix.exe", "x");
  make_disks(disk1, disk2, false, false);
  const char* script =
      "key Enter\n"    // Try with the wrong disk: still missing
      "disk A next\n"  // disk 1
      "key Enter\n"    // Try: found
      "key Enter\n"    // Continue at the disk-2 prompt, disk 1 still in
      "disk A next\n"  // disk 2
      "key Enter\n"    // Try: found
      "key Enter\n";   // the final screen
  // The first disk in the drive is neither update disk, so the first file the update looks for is
  // missing.
  Outcome out = run_update_on(settings({other, disk1, disk2}), script, "C:\\SIM", "A:\\", 0, 2);
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> blocks = blocks_of(out.transcript);
  // Two waits at the dialog for disk 1, the prompt for disk 2, one wait at the dialog for disk 2
  // and the final screen. A Try that succeeds adds no wait of its own.
  ASSERT_EQ(blocks.size(), 5u) << out.transcript;
  for (int i : {0, 1}) {
    EXPECT_TRUE(contains(blocks[i], "row -3 boxed 4 \"Error, cannot locate file:\"")) << blocks[i];
    EXPECT_TRUE(contains(blocks[i], "row 0 boxed 4 \"gopatch.exe\"")) << blocks[i];
    EXPECT_TRUE(contains(blocks[i], "row 3 boxed 2 \" Please check that Update disk 1 \""));
  }
  EXPECT_TRUE(contains(blocks[2], "\"Please insert update disk 2\""));
  EXPECT_TRUE(contains(blocks[3], "row 0 boxed 4 \"OstrPat5.rtp\"")) << blocks[3];
  EXPECT_TRUE(contains(blocks[3], "\" Please check that Update disk 2 \"")) << blocks[3];
  EXPECT_TRUE(contains(blocks[4], "\"Update is finished.\""));
  // The pointer shows at every wait of the dialogs, also after a Try that
  // found nothing (one idle a wait; the last is the final screen's).
  ASSERT_EQ(out.pointer_shown.size(), 5u);
  EXPECT_EQ(std::count(out.pointer_shown.begin(), out.pointer_shown.end() - 1, false), 0);
  // Nothing was copied while the dialog held the run.
  ASSERT_EQ(out.log.size(), 3u);
  // The purge is the first thing run once the copies are complete.
  EXPECT_EQ(out.log[0], "sqclear C:\\SIM");
}

// --- the abort poll ---------------------------------------------------------------

struct AbortCase {
  const char* name;
  // For an extended key ascii is 0, and the program gets the scan code with its second read.
  uint8_t ascii, scan;  // a key in the buffer (0, 0: none)
  bool on_hint;         // the pointer on " Ctrl-Brk"
  bool click;
  bool aborts;
};

void PrintTo(const AbortCase& k, std::ostream* os) {
  *os << k.name;
}

class AbortPoll : public UpdateFixture, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortPoll, AbortsOnlyOnItsKeysAndTheHint) {
  const AbortCase& k = GetParam();
  bool returned = false;
  Outcome out = run(settings({}), "", [&](mach::Machine& m) {
    // Draws the hint and so fills abort_hint_rect; the assertion on its edges makes sure there is
    // an area to aim at.
    show_copying_screen("C:\\SIM\\");
    TextRect r = abort_hint_rect;
    ASSERT_LT(r.left, r.right);
    if (k.on_hint) {
      m.mouse().host_move((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    } else {
      // Well to the right of and below the hint, so that a click or Enter there must be ignored.
      m.mouse().host_move(r.right + 40, r.bottom + 20);
    }
    if (k.click) m.mouse().host_buttons(1);
    if (k.ascii != 0 || k.scan != 0) m.keyboard().push(k.ascii, k.scan);
    poll_abort();
    returned = true;
    m.mouse().host_buttons(0);
  });
  // The two checks complement each other: an abort leaves body before returned is set and gives
  // code 0, while a poll that goes on sets it and leaves -1.
  EXPECT_EQ(returned, !k.aborts);
  EXPECT_EQ(out.exit_code, k.aborts ? 0 : -1);
}

// Alt-W and Ctrl-Q abort through the same number, 17, once as a scan code and once as a character.
// 'q' has the same scan code as Ctrl-Q but is not extended, so its scan code does not count. The
// last case shows that resting on the hint is not enough.
INSTANTIATE_TEST_SUITE_P(Inputs, AbortPoll,
                         ::testing::Values(AbortCase{"CtrlQ", 17, 16, false, false, true},
                                           AbortCase{"AltW", 0, 17, false, false, true},
                                           AbortCase{"ClickOnHint", 0, 0, true, true, true},
                                           AbortCase{"EnterOnHint", 13, 28, true, false, true},
                                           AbortCase{"ClickElsewhere", 0, 0, false, true, false},
                                           AbortCase{"EnterElsewhere", 13, 28, false, false, false},
                                           AbortCase{"OtherKeyOnHint", 'q', 16, true, false, false},
                                           AbortCase{"Nothing", 0, 0, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, CtrlQDuringTheCopyAbortsAtTheNextPoll) {
  write_file(sim + "/korvix.exe", "x");
  make_disks(disk1, disk2, false, false);
  Outcome out = run(settings({disk1, disk2}), "", [&](mach::Machine& m) {
    // The key is waiting before the update begins, so how far the run gets depends only on where
    // the first poll is.
    m.keyboard().push(17, 16);
    // A full buffer rather than a literal, because run_update appends the backslash in place.
    char path[80] = "C:\\SIM";
    run_mode = 0;
    installed_products = 2;
    run_update(path, "A:\\");
  });
  EXPECT_EQ(out.exit_code, 0);
  // Rows 1 to 3 are done before the first poll; the purge tool was never copied.
  EXPECT_TRUE(has_file(wpnsdata, "gopatch.exe"));
  EXPECT_TRUE(has_file(music, "gopatch.exe"));
  EXPECT_TRUE(has_file(sim, "gopatch.exe"));
  EXPECT_FALSE(has_file(sim, "sqclear.exe"));
  EXPECT_TRUE(out.log.empty());
}

// --- the copy ------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  // Chosen around the piece size of 65000: nothing at all, one full piece, and three full pieces
  // with 5001 bytes left over.
  size_t size;
  const char* destination_dir;  // as handed to copy_update_file
  bool existing;                // a longer file is there already
};

void PrintTo(const CopyCase& k, std::ostream* os) {
  *os << k.name;
}

class Copy : public UpdateFixture, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, MakesAnExactCopyWithOneBackslash) {
  const CopyCase& k = GetParam();
  // Adding i / 65000 shifts the pattern from piece to piece, so pieces that were swapped or
  // written twice would show up in the comparison.
  std::string content(k.size, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 7 + i / 65000) & 0xFF);
  write_file(disk1 + "/DATA.BIN", content);
  testsupport::make_dirs(c + "/DEST");
  // 70000 bytes longer than the source: if the old file were not cut off first, its tail would
  // remain and the comparison would fail.
  if (k.existing) write_file(c + "/DEST/DATA.BIN", std::string(k.size + 70000, 'o'));
  Outcome out = run(settings({disk1}), "", [&](mach::Machine&) {
    copy_update_file("DATA.BIN", k.destination_dir, 1, "A:\\");
  });
  // -1 with an empty transcript means that the copy returned without showing a dialog.
  EXPECT_EQ(out.exit_code, -1) << out.transcript;
  EXPECT_TRUE(out.transcript.empty()) << out.transcript;
  ASSERT_TRUE(testsupport::exists(c + "/DEST/DATA.BIN"));
  EXPECT_EQ(testsupport::read_file(c + "/DEST/DATA.BIN"), content);
}

INSTANTIATE_TEST_SUITE_P(Files, Copy,
                         ::testing::Values(CopyCase{"Empty", 0, "C:\\DEST\\", false},
                                           CopyCase{"OnePiece", 65000, "C:\\DEST\\", false},
                                           CopyCase{"SeveralPieces", 200001, "C:\\DEST\\", false},
                                           CopyCase{"NoTrailingBackslash", 1234, "C:\\DEST", false},
                                           CopyCase{"OverwritesLongerFile", 70000, "C:\\DEST\\",
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The destination is created by emptying it, so a copy not recognised as being onto itself would
// lose the contents. The first call differs in case and has a "." in it; the second mixes a bare
// name with a path through "..".
TEST_F(UpdateFixture, CopyOntoItselfLeavesTheFileIntact) {
  write_file(sim + "/GOPATCH.EXE", "tool bytes");
  Outcome out = run(settings({}), "", [&](mach::Machine&) {
    // Drives count from 0, so 2 is C:. Both settings are needed for the bare name in the second
    // copy to resolve to C:\SIM.
    dos::set_drive(2);
    dos::chdir("C:\\SIM");
    copy_file_bytes("C:\\SIM\\gopatch.exe", "c:\\sim\\.\\GOPATCH.EXE");
    copy_file_bytes("gopatch.exe", "C:\\SIM\\WPNSDATA\\..\\gopatch.exe");
  });
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_TRUE(out.transcript.empty()) << out.transcript;
  EXPECT_EQ(testsupport::read_file(sim + "/GOPATCH.EXE"), "tool bytes");
}

// The copy fails before it opens a file, yet the dialog is the same one and names the destination.
// Enter takes Attempt, where the dialog starts.
TEST_F(UpdateFixture, NoCopyBufferIsACopyFailure) {
  write_file(disk1 + "/DATA.BIN", "data");
  mach::Settings s = settings({disk1});
  s.conventional_bytes = 64 * 1024;  // the program's own block leaves no room for 65000 bytes
  Outcome out = run(s, "key Enter\n",
                    [&](mach::Machine&) { copy_file_bytes("A:\\DATA.BIN", "C:\\DATA.BIN"); });
  EXPECT_EQ(out.exit_code, -1);  // Attempt goes on
  EXPECT_TRUE(contains(out.transcript, "\"Error: Copy failed, this error is most likely fatal,\""));
  EXPECT_TRUE(contains(out.transcript, "\"C:\\\\DATA.BIN\""));
}

TEST(FullPath, ResolvesAgainstTheCurrentFolders) {
  TempDir tmp;
  testsupport::make_dirs(tmp / "c/SIM/WPNSDATA");
  mach::Settings s;
  mach::DriveSetting c;
  c.folders = {tmp.path() + "/c"};
  s.drives = {c};
  // No screen or script is needed, as resolving a path uses just the current drive and its folder.
  mach::Machine m(s);
  dos::set_drive(2);
  dos::chdir("C:\\SIM");
  // Covers a bare name, a closing backslash, "..", more ".." than there are folders, a path
  // relative to the drive's current folder, the bare root, and forward and doubled slashes.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"gopatch.exe", "C:\\SIM\\GOPATCH.EXE"},
      {"c:\\sim\\", "C:\\SIM"},
      {"C:\\SIM\\WPNSDATA\\..\\x", "C:\\SIM\\X"},
      {"C:\\..\\..\\x", "C:\\X"},
      {"C:.\\WPNSDATA", "C:\\SIM\\WPNSDATA"},
      {"C:\\", "C:\\"},
      {"C:/sim//a", "C:\\SIM\\A"},
  };
  for (const auto& k : cases) {
    char out[80];
    // Has to be an assertion that stops: on failure full_path leaves out unwritten, and the
    // comparison after it would read garbage.
    ASSERT_EQ(full_path(k.in, out), 1) << k.in;
    EXPECT_STREQ(out, k.out) << k.in;
  }
  EXPECT_EQ(same_file("C:\\SIM\\A.RTP", "c:\\sim\\a.rtp"), 1);
  // The same name in another folder is another file, so whole paths are compared.
  EXPECT_EQ(same_file("C:\\SIM\\A.RTP", "C:\\SIM\\WPNSDATA\\A.RTP"), 0);
}

// --- check and prompt --------------------------------------------------------------

TEST_F(UpdateFixture, PatchOutputCheckIsAPlainPresenceTest) {
  // Empty and in upper case: the check must accept a file without contents and ignore the case of
  // its name.
  write_file(wpnsdata + "/WPNS1154.DAT", "");
  Outcome out = run(settings({}), "", [&](mach::Machine&) {
    // Set beforehand and compared at the end, to show that the check leaves the record of the
    // products found alone.
    installed_products = 3;
    EXPECT_EQ(check_patch_output("C:\\SIM\\WPNSDATA", "wpns1154.dat"), 1);
    EXPECT_EQ(check_patch_output("C:\\SIM\\WPNSDATA", "wpns0732.dat"), 0);
    EXPECT_EQ(check_patch_output("C:\\SIM", "wpns1154.dat"), 0);
    EXPECT_EQ(installed_products, 3);
  });
  EXPECT_EQ(out.exit_code, -1);
}

TEST_F(UpdateFixture, TimeAtTheDiskPromptIsLeftOutOfTheUpdate) {
  make_disks(disk1, disk2, false, false);
  uint32_t given = 0;
  uint32_t returned = 0;
  uint32_t now = 0;
  Outcome out =
      run(settings({disk1, disk2}), "wait 20000\ndisk A next\nkey Enter\n", [&](mach::Machine&) {
        // Pretends that the update began 100 seconds before the prompt, so that time worked and
        // time waited can be told apart.
        given = dos::time_seconds() - 100;
        returned = prompt_for_disk("C:\\SIM\\", "OstrPat5.rtp", "Please insert update disk 2", 2,
                                   given, "A:\\");
        now = dos::time_seconds();
      });
  EXPECT_EQ(out.exit_code, -1);
  // The 100 seconds before the prompt still count; the 20 at it do not.
  EXPECT_GE(returned, given + 20);
  EXPECT_LE(returned, given + 22);
  // Measured from the new start, the 100 seconds before the prompt are all that remains, give or
  // take one.
  EXPECT_GE(now - returned, 100u);
  EXPECT_LE(now - returned, 101u);
}

TEST_F(UpdateFixture, MissingFileDialogKeysWithoutAMouse) {
  make_disks(disk1, disk2, false, false);
  // Tab, Down and Shift-Tab move the arrow; Left and Right do nothing;
  // Enter on " Attempt" gives up the wait.
  const char* script =
      "key Tab\n"        // Quit
      "key Down\n"       // Attempt
      "key Tab\n"        // Try
      "key Shift-Tab\n"  // Attempt
      "key Left\n"
      "key Right\n"
      "key Enter\n";
  bool returned = false;
  // The false turns the mouse off, so the dialog must work from the keyboard alone.
  Outcome out = run(settings({disk1}, false), script, [&](mach::Machine&) {
    locate_source_file("missing.rtp", 1, "C:\\SIM\\", "A:\\");
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(out.exit_code, -1);
  // One wait for each of the seven keys. Left and Right use up a wait without moving, so Enter
  // still finds the arrow on " Attempt".
  EXPECT_EQ(blocks_of(out.transcript).size(), 7u);
  // 2 is green, the last button colour the dialog sets; the copying screen drawn afterwards does
  // not change it.
  EXPECT_EQ(button_colour, 2);
}

}  // namespace
