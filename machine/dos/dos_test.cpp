/*
 * Runs the DOS calls against real temporary folders on the host and compares results, error
 * numbers and the host files left behind. Each fixture test fills the host folder and settings
 * first, then builds a machine with start(), and the free DOS functions act on that machine.
 * Expected failures are negative DOS error numbers, mostly written as -kName. The floppy tests add
 * a global hook log that scripts the answers to device errors and records what was raised. Drive
 * numbers differ by call: the Dos class counts 0 as A, while getcwd and disk_free take 0 as the
 * current drive and 1 as A.
 */
#include "machine/dos/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/draw/recording_frontend.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Sets the letter and a single folder and leaves the other settings at their defaults, so callers
// change read_only or free_kb on the pushed entry afterwards.
mach::DriveSetting hard(char letter, const std::string& folder) {
  mach::DriveSetting d;
  d.letter = letter;
  d.folders = {folder};
  return d;
}

// A machine with drive C on a fresh folder; more drives can be added
// before start().
class DosTest : public ::testing::Test {
 protected:
  // C goes in first, so tests can reach it as settings_.drives[0]. The start path puts the program
  // in the root of C, which is why bare names such as "T.TXT" resolve there; the program file
  // itself is not created.
  void SetUp() override {
    testsupport::make_dirs(dir_ / "c");
    settings_.drives.push_back(hard('C', dir_ / "c"));
    settings_.start_path = "C:\\SIMPATCH.EXE";
  }
  // The machine takes its settings here, so a test changes settings_ before this call; later
  // changes go through Dos or its state.
  void start() { machine_ = std::make_unique<mach::Machine>(settings_); }
  std::string c(const std::string& rel) const { return dir_ / ("c/" + rel); }
  Dos& machine_dos() { return machine_->dos(); }

  // The whole content of a DOS file, or "<error N>".
  std::string slurp(const char* path, Mode mode = Mode::Binary) {
    // Opens, reads to the end and closes. A failed open gives the positive DOS error as text, so
    // -2 becomes "<error 2>"; a negative read merely ends the loop and leaves the content short.
    int h = open_read(path, mode);
    if (h < 0) return "<error " + std::to_string(-h) + ">";
    std::string out;
    // With seven bytes a time, the 8-byte "disk one" takes two reads that deliver data and a third
    // that returns 0, so even small files cross a read boundary.
    char buf[7];
    int n;
    while ((n = read(h, buf, sizeof buf)) > 0) out.append(buf, n);
    EXPECT_EQ(close(h), 0);
    return out;
  }
  std::vector<std::string> names(const char* folder) {
    std::vector<std::string> out;
    auto l = machine_dos().list(folder);
    if (!l) return {"<none>"};
    for (const auto& e : *l) out.push_back(e.name);
    return out;
  }
  // The record r carries the search from one call to the next. Any nonzero result ends the loop,
  // so an error looks like an empty or shorter list here; tests that care about the code call
  // find_first themselves.
  std::vector<std::string> find_all(const char* pattern, uint8_t attrib) {
    std::vector<std::string> out;
    FindRecord r;
    for (int rc = find_first(pattern, attrib, r); rc == 0; rc = find_next(r)) out.push_back(r.name);
    return out;
  }

  // Members are destroyed in reverse order, so the machine goes before the temporary folder its
  // drives point into. Keep machine_ declared after dir_.
  TempDir dir_;
  mach::Settings settings_;
  std::unique_ptr<mach::Machine> machine_;
};

// --- names ------------------------------------------------------------------

// Reads the names the emulator lists for a host folder ("dir" into a file on
// a second drive).
std::set<std::string> emulator_names(const std::string& folder, const TempDir& work) {
  // Mounts the folder as C and a separate output folder as D, so the listing file does not turn up
  // in the listing itself. An empty result means that no listing could be read.
  std::string conf = work / "emu.conf";
  write_file(conf, "[sdl]\nfullscreen=false\n[autoexec]\n");
  testsupport::make_dirs(work / "out");
  testsupport::make_dirs(work / "home");
  // HOME points into the work folder to keep the user's own configuration out, the dummy SDL
  // drivers do without a screen or sound device, and the timeout ends a run that hangs.
  std::string cmd = "HOME='" + work.path() +
                    "/home' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf '" +
                    conf + "' -c 'mount c \"" + folder + "\"' -c 'mount d \"" + work.path() +
                    "/out\"' -c 'c:' -c 'dir > D:\\OUT.TXT' -c exit > /dev/null 2>&1";
  // The exit status is not used; whether OUT.TXT exists decides if the run worked.
  int rc = std::system(cmd.c_str());
  (void)rc;
  std::set<std::string> out;
  std::string path = work / "out/OUT.TXT";
  if (!testsupport::exists(path)) return out;
  std::istringstream in(testsupport::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Entry lines hold the name in columns 0 to 7 and the extension in columns 9 to 11. Header and
    // total lines are dropped by their leading blank, their length or their text.
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory of", 0) == 0) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    // "README   TXT" gives "README" and "TXT", joined to "README.TXT"; a folder line has blanks in
    // the extension columns, so its name stays without a dot.
    std::string base = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
    if (base == "." || base == "..") continue;
    out.insert(ext.empty() ? base : base + "." + ext);
  }
  return out;
}

// The shell's "command -v" succeeds when the program is on the path, so this check starts no
// emulator.
bool have_emulator() {
  return std::system("command -v dosbox > /dev/null 2>&1") == 0;
}

