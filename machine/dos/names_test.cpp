#include "machine/dos/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dos::names {
namespace {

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
      {{"a.b.c"}, {"A.B.C"}},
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

TEST(ShortNames, TenthClashTakesAnotherCharacter) {
  std::vector<std::string> host;
  for (int i = 1; i <= 11; ++i) host.push_back("verylongname_" + std::to_string(i) + ".dat");
  auto names = short_names(host);
  EXPECT_EQ(names[0], "VERYLO~1.DAT");
  EXPECT_EQ(names[8], "VERYLO~9.DAT");
  EXPECT_EQ(names[9], "VERYL~10.DAT");
  EXPECT_EQ(names[10], "VERYL~11.DAT");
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
