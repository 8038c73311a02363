#include "machine/dos/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace dos::names {
namespace {

// The names of one folder in listing order; expected[i] belongs to host[i], so reordering host
// changes the right answer.
struct ShortCase {
  std::vector<std::string> host;
  std::vector<std::string> expected;
};

TEST(ShortNames, AsTheEmulatorMakesThem) {
  const std::vector<ShortCase> cases = {
      {{"Long File Name.txt"}, {"LONGFI~1.TXT"}},
      {{"readme.textfile"}, {"README~1.TEX"}},
      {{".hidden"}, {"HIDDEN~1"}},
      {{"Program Files"}, {"PROGRA~1"}},
      {{"README.TXT"}, {"README.TXT"}},
      {{"ReadMe.Txt"}, {"README.TXT"}},
      {{"x y.dat"}, {"XY~1.DAT"}},
      {{"abc."}, {"ABC"}},
      {{"foo[1].txt"}, {"FOO[1].TXT"}},
      {{"lower", "Lower"}, {"LOWER", "LOWER~1"}},
      {{"ab.c", "AB.C", "ab.C"}, {"AB.C", "AB~1.C", "AB~2.C"}},
      {{"Long File Name.txt", "longfilename2.txt", "longfilename3.doc"},
       {"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~3.DOC"}},
      {{"archive.tar.gz"}, {"ARCHIV~1.GZ"}},
      {{"..foo.txt"}, {"FOO~1.TXT"}},
      {{"abc.defg.hi"}, {"ABC~1.HI"}},
      {{"12345678.1234"}, {"123456~1.123"}},
      {{"name.a b"}, {"NAME~1.AB"}},
      {{"e f g.h i"}, {"EFG~1.HI"}},
      {{"abcdefgh~1.txt", "abcdefghi.txt", "ABCDEF~1.TXT"},
       {"ABCDEF~1.TXT", "ABCDEF~2.TXT", "ABCDEF~3.TXT"}},
      {{"myfile", "my file", "MyFile"}, {"MYFILE", "MYFILE~1", "MYFILE~2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_names(c.host), c.expected) << c.host[0];
  }
}

// The tail "~10" takes three of the eight places, so the base drops from six characters to five:
// VERYL~10.
TEST(ShortNames, TenthClashTakesAnotherCharacter) {
  std::vector<std::string> host;
  for (int i = 1; i <= 11; ++i) host.push_back("verylongname_" + std::to_string(i) + ".dat");
  auto names = short_names(host);
  EXPECT_EQ(names[0], "VERYLO~1.DAT");
  EXPECT_EQ(names[8], "VERYLO~9.DAT");
  EXPECT_EQ(names[9], "VERYL~10.DAT");
  EXPECT_EQ(names[10], "VERYL~11.DAT");
}

// Shortening the base does not restart the count: the 100th entry is LONG~100, four characters and
// a four-character tail, not LONG~1.
TEST(ShortNames, ThreeDigitNumbersCutTheBaseFurther) {
  std::vector<std::string> host;
  for (int i = 1; i <= 120; ++i) host.push_back("longname file " + std::to_string(i) + ".txt");
  auto names = short_names(host);
  EXPECT_EQ(names[8], "LONGNA~9.TXT");
  EXPECT_EQ(names[9], "LONGN~10.TXT");
  EXPECT_EQ(names[98], "LONGN~99.TXT");
  EXPECT_EQ(names[99], "LONG~100.TXT");
  EXPECT_EQ(names[119], "LONG~120.TXT");
}

// Which entry gets which name follows the host's order, as in DOSBox; only
// where DOSBox would give one name to two entries do the names differ.
TEST(ShortNames, RealNumberedNamesAndCasePairsInListingOrder) {
  const std::vector<ShortCase> cases = {
      // A real name listed first keeps it; the clash passes over its number
      // (DOSBox gives both PROGRA~1, and reaches only one of them).
      {{"PROGRA~1", "Program Files"}, {"PROGRA~1", "PROGRA~2"}},
      // Program Data keeps the PROGRA~2 DOSBox gives it.
      {{"PROGRA~1", "Program Files", "Program Data"}, {"PROGRA~1", "PROGRA~3", "PROGRA~2"}},
      // Listed after the clash that took its name, it is numbered as a clash.
      {{"Program Files", "PROGRA~1"}, {"PROGRA~1", "PROGRA~2"}},
      {{"Program Files", "PROGRA~3", "Program Data"}, {"PROGRA~1", "PROGRA~3", "PROGRA~2"}},
      // DOSBox numbers Program Data into the real PROGRA~2 and finds Program
      // Data by that name: the real one takes a number no entry holds.
      {{"PROGRA~2", "Program Files", "Program Data", "PROGRA~1"},
       {"PROGRA~4", "PROGRA~1", "PROGRA~2", "PROGRA~3"}},
      {{"Pilot2.sqj", "PILOT2.SQJ"}, {"PILOT2.SQJ", "PILOT2~1.SQJ"}},
      {{"PILOT2.SQJ", "Pilot2.sqj"}, {"PILOT2.SQJ", "PILOT2~1.SQJ"}},
      {{"Pilot2.sqj", "PILOT2.SQJ", "pilot2.SQJ"}, {"PILOT2.SQJ", "PILOT2~1.SQJ", "PILOT2~2.SQJ"}},
      // A name only "." and ".." could have had.
      {{"..."}, {"~1"}},
      // DOSBox keeps names with a second dot that it cannot open: they
      // take a number no entry holds, after the names DOSBox gives.
      {{"Veltra.3.0"}, {"VELTRA~1.0"}},
      {{"Veltra.3.0", "Veltra 3.0"}, {"VELTRA~2.0", "VELTRA~1.0"}},
      {{"a.b.c", "A.B.C", "sim.v1.02", "x..yz"}, {"A~2.C", "A~1.C", "SIM~1.02", "X~1.YZ"}},
      // Names DOS cannot hold for other reasons stay as DOSBox gives them.
      {{".x.y", "a+b.c.d", "ab.c."}, {".X.Y", "A+B.C.D", "AB.C"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& h : c.host) shown += h + " | ";
    EXPECT_EQ(short_names(c.host), c.expected) << shown;
  }
}

// However the names clash (case, spaces, dots, real numbered names, more
// than nine clashes of a base too short to cut, where DOSBox repeats
// itself), no two entries get one name, in any listing order.
TEST(ShortNames, NeverOneNameForTwoEntries) {
  // So few pieces make many names that differ only in case, spaces or dots, and "~1" and "~2"
  // imitate numbers already given.
  const std::vector<std::string> parts = {"a", "A", "b", " ", ".", "~1", "~2", "ab", "AB", "c"};
  std::vector<std::string> host;
  uint32_t seed = 12345;
  // The comma runs the assignment first, then returns bits 16 to 30 of the new seed, 0 to 32767.
  // The unsigned product wraps, and the fixed start makes each run repeat the same names and
  // orders.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  std::set<std::string> distinct;
  // Counts distinct names, since a host folder cannot hold the same name twice; repeats and
  // skipped names just draw again.
  while (distinct.size() < 3000) {
    std::string name;
    for (size_t n = 1 + next() % 5; n > 0; --n) name += parts[next() % parts.size()];
    if (name == "." || name == ".." || name.find_first_not_of(' ') == std::string::npos) continue;
    distinct.insert(name);
  }
  host.assign(distinct.begin(), distinct.end());
  // The first round is in the set's sorted order, the later ones in shuffled orders of the same
  // names.
  for (int round = 0; round < 3; ++round) {
    auto names = short_names(host);
    // Must stop the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(names.size(), host.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(seen.insert(names[i]).second) << names[i] << " twice, again for " << host[i];
      EXPECT_NE(names[i], ".");
      EXPECT_NE(names[i], "..");
      EXPECT_EQ(names[i].find_first_of("abcdefghijklmnopqrstuvwxyz "), std::string::npos)
          << names[i];
    }
    // A Fisher-Yates shuffle: each place from the last down swaps with one at or before it.
    for (size_t i = host.size() - 1; i > 0; --i) std::swap(host[i], host[next() % (i + 1)]);
  }
}

TEST(ShortNames, BesideTheNamesAFolderHasNow) {
  std::set<std::string> folder = {"README.TXT", "LONGFI~1.TXT", "LONGFI~3.TXT", "PROGRA~1"};
  auto taken = [&folder](std::string_view n) { return folder.count(std::string(n)) > 0; };
  EXPECT_EQ(short_name_beside("new.txt", taken), "NEW.TXT");
  EXPECT_EQ(short_name_beside("ReadMe.txt", taken), "README~1.TXT");
  // The lowest number free now: no other name moves.
  EXPECT_EQ(short_name_beside("long file name.txt", taken), "LONGFI~2.TXT");
  EXPECT_EQ(short_name_beside("Program Files", taken), "PROGRA~2");
  EXPECT_EQ(short_name_beside("PROGRA~1", taken), "PROGRA~2");
  EXPECT_EQ(short_name_beside("archive.tar.gz", taken), "ARCHIV~1.GZ");
  EXPECT_EQ(short_name_beside("...", taken), "~1");
  EXPECT_EQ(short_name_beside("Veltra.3.0", taken), "VELTRA~1.0");
  for (int i = 1; i <= 9; ++i) folder.insert("SERIES~" + std::to_string(i) + ".DAT");
  EXPECT_EQ(short_name_beside("series of ten.dat", taken), "SERIE~10.DAT");
}

TEST(ShortNames, ValidAndDeviceNames) {
  struct Case {
    const char* name;
    bool valid;
    bool device;
  };
  const Case cases[] = {
      {"README.TXT", true, false},
      {"A.B.C", false, false},
      {"FOO[1].TXT", false, false},
      {"F;G.TXT", false, false},
      {"LONGFI~1.TXT", true, false},
      {"TOOLONGNAME", false, false},
      {"ABC.DEFG", false, false},
      {"CON", true, true},
      {"nul.txt", false, true},
      {"NUL.TXT", true, true},
      {"COM4", true, true},
      {"COM5", true, false},
      {"LPT3.X", true, true},
      {"CONFIG.SYS", true, false},
      {"ABC.", false, false},
      {"PLUS+.TXT", false, false},
      {"\xc3\xa9T\xc3\xa9.TXT", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
    EXPECT_EQ(is_device_name(c.name), c.device) << c.name;
  }
}

// A typed name is cut, not numbered: "longfilename.text" becomes LONGFILE.TEX, where a listed host
// name would get a ~ number.
TEST(ShortNames, TypedElementsAreCutToEightThree) {
  EXPECT_EQ(parse_element("readme.txt"), "README.TXT");
  EXPECT_EQ(parse_element("longfilename.text"), "LONGFILE.TEX");
  EXPECT_EQ(parse_element("abc."), "ABC");
  EXPECT_EQ(parse_element(".."), "..");
  EXPECT_EQ(parse_element("a.b.c"), "");
  EXPECT_EQ(parse_element("f;g"), "");
  EXPECT_EQ(parse_element("*.tmp"), "");
  EXPECT_EQ(parse_element("*.tmp", true), "*.TMP");
}

TEST(Wildcards, MatchAsDosTemplates) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Base and extension match separately, as if padded to eight and three places. A "?" also
  // accepts a place past the end, so AB?.TXT matches AB.TXT, but A?C needs a C in the third place
  // and fails on AC. A "*" fills the rest of its part, so the ME in R*ME.TXT is ignored and RX.TXT
  // matches. A pattern without a dot wants no extension.
  const Case cases[] = {
      {"DMP*.", "DMP1", true},      {"DMP*.", "DMP1.TXT", false},  {"DMP*", "DMP1", true},
      {"DMP*", "DMP1.TXT", false},  {"*.TMP", "A.TMP", true},      {"*.TMP", "A.TM", false},
      {"*.TMP", "ATMP", false},     {"*.tmp", "A.TMP", true},      {"*.*", "ANY", true},
      {"*.*", "ANY.TXT", true},     {"A?C", "ABC", true},          {"A?C", "AC", false},
      {"AB?.TXT", "AB.TXT", true},  {"AB?.TXT", "ABC.TXT", true},  {"AB?.TXT", "ABCD.TXT", false},
      {"ab?.txt", "AB.TXT", true},  {"*", "README.TXT", false},    {"R*ME.TXT", "README.TXT", true},
      {"R*ME.TXT", "RX.TXT", true}, {"????????.???", "X.Y", true}, {"SQ*.DAT", "SQ01.DAT", true},
      {"SQ*.DAT", "S.DAT", false},  {"*.", "NOEXT", true},         {"*.", "HAS.EXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace dos::names
