/*
 * Checks the purge at several levels: the pattern table itself, sqclear_main called in this
 * process on a mounted drive, the built program started as a host process, and the result set
 * beside what DOSBox deletes. The in-process tests fill a temporary folder that stands for C:\SQ,
 * start a machine over it, run the tool, then compare the commands logged, the names left and the
 * console text. The host tests judge by exit status, redirected output and the files left. A
 * change to the table's order, letter case or length shows up here first, because commands are
 * compared as exact text in sequence.
 */
#include "sqclear/sqclear.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "machine/shell/shell_machine.h"
#include "tests/support/testsupport.h"
#include "version.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// Compared whole, not searched for, so a stray message from a del command or a newline after the
// last text fails the test.
constexpr const char* kTexts =
    "Sqclear v1.3 by Quillon.\nClearing all squadron and garbage data.\nAll squadrons reset!";

// Directory iteration has no defined order, so the names are sorted to make lists comparable. The
// sort is by byte value: capitals come before small letters, and expected lists must be written in
// that order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The expected runs are spelled out again here instead of being derived from the table, so an edit
// to the table must be made in both places. The comparison is case-sensitive: "*.TSj" and "*.tsj"
// would differ.
TEST(PurgePatterns, FourRunsInTableOrder) {
  const std::vector<std::string> product_a = {
      "*.sqj",       "*.mtj",       "*.caj",       "*.waj",       "*.fla",      "*.tmp",
      "*.dmp",       "squ*.mij",    "dump?.tmp",   "dmp*.",       "cdump?.tmp", "buff.tmp",
      "madbuff.tmp", "theater.bin", "mission.mij", "greyhex.mij", "vcr.mij",    "temp?.*",
      "vemm.dmp",    "occupy.map",  "*.TRG",       "*.TSj",       "squad?.SHj"};
  const std::vector<std::string> common = {
      "*.squ",       "*.mtv",       "*.cam",       "*.war",       "*.fla",      "*.tmp",
      "*.dmp",       "squ*.mis",    "dump?.tmp",   "dmp*.",       "cdump?.tmp", "buff.tmp",
      "madbuff.tmp", "theater.bin", "mission.mis", "greyhex.mis", "vcr.mis",    "temp?.*",
      "vemm.dmp",    "occupy.map",  "*.TRG",       "*.TSK",       "squad?.SHP", "global.amo"};
  const std::vector<std::string> product_b = {
      "*.sqq",       "*.mtq",       "*.cqm",       "*.waq",       "*.flq",      "*.tmp",
      "*.dmp",       "squ*.miq",    "dump?.tmp",   "dmp*.",       "cdump?.tmp", "buff.tmp",
      "madbuff.tmp", "theater.bin", "mission.miq", "greyhex.miq", "vcr.miq",    "temp?.*",
      "vemm.dmp",    "occupy.map",  "*.TRq",       "*.TSq",       "squad?.SHq", "global.amo"};
  const std::vector<std::string> tail = {"simdump.*", "spikor.dat", "local.amo"};
  // The sizes give the offsets used below: the runs start at 0, 23, 23 + 24 = 47 and 47 + 24 = 71,
  // and the last 3 patterns end at 74, the table's length.
  ASSERT_EQ(product_a.size(), 23u);
  ASSERT_EQ(common.size(), 24u);
  ASSERT_EQ(product_b.size(), 24u);
  std::vector<std::string> table(purge_patterns, purge_patterns + kPurgePatternCount);
  ASSERT_EQ(table.size(), 74u);
  auto run = [&](size_t from, size_t count) {
    return std::vector<std::string>(table.begin() + from, table.begin() + from + count);
  };
  EXPECT_EQ(run(0, 23), product_a);
  EXPECT_EQ(run(23, 24), common);
  EXPECT_EQ(run(47, 24), product_b);
  EXPECT_EQ(run(71, 3), tail);
  // The longest pattern fits the 32-byte command buffer with "del ".
  for (const std::string& p : table) EXPECT_LE(p.size(), 11u) << p;
}