TEST_F(DosTest, ShortNamesAsTheEmulatorListsThem) {
  // Clashing names are kept within files or within folders: which entry
  // gets which number follows the host's order there.
  const std::vector<std::string> dirs = {
      "Program Files", "lower", "Lower", ".hidden", "Games", "Another Folder", "another folder 2"};
  std::vector<std::string> files = {
      "Long File Name.txt", "readme.textfile", "ReadMe.Txt", "x y.dat",
      "MixedCase.Doc",      "UPPER.TXT",       "a"};
  // Eleven names with the same first letters push the numbering past 9, where the tail grows by a
  // digit.
  for (int i = 1; i <= 11; ++i) files.push_back("verylongname_" + std::to_string(i) + ".dat");
  for (const auto& d : dirs) testsupport::make_dirs(c(d));
  for (const auto& f : files) write_file(c(f), "x");
  // A name DOS could not open: the emulator lists it, we leave it out. One
  // it lists with a second dot we number.
  write_file(c("a.b.c"), "x");
  write_file(c("foo[1].txt"), "x");
  start();

  std::vector<std::string> ours = names("C:\\");
  EXPECT_EQ(std::count(ours.begin(), ours.end(), "FOO[1].TXT"), 0);
  // Blanks and a leading dot are dropped, the stem is cut to make room for the number and the
  // extension to three letters: "Long File Name.txt" becomes LONGFI~1.TXT. A name that lost a
  // character is numbered even if it would fit, as "x y.dat" becomes XY~1.DAT. Of "lower" and
  // "Lower" one keeps the plain name and the other gets LOWER~1.
  std::set<std::string> expected = {"PROGRA~1", "LOWER",        "LOWER~1",      "HIDDEN~1",
                                    "GAMES",    "LONGFI~1.TXT", "README~1.TEX", "README.TXT",
                                    "XY~1.DAT", "MIXEDC~1.DOC", "UPPER.TXT",    "A",
                                    "A~1.C"};
  for (int i = 1; i <= 9; ++i) expected.insert("VERYLO~" + std::to_string(i) + ".DAT");
  // A two-digit number leaves five letters of the stem instead of six, so the whole stays at eight
  // characters: VERYLO~9, then VERYL~10.
  expected.insert({"VERYL~10.DAT", "VERYL~11.DAT", "ANOTHE~1", "ANOTHE~2"});
  std::set<std::string> ours_set(ours.begin(), ours.end());
  for (const auto& e : expected) EXPECT_TRUE(ours_set.count(e)) << e;
  // Seven folders, 18 files and a.b.c make 26, which is also the number of expected names. Since
  // each of those was found above, this leaves no room for an extra or a doubled name.
  EXPECT_EQ(ours.size(), dirs.size() + files.size() + 1);

  // A missing emulator fails the test rather than skipping it; the checks above have run by then.
  if (!have_emulator()) FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  TempDir work;
  std::set<std::string> theirs = emulator_names(dir_ / "c", work);
  ASSERT_FALSE(theirs.empty()) << "dosbox wrote no listing";
  // The same set of names (which entry has which: NamesAgainstDosbox).
  ASSERT_EQ(theirs.erase("A.B.C"), 1u);
  // Two known differences are evened out before the sets are compared: a.b.c takes our numbered
  // name, and the name we leave out is dropped. The second erase is not checked, so it does not
  // matter whether the emulator listed it.
  theirs.insert("A~1.C");
  theirs.erase("FOO[1].TXT");
  EXPECT_EQ(ours_set, theirs);
}

TEST_F(DosTest, ListingPutsFoldersFirstThenByName) {
  write_file(c("b.txt"), "");
  write_file(c("A.TXT"), "");
  testsupport::make_dirs(c("zdir"));
  testsupport::make_dirs(c("Adir"));
  write_file(c("con.txt"), "");                // a device name: never a host file
  write_file(c("\xc3\xa9t\xc3\xa9.txt"), "");  // not representable
  write_file(c("a;b.txt"), "");                // a forbidden character
  start();
  // Four of the seven host entries remain. ZDIR comes before A.TXT because the folder bit is
  // compared before the name.
  EXPECT_EQ(names("C:\\"), (std::vector<std::string>{"ADIR", "ZDIR", "A.TXT", "B.TXT"}));
  EXPECT_EQ(names("C:\\NOSUCH"), std::vector<std::string>{"<none>"});
}

TEST_F(DosTest, LookupIgnoresCaseAndCreatesUpperCase) {
  write_file(c("Games/ReadMe.Txt"), "hello");
  start();
  EXPECT_EQ(slurp("c:\\games\\readme.txt"), "hello");
  EXPECT_EQ(slurp("C:/GAMES/README.TXT"), "hello");
  // The existing folder is found as "Games" and keeps its host spelling, while the new file has no
  // host entry yet and is made in upper case.
  int h = create("c:\\games\\new.txt");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, "abc", 3), 3);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(testsupport::read_file(c("Games/NEW.TXT")), "abc");
  // Host changes made while the program waits show at the next call.
  write_file(c("Games/later.txt"), "late");
  // The file was added behind the drive's back, and the drive may keep what it knows of a folder.
  // This marks the point after which the host is asked again.
  testsupport::program_waits();
  EXPECT_EQ(slurp("C:\\GAMES\\LATER.TXT"), "late");
  EXPECT_EQ(remove("C:\\GAMES\\LATER.TXT"), 0);
  EXPECT_FALSE(testsupport::exists(c("Games/later.txt")));
  EXPECT_EQ(remove("C:\\GAMES\\LATER.TXT"), -kFileNotFound);
  // The two errors tell where the path broke: a missing folder on the way gives 3, a missing last
  // element gives 2.
  EXPECT_EQ(slurp("C:\\NOPE\\README.TXT"), "<error 3>");
  EXPECT_EQ(slurp("C:\\GAMES\\NOPE.TXT"), "<error 2>");
}

TEST_F(DosTest, DotDotNeverClimbsAboveTheRoot) {
  write_file(dir_ / "outside.txt", "secret");
  write_file(c("sub/in.txt"), "in");
  start();
  char cwd[80];
  EXPECT_EQ(chdir("C:\\..\\.."), 0);
  ASSERT_EQ(getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\");
  EXPECT_EQ(chdir("sub"), 0);
  // Drive 3 is C here and 0 the current drive, so both forms give the same folder while C is
  // current.
  ASSERT_EQ(getcwd(3, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\SUB");
  EXPECT_EQ(slurp("in.txt"), "in");
  // From \SUB the first ".." reaches the root and the other two stay there, so the name is looked
  // up in the root of C, where it is missing. That gives error 2, not 3.
  EXPECT_EQ(slurp("..\\..\\..\\outside.txt"), "<error 2>");
  EXPECT_EQ(slurp("..\\.\\SUB\\IN.TXT"), "in");
  EXPECT_EQ(chdir(".."), 0);
  ASSERT_EQ(getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\");
  EXPECT_EQ(chdir("C:\\IN.TXT"), -kPathNotFound);
  EXPECT_EQ(getcwd(5, cwd), -kInvalidDrive);
}

TEST_F(DosTest, LinksOutOfTheDriveAreAbsent) {
  write_file(dir_ / "outside/secret.txt", "secret");
  write_file(c("inside/ok.txt"), "ok");
  // Links are judged by where they lead: the two that leave the drive's folder vanish from both
  // listing and lookup, while the two that stay inside work whether their target is absolute or
  // relative.
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), c("out").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "outside/secret.txt").c_str(), c("s.txt").c_str()), 0);
  ASSERT_EQ(::symlink(c("inside").c_str(), c("in2").c_str()), 0);
  ASSERT_EQ(::symlink("inside/ok.txt", c("ok2.txt").c_str()), 0);
  start();
  EXPECT_EQ(names("C:\\"), (std::vector<std::string>{"IN2", "INSIDE", "OK2.TXT"}));
  // The hidden link counts as a missing folder on the way, hence 3; as a last element in the next
  // check it gives 2.
  EXPECT_EQ(slurp("C:\\OUT\\SECRET.TXT"), "<error 3>");
  EXPECT_EQ(slurp("C:\\S.TXT"), "<error 2>");
  EXPECT_EQ(slurp("C:\\IN2\\OK.TXT"), "ok");
  EXPECT_EQ(slurp("C:\\OK2.TXT"), "ok");
}

