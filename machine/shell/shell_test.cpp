/*
 * Checks the interpreter from the outside: the shell tests fill temporary host folders, build a
 * machine that shows them as drives, run command lines and compare host files, console text or
 * status. The machine must exist before shell::run is called, because that works on the current
 * machine. Redirected listings hold CR LF, while the console text has LF alone, since Output drops
 * the CR on its way to the screen. The device error tests answer through hooks that record into
 * two shared variables, so the count is set to zero before a hook is put in.
 */
#include "machine/shell/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/console/console_machine.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/draw/recording_frontend.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "machine/shell/shell_machine.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// 5 March 2024, 13:07 local time: "03-05-24" and " 1:07p" in listings.
time_t fixed_time() {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so the 2 below is March.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 13;
  tm.tm_min = 7;
  // A negative value lets mktime work out daylight saving for that date itself, so the hour stays
  // 13 in any time zone.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void set_mtime(const std::string& path, time_t t) {
  // Access and modification time are both set, to a whole second.
  timespec times[2] = {{t, 0}, {t, 0}};
  // ASSERT leaves this helper alone, not the calling test: the test is marked as failed but goes
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void set_hidden(const std::string& path) {
  // The attribute is kept as text in an extended attribute, with 2 as the hidden bit. The length 3
  // leaves out the terminating null. A file system without user attributes makes this fail.
  ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0) << "xattrs on " << path;
}

// Every name in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // The directory iterator gives names in no particular order, so they are sorted before tests
  // compare them with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The free-space line as the machine reports the drive.
std::string free_line(int drive) {
  dos::DiskFree f{};
  // This call counts drives from 1 for A, while the parameter counts from 0: drive 2, which is C,
  // is passed as 3.
  EXPECT_EQ(dos::disk_free(drive + 1, f), 0);
  // The first factor is widened, so the whole product is worked out in 64 bits.
  uint64_t bytes = uint64_t(f.avail_clusters) * f.bytes_per_sector * f.sectors_per_cluster;
  std::string digits = std::to_string(bytes), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three. In 2048000 that is before the
    // second digit (6 left) and the fifth (3 left), which gives 2,048,000.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  // Right-aligned to column 32: the nine characters of 2,048,000 get 23 blanks in front. The
  // longest 64-bit number takes 26 characters with its commas, so the subtraction cannot go below
  // zero.
  return std::string(32 - grouped.size(), ' ') + grouped + " bytes free\r\n";
}

// A listing read back the way the drive search reads dir.lst: per line keep
// letters and digits, blanks while fewer than 19 characters are kept, up to
// a '<'; a kept text with a letter or digit before a '<' is a folder, its
// name made from the name and extension columns.
std::vector<std::string> folders_in_listing(const std::string& text) {
  std::vector<std::string> out;
  std::string kept;
  // One step past the end stands for a line end, so a last line without '\n' is closed like the
  // others.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : '\n';
    if (c == '\n' || c == '<') {
      // Dots are not kept, so the entries "." and ".." leave blanks alone before their '<' and are
      // not taken for folders.
      bool named = std::any_of(kept.begin(), kept.end(), [](char k) { return std::isalnum(k); });
      if (c == '<' && named) {
        // "SIM      301 <DIR>" is kept as "SIM      301 ". The text up to the first blank is the
        // name, and what follows without its blanks is the extension, so the result is "SIM.301\".
        // "GAMES" has blanks alone after it and gets no dot.
        size_t blank = kept.find(' ');
        std::string name = kept.substr(0, blank);
        if (blank != kept.npos) {
          std::string ext;
          for (char k : kept.substr(blank))
            if (k != ' ') ext += k;
          if (!ext.empty()) name += "." + ext;
        }
        // The rest of the line is then skipped, so the date and time columns are not collected as
        // part of a name.
        out.push_back(name + "\\");
        while (i < text.size() && text[i] != '\n') ++i;
      }
      kept.clear();
      continue;
    }
    // Once 19 characters are kept, further blanks are dropped but letters and digits still go in.
    if (std::isalnum(static_cast<unsigned char>(c)) || (c == ' ' && kept.size() < 19)) kept += c;
  }
  return out;
}

// Gives a test a host folder shown as drive C and a machine over it. A test puts its host files in
// place, calls start() and then runs commands; what happens in the folder can be checked on the
// host side.
class ShellTest : public ::testing::Test {
 protected:
  // A read-only drive is a matter of the machine's setting: the host folder stays writable, so a
  // test can still prepare files in it.
  void start(bool read_only = false) {
    mach::Settings settings;
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {drive_c.path()};
    c.read_only = read_only;
    c.free_kb = 2000;
    settings.drives = {c};
    machine = std::make_unique<mach::Machine>(settings);
    // Drive 2 is C, counted from 0 for A. Names without a drive, such as dir.lst, therefore end up
    // in drive_c.
    dos::set_drive(2);
  }
  std::string console_text() const { return machine->console().text_screen_log(); }

  // Members are destroyed in reverse order, so the machine goes before the folder it shows.
  TempDir drive_c;
  std::unique_ptr<mach::Machine> machine;
};

