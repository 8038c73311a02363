// A DOS create over an existing file: the old file stays whole until the new
// one is closed complete.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

class ReplacedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::make_dirs(dir_ / "c");
    drive_.letter = 'C';
    drive_.folders = {dir_ / "c"};
  }
  void start() {
    mach::Settings settings;
    settings.drives = {drive_};
    settings.start_path = "C:\\SIMPATCH.EXE";
    machine_ = std::make_unique<mach::Machine>(settings);
  }
  std::string c(const std::string& rel) const { return dir_ / ("c/" + rel); }
  // Every host entry of the drive's root.
  std::vector<std::string> host_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "c"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string slurp(const char* path) {
    int h = open_read(path, Mode::Binary);
    if (h < 0) return "<error " + std::to_string(-h) + ">";
    std::string out;
    char buf[64];
    for (int n; (n = read(h, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(close(h), 0);
    return out;
  }
  mode_t mode_of(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir dir_;
  mach::DriveSetting drive_;
  std::unique_ptr<mach::Machine> machine_;
};

TEST_F(ReplacedFiles, TheOldFileStaysUntilTheNewOneIsClosed) {
  write_file(c("README.TXT"), "old contents");
  ::chmod(c("README.TXT").c_str(), 0640);
  const bool attributes = ::setxattr(c("README.TXT").c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;
  write_file(c("TOOL.EXE"), "old tool");
  ::chmod(c("TOOL.EXE").c_str(), 0644);
  start();

  int h = create("C:\\README.TXT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "new", 3), 3);
  // The host holds the old file whole; DOS reads the new one as written so
  // far, and sees no other entry.
  EXPECT_EQ(read_file(c("README.TXT")), "old contents");
  EXPECT_EQ(slurp("C:\\README.TXT"), "new");
  auto listed = machine_->dos().list("C:\\");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const DirEntry& e : *listed) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"README.TXT", "TOOL.EXE"}));
  ASSERT_EQ(write(h, " contents", 9), 9);
  EXPECT_EQ(close(h), 0);

  EXPECT_EQ(read_file(c("README.TXT")), "new contents");
  EXPECT_EQ(mode_of(c("README.TXT")), 0640u);
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(c("README.TXT").c_str(), "user.DOSATTRIB", value, sizeof value), 3);
    EXPECT_STREQ(value, "0x2");
  }
  EXPECT_EQ(host_entries(), (std::vector<std::string>{"README.TXT", "TOOL.EXE"}));

  // A program file made anew can be run on the host.
  h = create("C:\\TOOL.EXE");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "new tool", 8), 8);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(c("TOOL.EXE")), "new tool");
  EXPECT_EQ(mode_of(c("TOOL.EXE")), 0755u);
  EXPECT_EQ(host_entries(), (std::vector<std::string>{"README.TXT", "TOOL.EXE"}));
}

// A disk that fills during the copy: the short write is reported, and the
// close keeps the old file and gives its room back.
TEST_F(ReplacedFiles, AShortWriteKeepsTheOldFile) {
  drive_.free_kb = 1;
  write_file(c("DATA.BIN"), std::string(100, 'o'));
  start();
  DiskFree before{};
  ASSERT_EQ(disk_free(3, before), 0);
  int h = create("C:\\DATA.BIN");
  ASSERT_GE(h, 0);
  const std::string big(4000, 'n');
  int put = write(h, big.data(), static_cast<uint16_t>(big.size()));
  EXPECT_GE(put, 0);
  EXPECT_LT(put, 4000);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(c("DATA.BIN")), std::string(100, 'o'));
  EXPECT_EQ(host_entries(), std::vector<std::string>{"DATA.BIN"});
  DiskFree after{};
  ASSERT_EQ(disk_free(3, after), 0);
  EXPECT_EQ(after.avail_clusters, before.avail_clusters);
}

// The run ends with the file still open (a kill caught, an abort): the new
// file never takes the old one's place.
TEST_F(ReplacedFiles, ARunEndingWithTheFileOpenKeepsTheOldFile) {
  write_file(c("DATA.BIN"), "old");
  start();
  int h = create("C:\\DATA.BIN");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "half of the new", 15), 15);
  machine_.reset();
  EXPECT_EQ(read_file(c("DATA.BIN")), "old");
  EXPECT_EQ(host_entries(), std::vector<std::string>{"DATA.BIN"});
}

// Room is taken ahead of a long file's bytes a piece at a time; what the
// file did not fill is given back at the close.
TEST_F(ReplacedFiles, RoomTakenAheadOfTheBytesIsGivenBackAtTheClose) {
  write_file(c("BIG.DAT"), std::string(4u << 20, 'o'));
  start();
  int h = create("C:\\BIG.DAT");
  ASSERT_GE(h, 0);
  std::string piece(60000, 'n');
  for (int i = 0; i < 40; ++i) {
    piece[0] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(h, piece.data(), static_cast<uint16_t>(piece.size())), 60000);
  }
  EXPECT_EQ(close(h), 0);
  struct stat st {};
  ASSERT_EQ(::stat(c("BIG.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 40 * 60000);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 40u * 60000 + (1u << 20));
  const std::string got = read_file(c("BIG.DAT"));
  ASSERT_EQ(got.size(), 40u * 60000);
  for (int i = 0; i < 40; ++i) {
    piece[0] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(got.compare(static_cast<size_t>(i) * 60000, 60000, piece), 0) << "piece " << i;
  }
}

// An old file replaced by a rename is closed, and its space freed, in the
// background: DOS counts that free space at once, and a copy that needs it
// finds it.
TEST_F(ReplacedFiles, TheOldFilesRoomIsThereForWhatComesNext) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root (CI runs as root)";
  constexpr size_t kMb = 1u << 20;
  ASSERT_EQ(::mount("tmpfs", c("").c_str(), "tmpfs", 0, "size=41m,mode=0755"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{c("")};
  write_file(c("A.DAT"), std::string(20 * kMb, 'a'));
  write_file(c("B.DAT"), std::string(20 * kMb, 'b'));
  start();
  auto free_bytes = [] {
    DiskFree f{};
    EXPECT_EQ(disk_free(3, f), 0);
    return uint64_t{f.avail_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
  };
  const uint64_t before = free_bytes();
  ASSERT_LT(before, 2 * kMb);

  int h = create("C:\\A.DAT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, "small", 5), 5);
  EXPECT_EQ(close(h), 0);

  // B anew beside the old B at once: it fits only in the room A had.
  h = create("C:\\B.DAT");
  ASSERT_GE(h, 0);
  const std::string piece(65000, 'n');
  size_t left = 20 * kMb;
  while (left > 0) {
    const size_t n = std::min(left, piece.size());
    ASSERT_EQ(write(h, piece.data(), static_cast<uint16_t>(n)), static_cast<int>(n))
        << (20 * kMb - left) << " bytes in";
    left -= n;
  }
  EXPECT_EQ(close(h), 0);
  EXPECT_GT(free_bytes(), before + 19 * kMb);  // the old B's room
  machine_.reset();
  EXPECT_EQ(read_file(c("A.DAT")), "small");
  EXPECT_EQ(read_file(c("B.DAT")), std::string(20 * kMb, 'n'));
  EXPECT_EQ(host_entries(), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

}  // namespace
}  // namespace dos