// Files go into drive_c first, then the machine is started over it. The machine is made by
// start(), not by the fixture's construction, so console_text() must not be called before start()
// or run_tool().
class SqclearTest : public ::testing::Test {
 protected:
  void start() {
    mach::Settings settings;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {drive_c.path()};
    settings.drives = {c};
    machine = std::make_unique<mach::Machine>(settings);
    // Drives count from 0 for A, so 2 is C. On DOS, changing the folder of a drive does not make
    // that drive current, hence this separate step before the chdir in the tests.
    dos::set_drive(2);
    // The log receives the command lines as the tool hands them to the interpreter, which lets a
    // test tell "no match, no command" from "a command that deleted nothing".
    machine->shell().set_command_log(&commands);
  }
  // Runs the tool in C:\SQ.
  void run_tool() {
    start();
    // A failed assertion here leaves only run_tool(), not the test that called it; the checks that
    // follow in the test still run.
    ASSERT_EQ(dos::chdir("C:\\SQ"), 0);
    char name[] = "C:\\SQ\\SQCLEAR.EXE";
    char* argv[] = {name, nullptr};
    sqclear_main(1, argv);
  }
  std::string console_text() const { return machine->console().text_screen_log(); }
  std::string folder() const { return drive_c / "SQ"; }

  TempDir drive_c;
  std::unique_ptr<mach::Machine> machine;
  std::vector<std::string> commands;
};

// The hidden names must also be listed in files, since the attribute is set on a file already
// written. The commands are in table order, the remaining names in the byte order of names_in().
struct PurgeCase {
  const char* label;
  std::vector<std::string> files;
  std::vector<std::string> hidden;
  std::vector<std::string> commands;
  std::vector<std::string> remaining;
};