// --- dir -------------------------------------------------------------------

class DirTest : public ShellTest {
 protected:
  void SetUp() override {
    // A size above 999 makes the listing show its thousands separator.
    write_file(drive_c / "GAMES/README.TXT", std::string(1072, 'x'));
    testsupport::make_dirs(drive_c / "GAMES/SIM");
    testsupport::make_dirs(drive_c / "SIM.301");
    write_file(drive_c / "AUTOEXEC.BAT", "@echo off\r\n");
    time_t t = fixed_time();
    // The times are set after everything is made, because adding an entry to a folder changes that
    // folder's own time.
    for (const char* p : {"GAMES/README.TXT", "GAMES/SIM", "GAMES", "SIM.301", "AUTOEXEC.BAT"})
      set_mtime(drive_c / p, t);
    start();
  }
  static constexpr const char* kVolume =
      "\r\n Volume in drive C has no label\r\n Volume Serial Number is 1F2C-0C02\r\n";
};

// The two spellings of the switch, with and without blanks around '>', must give the same listing.
// AUTOEXEC.BAT and the output file itself are in the root too but are left out by the switch, so
// the total counts the two folders and 0 bytes.
TEST_F(DirTest, RootFoldersOnlyInTheListingLayout) {
  for (const char* line : {"dir C:\\ /a:d>dir.lst", "dir C:\\ /ad > dir.lst"}) {
    SCOPED_TRACE(line);
    // Removes what the previous pass wrote, so that both passes start from the same folder.
    dos::remove("C:\\DIR.LST");
    // Taken before the run, to match the figure the listing reports while its own file is still
    // empty.
    std::string free = free_line(2);
    shell::run(line);
    std::string expected = std::string(kVolume) +
                           " Directory of C:\\\r\n"
                           "\r\n"
                           "GAMES        <DIR>         03-05-24   1:07p\r\n"
                           "SIM      301 <DIR>         03-05-24   1:07p\r\n"
                           "        2 file(s)              0 bytes\r\n" +
                           free;
    std::string listing = read_file(drive_c / "DIR.LST");
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(folders_in_listing(listing), (std::vector<std::string>{"GAMES\\", "SIM.301\\"}));
    EXPECT_EQ(console_text(), "");
  }
}

// The date and time columns of an entry as DOS finds it now.
std::string stamp(const char* dos_path) {
  // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below; a
  // time holds the hour from bit 11 and the minute from bit 5. 5 March 2024 is 44 * 512 + 3 * 32 +
  // 5 = 22629 and 13:07 is 13 * 2048 + 7 * 32 = 26848, printed as "03-05-24" and " 1:07p".
  dos::FindRecord r{};
  EXPECT_EQ(dos::find_first(dos_path, dos::kDirectory, r), 0) << dos_path;
  int hour = r.time >> 11;
  char buf[32];
  // Hours 0 and 12 both print as 12, told apart by 'a' and 'p'; 13 prints as 1.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d  %2d:%02d%c", (r.date >> 5) & 15, r.date & 31,
                (1980 + (r.date >> 9)) % 100, hour % 12 == 0 ? 12 : hour % 12, (r.time >> 5) & 63,
                hour < 12 ? 'a' : 'p');
  return buf;
}

TEST_F(DirTest, SubfolderListsDotEntriesFilesAndTotals) {
  // The listing below goes to the root, so nothing is added to GAMES and its dot entries keep the
  // fixed time.
  ASSERT_EQ(dos::chdir("C:\\GAMES"), 0);
  std::string free = free_line(2);
  shell::run("dir C:\\GAMES /a:d>C:\\dir.lst");
  std::string folders = read_file(drive_c / "DIR.LST");
  EXPECT_EQ(folders, std::string(kVolume) +
                         " Directory of C:\\GAMES\r\n"
                         "\r\n"
                         ".            <DIR>         03-05-24   1:07p\r\n"
                         "..           <DIR>         03-05-24   1:07p\r\n"
                         "SIM          <DIR>         03-05-24   1:07p\r\n"
                         "        3 file(s)              0 bytes\r\n" +
                         free);
  EXPECT_EQ(folders_in_listing(folders), (std::vector<std::string>{"SIM\\"}));

  // Without /a:d files show too, the output file among them: it is made
  // before the listing is taken.
  free = free_line(2);
  // The name has no folder, so the file is made in GAMES, the current one. It shows up with size 0
  // because its text is written after the listing is taken, and the total stays at the 1,072 bytes
  // of README.TXT.
  shell::run("dir > ALL.LST");
  // Read after the run, since creating ALL.LST changes the time of GAMES. Both dot entries carry
  // that time.
  std::string games = stamp("C:\\GAMES");
  EXPECT_EQ(read_file(drive_c / "GAMES/ALL.LST"),
            std::string(kVolume) +
                " Directory of C:\\GAMES\r\n"
                "\r\n"
                ".            <DIR>         " +
                games +
                "\r\n"
                "..           <DIR>         " +
                games +
                "\r\n"
                "SIM          <DIR>         03-05-24   1:07p\r\n"
                "ALL      LST             0 " +
                stamp("C:\\GAMES\\ALL.LST") +
                "\r\n"
                "README   TXT         1,072 03-05-24   1:07p\r\n"
                "        5 file(s)          1,072 bytes\r\n" +
                free);
}

