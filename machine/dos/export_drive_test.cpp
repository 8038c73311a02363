// Copies of disks that are no host folders, made through the Drive
// interface alone: what DOS sees, read-only, made again only when the disk
// changed.
#include "machine/dos/export_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "machine/dos/host_drive.h"
#include "tests/support/memory_drive.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

namespace fs = std::filesystem;
using testsupport::MemoryDrive;
using testsupport::read_file;
using testsupport::TempDir;

// Every entry below a folder: "F name" for folders, "name=bytes" for files.
std::map<std::string, std::string> tree_of(const std::string& root) {
  // Keyed by path in a sorted map, so the order in which the host lists its folders cannot affect
  // a comparison. A folder's value is the word "folder", which lets an empty one still show up.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "folder" : read_file(e.path().string());
  }
  return out;
}

struct Stat {
  mode_t mode = 0;
  uint16_t date = 0, time = 0;
};
Stat stat_of(const std::string& path) {
  // Zeroed, and checked with EXPECT because ASSERT cannot return from a function with a result:
  // after a failed stat the caller goes on with zeros.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  Stat s;
  // Drops the file type bits and keeps the permissions.
  s.mode = st.st_mode & 07777;
  dos_stamp(st.st_mtime, s.date, s.time);
  return s;
}

// Packs years since 1980 from bit 9, the month from bit 5 and the day below: 7 March 1994 is 14 <<
// 9 | 3 << 5 | 7 = 7271. Years before 1980 do not fit.
constexpr uint16_t date(int y, int m, int d) {
  return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}
// Seconds are held in steps of two, so an odd one is rounded down: 23:59:58 ends in 29. The times
// in these tests use even seconds to compare exactly.
constexpr uint16_t hms(int h, int m, int s) {
  return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2));
}