class SqclearCases : public SqclearTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(SqclearCases, DeletesByTheTableAndPrintsItsTexts) {
  const PurgeCase& c = GetParam();
  testsupport::make_dirs(folder());
  for (const std::string& f : c.files) write_file(folder() + "/" + f, "data");
  // The length 3 covers "0x2" without its terminating zero. The temporary folder must lie on a
  // file system that accepts user attributes, otherwise the assertion stops the case.
  for (const std::string& f : c.hidden)
    ASSERT_EQ(::setxattr((folder() + "/" + f).c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  run_tool();
  EXPECT_EQ(commands, c.commands);
  EXPECT_EQ(names_in(folder()), c.remaining);
  // Nothing between the texts: every command found something to delete.
  EXPECT_EQ(console_text(), kTexts);
}

// In EachRunInOrder, TEMP1 has no extension yet matches temp?.* in the first run, so its del comes
// before that of *.squ, and the same pattern finds nothing in the later runs. GLOBAL.AMO likewise
// goes in the common run, so the product B run issues no second command for it. A hidden file is
// not found by a search with attribute 0, so that case expects no command at all.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SqclearCases,
    ::testing::Values(
        PurgeCase{"EmptyFolder", {}, {}, {}, {}},
        PurgeCase{"HiddenFileOnly", {"X.TMP"}, {"X.TMP"}, {}, {"X.TMP"}},
        PurgeCase{
            "NoExtensionVersusExtension", {"DMP1", "DMP1.TXT"}, {}, {"del dmp*."}, {"DMP1.TXT"}},
        PurgeCase{"FirstStarTmpTakesBoth", {"DUMP1.TMP", "X.TMP"}, {}, {"del *.tmp"}, {}},
        PurgeCase{"MixedCase",
                  {"ABC.SQJ", "abc.Sqq", "Keep.Txt"},
                  {},
                  {"del *.sqj", "del *.sqq"},
                  {"Keep.Txt"}},
        PurgeCase{"EachRunInOrder",
                  {"A.SQJ", "B.SQU", "C.SQQ", "GLOBAL.AMO", "SIMDUMP.01", "LOCAL.AMO", "SQUAD1.SHP",
                   "TEMP1", "README.TXT"},
                  {},
                  {"del *.sqj", "del temp?.*", "del *.squ", "del squad?.SHP", "del global.amo",
                   "del *.sqq", "del simdump.*", "del local.amo"},
                  {"README.TXT"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SqclearTest, ReadOnlyFilesStayAndTheToolGoesOn) {
  testsupport::make_dirs(folder());
  write_file(folder() + "/KEEP.TMP", "x");
  ::chmod((folder() + "/KEEP.TMP").c_str(), 0444);
  // *.dmp follows *.tmp in the table, so this file disappears only if the tool carries on after a
  // del that could not remove its match.
  write_file(folder() + "/GONE.DMP", "x");
  run_tool();
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"KEEP.TMP"}));
  // *.tmp matches three times: each finds the read-only file and issues a
  // command that deletes nothing.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "del *.tmp"), 3);
  EXPECT_EQ(console_text(), kTexts);
}

// --- the host program ------------------------------------------------------

// The tool is built beside its tests.
std::string tool_path() {
  // The link names the running test binary, so the tool is found whatever the working folder is.
  // This relies on Linux's /proc.
  return (fs::read_symlink("/proc/self/exe").parent_path() / "sqclear").string();
}

// The drive variable is removed from the child's environment so that the program takes its
// started-by-hand path even if the caller has it set. The output file lies beside the folder, not
// in it, or it would be counted among the names left.
TEST(SqclearProgram, RunByHandWorksInTheWorkingFolder) {
  TempDir dir;
  write_file(dir / "A.SQJ", "x");
  write_file(dir / "keep.txt", "x");
  std::string out_file = dir.path() + ".out";
  std::string command = "cd '" + dir.path() + "' && env -u SIMPATCH_DRIVES '" + tool_path() +
                        "' > '" + out_file + "'";
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
  // WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::read_file(out_file), kTexts);
  fs::remove(out_file);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.txt"}));
}

// A user asking the host program for help, or mistyping, loses nothing: a
// folder with a file for every pattern keeps them all.
TEST(SqclearProgram, OptionsByHandDeleteNothing) {
  // Each pattern becomes a name it matches: "dump?.tmp" gives "dump1.tmp" and "squ*.mij" gives
  // "squA.mij". Names repeated between runs are skipped, because files is later compared with a
  // folder listing, where a name occurs once.
  TempDir dir;
  std::vector<std::string> files;
  for (const char* pattern : purge_patterns) {
    std::string name = pattern;
    std::replace(name.begin(), name.end(), '*', 'A');
    std::replace(name.begin(), name.end(), '?', '1');
    if (name.back() == '.') name.pop_back();  // dmp*.: no extension
    if (std::find(files.begin(), files.end(), name) != files.end()) continue;
    write_file(dir / name, "squadron");
    files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  // Standard output need only contain out_has, while standard error must equal err exactly.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err;
  };
  const std::string try_help = "Try 'sqclear --help'.\n";
  // Options are taken from left to right and the first that decides ends the run: -Vh prints the
  // version, and -xh is refused at x before h is seen. After "--", even -h counts as an argument.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: sqclear\n", ""},
      {{"-h"}, 0, "simdump.* spikor.dat local.amo", ""},
      {{"--version"}, 0, "sqclear " SIMPATCH_VERSION "\n", ""},
      {{"-V"}, 0, "sqclear " SIMPATCH_VERSION "\n", ""},
      // Shortened and bundled as the updater takes them.
      {{"--he"}, 0, "Usage: sqclear\n", ""},
      {{"--v"}, 0, "sqclear " SIMPATCH_VERSION "\n", ""},
      {{"-Vh"}, 0, "sqclear " SIMPATCH_VERSION "\n", ""},
      {{"-xh"}, 2, "", "sqclear: unknown option: -x\n" + try_help},
      {{"--helq"}, 2, "", "sqclear: unknown option: --helq\n" + try_help},
      {{"-r"}, 2, "", "sqclear: unknown option: -r\n" + try_help},
      {{"."}, 2, "", "sqclear: unexpected argument: . (it takes no arguments)\n" + try_help},
      {{"--", "-h"},
       2,
       "",
       "sqclear: unexpected argument: -h (it takes no arguments)\n" + try_help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string command = "cd '" + dir.path() + "' && env -u SIMPATCH_DRIVES '" + tool_path() + "'";
    for (const std::string& a : c.args) command += " '" + a + "'";
    const std::string out = dir.path() + ".out", err = dir.path() + ".err";
    command += " > '" + out + "' 2> '" + err + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    std::string out_text = testsupport::read_file(out);
    EXPECT_NE(out_text.find(c.out_has), std::string::npos) << out_text;
    // The title is the first thing the purge prints, so its absence shows that the purge was never
    // entered.
    EXPECT_EQ(out_text.find("Sqclear v1.3"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(err), c.err);
    fs::remove(out);
    fs::remove(err);
    // Checked after each case, so a deletion is reported under the option that caused it.
    EXPECT_EQ(names_in(dir.path()), files);
  }
}

TEST_F(SqclearTest, RunThroughTheInterpreterWorksInTheDosFolder) {
  testsupport::make_dirs(folder());
  // The copy sits in the folder being purged and survives because no pattern matches SQCLEAR.EXE.
  fs::copy_file(tool_path(), folder() + "/SQCLEAR.EXE");
  write_file(folder() + "/X.TMP", "x");
  write_file(drive_c / "ROOT.TMP", "x");  // another folder: stays
  start();
  ASSERT_EQ(dos::chdir("C:\\SQ"), 0);
  // As on DOS, its arguments are ignored: --help there purges too.
  shell::run("sqclear.exe --help");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"SQCLEAR.EXE"}));
  EXPECT_TRUE(testsupport::exists(drive_c / "ROOT.TMP"));
  EXPECT_EQ(console_text(), kTexts);
}