// The heading names the parent folder, C:\, and the message lands in the redirected file in place
// of the totals. Read back as the drive search does it, such a file must yield no folders.
TEST_F(DirTest, MissingFolderWritesFileNotFound) {
  shell::run("dir C:\\NOTHERE /a:d>dir.lst");
  std::string listing = read_file(drive_c / "DIR.LST");
  EXPECT_EQ(listing, std::string(kVolume) + " Directory of C:\\\r\n\r\nFile not found\r\n");
  EXPECT_TRUE(folders_in_listing(listing).empty());
}

TEST_F(DirTest, WithoutRedirectionTheListingGoesToTheConsole) {
  shell::run("dir C:\\ /a:d");
  std::string text = console_text();
  // The line ends in '\n' alone here, unlike in a redirected listing.
  EXPECT_NE(text.find("GAMES        <DIR>         03-05-24   1:07p\n"), text.npos) << text;
  EXPECT_EQ(text.find('\r'), text.npos);
}

// What the hooks last saw and how often they were called. The hooks are plain functions without an
// object of their own, so they record here, and a test must reset the count before it relies on
// it.
dos::CriticalError last_error;
int critical_calls = 0;
// Answers Fail to each error, so the DOS call gives up and the command goes on with a failed
// operation.
dos::CriticalResult fail_hook(const dos::CriticalError& e) {
  last_error = e;
  ++critical_calls;
  return {dos::CriticalAnswer::Fail, 0};
}

TEST_F(ShellTest, RedirectionToAReadOnlyDriveRaisesWriteProtect) {
  testsupport::make_dirs(drive_c / "GAMES");
  start(/*read_only=*/true);
  // Reset after the machine is built, so errors raised by earlier tests do not count.
  critical_calls = 0;
  dos::set_critical_error_hook(fail_hook);
  shell::run("dir C:\\ /a:d>dir.lst");
  EXPECT_GE(critical_calls, 1);
  EXPECT_EQ(last_error.code & 0xFF, 0);  // write protect
  // Host names may differ by case, so both the DOS spelling and the one typed are looked for.
  EXPECT_FALSE(testsupport::exists(drive_c / "DIR.LST"));
  EXPECT_FALSE(testsupport::exists(drive_c / "dir.lst"));
}

// --- del -------------------------------------------------------------------

struct DelCase {
  // Becomes part of the test's name, so it must be unique and hold letters, digits or underscores.
  const char* label;
  std::vector<std::string> files;
  // The names here and in read_only must be in files as well, since they change files already
  // written.
  std::vector<std::string> hidden;
  std::vector<std::string> read_only;
  const char* command;
  // In sorted order, as names_in returns them. Subfolders count, but not what is in them.
  std::vector<std::string> remaining;
  // The whole console text, with '\n' as line end; empty when the command must stay silent.
  const char* console;
};

class DelTest : public ShellTest, public ::testing::WithParamInterface<DelCase> {};

TEST_P(DelTest, RemovesWhatDosWildcardsSelect) {
  const DelCase& c = GetParam();
  // Files come first, then their attributes, then the machine, so the command finds the folder
  // complete.
  for (const std::string& f : c.files) write_file(drive_c / f, "x");
  for (const std::string& f : c.hidden) set_hidden(drive_c / f);
  // A host file without write permission is what DOS sees as read-only.
  for (const std::string& f : c.read_only) ::chmod((drive_c / f).c_str(), 0444);
  start();
  shell::run(c.command);
  EXPECT_EQ(names_in(drive_c.path()), c.remaining);
  EXPECT_EQ(console_text(), c.console);
}