TEST_F(DosTest, DeviceNamesAreDevices) {
  testsupport::make_dirs(c("sub"));
  start();
  EXPECT_EQ(slurp("NUL"), "");
  // A device name counts in any existing folder and with any extension, so this opens NUL, which
  // is at its end at once.
  EXPECT_EQ(slurp("C:\\SUB\\NUL.TXT"), "");
  int h = create("C:\\SUB\\CON");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, "to the console", 14), 14);
  EXPECT_EQ(close(h), 0);
  h = create("nul.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, "gone", 4), 4);
  EXPECT_EQ(close(h), 0);
  // The writes above reported their full length, yet neither CON nor nul.dat left a host file.
  EXPECT_EQ(names("C:\\SUB"), std::vector<std::string>{});
  EXPECT_EQ(names("C:\\"), std::vector<std::string>{"SUB"});
  auto r = machine_dos().resolve("C:\\SUB\\LPT1.X");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_device);
  EXPECT_EQ(remove("NUL"), -kAccessDenied);
}

TEST_F(DosTest, TextModeDropsCarriageReturnsAndEndsAtCtrlZ) {
  // The hex escape ends before the "t" because that is no hex digit. A tail starting with a to f
  // would be taken into the escape and change the byte.
  write_file(c("t.txt"), std::string("one\r\ntwo\r\n\x1Atail"));
  start();
  // The two carriage returns and everything from Ctrl-Z on are gone: 8 characters here against 15
  // bytes in binary mode.
  EXPECT_EQ(slurp("T.TXT", Mode::Text), "one\ntwo\n");
  EXPECT_EQ(slurp("T.TXT", Mode::Binary), std::string("one\r\ntwo\r\n\x1Atail"));
  int h = open_read("T.TXT", Mode::Text);
  ASSERT_GE(h, 0);
  std::string got;
  for (int ch; (ch = getc(h)) >= 0;) got += static_cast<char>(ch);
  EXPECT_EQ(got, "one\ntwo\n");
  EXPECT_EQ(write(h, "x", 1), -kAccessDenied);  // opened for reading
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(close(h), -kInvalidHandle);
  // On a closed handle getc gives its plain end value -1, where close gives the DOS error.
  EXPECT_EQ(getc(h), -1);
}

// get_line hands out the bytes getc would, a line (or what fits) at a time,
// with the same DOS reads; it shares the buffer with getc and read.
TEST_F(DosTest, GetLineGivesGetcsBytesByLineWithTheSameReads) {
  // The 300 lines come to 2890 bytes: 10 of 8 bytes, 90 of 9 and 200 of 10, counting the carriage
  // return and newline.
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
  const std::string long_line = std::string(1500, 'x') + "\r\nend";
  struct Case {
    const char* name;
    std::string content;
    Mode mode;
    int size;
  } cases[] = {
      {"empty", "", Mode::Text, 80},
      {"lines past several refills", lines, Mode::Text, 80},
      {"the same in binary", lines, Mode::Binary, 80},
      {"a line longer than the buffer and the refill", long_line, Mode::Text, 100},
      {"one byte at a time", "ab\ncd", Mode::Text, 2},
      {"no final newline", "one\r\ntwo", Mode::Text, 80},
      {"ctrl-z ends the text", "one\r\n\x1Atwo\r\n", Mode::Text, 80},
  };
  int n = 0;
  for (const Case& k : cases) {
    std::string file = "g" + std::to_string(n++) + ".txt";
    write_file(c(file), k.content);
  }
  start();
  // The machine's call counter is read around each loop, after the open and before the close, so
  // the two ways of reading are compared by their DOS calls alone.
  Dos::State& s = machine_dos().state();
  n = 0;
  for (const Case& k : cases) {
    std::string file = "G" + std::to_string(n++) + ".TXT";
    int h = open_read(file.c_str(), k.mode);
    ASSERT_GE(h, 0) << k.name;
    std::string by_getc;
    uint64_t before = s.calls;
    for (int ch; (ch = getc(h)) >= 0;) by_getc += static_cast<char>(ch);
    uint64_t getc_calls = s.calls - before;
    close(h);

    h = open_read(file.c_str(), k.mode);
    std::string by_line;
    // The '#' fill reaches eight bytes past the size given to get_line, so a write beyond that
    // size shows up as a changed byte.
    std::vector<char> buffer(static_cast<size_t>(k.size) + 8, '#');
    before = s.calls;
    for (int got; (got = get_line(h, buffer.data(), k.size)) > 0;) {
      std::string piece(buffer.data(), static_cast<size_t>(got));
      EXPECT_EQ(buffer[static_cast<size_t>(got)], 0) << k.name;
      EXPECT_EQ(buffer[static_cast<size_t>(k.size)], '#') << k.name;  // nothing past the size
      // Only the last piece of a line or of the file stops short.
      EXPECT_TRUE(piece.back() == '\n' || got == k.size - 1 || piece.find('\n') == piece.npos)
          << k.name;
      // A newline may stand only at the end of a piece, so no piece spans two lines. With size 2,
      // "ab\ncd" comes as five pieces of one character, each followed by its zero byte.
      EXPECT_EQ(piece.find('\n'), piece.back() == '\n' ? piece.size() - 1 : piece.npos) << k.name;
      by_line += piece;
      // A short piece without a newline means the end was met. Stopping here keeps a further
      // get_line, and any DOS call it might make, out of the count compared below.
      if (piece.back() != '\n' && got < k.size - 1) break;  // the end of the file
    }
    EXPECT_EQ(s.calls - before, getc_calls) << k.name;
    EXPECT_EQ(by_line, by_getc) << k.name;
    EXPECT_EQ(get_line(h, buffer.data(), k.size), 0) << k.name;
    close(h);
  }

  // getc, get_line and read take turns on one handle.
  int h = open_read("G1.TXT", Mode::Text);
  ASSERT_GE(h, 0);
  EXPECT_EQ(getc(h), 'l');
  char line[80];
  // getc has taken the "l", so five characters and the newline remain of the first line.
  EXPECT_EQ(get_line(h, line, sizeof line), 6);
  EXPECT_STREQ(line, "ine 0\n");
  char raw[7] = {};
  EXPECT_EQ(read(h, raw, 6), 6);
  EXPECT_STREQ(raw, "line 1");
  EXPECT_EQ(get_line(h, line, sizeof line), 1);
  EXPECT_EQ(getc(h), 'l');
  close(h);
}