// --- against the emulator's own del -----------------------------------------

bool have_dosbox() {
  return std::system("command -v dosbox > /dev/null 2>&1") == 0;
}

// A missing emulator fails the test instead of skipping it, so a passing run means the comparison
// took place.
TEST_F(SqclearTest, RemovesWhatTheEmulatorsDelRemoves) {
  if (!have_dosbox()) FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  // Near misses are mixed in: TEMP12.DAT and SQUAD12.SHJ have one character too many for the
  // single "?", and DMPDATA.X has an extension that "dmp*." does not allow.
  const std::vector<std::string> files = {
      "A.SQJ",      "B.MTJ",       "C.CAJ",       "D.WAJ",       "E.FLA",      "DUMP1.TMP",
      "X.TMP",      "CRASH.DMP",   "SQU1.MIJ",    "DMP1",        "DMP1.TXT",   "CDUMP1.TMP",
      "BUFF.TMP",   "MADBUFF.TMP", "THEATER.BIN", "MISSION.MIJ", "VCR.MIJ",    "TEMP1",
      "TEMP2.DAT",  "TEMP12.DAT",  "VEMM.DMP",    "OCCUPY.MAP",  "A.TRG",      "A.TSJ",
      "SQUAD1.SHJ", "SQUAD12.SHJ", "F.SQU",       "G.MTV",       "H.CAM",      "I.WAR",
      "SQU2.MIS",   "GREYHEX.MIS", "A.TSK",       "SQUAD2.SHP",  "GLOBAL.AMO", "J.SQQ",
      "K.MTQ",      "L.CQM",       "M.WAQ",       "N.FLQ",       "SQU3.MIQ",   "VCR.MIQ",
      "A.TRQ",      "A.TSQ",       "SQUAD3.SHQ",  "SIMDUMP.01",  "SIMDUMP",    "SPIKOR.DAT",
      "LOCAL.AMO",  "README.TXT",  "VELTRA3.EXE", "WINGVAR",     "SQ.J",       "DMPDATA.X",
      "abc.sqj",    "Lower.tmp"};
  TempDir theirs;
  testsupport::make_dirs(folder());
  for (const std::string& f : files) {
    write_file(folder() + "/" + f, "x");
    write_file(theirs / ("SQ/" + f), "x");
  }
  // The batch issues each del without searching first, unlike the tool, so the two can agree only
  // if skipping patterns without a match changes nothing.
  std::string batch = "@echo off\r\nC:\r\ncd \\SQ\r\n";
  for (const char* p : purge_patterns) batch += std::string("del ") + p + "\r\n";
  write_file(theirs / "PURGE.BAT", batch);
  // Without call, control would not come back from the batch file to reach exit, and the emulator
  // would stay open with std::system waiting for it.
  std::string conf =
      "[autoexec]\r\nmount c \"" + theirs.path() + "\"\r\ncall C:\\PURGE.BAT\r\nexit\r\n";
  write_file(theirs.path() + ".conf", conf);
  // The dummy SDL drivers let the emulator run without a display or sound device, and HOME keeps
  // it away from the user's own settings.
  std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME='" + theirs.path() +
                        "' dosbox -conf '" + theirs.path() + ".conf' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::remove(theirs.path() + ".conf");

  run_tool();
  std::vector<std::string> expected = names_in(theirs / "SQ");
  // The emulator's result is first held against a fixed list, so a purge that did not run there is
  // reported as such and not as a fault of the tool.
  EXPECT_EQ(expected,
            (std::vector<std::string>{"DMP1.TXT", "DMPDATA.X", "README.TXT", "SQ.J", "SQUAD12.SHJ",
                                      "TEMP12.DAT", "VELTRA3.EXE", "WINGVAR"}));
  EXPECT_EQ(names_in(folder()), expected);
}

}  // namespace
