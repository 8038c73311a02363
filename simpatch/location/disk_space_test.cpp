// Disk-space and version check.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/location_rig.h"

namespace {

using location_rig::hard;
using location_rig::Session;

// Lays down on C the smallest set check_version_files accepts with 3: the weapons table and one
// music file. Tests that expect 3 need such files in place before the call.
void make_version_files(Session& b, const std::string& rel) {
  b.file('C', rel + "/WPNSDATA/WPNSTABL.DAT");
  b.file('C', rel + "/MUSIC/A.MID");
}

// The boundary is inclusive: 5120 KB free against 5120 KB required still gives 3. The fixture
// files take nothing from the configured free space, or this would fall short.
TEST(CheckDiskSpace, ExactlyFiveMegabytesPass) {
  Session b({hard('C', 5120)}, location_rig::Options());
  make_version_files(b, "SIM");
  // The buffer must be writable and have room to spare, because the check appends the missing
  // backslash to the path in place.
  char path[80] = "C:\\SIM";
  EXPECT_EQ(check_disk_space(path, kSpaceCheck), 3);
  EXPECT_EQ(required_kb, 5120);
  EXPECT_EQ(baseline_kb, 5120u);
  EXPECT_STREQ(path, "C:\\SIM\\");
}

TEST(CheckDiskSpace, OneByteShortShowsTheWarningAndContinueGivesMinus4) {
  // The pointer starts on Continue; Enter chooses it.
  Session b({hard('C', 5120)}, location_rig::Options().with_script("key Enter\n"));
  make_version_files(b, "SIM");
  // One byte written leaves 5,242,879 bytes free.
  int h = dos::create("C:\\ONE.BYT");
  ASSERT_GE(h, 0);
  // The byte goes through the emulated DOS, so it does lower the free space, unlike the fixture
  // files.
  ASSERT_EQ(dos::write(h, "x", 1), 1);
  dos::close(h);
  char path[80] = "C:\\SIM";
  EXPECT_EQ(check_disk_space(path, kSpaceCheck), -4);
  const std::string& t = b.transcript();
  EXPECT_NE(t.find("row -3 boxed 4 \"Disk Space not available on drive:\""), std::string::npos)
      << t;
  // The transcript doubles backslashes, hence four in the source for the single one on screen. The
  // path is shown without its trailing backslash.
  EXPECT_NE(t.find("row 0 highlighted 1 \"C:\\\\SIM\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"Disk space available: \""), std::string::npos) << t;
  // Free space is rounded down to whole kilobytes: 5,242,879 / 1024 is just under 5120 and shows
  // as 5119K.
  EXPECT_NE(t.find("row 6 boxed 1 \" 5119K\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 6 boxed 1 \" 5120K\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 12 boxed 1 \" Continue\""), std::string::npos) << t;
  EXPECT_NE(t.find("row 15 boxed 1 \" Quit\""), std::string::npos) << t;
  EXPECT_EQ(button_colour, 1);
}

TEST(CheckDiskSpace, QuitOnTheWarningEndsTheRun) {
  // Tab moves from Continue, where the pointer starts, to Quit.
  Session b({hard('C', 100)}, location_rig::Options().with_script("key Tab\nkey Enter\n"));
  make_version_files(b, "SIM");
  char path[80] = "C:\\SIM";
  // Quit leaves through the ProgramExit exception, so reaching the line after the call is itself a
  // failure.
  try {
    check_disk_space(path, kSpaceCheck);
    ADD_FAILURE() << "Quit returned";
  } catch (const mach::ProgramExit& end) {
    EXPECT_EQ(end.code, 0);
  }
}

TEST(CheckDiskSpace, DisplayFormSubtractsOnlyFallsBelowTheLowestReading) {
  const uint32_t f = 20000;
  Session b({hard('C', f)}, location_rig::Options());
  make_version_files(b, "SIM");
  char path[80] = "C:\\SIM\\";
  ASSERT_EQ(check_disk_space(path, kSpaceCheck), 3);
  struct Step {
    uint32_t free_kb;
    int32_t required;
    uint32_t baseline;
  };
  // The steps depend on their order, since required_kb and baseline_kb carry over between calls.
  // From 20000, a fall to 19500 takes 500 off 5120, leaving 4620; the rise to 19800 changes
  // nothing; 19000 is 500 below the lowest reading, leaving 4120.
  const Step steps[] = {{f - 500, 5120 - 500, f - 500},
                        {f - 200, 5120 - 500, f - 500},
                        {f - 1000, 5120 - 1000, f - 1000}};
  for (const Step& s : steps) {
    b.set_free_kb('C', s.free_kb);
    EXPECT_EQ(check_disk_space(path, kSpaceDisplay), 2);
    EXPECT_EQ(required_kb, s.required) << s.free_kb;
    EXPECT_EQ(baseline_kb, s.baseline) << s.free_kb;
    std::string shown = std::string(" ").append(std::to_string(s.required)).append("K");
    EXPECT_NE(b.screen().find("row 6 boxed 1 \"" + shown + "\""), std::string::npos) << b.screen();
  }
}

TEST(CheckDiskSpace, RequirementBelowZeroShowsItsMinusSign) {
  Session b({hard('C', 10000)}, location_rig::Options());
  char path[80] = "C:\\SIM\\";
  make_version_files(b, "SIM");
  ASSERT_EQ(check_disk_space(path, kSpaceCheck), 3);
  // A fall of 5420 is 300 more than the 5120 required, which leaves -300. The display form still
  // returns 2, although only 4580 KB are free.
  b.set_free_kb('C', 10000 - 5420);
  EXPECT_EQ(check_disk_space(path, kSpaceDisplay), 2);
  EXPECT_EQ(required_kb, -300);
  EXPECT_NE(b.screen().find("\" -300K\""), std::string::npos) << b.screen();
}

TEST(CheckDiskSpace, NewCheckSetsTheBaselineAfresh) {
  Session b({hard('C', 100), hard('D', 9000)}, location_rig::Options().with_script("key Enter\n"));
  make_version_files(b, "SIM");
  // make_version_files writes to C only, so D gets its files through the host folder, this time
  // with the .MDI music file.
  testsupport::write_file(b.host('D', "SIM/WPNSDATA/WPNSTABL.DAT"), "x");
  testsupport::write_file(b.host('D', "SIM/MUSIC/A.MDI"), "x");
  char small[80] = "C:\\SIM";
  EXPECT_EQ(check_disk_space(small, kSpaceCheck), -4);
  char large[80] = "D:\\SIM";
  // A baseline kept from C would stay at 100, because 9000 is no new low. The single scripted
  // Enter was used up by C's warning.
  EXPECT_EQ(check_disk_space(large, kSpaceCheck), 3);
  EXPECT_EQ(baseline_kb, 9000u);
  EXPECT_EQ(required_kb, 5120);
}

TEST(CheckDiskSpace, BadDrivesDrawNothing) {
  Session b({hard('C')}, location_rig::Options());
  struct Case {
    const char* path;
    int16_t result;
  };
  // Lower case is not folded, so c: is refused although C exists; Q is not configured, and @ is
  // the character just before A.
  for (const Case& c : {Case{"c:\\SIM", -3}, Case{"Q:\\SIM", -3}, Case{"@:\\", -3}}) {
    char path[80] = {};
    strcpy(path, c.path);
    EXPECT_EQ(check_disk_space(path, kSpaceCheck), c.result) << c.path;
    EXPECT_EQ(check_disk_space(path, kSpaceDisplay), c.result) << c.path;
  }
  EXPECT_EQ(b.screen().find("Disk"), std::string::npos) << b.screen();
}

struct VersionCase {
  const char* name;
  bool weapons, mid, mdi;
  int16_t expected;
};

class VersionFiles : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionFiles, WeaponsTableAndOneMusicFile) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  const VersionCase& c = GetParam();
  // Creates the folder even when no file follows, so the "nothing" case tests an empty
  // installation, not a missing one.
  b.folder('C', "SIM");
  if (c.weapons) b.file('C', "SIM/WPNSDATA/WPNSTABL.DAT");
  if (c.mid) b.file('C', "SIM/MUSIC/A.MID");
  if (c.mdi) b.file('C', "SIM/MUSIC/A.MDI");
  char path[80] = "C:\\SIM";
  EXPECT_EQ(check_version_files(path), c.expected);
  EXPECT_STREQ(path, "C:\\SIM\\");
}