TEST_F(DosTest, ReadOnlyHostFilesRefuseCreateAndRemove) {
  write_file(c("ro.txt"), "keep");
  ASSERT_EQ(::chmod(c("ro.txt").c_str(), 0444), 0);
  start();
  EXPECT_EQ(create("RO.TXT"), -kAccessDenied);
  EXPECT_EQ(remove("RO.TXT"), -kAccessDenied);
  EXPECT_EQ(testsupport::read_file(c("ro.txt")), "keep");
  FindRecord r;
  // Searching with attribute 0 still finds a read-only file with the archive bit; those two bits
  // do not limit a search.
  ASSERT_EQ(find_first("RO.TXT", 0, r), 0);
  EXPECT_EQ(r.attrib, kReadOnly | kArchive);
  EXPECT_EQ(r.size, 4u);
}

TEST_F(DosTest, CreateTruncatesAndMarksProgramsRunnable) {
  write_file(c("old.txt"), "long old content");
  start();
  int h = create("OLD.TXT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, "new", 3), 3);
  EXPECT_EQ(close(h), 0);
  // Without truncation the 16 old bytes would read "newg old content". The file also keeps its
  // lower-case host name because the entry already existed.
  EXPECT_EQ(testsupport::read_file(c("old.txt")), "new");
  h = create("TOOL.EXE");
  ASSERT_GE(h, 0);
  EXPECT_EQ(close(h), 0);
  struct stat sb {};
  ASSERT_EQ(::stat(c("TOOL.EXE").c_str(), &sb), 0);
  // A new file with the extension EXE gets the owner's execute bit on the host.
  EXPECT_TRUE(sb.st_mode & S_IXUSR);
}

// --- find-first / find-next ---------------------------------------------------

TEST_F(DosTest, FindFollowsAttributeRules) {
  write_file(c("dmp1"), "");
  write_file(c("dmp1.txt"), "");
  write_file(c("a.tmp"), "");
  write_file(c("hid.tmp"), "");
  testsupport::make_dirs(c("dir.tmp"));
  testsupport::make_dirs(c("sub"));
  write_file(c("sub/x.dat"), "");
  // The hidden bit of a host file is kept in this extended attribute. Where the file system
  // refuses it, hid.tmp is an ordinary file, and the expectations below allow for that until the
  // test skips its remaining part.
  bool have_xattr = ::setxattr(c("hid.tmp").c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;
  start();
  // The trailing dot asks for an empty extension, so DMP1 matches and DMP1.TXT does not.
  EXPECT_EQ(find_all("DMP*.", 0), std::vector<std::string>{"DMP1"});
  std::vector<std::string> tmp = {"DIR.TMP", "A.TMP"};
  if (!have_xattr) tmp.push_back("HID.TMP");
  EXPECT_EQ(find_all("C:\\*.tmp", kDirectory), tmp);
  EXPECT_EQ(find_all("*.TMP", kHidden | kDirectory).size(), 3u);
  // The dot entries appear in a subfolder when folders are asked for; the next search, without the
  // folder bit, gives the file alone.
  EXPECT_EQ(find_all("SUB\\*.*", kDirectory), (std::vector<std::string>{".", "..", "X.DAT"}));
  EXPECT_EQ(find_all("SUB\\*.*", 0), std::vector<std::string>{"X.DAT"});
  EXPECT_EQ(find_all("*.*", kDirectory).front(), "DIR.TMP");  // no dots in a root
  FindRecord r;
  // No match in an existing folder reads as the end of a search, while a missing folder is a path
  // error.
  EXPECT_EQ(find_first("*.XYZ", 0, r), -kNoMoreFiles);
  EXPECT_EQ(find_first("C:\\NOSUCH\\*.*", 0, r), -kPathNotFound);
  if (!have_xattr) GTEST_SKIP() << "no user extended attributes on this file system";
  EXPECT_EQ(find_all("*.TMP", 0), std::vector<std::string>{"A.TMP"});
  EXPECT_EQ(find_all("*.TMP", kHidden), (std::vector<std::string>{"A.TMP", "HID.TMP"}));
  ASSERT_EQ(find_first("HID.TMP", kHidden, r), 0);
  EXPECT_EQ(r.attrib, kHidden | kArchive);
}

TEST_F(DosTest, FindNextSeesFilesRemovedDuringTheSearch) {
  for (const char* n : {"SQ1.DAT", "SQ2.DAT", "SQ3.DAT", "SQ4.DAT"}) write_file(c(n), "");
  start();
  std::vector<std::string> seen;
  FindRecord r;
  // Deleting the entry just found must not make the search skip or repeat a name: SQ2 and SQ4
  // still follow. SQ3 is deleted during the first round and so is not handed out.
  for (int rc = find_first("SQ*.DAT", 0, r); rc == 0; rc = find_next(r)) {
    seen.push_back(r.name);
    EXPECT_EQ(remove(r.name), 0);
    if (seen.size() == 1) remove("SQ3.DAT");  // gone before the search reaches it
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SQ1.DAT", "SQ2.DAT", "SQ4.DAT"}));
  EXPECT_EQ(find_next(r), -kNoMoreFiles);
}

// --- free space ----------------------------------------------------------------

uint64_t free_of(const DiskFree& f) {
  // The product is formed in 64 bits, so a figure beyond 4 GB cannot wrap and slip through the
  // upper-limit checks.
  return uint64_t(f.avail_clusters) * f.bytes_per_sector * f.sectors_per_cluster;
}

TEST_F(DosTest, FreeSpaceFixedAndUsedUpByWrites) {
  settings_.drives[0].free_kb = 5120;
  start();
  DiskFree f{};
  ASSERT_EQ(disk_free(3, f), 0);
  EXPECT_EQ(free_of(f), 5242880u);
  EXPECT_EQ(free_of(f) >> 10, 5120u);
  int h = create("C:\\ONE.BIN");
  ASSERT_GE(h, 0);
  // One byte takes a whole 512-byte cluster while the file is still open: 5242880 - 512 = 5242368
  // bytes, or 5119.5 KB, which the shift cuts to 5119.
  EXPECT_EQ(write(h, "x", 1), 1);
  ASSERT_EQ(disk_free(0, f), 0);
  EXPECT_EQ(free_of(f) >> 10, 5119u);  // rounded down to a whole 512-byte cluster
  EXPECT_EQ(free_of(f), 5242880u - 512);
  EXPECT_GE(f.total_clusters, f.avail_clusters);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(remove("C:\\ONE.BIN"), 0);
  ASSERT_EQ(disk_free(0, f), 0);
  EXPECT_EQ(free_of(f), 5242880u);
  EXPECT_EQ(disk_free(5, f), -1);  // no drive E
  // A new figure starts afresh, also after writes.
  h = create("C:\\TWO.BIN");
  EXPECT_EQ(write(h, "xy", 2), 2);
  EXPECT_EQ(close(h), 0);
  // Drive 2 is C in this call, the same drive that disk_free calls 3. The space TWO.BIN used is
  // not subtracted from the new figure.
  machine_dos().set_free_kb(2, 5120);
  ASSERT_EQ(disk_free(0, f), 0);
  EXPECT_EQ(free_of(f), 5242880u);
  // Changing the setting directly must also be noticed at the next query: 100 KB is 102400 bytes.
  machine_dos().state().drives[2].setting.free_kb = 100;
  ASSERT_EQ(disk_free(0, f), 0);
  EXPECT_EQ(free_of(f), 102400u);
}

TEST_F(DosTest, FreeSpaceCappedBelowFourGigabytes) {
  settings_.drives[0].free_kb = 16u * 1024 * 1024;  // 16 G
  testsupport::make_dirs(dir_ / "d");
  settings_.drives.push_back(hard('D', dir_ / "d"));
  start();
  DiskFree f{};
  ASSERT_EQ(disk_free(3, f), 0);
  EXPECT_LE(free_of(f), 0xFFFFFFFFu);
  // The capped figure may be rounded down to whole clusters, so it is allowed to lie up to 64 KB
  // below the limit.
  EXPECT_GT(free_of(f), 0xFFFFFFFFu - 65536);
  ASSERT_EQ(disk_free(4, f), 0);  // the host's own figure
  EXPECT_LE(free_of(f), 0xFFFFFFFFu);
  EXPECT_GT(free_of(f), 0u);
}

TEST_F(DosTest, AFullDriveShortensWrites) {
  settings_.drives[0].free_kb = 1;
  start();
  int h = create("BIG.BIN");
  ASSERT_GE(h, 0);
  std::string block(1000, 'x');
  EXPECT_EQ(write(h, block.data(), 1000), 1000);
  // 1024 bytes less the first 1000 leave 24. A full drive shows as a short count and then 0, not
  // as a negative error.
  EXPECT_EQ(write(h, block.data(), 1000), 24);
  EXPECT_EQ(write(h, block.data(), 1000), 0);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(testsupport::read_file(c("BIG.BIN")).size(), 1024u);
  // Rewriting a file in place needs no new room.
  h = create("BIG.BIN");
  ASSERT_GE(h, 0);
  EXPECT_EQ(write(h, block.data(), 1000), 1000);
  EXPECT_EQ(close(h), 0);
}

// --- floppies and device errors ------------------------------------------------

struct HookLog {
  int calls = 0;
  CriticalError last{};
  std::vector<CriticalResult> answers;  // one per call, the last repeated
  bool insert_disk = false;             // put disk 0 in A before answering
};
// Shared by the hook functions and the tests; FloppyTest::SetUp resets it so that counts and
// answers do not carry over.
HookLog g_hook;

CriticalResult record_hook(const CriticalError& e) {
  g_hook.calls++;
  g_hook.last = e;
  // The disk goes in before the answer is returned, so a Retry finds it there.
  if (g_hook.insert_disk) mach::Machine::current().dos().insert_disk('A', 0);
  // The count was raised above, so the first call uses answer 0; with two answers the third call
  // gives min(2, 1) = 1, the last one. A test must set at least one answer before the hook can
  // run, because size() - 1 wraps on an empty list.
  size_t i = std::min<size_t>(g_hook.calls - 1, g_hook.answers.size() - 1);
  return g_hook.answers[i];
}

class FloppyTest : public DosTest {
 protected:
  void SetUp() override {
    // The base puts C at index 0 of the settings, so A becomes index 1 and R index 2. The
    // machine's state is indexed by letter instead, as in drives['R' - 'A'].
    DosTest::SetUp();
    g_hook = HookLog{};
    write_file(dir_ / "disk1/SETUP.TXT", "disk one");
    write_file(dir_ / "disk2/SETUP.TXT", "disk two");
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {dir_ / "disk1", dir_ / "disk2"};
    settings_.drives.push_back(a);
    testsupport::make_dirs(dir_ / "r");
    settings_.drives.push_back(hard('R', dir_ / "r"));
    settings_.drives.back().read_only = true;
    write_file(dir_ / "r/FILE.TXT", "ro drive");
  }
};

TEST_F(FloppyTest, DisksSwap) {
  start();
  EXPECT_EQ(machine_dos().disk_count('A'), 2);
  EXPECT_EQ(machine_dos().inserted_disk('A'), 0);
  EXPECT_EQ(slurp("A:\\SETUP.TXT"), "disk one");
  machine_dos().next_disk('A');
  EXPECT_EQ(slurp("A:\\SETUP.TXT"), "disk two");
  machine_dos().next_disk('A');
  EXPECT_EQ(machine_dos().inserted_disk('A'), 0);
  machine_dos().insert_disk('A', 1);
  EXPECT_EQ(machine_dos().drive_host_root(0), dir_ / "disk2");
  machine_dos().insert_disk('A', -1);
  EXPECT_FALSE(machine_dos().drive_host_root(0));
  // Taking the disk out removes the host root but not the drive: it is still a floppy drive.
  EXPECT_EQ(machine_dos().drive_kind(0), mach::DriveKind::Floppy);
}

TEST_F(FloppyTest, EmptyDriveFailsWithoutAHook) {
  settings_.drives[1].inserted = -1;
  start();
  DiskFree f{};
  // With no hook set the device error goes straight back as the call's error; disk_free reports it
  // as its plain -1.
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -kDriveNotReady);
  EXPECT_EQ(disk_free(1, f), -1);
  FindRecord r;
  EXPECT_EQ(find_first("A:\\*.*", 0, r), -kDriveNotReady);
  EXPECT_EQ(chdir("A:\\"), -kDriveNotReady);
  EXPECT_EQ(create("R:\\NEW.TXT"), -kWriteProtect);
  EXPECT_EQ(remove("R:\\FILE.TXT"), -kWriteProtect);
  EXPECT_EQ(slurp("R:\\FILE.TXT"), "ro drive");
}

TEST_F(FloppyTest, RetryAfterTheDiskIsInserted) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Retry, 0}};
  g_hook.insert_disk = true;
  EXPECT_EQ(slurp("A:\\SETUP.TXT"), "disk one");
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(g_hook.last.code & 0xFF, 2);
  // Bit 15 clear marks a disk error and the low byte is the drive, 0 for A.
  EXPECT_EQ(g_hook.last.status & 0x80FF, 0);  // a disk error on drive A
  EXPECT_NE(g_hook.last.device_header, nullptr);
}