// A pattern without extension matches names without one: "dmp*." and "DMP*" leave DMP1.TXT alone.
// '?' also matches the blanks that fill up a short name, so AB?.TXT takes AB and ABC but not ABCD.
// A hidden file counts as not there, hence "File not found" when nothing else matches. A read-only
// file is passed over silently under a pattern but refused with a message when it is named alone.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DelTest,
    ::testing::Values(
        DelCase{
            "NoExtensionOnly", {"DMP1", "DMP1.TXT", "DMPX"}, {}, {}, "del dmp*.", {"DMP1.TXT"}, ""},
        DelCase{"DotlessPatternMeansNoExtension",
                {"DMP1", "DMP1.TXT"},
                {},
                {},
                "del DMP*",
                {"DMP1.TXT"},
                ""},
        DelCase{"StarTmp", {"DUMP1.TMP", "X.TMP", "A.TXT"}, {}, {}, "del *.tmp", {"A.TXT"}, ""},
        DelCase{"QuestionMarkAlsoMatchesPadding",
                {"AB.TXT", "ABC.TXT", "ABCD.TXT"},
                {},
                {},
                "del AB?.TXT",
                {"ABCD.TXT"},
                ""},
        DelCase{"HiddenFilesStay", {"H.TMP", "X.TMP"}, {"H.TMP"}, {}, "del *.tmp", {"H.TMP"}, ""},
        DelCase{"OnlyHiddenMatchesIsNotFound",
                {"H.TMP"},
                {"H.TMP"},
                {},
                "del *.tmp",
                {"H.TMP"},
                "File not found\n"},
        DelCase{"ReadOnlyFilesAreSkipped",
                {"R.TMP", "X.TMP"},
                {},
                {"R.TMP"},
                "del *.tmp",
                {"R.TMP"},
                ""},
        DelCase{"ReadOnlyFileNamedAloneIsRefused",
                {"R.TMP"},
                {},
                {"R.TMP"},
                "del R.TMP",
                {"R.TMP"},
                "Access denied\n"},
        DelCase{"CaseIsIgnored", {"abc.Sqj", "Other.txt"}, {}, {}, "del *.SQJ", {"Other.txt"}, ""},
        DelCase{"NothingMatches", {"A.TXT"}, {}, {}, "del *.zzz", {"A.TXT"}, "File not found\n"},
        DelCase{"FolderPartOfThePattern",
                {"SUB/X.TMP", "Y.TMP"},
                {},
                {},
                "del C:\\SUB\\*.TMP",
                {"SUB", "Y.TMP"},
                ""},
        DelCase{"MissingFolder",
                {"A.TXT"},
                {},
                {},
                "del C:\\NO\\*.TMP",
                {"A.TXT"},
                "Path not found\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// One dialogue with the question asked before a whole folder is emptied: the command, the keys
// typed, and what must be left on disk and screen.
struct ConfirmCase {
  const char* label;
  const char* command;
  // An answer ends with '\r'; several answers can follow one another in the same string.
  std::string keys;
  bool deleted;
  const char* console;
};

class DelAllTest : public ShellTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(DelAllTest, EmptyingAFolderAsksFirst) {
  const ConfirmCase& c = GetParam();
  write_file(drive_c / "A.TXT", "a");
  // A name without extension shows that "*.*" covers such files too: the folder counts as emptied
  // when this one is gone as well.
  write_file(drive_c / "B", "b");
  start();
  // Typed ahead, because shell::run does not return until the command has read its answers.
  for (char k : c.keys) machine->keyboard().push(static_cast<uint8_t>(k), 0);
  shell::run(c.command);
  EXPECT_EQ(names_in(drive_c.path()).empty(), c.deleted);
  EXPECT_EQ(console_text(), c.console);
}

// The question comes up for "*.*", for question marks that fill all eleven places, and for a
// folder named without a pattern. An answer other than yes or no brings the whole question again,
// so the text appears twice. Code 3 is Ctrl-C: it shows as ^C, needs no '\r' and leaves the files
// in place.
INSTANTIATE_TEST_SUITE_P(
    Answers, DelAllTest,
    ::testing::Values(
        ConfirmCase{"Yes", "del *.*", "y\r", true,
                    "All files in directory will be deleted!\nAre you sure (Y/N)?y\n"},
        ConfirmCase{"No", "del ????????.???", "N\r", false,
                    "All files in directory will be deleted!\nAre you sure (Y/N)?N\n"},
        ConfirmCase{"AskedAgain", "del C:\\", "x\ry\r", true,
                    "All files in directory will be deleted!\nAre you sure (Y/N)?x\n"
                    "All files in directory will be deleted!\nAre you sure (Y/N)?y\n"},
        ConfirmCase{"Break", "del *.*", "\x03", false,
                    "All files in directory will be deleted!\nAre you sure (Y/N)?^C\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ShellTest, FoldersAreNotDeleted) {
  testsupport::make_dirs(drive_c / "X.TMP");
  write_file(drive_c / "Y.TMP", "y");
  start();
  // The folder's name fits the pattern just as the file's does, yet the file alone goes.
  shell::run("del *.TMP");
  EXPECT_EQ(names_in(drive_c.path()), (std::vector<std::string>{"X.TMP"}));
}

// --- commands and programs -------------------------------------------------

TEST_F(ShellTest, UnknownCommandIsABadCommand) {
  start();
  // The exact status is left open; a caller can rely on its not being zero.
  EXPECT_NE(shell::run("frobnicate now"), 0);
  EXPECT_NE(shell::run("C:\\MISSING.EXE /x"), 0);
  EXPECT_EQ(console_text(), "Bad command or file name\nBad command or file name\n");
}

TEST_F(ShellTest, BadCommandGoesToTheScreenAndLeavesAnEmptyFile) {
  start();
  // The target is opened before the command word is looked up, so the file exists though nothing
  // ran. The complaint must not end up in it.
  shell::run("frobnicate > OUT.TXT");
  EXPECT_EQ(console_text(), "Bad command or file name\n");
  EXPECT_EQ(read_file(drive_c / "OUT.TXT"), "");
}

TEST_F(ShellTest, TheCommandLineEndsAtItsCarriageReturn) {
  write_file(drive_c / "A.TMP", "a");
  write_file(drive_c / "B.TXT", "b");
  start();
  // The line is cut at the first CR or LF, so the second command is not seen and B.TXT stays.
  shell::run("del A.TMP\r\ndel B.TXT");
  EXPECT_EQ(names_in(drive_c.path()), (std::vector<std::string>{"B.TXT"}));
}

TEST_F(ShellTest, CommandLinesAreLogged) {
  start();
  std::vector<std::string> log;
  machine->shell().set_command_log(&log);
  shell::run("del *.tmp");
  // The shell holds a bare pointer to this local vector, so it is taken back before the vector
  // goes away. The next command shows that logging has stopped.
  machine->shell().set_command_log(nullptr);
  shell::run("del *.dmp");
  EXPECT_EQ(log, (std::vector<std::string>{"del *.tmp"}));
}

TEST(SplitArguments, SplitsAtBlanksOnly) {
  // A doubled blank, a tab and blanks at either end separate arguments without making empty ones.
  EXPECT_EQ(shell::split_arguments(" /NOI  C:\\GAMES\t303patch.rtp "),
            (std::vector<std::string>{"/NOI", "C:\\GAMES", "303patch.rtp"}));
  EXPECT_TRUE(shell::split_arguments("   ").empty());
}

TEST(DriveMap, ReadsLettersKindsAndReadOnly) {
  std::vector<mach::DriveSetting> drives;
  // C stands before A and the read-only letters come last, so neither the order of the result nor
  // the flag may depend on the order of the entries. HOME lacks the prefix and is ignored. The
  // value of C runs from its first '=' to the end of the entry, with ';', a later '=' and the line
  // break inside it.
  const char* env[] = {"HOME=/root", "SIMPATCH_DRIVE_C=/host/c;D=/elsewhere\nx=y",
                       "SIMPATCH_DRIVE_A=/host/a", "SIMPATCH_READONLY=A", nullptr};
  ASSERT_TRUE(shell::drives_from_environment(env, drives));
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'A');
  EXPECT_EQ(drives[0].kind, mach::DriveKind::Floppy);
  EXPECT_EQ(drives[0].folders, (std::vector<std::string>{"/host/a"}));
  EXPECT_TRUE(drives[0].read_only);
  // A folder name with the old separators is one folder.
  EXPECT_EQ(drives[1].letter, 'C');
  EXPECT_EQ(drives[1].kind, mach::DriveKind::Hard);
  EXPECT_EQ(drives[1].folders, (std::vector<std::string>{"/host/c;D=/elsewhere\nx=y"}));
  EXPECT_FALSE(drives[1].read_only);
  // Success without drive variables replaces the two drives still in the list with nothing.
  const char* none[] = {"PATH=/usr/bin", nullptr};
  EXPECT_TRUE(shell::drives_from_environment(none, drives));
  EXPECT_TRUE(drives.empty());
  // In turn: a small letter, two letters, an empty folder and a relative one. Each refuses the
  // whole environment, not just the entry.
  for (const char* bad : {"SIMPATCH_DRIVE_c=/x", "SIMPATCH_DRIVE_CD=/x",
                          "SIMPATCH_DRIVE_C=", "SIMPATCH_DRIVE_C=relative"}) {
    const char* env_bad[] = {bad, nullptr};
    EXPECT_FALSE(shell::drives_from_environment(env_bad, drives)) << bad;
  }
  // Both entries are valid alone; the repeated letter is what is refused.
  const char* twice[] = {"SIMPATCH_DRIVE_C=/x", "SIMPATCH_DRIVE_C=/y", nullptr};
  EXPECT_FALSE(shell::drives_from_environment(twice, drives));
}

// Shows what a host program receives: its arguments, its current folder and its environment, and
// that its exit status comes back as the status of the command line.
TEST_F(ShellTest, HostProgramGetsSplitArgumentsFolderAndDriveMap) {
  // Made through DOS, so the extension gives it the execute permission.
  testsupport::make_dirs(drive_c / "GAMES");
  start();
  int h = dos::create("C:\\GAMES\\ARGS.EXE");
  ASSERT_GE(h, 0);
  // The brackets show where each argument begins and ends. After them come the folder on the host,
  // the DOS folder, the folder of drive C and the number of drive variables; the exit code 3 is
  // unlikely to arise by accident.
  std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
      "pwd\n"
      "echo \"$SIMPATCH_CWD\"\n"
      "echo \"$SIMPATCH_DRIVE_C\"\n"
      "env | grep -c '^SIMPATCH_DRIVE'\n"
      "echo made > OUT.TXT\n"
      "exit 3\n";
  ASSERT_EQ(dos::write(h, script.data(), static_cast<uint16_t>(script.size())),
            static_cast<int>(script.size()));
  // Closed before the run, so the program is not started while it is still open for writing.
  dos::close(h);
  ASSERT_EQ(dos::chdir("C:\\GAMES"), 0);
  // Typed without extension, so the search has to find ARGS.EXE, and with repeated blanks that
  // must not reach the program as empty arguments.
  int status = shell::run("ARGS /NOI  C:\\GAMES   303patch.rtp");
  EXPECT_EQ(status, 3);
  // The child is expected to report its folder with symbolic links resolved, so the host path is
  // brought to that form.
  std::string host_games = fs::canonical(drive_c / "GAMES").string();
  // The closing 1 means that C alone is passed on: the machine's own drive gets no variable.
  EXPECT_EQ(console_text(), "[/NOI][C:\\GAMES][303patch.rtp]\n" + host_games + "\nC:\\GAMES\n" +
                                drive_c.path() + "\n1\n");
  EXPECT_EQ(read_file(drive_c / "GAMES/OUT.TXT"), "made\n");
}

// While a child runs the front end is called often, and what the child
// prints shows at once; once the front end says the user asked twice to
// stop, the child is ended, with what it started.
class BusyFrontend : public draw::RecordingFrontend {
 public:
  using Clock = std::chrono::steady_clock;
  // Called again and again during the run; true asks for the child to be ended. It returns false
  // until 300 ms after the marker was first seen, which leaves time to count calls while the child
  // is known to run.
  bool busy() override {
    const Clock::time_point now = Clock::now();
    // The first call has no earlier one to measure a gap from. It checks instead that the child
    // has not started yet.
    if (calls++ == 0) {
      first_call_before_child = !fs::exists(marker);
    } else {
      // The script prints before it makes the marker, so the text can be expected on the console
      // while the script still sleeps.
      if (fs::exists(marker) && console &&
          console->text_screen_log().find("going") != std::string::npos)
        output_shown_while_running = true;
      longest_gap = std::max(longest_gap, now - last);
    }
    last = now;
    // The child counts as running from the first call that finds its
    // marker: starting it (the sandbox) may take a while on a loaded host.
    if (running == Clock::time_point{} && fs::exists(marker)) running = now;
    // A default time point stands for "not seen yet": until the marker appears the child is not
    // asked to stop.
    if (running == Clock::time_point{}) return false;
    ++calls_running;
    return now - running >= std::chrono::milliseconds(300);
  }
  // This and the console pointer must be set before the front end is attached, as busy() uses
  // them. The console belongs to the machine.
  std::string marker;
  const console::Console* console = nullptr;
  bool output_shown_while_running = false;
  int calls = 0;
  int calls_running = 0;
  bool first_call_before_child = false;
  Clock::time_point running{}, last;
  Clock::duration longest_gap{};
};

TEST_F(ShellTest, ARunningChildKeepsTheFrontEndAnsweringAndCanBeEnded) {
  start();
  int h = dos::create("C:\\SLOW.EXE");
  ASSERT_GE(h, 0);
  // The grandchild keeps the output pipe open: ending the child alone
  // would leave the run waiting for it.
  const std::string script =
      "#!/bin/sh\necho going\necho started > STARTED\nsleep 30\necho late > LATE\n";
  ASSERT_EQ(dos::write(h, script.data(), static_cast<uint16_t>(script.size())),
            static_cast<int>(script.size()));
  dos::close(h);
  // A local object that the machine refers to from attach on, so it is detached below before it
  // goes away.
  BusyFrontend frontend;
  frontend.marker = drive_c / "STARTED";
  frontend.console = &machine->console();
  machine->attach(&frontend);
  const auto began = std::chrono::steady_clock::now();
  shell::run("SLOW");
  const auto took = std::chrono::steady_clock::now() - began;
  machine->attach(nullptr);
  EXPECT_TRUE(frontend.first_call_before_child) << "the screen is shown before the child starts";
  EXPECT_TRUE(fs::exists(drive_c / "STARTED"));
  EXPECT_TRUE(frontend.output_shown_while_running);
  EXPECT_EQ(console_text(), "going\n");
  // Far below the 30 seconds the script would sleep, so a run this short means it was ended and
  // not waited for.
  EXPECT_LT(took, std::chrono::seconds(10));
  // The script would write this file after its sleep, so its absence shows that it did not get
  // that far.
  EXPECT_FALSE(fs::exists(drive_c / "LATE"));
  EXPECT_GT(frontend.calls, 5);
  // Printed for information; the test sets no limit on a single gap.
  std::printf("longest time between front-end calls: %.1f ms\n",
              std::chrono::duration<double, std::milli>(frontend.longest_gap).count());
  // Due every 20 ms: on average at least that often (a loaded machine may
  // hold one call back now and then).
  const auto ran_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(frontend.last - frontend.running)
          .count();
  // A child watched for 300 ms needs at least 15 calls, counted from the one that first saw the
  // marker.
  EXPECT_GE(frontend.calls_running, ran_ms / 20) << ran_ms << " ms";
}

TEST_F(ShellTest, HostProgramOutputCanBeRedirected) {
  // Put there by the host without execute permission: the extension makes
  // it a program, as on DOS.
  write_file(drive_c / "HELLO.BAT", "#!/bin/sh\necho hello\n");
  ::chmod((drive_c / "HELLO.BAT").c_str(), 0644);
  start();
  shell::run("HELLO.BAT > C:\\OUT.TXT");
  // The child's bare '\n' reaches the file as it was written, without a CR added.
  EXPECT_EQ(read_file(drive_c / "OUT.TXT"), "hello\n");
  EXPECT_EQ(console_text(), "");
}

// A .COM image: print "HI", create OUT.TXT in the current folder, exit.
std::string hi_com() {
  // A .COM image is loaded at offset 100h, and its addresses count from there. Code and padding
  // take 22 bytes (16h), which puts the message at 116h; its five bytes put the name at 11Bh. Both
  // addresses must change with the length of the code. '$' ends the text for the print call, and
  // the zero ends the file name.
  const unsigned char com[] = {0xB4, 0x09, 0xBA, 0x16, 0x01,                // mov ah,9; mov dx,msg
                               0xCD, 0x21,                                  // int 21h
                               0xB4, 0x3C, 0x31, 0xC9,                      // mov ah,3Ch; xor cx,cx
                               0xBA, 0x1B, 0x01,                            // mov dx,name
                               0xCD, 0x21,                                  // int 21h
                               0xB8, 0x00, 0x4C, 0xCD, 0x21,                // mov ax,4C00h; int 21h
                               0x90,                                        // (pad)
                               'H',  'I',  '\r', '\n', '$',                 // msg at 116h
                               'O',  'U',  'T',  '.',  'T',  'X', 'T', 0};  // name at 11Bh
  // The length is given because the image has zero bytes inside, where a plain C string would end.
  return std::string(reinterpret_cast<const char*>(com), sizeof com);
}

// Where the user stands, where HI.COM lies and how it is called. The two places can differ, which
// is what tells the current folder from the program's own.
struct DosRunCase {
  const char* label;
  char letter;
  mach::DriveKind kind;
  const char* folder;  // the current folder on that drive, relative
  char program_drive;
  const char* program_folder;
  const char* command;
};

class DosProgramTest : public ::testing::TestWithParam<DosRunCase> {};

TEST_P(DosProgramTest, RunsThroughTheEmulatorInTheCurrentFolder) {
  // Without the emulator the test fails and is not skipped, so a lacking setup gets noticed.
  if (::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  const DosRunCase& c = GetParam();
  TempDir hard, floppy;
  // Gives the host path of a folder on a drive: A is the floppy's folder, and other letters mean
  // the hard disk's.
  auto host = [&](char letter, const char* folder) {
    return (letter == 'A' ? floppy.path() : hard.path()) + "/" + folder;
  };
  std::string here = host(c.letter, c.folder);
  testsupport::make_dirs(here);
  write_file(host(c.program_drive, c.program_folder) + "/HI.COM", hi_com());
  mach::Settings settings;
  mach::DriveSetting a, d;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {floppy.path()};
  d.letter = 'C';
  d.folders = {hard.path()};
  settings.drives = {a, d};
  // Being the current machine, this local one is what shell::run works on; it needs no fixture.
  mach::Machine machine(settings);
  dos::set_drive(c.letter - 'A');
  // An empty folder gives "A:\", the root.
  ASSERT_EQ(dos::chdir((std::string(1, c.letter) + ":\\" + c.folder).c_str()), 0);
  shell::run(c.command);
  EXPECT_EQ(machine.console().text_screen_log(), "HI\n");
  // The program creates OUT.TXT without a path, so it must land in the current folder, even when
  // HI.COM was started from another drive.
  EXPECT_TRUE(testsupport::exists(here + "/OUT.TXT"));
  // Our configuration stays in the machine's TEMP and is gone afterwards.
  std::string temp = machine.dos().own_drive_host_folder() + "/TEMP";
  EXPECT_FALSE(testsupport::exists(temp + "/DOSBOX.CFG"));
  EXPECT_FALSE(testsupport::exists(temp + "/CHILDOUT.TXT"));
}

// The third case keeps the two places apart: the program is in C:\TOOLS, while its file is
// expected in A:\SUB.
INSTANTIATE_TEST_SUITE_P(
    Drives, DosProgramTest,
    ::testing::Values(
        DosRunCase{"HardDriveSubfolder", 'C', mach::DriveKind::Hard, "GAMES", 'C', "GAMES", "HI"},
        DosRunCase{"FloppyRoot", 'A', mach::DriveKind::Floppy, "", 'A', "", "A:\\HI.COM"},
        DosRunCase{"ProgramOnAnotherDrive", 'A', mach::DriveKind::Floppy, "SUB", 'C', "TOOLS",
                   "C:\\TOOLS\\HI"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// --- device errors ---------------------------------------------------------

// Commands that read an empty floppy drive raise "drive not ready" before
// they look at it; a retry after the disk is in does the work, a fail leaves
// everything as it was.
struct EmptyFloppyCase {
  const char* label;
  const char* command;
  // Picks the hook and is also the expected outcome: the work is done exactly when this is true.
  bool retry;
  const char* made;     // a file on C the command leaves, or nullptr
  const char* removed;  // a file on the disk the command removes, or nullptr
};

class EmptyFloppyTest : public ShellTest, public ::testing::WithParamInterface<EmptyFloppyCase> {
 protected:
  // Puts the drive's first disk in and asks DOS to try again. A static function has no fixture to
  // reach the machine through, so it goes through the current one.
  static dos::CriticalResult insert_and_retry(const dos::CriticalError& e) {
    last_error = e;
    ++critical_calls;
    mach::Machine::current().dos().insert_disk('A', 0);
    return {dos::CriticalAnswer::Retry, 0};
  }
  // Ignore is no answer for reading a folder: DOS fails the call.
  static dos::CriticalResult ignore(const dos::CriticalError& e) {
    last_error = e;
    ++critical_calls;
    return {dos::CriticalAnswer::Ignore, 0};
  }
};

TEST_P(EmptyFloppyTest, RaisesDriveNotReadyFirst) {
  const EmptyFloppyCase& k = GetParam();
  TempDir disk;
  testsupport::make_dirs(disk / "SUB");
  write_file(disk / "OLD.TMP", "x");
  // The file name has no path, so it shows where the program ran: in C:\, not on the floppy it
  // came from.
  write_file(disk / "TOOL.EXE", "#!/bin/sh\necho ran > MADE.TXT\n");
  ASSERT_EQ(::chmod((disk / "TOOL.EXE").c_str(), 0755), 0);
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive_c.path()};
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {disk.path()};
  // The drive has a disk to offer but starts out empty, so the first access fails until the hook
  // inserts it.
  a.inserted = -1;
  settings.drives = {c, a};
  machine = std::make_unique<mach::Machine>(settings);
  dos::set_drive(2);
  critical_calls = 0;
  dos::set_critical_error_hook(k.retry ? insert_and_retry : ignore);
  shell::run(k.command);
  EXPECT_GE(critical_calls, 1);
  EXPECT_EQ(last_error.code & 0xFF, 2);      // drive not ready
  // Bit 15 is clear for a disk error, and the low byte is the drive, 0 for A.
  EXPECT_EQ(last_error.status & 0x80FF, 0);  // a disk error on drive A
  if (k.made) {
    // The file must be there after a retry and missing after an ignored error.
    EXPECT_EQ(testsupport::exists(drive_c / k.made), k.retry) << k.made;
  }
  if (k.removed) {
    // The reverse of the check above: the file must be gone after a retry and still there
    // otherwise.
    EXPECT_NE(testsupport::exists(disk / k.removed), k.retry) << k.removed;
  }
  // Of the cases below this applies to DirRetry, whose listing must show the folder of the disk
  // that was put in late.
  if (k.retry && std::string(k.command).find("DIR.LST") != std::string::npos) {
    EXPECT_EQ(folders_in_listing(read_file(drive_c / "DIR.LST")),
              std::vector<std::string>{"SUB\\"});
  }
}

const EmptyFloppyCase kEmptyFloppyCases[] = {
    {"DirRetry", "dir A:\\ /a:d > C:\\DIR.LST", true, "DIR.LST", nullptr},
    {"DirIgnored", "dir A:\\ /a:d", false, nullptr, nullptr},
    {"DelRetry", "del A:\\*.TMP", true, nullptr, "OLD.TMP"},
    {"DelIgnored", "del A:\\*.TMP", false, nullptr, "OLD.TMP"},
    // The program runs in the current folder (C:\), where it leaves its file.
    {"ProgramRetry", "A:\\TOOL", true, "MADE.TXT", nullptr},
    {"ProgramIgnored", "A:\\TOOL", false, "MADE.TXT", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Commands, EmptyFloppyTest, ::testing::ValuesIn(kEmptyFloppyCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ShellTest, ProgramSearchPassesOverAFailingFloppyOnThePath) {
  TempDir disk;
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive_c.path()};
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {disk.path()};
  a.inserted = -1;
  settings.drives = {c, a};
  testsupport::make_dirs(drive_c / "BIN");
  write_file(drive_c / "BIN/TOOL.EXE", "#!/bin/sh\necho from-c\n");
  ASSERT_EQ(::chmod((drive_c / "BIN/TOOL.EXE").c_str(), 0755), 0);
  machine = std::make_unique<mach::Machine>(settings);
  dos::set_drive(2);
  auto& env = machine->dos().state().env;
  bool set = false;
  // An existing PATH is replaced and a missing one added. The empty drive A comes first, so the
  // search has to get past it to reach C:\BIN.
  for (auto& [name, value] : env)
    if (name == "PATH") value = "A:\\;C:\\BIN", set = true;
  if (!set) env.emplace_back("PATH", "A:\\;C:\\BIN");
  critical_calls = 0;
  dos::set_critical_error_hook(fail_hook);
  EXPECT_EQ(shell::run("TOOL"), 0);
  // Drive A is reported once, and after the Fail answer the search goes on to the next folder.
  EXPECT_EQ(critical_calls, 1);
  EXPECT_EQ(console_text(), "from-c\n");
}