// The weapons table is required, and either music file will do. The .MID file alone is covered by
// the tests using make_version_files. The names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VersionFiles,
                         ::testing::Values(VersionCase{"all", true, true, true, 3},
                                           VersionCase{"mdi_only", true, false, true, 3},
                                           VersionCase{"no_weapons", false, true, true, -6},
                                           VersionCase{"no_music", true, false, false, -6},
                                           VersionCase{"nothing", false, false, false, -6}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VersionLengthCase {
  size_t length;  // with the trailing backslash
  int16_t expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure would print raw bytes.
void PrintTo(const VersionLengthCase& c, std::ostream* os) {
  *os << c.length << " characters";
}

class VersionFileLength : public ::testing::TestWithParam<VersionLengthCase> {};

// A version-file path the probe refuses for its length makes the path too
// long, not the version wrong.
TEST_P(VersionFileLength, TooLongIsNotMissing) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  std::string dir = location_rig::path_of_length(GetParam().length - 1);
  // The files exist at every length, so a refusal can only come from the length.
  make_version_files(b, location_rig::host_relative(dir));
  char path[80] = {};
  strcpy(path, (dir + "\\").c_str());
  EXPECT_EQ(check_version_files(path), GetParam().expected) << path;
}

// WPNSDATA\WPNSTABL.DAT adds 21 characters. With 43 that makes 64, and 64 + 15 is below
// probe_file's limit of 80; with 44 it makes 65, which reaches it. At 58 the full path has 79
// characters, the most an 80-byte buffer holds.
INSTANTIATE_TEST_SUITE_P(Lengths, VersionFileLength,
                         ::testing::Values(VersionLengthCase{43, 3}, VersionLengthCase{44, -7},
                                           VersionLengthCase{57, -7}, VersionLengthCase{58, -7}));

// The parameterised cases register as Cases/VersionFiles, so this plain test can share the name
// without a fixture clash.
TEST(VersionFiles, WeaponsFolderMissingAltogether) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  b.file('C', "SIM/MUSIC/A.MID");
  char path[80] = "C:\\SIM\\";
  EXPECT_EQ(check_version_files(path), -6);
}

}  // namespace
