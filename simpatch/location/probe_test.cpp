// Installation probe and path checks.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/location_rig.h"

namespace {

using location_rig::hard;
using location_rig::Session;

// Shared by the hook and the parameterised cases, which run in one process, so each case has to
// zero it before counting.
int critical_calls = 0;
dos::CriticalResult count_and_fail(const dos::CriticalError&) {
  ++critical_calls;
  return {dos::CriticalAnswer::Fail, 0};
}

// `completed` is the whole buffer expected after the call. For a refused path it equals `typed`,
// because a refusal leaves the text alone.
struct DriveCase {
  const char* typed;
  int16_t result;
  const char* completed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DriveCase; failure messages then show the typed path.
void PrintTo(const DriveCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class CheckDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(CheckDrive, CompletesAndJudges) {
  // Declared before the Session that is given its path, so it is destroyed after it.
  testsupport::TempDir floppy;
  Session b({hard('C'), hard('D'), location_rig::empty_floppy('A', floppy.path())},
            location_rig::Options().without_graphics());
  critical_calls = 0;
  dos::set_critical_error_hook(count_and_fail);
  // check_drive completes the path in place, so the buffer must be writable and have room to grow:
  // "GAMES\SIM" gains three characters.
  char path[80] = {};
  strcpy(path, GetParam().typed);
  EXPECT_EQ(check_drive(path), GetParam().result);
  EXPECT_STREQ(path, GetParam().completed);
  // Floppy drives are refused before anything touches them.
  EXPECT_EQ(critical_calls, 0);
  // (Touching the empty drive does reach the hook.)
  dos::DiskFree free_space;
  // Drive numbers count from 1 here, so 1 is A:. The call proves the hook is live; without it the
  // zero count above could simply mean a hook that never fires.
  dos::disk_free(1, free_space);
  EXPECT_GT(critical_calls, 0);
}

// Accepted paths give 2. A leading backslash is not doubled: "\GAMES" becomes "C:\GAMES". A: and
// B: give -5 even though this session has no B:, while a lower-case letter, a missing backslash
// after the colon or an absent drive gives -3.
INSTANTIATE_TEST_SUITE_P(
    Paths, CheckDrive,
    ::testing::Values(DriveCase{"GAMES\\SIM", 2, "C:\\GAMES\\SIM"},
                      DriveCase{"\\GAMES", 2, "C:\\GAMES"}, DriveCase{"", 2, "C:\\"},
                      DriveCase{"D:\\X", 2, "D:\\X"}, DriveCase{"C:GAMES", -3, "C:GAMES"},
                      DriveCase{"c:\\games", -3, "c:\\games"}, DriveCase{"A:\\", -5, "A:\\"},
                      DriveCase{"B:\\SIM", -5, "B:\\SIM"}, DriveCase{"Q:\\", -3, "Q:\\"},
                      DriveCase{"?:\\", -3, "?:\\"}));

TEST(CheckDriveState, LastDriveFollowsAcceptedPathsOnly) {
  Session b({hard('C'), hard('D')}, location_rig::Options().without_graphics());
  char path[80] = "D:\\X";
  EXPECT_EQ(check_drive(path), 2);
  EXPECT_EQ(last_drive, 'D');
  // With no drive typed, the path is completed from last_drive, which the accepted "D:\X" has just
  // set to D.
  strcpy(path, "GAMES");
  EXPECT_EQ(check_drive(path), 2);
  EXPECT_STREQ(path, "D:\\GAMES");
  strcpy(path, "Q:\\");
  EXPECT_EQ(check_drive(path), -3);
  EXPECT_EQ(last_drive, 'D');
}

TEST(ProbeFile, MarkerWithAndWithoutBackslashOpensTheSameFile) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  b.file('C', "SIM/WINGVAR");
  b.folder('C', "OTHER");
  EXPECT_EQ(probe_file("C:\\SIM", kProbeMarker, nullptr), 1);
  // The drive search probes folders in this form, since its list entries end in a backslash.
  EXPECT_EQ(probe_file("C:\\SIM\\", kProbeMarker, nullptr), 1);
  EXPECT_EQ(probe_file("C:\\OTHER", kProbeMarker, nullptr), -1);
  // The plain form takes the path as it is.
  EXPECT_EQ(probe_file("C:\\SIM", kProbePlain, nullptr), -1);
  EXPECT_EQ(probe_file("C:\\SIM\\wingvar", kProbePlain, nullptr), 1);
  // The third argument is put before the path: "C:\" and "SIM\WINGVAR" open C:\SIM\WINGVAR.
  EXPECT_EQ(probe_file("SIM\\WINGVAR", kProbePrefixed, "C:\\"), 1);
}

TEST(ProbeFile, PathsOf65CharactersAreRefused) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  std::string p64 = location_rig::path_of_length(64);
  std::string p65 = location_rig::path_of_length(65, 'E');
  ASSERT_EQ(p64.size(), 64u);
  ASSERT_EQ(p65.size(), 65u);
  b.file('C', location_rig::host_relative(p64));
  // The longer file exists as well, so -7 can only come from the length and not from a failed
  // open.
  b.file('C', location_rig::host_relative(p65));
  EXPECT_EQ(probe_file(p64.c_str(), kProbePlain, nullptr), 1);
  EXPECT_EQ(probe_file(p65.c_str(), kProbePlain, nullptr), -7);
  EXPECT_EQ(probe_file(p65.c_str(), kProbeMarker, nullptr), -7);
  // Prefix and path together.
  std::string tail = p64.substr(3);
  // The tail has 61 characters and the prefix 3, which makes exactly the permitted 64.
  EXPECT_EQ(probe_file(tail.c_str(), kProbePrefixed, "C:\\"), 1);
  // The prefix has 63 characters and the path below 19. Each would pass alone; together they make
  // 82.
  std::string long_prefix = "C:\\" + std::string(60, 'X');
  EXPECT_EQ(probe_file("C:\\ABCDEFGHIJKLMNOP", kProbePrefixed, long_prefix.c_str()), -7);
}

TEST(DetectProducts, BothOneOrNeither) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  b.file('C', "BOTH/WINGVAR");
  b.file('C', "BOTH/veltra3.exe");
  b.file('C', "BOTH/Korvix.exe");  // host names are found whatever their case
  b.file('C', "ONE/WINGVAR");
  b.file('C', "ONE/VELTRA3.EXE");
  b.file('C', "NONE/WINGVAR");
  EXPECT_EQ(probe_file("C:\\BOTH", kProbeMarker, nullptr), 1);
  // A successful marker probe also records the products as bits: 1 for veltra3.exe, 2 for
  // korvix.exe, 3 for both.
  EXPECT_EQ(installed_products, 3);
  EXPECT_EQ(probe_file("C:\\NONE\\", kProbeMarker, nullptr), 1);
  // The value is set afresh by each successful probe, so the 3 from BOTH does not linger.
  EXPECT_EQ(installed_products, 0);
  detect_products("C:\\ONE\\");
  EXPECT_EQ(installed_products, 1);
  detect_products("C:\\ONE");
  EXPECT_EQ(installed_products, 1);
}

