// The drives of a DOSBox configuration's [autoexec] section: a table of
// texts against the drives and warnings they give.
#include "machine/host/dosbox_conf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table. Both expected lists are compared in full, so a drive or a warning that a
// row does not name fails it. Leaving out `warnings` therefore claims that the text gives none.
struct Case {
  const char* what;
  std::string text;
  // "A=/p1|/p2" per drive, in order; a trailing "!" marks read-only.
  std::vector<std::string> drives;
  // The warnings' line numbers and a piece of each.
  std::vector<std::pair<int, std::string>> warnings = {};
};

// Writes a drive in the notation of Case::drives: G: on /r mounted with -ro becomes "G=/r!".
// `floppy` and `where` are not part of it, so the test checks them on their own.
std::string shown(const host::ConfDrive& d) {
  std::string s(1, d.letter);
  s += '=';
  // The bar goes before each path except the first, so the order of the disks shows in the text
  // and a single path stands without one.
  for (size_t i = 0; i < d.paths.size(); ++i) s += (i ? "|" : "") + d.paths[i];
  if (d.read_only) s += '!';
  return s;
}

// Drives are listed in the order of their letters' last lines: C mounted, then D, then C again is
// expected as D, C. Warning numbers count from 1 with the text's first line, so a line put into
// the middle of a text shifts the numbers expected after it.
const Case kCases[] = {
    {"plain mounts, floppy and hard",
     "[sdl]\nfullscreen=false\n[autoexec]\nmount c /games\nmount a /disks/one -t floppy\n",
     {"C=/games", "A=/disks/one"}},
    {"no autoexec section: nothing", "[dosbox]\nmount c /games\n", {}},
    {"only the autoexec section counts, every one of them",
     "[autoexec]\nmount c /a\n[cpu]\nmount d /b\n[AutoExec]\nmount e /c\n",
     {"C=/a", "E=/c"}},
    {"case, @, comments, rem, labels, other commands, blank lines and CRLF",
     "[autoexec]\r\n# mount x /no\r\n% mount y /no\r\nrem mount w /no\r\nREM\r\n:: mount v "
     "/no\r\n:label\r\n\r\n@echo off\r\n@MOUNT C /games\r\n  @ @ ImgMount a /d/1.img\r\nc:\r\ncd "
     "games\r\nexit\r\n",
     {"C=/games", "A=/d/1.img"}},
    {"quoted paths with blanks, a quote inside a word",
     "[autoexec]\nmount c \"/my games/veltra\"\nimgmount a \"/d/disk one.img\" /d/two\" \"x.img\n",
     {"C=/my games/veltra", "A=/d/disk one.img|/d/two x.img"}},
    {"~ is the home folder; ~user is a name as any",
     "[autoexec]\nmount c ~/games\nmount d ~\nmount e ~other/x\n",
     {"C=/home/u/games", "D=/home/u", "E=/conf/dir/~other/x"}},
    {"relative paths lie in the configuration's folder",
     "[autoexec]\nmount c games\nimgmount a ./disk1.img ../disk2.img\n",
     {"C=/conf/dir/games", "A=/conf/dir/./disk1.img|/conf/dir/../disk2.img"}},
    {"several images for a floppy, in order, options anywhere",
     "[autoexec]\nimgmount -t floppy a d1.img d2.img d3.img\n",
     {"A=/conf/dir/d1.img|/conf/dir/d2.img|/conf/dir/d3.img"}},
    {"other options tolerated, their values not taken for paths",
     "[autoexec]\nmount c /g -label GAMES -freesize 100\nimgmount d /h.img -size "
     "512,63,16,142 -fs fat -t hdd\nmount b /f -t floppy -label \"MY DISK\"\n",
     {"C=/g", "D=/h.img", "B=/f"}},
    {"the last line for a letter wins, in its place",
     "[autoexec]\nmount c /one\nmount d /d\nmount C /two\nimgmount a /a1.img /a2.img\nmount a "
     "/a3\n",
     {"D=/d", "C=/two", "A=/a3"}},
    {"unmounting takes a drive away; a later line mounts it again",
     "[autoexec]\nmount c /one\nmount d /d\nmount -u c\nimgmount -u d\nmount d /e\n",
     {"D=/e"}},
    {"a letter with a colon, CD-ROMs and -ro are read-only",
     "[autoexec]\nmount c: /g\nmount e /cd -t cdrom\nimgmount f /x.iso -t iso\nmount g /r -ro\n",
     {"C=/g", "E=/cd!", "F=/x.iso!", "G=/r!"}},
    {"a hard drive takes its first image, with a warning",
     "[autoexec]\nimgmount c /c1.img /c2.img\n",
     {"C=/c1.img"},
     {{2, "takes one disk"}}},
    {"lines that cannot be used: one warning each, naming its line",
     "[autoexec]\n"
     "mount\n"                      // 2
     "mount c\n"                    // 3
     "mount cd /x\n"                // 4
     "imgmount 2 /hd.img -t hdd\n"  // 5
     "mount c \"/open quote\n"      // 6
     "mount c /x -t\n"              // 7
     "mount c /x -weird\n"          // 8
     "mount c /x -t overlay\n"      // 9
     "mount c /x /y\n"              // 10
     "imgmount a -t floppy\n"       // 11
     "imgmount a /x.img -t dir\n"   // 12
     "mount d /fine\n",             // 13
     {"D=/fine"},
     {{2, "no drive letter"},
      {3, "no folder"},
      {4, "not a drive letter: cd"},
      {5, "drive number"},
      {6, "quote is not closed"},
      {7, "-t needs a value"},
      {8, "unknown option -weird"},
      {9, "type overlay"},
      {10, "one folder expected"},
      {11, "no image file"},
      {12, "type dir"}}},
    {"a warning fails the line only: the drive of an earlier line stays",
     "[autoexec]\nmount c /good\nmount c /bad -bogus\n",
     {"C=/good"},
     {{3, "unknown option"}}},
};