TEST_F(FloppyTest, RepeatedFailureCallsTheHookAgain) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(record_hook);
  // The disk stays out, so each Retry meets the same error and raises it again; the third answer
  // ends the call.
  g_hook.answers = {
      {CriticalAnswer::Retry, 0}, {CriticalAnswer::Retry, 0}, {CriticalAnswer::Fail, 0}};
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -kDriveNotReady);
  EXPECT_EQ(g_hook.calls, 3);
}

TEST_F(FloppyTest, IgnoreReturnsAsDone) {
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Ignore, 0}};
  int h = open_read("A:\\SETUP.TXT", Mode::Binary);
  ASSERT_GE(h, 0);
  // The file is open before the disk goes, so the error falls on the file's data, where Ignore is
  // allowed.
  machine_dos().insert_disk('A', -1);
  char buf[16];
  EXPECT_EQ(read(h, buf, sizeof buf), 0);  // nothing delivered
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(close(h), 0);
  // An ignored write-protect error on a file's data: the write "happened".
  machine_dos().state().drives['R' - 'A'].setting.read_only = false;
  int w = create("R:\\NEW.TXT");
  ASSERT_GE(w, 0);
  machine_dos().state().drives['R' - 'A'].setting.read_only = true;
  g_hook.answers = {{CriticalAnswer::Ignore, 0}};
  // Ignore reports all three bytes as written although none arrive; the file reads back empty
  // below.
  EXPECT_EQ(write(w, "abc", 3), 3);
  EXPECT_EQ(close(w), 0);
  EXPECT_EQ(slurp("R:\\NEW.TXT"), "");
  EXPECT_EQ(g_hook.last.code & 0xFF, 0);
  EXPECT_EQ(g_hook.last.status & 0xFF, 'R' - 'A');
  EXPECT_EQ(g_hook.last.status & 0x0700, 0x0700);  // a write, in the data area
}