TEST(ExportDrive, CopiesNamesBytesFoldersAndDatesAsDosSeesThemReadOnly) {
  MemoryDrive disk;
  disk.add_file("README.TXT", "read me\r\n").date = date(1994, 3, 7);
  // The literal is split because \x7f would otherwise take the E as another hex digit.
  disk.add_file("GOPATCH.EXE", std::string("\x7f"
                                           "ELF\x02\x01",
                                           6));
  disk.add_file("RUN.BAT", "#!/bin/sh\necho hi\n");
  std::string big(200000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so that a block copied to the
  // wrong place shows. Byte 0 is 0, while byte 256 is 1793, cut to 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  disk.add_file("DATA\\LEVELS\\BIG.DAT", big);
  MemoryDrive::Node& hidden = disk.add_file("DATA\\HIDDEN.SYS", "h");
  hidden.attrib = kHidden | kSystem;
  hidden.date = date(2001, 12, 31);
  hidden.time = hms(23, 59, 58);
  MemoryDrive::Node& levels = disk.add_folder("DATA\\LEVELS");
  levels.date = date(1999, 1, 2);
  levels.time = hms(8, 4, 6);
  disk.add_folder("EMPTY");

  TempDir out;
  // Filled beforehand to prove that a successful export clears it.
  std::string failed = "stale";
  ASSERT_EQ(export_drive(disk, out.path(), failed), 0) << failed;
  EXPECT_EQ(failed, "");
  std::map<std::string, std::string> want{{"README.TXT", "read me\r\n"},
                                          {"GOPATCH.EXE", std::string("\x7f"
                                                                      "ELF\x02\x01",
                                                                      6)},
                                          {"RUN.BAT", "#!/bin/sh\necho hi\n"},
                                          {"DATA", "folder"},
                                          {"DATA/HIDDEN.SYS", "h"},
                                          {"DATA/LEVELS", "folder"},
                                          {"DATA/LEVELS/BIG.DAT", big},
                                          {"EMPTY", "folder"}};
  EXPECT_EQ(tree_of(out.path()), want);

  // Entries given no date or time above are expected at 15 June 1990, 13:30:00. For a folder, the
  // executable flag stands for its search bits.
  struct Case {
    const char* path;
    uint16_t date, time;
    bool executable, folder;
  } cases[] = {
      {"README.TXT", date(1994, 3, 7), hms(13, 30, 0), false, false},
      {"GOPATCH.EXE", date(1990, 6, 15), hms(13, 30, 0), true, false},
      {"RUN.BAT", date(1990, 6, 15), hms(13, 30, 0), true, false},
      {"DATA/HIDDEN.SYS", date(2001, 12, 31), hms(23, 59, 58), false, false},
      {"DATA/LEVELS", date(1999, 1, 2), hms(8, 4, 6), true, true},
      {"DATA/LEVELS/BIG.DAT", date(1990, 6, 15), hms(13, 30, 0), false, false},
  };
  for (const Case& c : cases) {
    Stat s = stat_of(out / c.path);
    EXPECT_EQ(s.date, c.date) << c.path;
    EXPECT_EQ(s.time, c.time) << c.path;
    EXPECT_EQ((s.mode & 0111) != 0, c.executable) << c.path;
    // Files cannot be written; folders stay writable so the copy can go.
    EXPECT_EQ((s.mode & 0222) != 0, c.folder) << c.path;
  }
}

TEST(ExportDrive, ADiskThatCannotBeReadNamesWhereAndLeavesNoCopy) {
  // A read error comes back unchanged with the file's DOS path, while a failed listing of the root
  // comes back as path not found with an empty name.
  struct Case {
    const char* what;
    int list_error, read_error;
    int want;
    const char* failed;
  } cases[] = {
      {"a file with a damaged chain (data error)", 0, -23, -23, "SUB\\BAD.DAT"},
      {"a disk that cannot be listed", -kDriveNotReady, 0, -kPathNotFound, ""},
  };
  for (const Case& c : cases) {
    MemoryDrive disk;
    disk.add_file("A.TXT", "a");
    disk.add_file("SUB\\BAD.DAT", "bad").read_error = c.read_error;
    disk.list_error = c.list_error;
    TempDir out;
    std::string failed;
    EXPECT_EQ(export_drive(disk, out.path(), failed), c.want) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;

    // The same failure through the keeper must give the same code and no path.
    DiskCopies copies;
    int error = 0;
    EXPECT_FALSE(copies.copy_of("/disks/a.img", "v1", disk, error, failed)) << c.what;
    EXPECT_EQ(error, c.want) << c.what;
    // What was made of the failed copy is gone.
    ASSERT_FALSE(copies.folder().empty()) << c.what;
    // is_empty throws when the path does not exist, hence the ASSERT before it.
    EXPECT_TRUE(fs::is_empty(copies.folder())) << c.what;
  }
}

TEST(ExportDrive, ACopyIsMadeOnceAVersionAndGoesWithItsKeeper) {
  MemoryDrive disk;
  disk.add_file("GAME.CFG", "one");
  // Declared outside the block so that it can still be checked once the keeper is destroyed.
  std::string root;
  {
    DiskCopies copies;
    int error = 0;
    std::string failed;
    std::optional<std::string> first = copies.copy_of("/d/a.img", "v1", disk, error, failed);
    ASSERT_TRUE(first) << error;
    // The folder that holds the copies, one level above the copy itself.
    root = fs::path(*first).parent_path().string();
    EXPECT_EQ(read_file(*first + "/GAME.CFG"), "one");
    // The count of opens shows whether the disk was read again, which equal paths alone would not
    // prove.
    int opens = disk.opens;

    // The same version: the same copy, nothing read again.
    EXPECT_EQ(copies.copy_of("/d/a.img", "v1", disk, error, failed), first);
    EXPECT_EQ(disk.opens, opens);
    EXPECT_EQ(copies.made(), 1);

    // Written since: made afresh, the old copy gone.
    disk.rewrite("GAME.CFG", "two");
    std::optional<std::string> second = copies.copy_of("/d/a.img", "v2", disk, error, failed);
    ASSERT_TRUE(second);
    EXPECT_EQ(read_file(*second + "/GAME.CFG"), "two");
    // The new copy therefore lies at another path than the old one.
    EXPECT_FALSE(fs::exists(*first));

    // No token of the disk's state: made again each time.
    EXPECT_TRUE(copies.copy_of("/d/a.img", "", disk, error, failed));
    EXPECT_TRUE(copies.copy_of("/d/a.img", "", disk, error, failed));
    // One for v1, one for v2 and one for each of the two calls just above; the repeated v1 call
    // added none.
    EXPECT_EQ(copies.made(), 4);

    // Another disk has a copy of its own.
    MemoryDrive other;
    other.add_file("GAME.CFG", "other");
    std::optional<std::string> b = copies.copy_of("/d/b.zip", "v1", other, error, failed);
    ASSERT_TRUE(b);
    EXPECT_EQ(read_file(*b + "/GAME.CFG"), "other");
    EXPECT_TRUE(fs::exists(root));
  }
  // The keeper's destructor has run by here and must take the whole folder with it, copies of both
  // disks included.
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace dos