// Runs each row with the same folders, which the expected paths contain: /conf/dir for relative
// paths and /home/u for a leading ~.
TEST(DosboxConf, TextsGiveTheirDrives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    host::ConfDrives got = host::parse_dosbox_conf(c.text, "/conf/dir", "/home/u", "my.conf");
    std::vector<std::string> drives;
    for (const host::ConfDrive& d : got.drives) {
      drives.push_back(shown(d));
      // The comparison relies on letters being upper case: a lower-case 'a' (97) lies above 'B'
      // (66) and would be expected to be no floppy.
      EXPECT_EQ(d.floppy, d.letter <= 'B') << shown(d);
      // rfind with position 0 can match only at the very start, which makes it a test for a
      // prefix.
      EXPECT_EQ(d.where.rfind("my.conf:", 0), 0u) << d.where;
    }
    EXPECT_EQ(drives, c.drives);
    // This has to be an ASSERT: the loop below indexes the warnings by the expected count and
    // would read past the end of a shorter list. A mismatch ends the whole test, so later rows are
    // not run.
    ASSERT_EQ(got.warnings.size(), c.warnings.size()) << ::testing::PrintToString(got.warnings);
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      const std::string& w = got.warnings[i];
      EXPECT_EQ(w.rfind("my.conf:" + std::to_string(c.warnings[i].first) + ": ", 0), 0u) << w;
      EXPECT_NE(w.find(c.warnings[i].second), std::string::npos) << w;
      // The quoted text must not bring its line end along, since a warning is a single line.
      EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    }
  }
}

TEST(DosboxConf, WarningsShowTheLineShortened) {
  std::string path(200, 'p');
  host::ConfDrives got =
      host::parse_dosbox_conf("[autoexec]\n\n@mount c /" + path + " -zzz\n", "/", "", "f");
  ASSERT_EQ(got.warnings.size(), 1u);
  const std::string& w = got.warnings[0];
  // The line is quoted as written, with its '@', although the parser passes over that prefix to
  // find the command.
  EXPECT_EQ(w.rfind("f:3: @mount c /ppp", 0), 0u) << w;
  EXPECT_NE(w.find("...: unknown option -zzz"), std::string::npos) << w;
  EXPECT_LT(w.size(), 120u);
}

// An empty `home` means there is none. The line with ~ then gives a warning instead of a path,
// while the next line still gives its drive.
TEST(DosboxConf, NoHomeFolderWarnsForTilde) {
  host::ConfDrives got =
      host::parse_dosbox_conf("[autoexec]\nmount c ~/x\nmount d y\n", "/c", "", "f");
  ASSERT_EQ(got.drives.size(), 1u);
  // "y" is relative, so it lies in the configuration's folder /c.
  EXPECT_EQ(got.drives[0].paths, std::vector<std::string>{"/c/y"});
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_NE(got.warnings[0].find("no home folder"), std::string::npos);
}

}  // namespace