// Opening, creating, finding and removing work on the folders, where DOS
// offers no ignore: the answer fails the call, so the caller sees the file
// missing instead of a file that is not there.
TEST_F(FloppyTest, IgnoreOnTheFoldersFailsTheCall) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(record_hook);
  CriticalResult ignore{CriticalAnswer::Ignore, 0};
  g_hook.answers = {ignore, ignore, ignore, ignore, ignore, ignore, ignore};
  FindRecord r;
  DiskFree f{};
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -kDriveNotReady);
  EXPECT_EQ(g_hook.last.status & 0x3F00, 0x1C00);  // fail and retry only, the folders
  EXPECT_EQ(find_first("A:\\*.*", 0, r), -kDriveNotReady);
  EXPECT_EQ(chdir("A:\\"), -kDriveNotReady);
  EXPECT_EQ(disk_free(1, f), -1);
  EXPECT_EQ(create("R:\\NEW.TXT"), -kWriteProtect);
  EXPECT_EQ(g_hook.last.status & 0x3F00, 0x1D00);  // a write
  EXPECT_EQ(remove("R:\\FILE.TXT"), -kWriteProtect);
  EXPECT_EQ(slurp("R:\\FILE.TXT"), "ro drive");
  // Six calls raised an error once each: open, find, chdir, disk_free, create and remove. Reading
  // from the write-protected drive raises none.
  EXPECT_EQ(g_hook.calls, 6);
}

// The observer sees every access with its area before it is checked: a
// disk taken out there is missed by that very access.
TEST_F(FloppyTest, AccessObserverCanTakeTheDiskOutMidRead) {
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Retry, 0}};
  g_hook.insert_disk = true;
  std::vector<std::pair<int, Dos::Area>> seen;
  machine_dos().set_access_observer([&](int drive, bool write, Dos::Area area) {
    EXPECT_FALSE(write);
    seen.emplace_back(drive, area);
    // The size check limits this to the second access, the first one to the file's data. The
    // retried and later accesses are seen too and must keep the disk the hook put back.
    if (area == Dos::Area::Data && seen.size() == 2) machine_dos().insert_disk('A', -1);
  });
  EXPECT_EQ(slurp("A:\\SETUP.TXT"), "disk one");
  // The observer refers to the local list, and the machine outlives this function, so it is
  // removed here.
  machine_dos().set_access_observer(nullptr);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(0, Dos::Area::Directory));
  EXPECT_EQ(seen[1], std::make_pair(0, Dos::Area::Data));
  EXPECT_EQ(g_hook.calls, 1);
}

TEST_F(FloppyTest, FailReportsTheErrorOrTheHooksCode) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Fail, 0}};
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -kDriveNotReady);
  EXPECT_EQ(create("R:\\X.TXT"), -kWriteProtect);
  // A nonzero code from the hook replaces the drive's own error; with 0 above, the drive's error
  // was reported.
  g_hook.answers = {{CriticalAnswer::Fail, 2}};
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -2);
}