TEST(DetectProducts, ProgramPathOf65CharactersCountsAsAbsent) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  // 53 is chosen so that the limit falls between the two programs: a backslash and veltra3.exe add
  // 12, a backslash and korvix.exe add 11.
  std::string dir = location_rig::path_of_length(53);
  std::string rel = location_rig::host_relative(dir);
  b.file('C', rel + "/WINGVAR");
  b.file('C', rel + "/VELTRA3.EXE");
  b.file('C', rel + "/KORVIX.EXE");
  EXPECT_EQ(probe_file(dir.c_str(), kProbeMarker, nullptr), 1);
  // dir\veltra3.exe has 65 characters, dir\korvix.exe 64.
  EXPECT_EQ(installed_products, 2);
}

TEST(ChangeDirectory, RootKeepsItsBackslashAndFoldersLoseIt) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  b.folder('C', "SIM");
  char cwd[80];
  change_directory("C:\\SIM\\");
  // ASSERT rather than EXPECT, because cwd holds nothing readable until getcwd has succeeded.
  // Drive 3 is C:.
  ASSERT_EQ(dos::getcwd(3, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\SIM");
  change_directory("C:\\");
  ASSERT_EQ(dos::getcwd(3, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\");
  change_directory("C:\\MISSING\\");  // a failure leaves it as it was
  ASSERT_EQ(dos::getcwd(3, cwd), 0);
  EXPECT_STREQ(cwd, "C:\\");
}

// `rel` is a host path below the drive's root, with forward slashes. Neither program file is made,
// so a result of 3 does not depend on installed_products.
void make_installation(Session& b, const std::string& rel) {
  b.file('C', rel + "/WINGVAR");
  b.file('C', rel + "/WPNSDATA/WPNSTABL.DAT");
  b.file('C', rel + "/MUSIC/A.MID");
}

TEST(CheckDirectory, ReadyInstallationGetsItsBackslash) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  make_installation(b, "SIM");
  b.folder('C', "EMPTY");
  char path[80] = "SIM";
  EXPECT_EQ(check_directory(path), 3);
  EXPECT_STREQ(path, "C:\\SIM\\");
  char other[80] = "C:\\EMPTY";
  EXPECT_EQ(check_directory(other), -1);
  // The refusals of check_drive come through unchanged: -5 for a floppy, -3 for a lower-case
  // letter.
  char floppy[80] = "A:\\";
  EXPECT_EQ(check_directory(floppy), -5);
  char lower[80] = "c:\\sim";
  EXPECT_EQ(check_directory(lower), -3);
}

struct LengthCase {
  size_t length;   // without a trailing backslash
  bool backslash;  // given with one
  int16_t expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.length << (c.backslash ? " and a backslash" : "");
}

class CheckDirectoryLength : public ::testing::TestWithParam<LengthCase> {};

// The update's command lines take the installation path with its trailing
// backslash up to 41 characters; a longer one is too long, installation or not.
TEST_P(CheckDirectoryLength, TooLongForTheUpdate) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  std::string dir = location_rig::path_of_length(GetParam().length);
  // A full installation exists at every length, so -7 is never caused by missing files.
  make_installation(b, location_rig::host_relative(dir));
  char path[80] = {};
  strcpy(path, dir.c_str());
  if (GetParam().backslash) strcat(path, "\\");
  EXPECT_EQ(check_directory(path), GetParam().expected) << path;
}

// 40 passes either way, as both forms end at 41 with the backslash; 41 would end at 42. 64 and 65
// lie on either side of probe_file's own limit and give the same -7.
INSTANTIATE_TEST_SUITE_P(Lengths, CheckDirectoryLength,
                         ::testing::Values(LengthCase{40, false, 3}, LengthCase{40, true, 3},
                                           LengthCase{41, false, -7}, LengthCase{41, true, -7},
                                           LengthCase{64, false, -7}, LengthCase{65, false, -7}));

}  // namespace