TEST_F(FloppyTest, RaisedErrorsReachTheHookOnce) {
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Retry, 0}};
  // Drive 2 is C, and the error is set for one access by default. The retried access therefore
  // goes through, and the hook runs once.
  machine_dos().raise_on_access(2, 0x0B, true);  // read fault on C
  write_file(c("f.txt"), "data");
  EXPECT_EQ(slurp("C:\\F.TXT"), "data");
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(g_hook.last.code, 0x0B);
  EXPECT_EQ(g_hook.last.status & 0x80FF, 2);
  machine_dos().raise_on_access(2, 0x09, false);  // a device error
  // The hook's count goes on from 1, but with a single answer in the list the last one is used, so
  // this Fail applies.
  g_hook.answers = {{CriticalAnswer::Fail, 2}};
  EXPECT_EQ(open_read("C:\\F.TXT", Mode::Binary), -2);
  EXPECT_TRUE(g_hook.last.status & 0x8000);
  EXPECT_EQ(slurp("C:\\F.TXT"), "data");  // used up
  EXPECT_EQ(g_hook.calls, 2);
}

TEST_F(FloppyTest, AbortEndsTheProgram) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(record_hook);
  g_hook.answers = {{CriticalAnswer::Abort, 0}};
  // Abort does not return to the caller: the program's end leaves the DOS call as an exception.
  EXPECT_THROW(open_read("A:\\SETUP.TXT", Mode::Binary), mach::ProgramExit);
}

// A hook that touches the failing drive itself fails at once inside.
CriticalResult nested_hook(const CriticalError&) {
  // The inner open meets the same empty drive. It must return its error without calling the hook
  // again, or the two would call each other without end; a count of 1 shows that.
  g_hook.calls++;
  g_hook.last.code = static_cast<uint16_t>(-open_read("A:\\SETUP.TXT", Mode::Binary));
  return {CriticalAnswer::Fail, 0};
}

TEST_F(FloppyTest, AnErrorInsideTheHookFailsAtOnce) {
  settings_.drives[1].inserted = -1;
  start();
  set_critical_error_hook(nested_hook);
  EXPECT_EQ(open_read("A:\\SETUP.TXT", Mode::Binary), -kDriveNotReady);
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(g_hook.last.code, kDriveNotReady);
}

// --- break, memory, clock, environment ----------------------------------------

int g_breaks = 0;
void count_break() {
  ++g_breaks;
}

TEST_F(DosTest, BreakCheckingNoticesCtrlBreakInDiskCalls) {
  start();
  g_breaks = 0;
  set_ctrl_break_hook(count_break);
  machine_->keyboard().push_break();
  char cwd[80];
  // With checking off a disk call leaves the key press pending. Once checking is on, the next call
  // runs the hook and takes the press, so the call after that finds nothing.
  getcwd(0, cwd);
  EXPECT_EQ(g_breaks, 0);  // off: left for the console
  EXPECT_TRUE(machine_->keyboard().break_pending());
  set_break_checking(true);
  EXPECT_TRUE(break_checking());
  getcwd(0, cwd);
  EXPECT_EQ(g_breaks, 1);
  EXPECT_FALSE(machine_->keyboard().break_pending());
  getcwd(0, cwd);
  EXPECT_EQ(g_breaks, 1);
}

TEST_F(DosTest, DiskCallsEndAnInputWait) {
  start();
  machine_->note_input_starved(true);
  char cwd[80];
  // A call that merely reads the current folder is enough to clear the starved state.
  getcwd(0, cwd);
  EXPECT_FALSE(machine_->input_starved());
}

TEST_F(DosTest, MemoryPoolRunsOut) {
  settings_.conventional_bytes = 100 * 1024;
  start();
  // The program's own block and the free rest make up the whole setting: 102400 bytes are 6400
  // paragraphs of 16 bytes.
  EXPECT_EQ(largest_free_paragraphs() + own_block_paragraphs(), 100 * 1024 / 16);
  uint32_t free_bytes = largest_free_paragraphs() * 16u;
  void* a = mem_alloc(free_bytes / 2);
  ASSERT_NE(a, nullptr);
  // Half the pool is taken, so a request one paragraph larger than the other half fails. The exact
  // half then succeeds and leaves nothing, which shows that blocks carry no extra cost in the
  // pool.
  void* b = mem_alloc(free_bytes / 2 + 16);
  EXPECT_EQ(b, nullptr);
  void* c2 = mem_alloc(free_bytes / 2);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(largest_free_paragraphs(), 0);
  EXPECT_EQ(mem_alloc(1), nullptr);
  mem_free(a);
  EXPECT_EQ(largest_free_paragraphs(), free_bytes / 2 / 16);
  mem_free(c2);
  mem_free(nullptr);
  // Both halves are free again and must have joined into one block, since this asks for the
  // largest one. Freeing a null pointer changed nothing.
  EXPECT_EQ(largest_free_paragraphs() * 16u, free_bytes);
}

TEST_F(DosTest, SmallMemoryNeverGivesMoreThanTheSetting) {
  settings_.conventional_bytes = 32 * 1024;
  start();
  // 32 KB is 2048 paragraphs, and the program's own block has to fit within them.
  EXPECT_EQ(own_block_paragraphs() + largest_free_paragraphs(), 2048);
  EXPECT_LE(own_block_paragraphs(), 2048);
}

TEST_F(DosTest, OwnDriveHoldsTheShellAndTemp) {
  start();
  EXPECT_STREQ(env("COMSPEC"), "Z:\\COMMAND.COM");
  EXPECT_STREQ(env("TEMP"), "Z:\\TEMP");
  EXPECT_STREQ(env("PATH"), "Z:\\");
  EXPECT_EQ(env("NOSUCH"), nullptr);
  EXPECT_EQ(machine_dos().own_drive(), 'Z');
  auto r = machine_dos().resolve("Z:\\TEMP");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_directory);
  int h = open_read("Z:\\COMMAND.COM", Mode::Binary);
  EXPECT_GE(h, 0);
  close(h);
  std::string folder = machine_dos().own_drive_host_folder();
  EXPECT_TRUE(testsupport::exists(folder + "/COMMAND.COM"));
  // Without a folder set for it, the own drive lives in one that goes away with the machine. The
  // path is copied before the reset because the Dos object is gone afterwards.
  machine_.reset();
  EXPECT_FALSE(testsupport::exists(folder));
}

// Files the program makes on the own drive stay in memory, as on the
// emulators' own drive, yet DOS sees them as any file; they reach the host
// when a child is about to start (an open one goes on there) and at the end
// when the own drive's folder is a lasting one.
TEST_F(DosTest, OwnDriveFilesLiveInMemoryUntilWrittenOut) {
  TempDir own;
  settings_.own_drive_folder = own.path();
  start();
  const std::string host = own.path() + "/TEMP/NOTE.TXT";
  int h = create("Z:\\TEMP\\NOTE.TXT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "one\r\ntwo", 8), 8);
  EXPECT_FALSE(testsupport::exists(host));
  // The path runs through a file that exists in memory alone, so this check cannot rely on the
  // host.
  EXPECT_EQ(create("Z:\\TEMP\\NOTE.TXT\\X"), -kPathNotFound);  // a file, not a folder
  FindRecord r{};
  ASSERT_EQ(find_first("Z:\\TEMP\\*.*", kArchive, r), 0);
  EXPECT_STREQ(r.name, "NOTE.TXT");
  // The size counts the 8 bytes written although the handle is still open and the host has no such
  // file.
  EXPECT_EQ(r.size, 8u);
  ASSERT_EQ(find_first("Z:\\TEMP\\NOTE.TXT", 0, r), 0);
  EXPECT_EQ(r.size, 8u);
  int in = open_read("Z:\\TEMP\\NOTE.TXT", Mode::Text);
  ASSERT_GE(in, 0);
  std::string text;
  for (int c; (c = getc(in)) >= 0;) text += static_cast<char>(c);
  EXPECT_EQ(text, "one\ntwo");
  EXPECT_EQ(close(in), 0);

  machine_dos().write_out_memory_files();
  EXPECT_EQ(read_file(host), "one\r\ntwo");
  ASSERT_EQ(write(h, "!", 1), 1);  // the open handle writes on into the host file
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(host), "one\r\ntwo!");

  // Removed in memory: gone for DOS, never on the host.
  ASSERT_GE(h = create("Z:\\TEMP\\GONE.TXT"), 0);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(remove("Z:\\TEMP\\GONE.TXT"), 0);
  EXPECT_EQ(open_read("Z:\\TEMP\\GONE.TXT", Mode::Binary), -kFileNotFound);
  EXPECT_EQ(remove("Z:\\TEMP\\GONE.TXT"), -kFileNotFound);

  ASSERT_GE(h = create("Z:\\TEMP\\LAST.TXT"), 0);
  ASSERT_EQ(write(h, "end", 3), 3);
  EXPECT_EQ(close(h), 0);
  // The reset happens while the local folder still exists, so the last files can be written into
  // it. GONE.TXT was removed in memory and must not appear.
  machine_.reset();
  EXPECT_EQ(read_file(own.path() + "/TEMP/LAST.TXT"), "end");
  EXPECT_FALSE(testsupport::exists(own.path() + "/TEMP/GONE.TXT"));
}

// A drive mapped by the user at the own drive's letter is the user's: new
// files there go to the host at once.
TEST_F(DosTest, AMappedOwnLetterWritesToTheHost) {
  mach::DriveSetting z;
  z.letter = 'Z';
  z.folders = {dir_ / "z"};
  testsupport::make_dirs(dir_ / "z");
  settings_.drives.push_back(z);
  start();
  int h = create("Z:\\MINE.TXT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "x", 1), 1);
  EXPECT_EQ(close(h), 0);
  // No write-out is asked for here and the machine is still running, so the file can have reached
  // the host only through the calls above.
  EXPECT_EQ(read_file(dir_ / "z/MINE.TXT"), "x");
}

TEST_F(DosTest, StartsInTheStartFolder) {
  testsupport::make_dirs(c("games/sim"));
  settings_.start_path = "C:\\GAMES\\SIM\\SIMPATCH.EXE";
  start();
  // Drives count from 0 as A here, so 2 is C and 25 is Z. Choosing an unmapped drive leaves the
  // current one as it was.
  EXPECT_EQ(get_drive(), 2);
  char cwd[80];
  ASSERT_EQ(getcwd(0, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\GAMES\\SIM");
  set_drive(25);
  EXPECT_EQ(get_drive(), 25);
  set_drive(7);  // no drive H
  EXPECT_EQ(get_drive(), 25);
}

TEST_F(DosTest, VirtualClockIsReproducible) {
  start();
  uint32_t t0 = time_seconds();
  machine_->advance_ms(5000);
  EXPECT_EQ(time_seconds(), t0 + 5);
  // Creating a second machine makes it the one the DOS calls use. Its clock starts at t0 again,
  // unaffected by the five seconds the first one moved on.
  mach::Machine other(settings_);
  EXPECT_EQ(time_seconds(), t0);
}

TEST_F(DosTest, TooManyOpenFiles) {
  write_file(c("f.txt"), "x");
  start();
  std::vector<int> handles;
  int h;
  while ((h = open_read("F.TXT", Mode::Binary)) >= 0) handles.push_back(h);
  EXPECT_EQ(h, -kTooManyOpenFiles);
  EXPECT_EQ(handles.size(), 15u);  // 20 less the five standard handles
  EXPECT_EQ(machine_dos().open_handles(), 15);
  for (int x : handles) EXPECT_EQ(close(x), 0);
}

// A long copy goes block by block, and the front end answers between the
// blocks; a byte at a time costs it nothing.
TEST_F(DosTest, BlockReadsAndWritesLetTheFrontEndAnswer) {
  struct Counting : draw::RecordingFrontend {
    int calls = 0;
    bool busy() override {
      ++calls;
      return false;
    }
  } frontend;
  start();
  machine_->attach(&frontend);
  std::vector<char> block(60000, 'x');
  int h = create("C:\\BIG.DAT");
  ASSERT_GE(h, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(write(h, block.data(), 60000), 60000);
  ASSERT_EQ(close(h), 0);
  // Three block writes make three calls; create and close add none.
  EXPECT_EQ(frontend.calls, 3);
  h = open_read("C:\\BIG.DAT", Mode::Binary);
  ASSERT_GE(h, 0);
  while (read(h, block.data(), 60000) > 0) {
  }
  char byte;
  // A single-byte read at the end of the file adds no call, so the count below is the three full
  // blocks plus the 60000-byte read that returned 0.
  ASSERT_EQ(read(h, &byte, 1), 0);
  ASSERT_EQ(close(h), 0);
  EXPECT_EQ(frontend.calls, 3 + 4) << "three blocks and the read that finds the end";
  // The front end is a local object and the machine outlives this function, so it is detached
  // before it goes out of scope.
  machine_->attach(nullptr);
}

}  // namespace
}  // namespace dos
