// Disk images as drives, against the file systems dosfstools makes and
// mtools fills and reads: what the drive reads is what mtools wrote, what
// it writes mtools reads back byte for byte, and fsck finds the image clean
// after every write.
#include "machine/dos/fat_drive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/export_drive.h"
#include "machine/machine.h"
#include "tests/support/fat_layout.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// A shell command's output and exit status.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run(const std::string& command) {
  Ran r;
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
std::string q(const std::string& s) {
  return "'" + s + "'";
}

std::string pattern_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::vector<std::string> p(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

class FatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool tools =
        run("command -v mkfs.fat && command -v mcopy && command -v fsck.fat").status == 0;
    ASSERT_TRUE(tools) << "dosfstools and mtools are needed (scripts/setup.sh installs them)";
  }
  // A fresh image of so many K (mkfs.fat's own layout for the size).
  void make(unsigned kb = 1440, const std::string& options = "",
            const std::string& name = "a.img") {
    img_ = dir_ / name;
    Ran r = run("mkfs.fat -C -f 2 " + options + " " + q(img_) + " " + std::to_string(kb));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A host file put on the image with mcopy (dos_name: "::SUB/NAME.TXT").
  void put(const std::string& dos_name, const std::string& bytes, const char* flags = "") {
    std::string host = dir_ / "put.tmp";
    write_file(host, bytes);
    Ran r = run(std::string("mcopy -o ") + flags + " -i " + q(img_) + " " + q(host) + " " +
                q(dos_name));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  void mkdir(const std::string& dos_name) {
    Ran r = run("mmd -i " + q(img_) + " " + q(dos_name));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A file of the image as mtools reads it ("<missing>" when it cannot).
  std::string mread(const std::string& dos_name) {
    std::string host = dir_ / "got.tmp";
    std::remove(host.c_str());
    Ran r = run("mcopy -n -i " + q(img_) + " " + q(dos_name) + " " + q(host));
    if (r.status != 0) return "<missing>";
    return read_file(host);
  }
  void expect_clean() {
    Ran r = run("fsck.fat -n " + q(img_));
    EXPECT_EQ(r.status, 0) << r.out;
  }
  std::unique_ptr<Drive> drive(bool read_only = false) { return make_fat_drive(img_, read_only); }

  // Reads a whole file through the drive ("<error N>" when it cannot).
  static std::string slurp(Drive& d, const std::vector<std::string>& path) {
    int error = 0;
    auto f = d.open(path, false, error);
    if (!f) return "<error " + std::to_string(-error) + ">";
    std::string out;
    char buf[3000];
    int64_t n;
    while ((n = f->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0) return out + "<error " + std::to_string(-n) + ">";
    return out;
  }
  static int64_t write_all(DriveFile& f, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int64_t n = f.write(bytes.data() + done, std::min<size_t>(bytes.size() - done, 10000));
      if (n <= 0) return n < 0 ? n : static_cast<int64_t>(done);
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }
  // Makes a file through the drive with these bytes.
  void create(Drive& d, const std::vector<std::string>& path, const std::string& bytes) {
    uint64_t old = 0;
    int error = 0;
    auto f = d.create(path, old, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(write_all(*f, bytes), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(f->close(), 0);
  }
  static std::vector<std::string> names(Drive& d, const std::vector<std::string>& folder) {
    std::vector<DirEntry> entries;
    if (!d.list(folder, Drive::Listing{}, entries)) return {"<none>"};
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::string img_;
};

// Names, folders, sizes, dates and attributes as mtools stored them; data
// byte for byte, a fragmented file too; free space as mtools counts it.
TEST_F(FatImage, ReadsWhatMtoolsWrote) {
  make();
  const std::string big = pattern_bytes(100000, 1), other = pattern_bytes(30000, 2);
  put("::GAP.DAT", pattern_bytes(5000, 3));
  put("::FIRST.DAT", pattern_bytes(3000, 4));
  Ran rm = run("mdel -i " + q(img_) + " ::GAP.DAT");
  ASSERT_EQ(rm.status, 0) << rm.out;
  put("::BIG.DAT", big);  // fills the gap first, then goes on after FIRST.DAT
  mkdir("::SUB");
  mkdir("::SUB/DEEPER");
  put("::SUB/DEEPER/OTHER.BIN", other);
  put("::Long file name.text", "long\n");
  put("::HIDDEN.SYS", "h");
  put("::EMPTY", "");
  ASSERT_EQ(run("mattrib -i " + q(img_) + " +h +s ::HIDDEN.SYS").status, 0);
  ASSERT_EQ(run("mattrib -i " + q(img_) + " +r ::FIRST.DAT").status, 0);
  // A stamp to compare: mcopy -m keeps the host file's time.
  std::string host = dir_ / "stamped.txt";
  write_file(host, "stamped\n");
  ASSERT_EQ(run("touch -d '1995-09-01 10:20:30' " + q(host)).status, 0);
  ASSERT_EQ(run("mcopy -m -i " + q(img_) + " " + q(host) + " ::STAMPED.TXT").status, 0);

  auto d = drive();
  EXPECT_EQ(d->device_error(), 0);
  EXPECT_EQ(names(*d, {}), p({"BIG.DAT", "EMPTY", "FIRST.DAT", "HIDDEN.SYS", "LONGFI~1.TEX",
                              "STAMPED.TXT", "SUB"}));
  EXPECT_EQ(names(*d, {"SUB"}), p({"DEEPER"}));
  EXPECT_EQ(slurp(*d, {"BIG.DAT"}), big);
  EXPECT_EQ(slurp(*d, {"SUB", "DEEPER", "OTHER.BIN"}), other);
  EXPECT_EQ(slurp(*d, {"LONGFI~1.TEX"}), "long\n");
  EXPECT_EQ(slurp(*d, {"EMPTY"}), "");
  EXPECT_EQ(slurp(*d, {"NOPE.TXT"}), "<error 2>");
  EXPECT_EQ(slurp(*d, {"NOPE", "X.TXT"}), "<error 3>");
  EXPECT_EQ(slurp(*d, {"SUB"}), "<error 5>");

  std::vector<DirEntry> all;
  ASSERT_TRUE(d->list({}, Drive::Listing{}, all));
  auto entry = [&](const std::string& name) {
    for (const auto& e : all)
      if (e.name == name) return e;
    ADD_FAILURE() << name;
    return DirEntry{};
  };
  EXPECT_EQ(entry("BIG.DAT").size, 100000u);
  EXPECT_EQ(entry("BIG.DAT").attrib, kArchive);
  EXPECT_EQ(entry("FIRST.DAT").attrib, kArchive | kReadOnly);
  EXPECT_EQ(entry("HIDDEN.SYS").attrib, kArchive | kHidden | kSystem);
  EXPECT_EQ(entry("SUB").attrib, kDirectory);
  EXPECT_EQ(entry("STAMPED.TXT").date, ((1995 - 1980) << 9) | (9 << 5) | 1);
  EXPECT_EQ(entry("STAMPED.TXT").time, (10 << 11) | (20 << 5) | 15);
  Drive::Listing plain;
  plain.attributes = false;
  ASSERT_TRUE(d->list({}, plain, all));
  EXPECT_EQ(entry("HIDDEN.SYS").attrib, kArchive);
  plain.pattern = "*.DAT";
  plain.folders_only = false;
  ASSERT_TRUE(d->list({}, plain, all));
  EXPECT_EQ(all.size(), 2u);

  Found f;
  ASSERT_TRUE(d->find(p({"SUB", "DEEPER"}), f));
  EXPECT_TRUE(f.exists && f.is_directory);
  ASSERT_TRUE(d->find(p({"SUB", "NEW.TXT"}), f));
  EXPECT_FALSE(f.exists);
  EXPECT_FALSE(d->find(p({"NONE", "NEW.TXT"}), f));

  // Free space as mtools reports it.
  uint64_t avail = 0, total = 0;
  ASSERT_TRUE(d->free_space(avail, total));
  Ran dir = run("mdir -i " + q(img_) + " ::");
  std::erase(dir.out, ' ');  // "1 321 472 bytes free"
  EXPECT_NE(dir.out.find("\n" + std::to_string(avail) + "bytesfree"), std::string::npos)
      << "free " << avail << "\n"
      << dir.out;
  EXPECT_EQ(total, 2847u * 512);
}

// Every kind of write, each read back by mtools and checked by fsck.
TEST_F(FatImage, WritesKeepTheImageClean) {
  make();
  mkdir("::SUB");
  put("::OLD.TXT", pattern_bytes(7000, 5));
  put("::Long name to delete.txt", "bye");
  put("::SUB/KEEP.TXT", "keep");
  put("::Another long name.txt", "renamed");
  auto d = drive();

  // Create, growing over several clusters in pieces of odd sizes.
  const std::string grown = pattern_bytes(20000, 6);
  create(*d, {"NEW.DAT"}, grown);
  EXPECT_EQ(mread("::NEW.DAT"), grown);
  expect_clean();

  // Created over an existing file: shorter, then longer than it was.
  uint64_t old = 0;
  int error = 0;
  {
    auto f = d->create(p({"OLD.TXT"}), old, error);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->replaces());
    EXPECT_EQ(old, 7000u);
    ASSERT_EQ(write_all(*f, "short"), 5);
    // The old file stays whole on the disk until the close; the drive reads
    // the new one as written so far.
    EXPECT_EQ(mread("::OLD.TXT"), pattern_bytes(7000, 5));
    expect_clean();
    EXPECT_EQ(slurp(*d, {"OLD.TXT"}), "short");
    ASSERT_EQ(f->close(), 0);
  }
  EXPECT_EQ(mread("::OLD.TXT"), "short");
  expect_clean();
  create(*d, {"OLD.TXT"}, pattern_bytes(9000, 7));
  EXPECT_EQ(mread("::OLD.TXT"), pattern_bytes(9000, 7));
  expect_clean();

  // Written inside, then cut short where it stands, then cut to nothing.
  {
    auto f = d->open(p({"NEW.DAT"}), true, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->seek(600), 600);
    ASSERT_EQ(f->write("XYZ", 3), 3);
    ASSERT_EQ(f->seek(1500), 1500);
    ASSERT_EQ(f->truncate_here(), 0);
    EXPECT_EQ(f->size(), 1500);
  }
  std::string cut = grown.substr(0, 1500);
  cut.replace(600, 3, "XYZ");
  EXPECT_EQ(mread("::NEW.DAT"), cut);
  expect_clean();
  {
    auto f = d->open(p({"NEW.DAT"}), true, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->truncate_here(), 0);
  }
  EXPECT_EQ(mread("::NEW.DAT"), "");
  expect_clean();
  // A write of nothing past the end makes the file that long, as on DOS.
  {
    auto f = d->open(p({"NEW.DAT"}), true, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->seek(1300), 1300);
    ASSERT_EQ(f->truncate_here(), 0);
    EXPECT_EQ(f->size(), 1300);
  }
  EXPECT_EQ(mread("::NEW.DAT").size(), 1300u);
  expect_clean();

  // Deleted, with its long name.
  uint64_t freed = 0;
  EXPECT_EQ(d->remove(p({"LONGNA~1.TXT"}), freed), 0);
  EXPECT_EQ(freed, 3u);
  EXPECT_EQ(mread("::LONGNA~1.TXT"), "<missing>");
  EXPECT_EQ(run("mdir -i " + q(img_) + " ::").out.find("Long name"), std::string::npos);
  expect_clean();
  EXPECT_EQ(d->remove(p({"SUB"}), freed), -kAccessDenied);
  EXPECT_EQ(d->remove(p({"GONE.TXT"}), freed), -kFileNotFound);

  // Renamed in place, into a folder, and a folder moved into another; a
  // long name no longer fits and goes.
  EXPECT_EQ(d->rename(p({"ANOTHE~1.TXT"}), p({"SHORT.TXT"})), 0);
  EXPECT_EQ(mread("::SHORT.TXT"), "renamed");
  EXPECT_EQ(run("mdir -i " + q(img_) + " ::").out.find("Another"), std::string::npos);
  EXPECT_EQ(d->rename(p({"OLD.TXT"}), p({"RENAMED.TXT"})), 0);
  EXPECT_EQ(d->rename(p({"RENAMED.TXT"}), p({"SUB", "MOVED.TXT"})), 0);
  EXPECT_EQ(d->rename(p({"SUB", "MOVED.TXT"}), p({"SUB", "KEEP.TXT"})), -kAccessDenied);
  EXPECT_EQ(mread("::SUB/MOVED.TXT"), pattern_bytes(9000, 7));
  expect_clean();
  mkdir("::OTHER");
  d->host_may_have_changed();  // mtools wrote the image
  EXPECT_EQ(d->rename(p({"SUB"}), p({"OTHER", "SUB"})), 0);
  EXPECT_EQ(d->rename(p({"OTHER"}), p({"OTHER", "SUB", "X"})), -kAccessDenied);
  EXPECT_EQ(mread("::OTHER/SUB/KEEP.TXT"), "keep");
  expect_clean();  // fsck checks the moved folder's ".."

  // A folder grows by a cluster as it fills.
  for (int i = 0; i < 40; ++i) create(*d, {"OTHER", "F" + std::to_string(i) + ".TXT"}, "x");
  EXPECT_EQ(mread("::OTHER/F39.TXT"), "x");
  EXPECT_EQ(names(*d, {"OTHER"}).size(), 41u);
  expect_clean();
}

// A file being written when the table is read again (the program waited,
// a child ran) keeps its clusters; when another program took them meanwhile
// it is given up and the other program's file is left whole.
TEST_F(FatImage, AFileBeingWrittenKeepsItsClustersWhenTheTableIsReadAgain) {
  make();
  put("::OLD.TXT", "old");
  auto d = drive();
  const std::string first = pattern_bytes(5000, 16), more = pattern_bytes(3000, 17);
  uint64_t old = 0;
  int error = 0;
  {
    auto f = d->create(p({"NEW.DAT"}), old, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(write_all(*f, first), 5000);
    d->host_may_have_changed();
    ASSERT_EQ(write_all(*f, more), 3000);
    EXPECT_EQ(f->close(), 0);
  }
  EXPECT_EQ(mread("::NEW.DAT"), first + more);
  expect_clean();
  {
    auto f = d->create(p({"OLD.TXT"}), old, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(write_all(*f, first), 5000);
    put("::OTHER.DAT", more);  // into the clusters the drive holds in memory only
    d->host_may_have_changed();
    EXPECT_EQ(f->write("x", 1), -kAccessDenied);
    EXPECT_EQ(f->close(), -kAccessDenied);
  }
  EXPECT_EQ(mread("::OLD.TXT"), "old");
  EXPECT_EQ(mread("::OTHER.DAT"), more);
  expect_clean();
}

// A full disk: a write stops short with the disk full, and the image stays
// clean; a full root refuses new files.
TEST_F(FatImage, FullDiskAndFullRoot) {
  make(160);
  auto d = drive();
  uint64_t avail = 0, total = 0;
  ASSERT_TRUE(d->free_space(avail, total));
  const std::string more = pattern_bytes(static_cast<size_t>(avail) + 3000, 8);
  uint64_t old = 0;
  int error = 0;
  {
    auto f = d->create(p({"FILL.DAT"}), old, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(write_all(*f, more), static_cast<int64_t>(avail));
    EXPECT_EQ(f->write("x", 1), 0);
  }
  ASSERT_TRUE(d->free_space(avail, total));
  EXPECT_EQ(avail, 0u);
  EXPECT_EQ(mread("::FILL.DAT"), more.substr(0, more.size() - 3000));
  expect_clean();
  uint64_t freed = 0;
  ASSERT_EQ(d->remove(p({"FILL.DAT"}), freed), 0);
  expect_clean();
  int made = 0;
  for (; made < 1000; ++made) {
    auto f = d->create(std::vector<std::string>{"F" + std::to_string(made)}, old, error);
    if (!f) break;
  }
  const std::string img = read_file(img_);
  EXPECT_EQ(made, static_cast<unsigned char>(img[17]) | (static_cast<unsigned char>(img[18]) << 8));
  EXPECT_EQ(error, -kAccessDenied);
  expect_clean();
}

// A read-only image file, or a drive given read-only, refuses every write
// as a write-protected disk, and the image is left as it was.
TEST_F(FatImage, WriteProtected) {
  make(360);
  put("::A.TXT", "a");
  const std::string before = read_file(img_);
  for (bool host_ro : {true, false}) {
    SCOPED_TRACE(host_ro ? "read-only on the host" : "drive read-only");
    ASSERT_EQ(::chmod(img_.c_str(), host_ro ? 0444 : 0644), 0);
    auto d = drive(!host_ro);
    uint64_t old = 0, freed = 0;
    int error = 0;
    EXPECT_FALSE(d->create(p({"B.TXT"}), old, error));
    EXPECT_EQ(error, -kWriteProtect);
    EXPECT_FALSE(d->open(p({"A.TXT"}), true, error));
    EXPECT_EQ(error, -kWriteProtect);
    EXPECT_EQ(d->remove(p({"A.TXT"}), freed), -kWriteProtect);
    EXPECT_EQ(d->rename(p({"A.TXT"}), p({"C.TXT"})), -kWriteProtect);
    EXPECT_EQ(slurp(*d, {"A.TXT"}), "a");
  }
  EXPECT_EQ(read_file(img_), before);
}

// A hard-disk image: a FAT16 file system alone, or behind a partition
// table with one FAT16 partition.
TEST_F(FatImage, HardDiskImages) {
  make(16384, "-F 16", "part.img");
  put("::HELLO.TXT", "hello from c\n");
  {
    auto d = drive();
    EXPECT_EQ(slurp(*d, {"HELLO.TXT"}), "hello from c\n");
    create(*d, {"WROTE.TXT"}, pattern_bytes(5000, 9));
    expect_clean();
  }
  // The partition 63 sectors in, as disks were partitioned.
  std::string part = read_file(img_);
  std::string disk(63 * 512, '\0');
  unsigned char* mbr = reinterpret_cast<unsigned char*>(disk.data());
  mbr[446 + 4] = 0x06;
  mbr[446 + 8] = 63;
  uint32_t sectors = static_cast<uint32_t>(part.size() / 512);
  std::memcpy(mbr + 446 + 12, &sectors, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  write_file(dir_ / "disk.img", disk + part);
  auto d = make_fat_drive(dir_ / "disk.img", false);
  EXPECT_EQ(d->device_error(), 0);
  EXPECT_EQ(slurp(*d, {"WROTE.TXT"}), pattern_bytes(5000, 9));
  // Two partitions: which one is C is not for the drive to guess.
  mbr[446 + 16 + 4] = 0x06;
  write_file(dir_ / "two.img", disk + part);
  EXPECT_EQ(make_fat_drive(dir_ / "two.img", false)->device_error(), -kDriveNotReady);
}

// --- through the DOS services --------------------------------------------

struct Hook {
  int calls = 0;
  CriticalError last{};
};
Hook g_hook;
CriticalResult failing_hook(const CriticalError& e) {
  ++g_hook.calls;
  g_hook.last = e;
  return {CriticalAnswer::Fail, 0};
}

class FatOnMachine : public FatImage {
 protected:
  void start(std::vector<std::string> disks, bool read_only = false) {
    mach::Settings settings;
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = std::move(disks);
    a.read_only = read_only;
    settings.drives.push_back(a);
    settings.start_path = "A:\\SIMPATCH.EXE";
    machine_ = std::make_unique<mach::Machine>(settings);
    g_hook = Hook{};
    set_critical_error_hook(failing_hook);
  }
  std::string dos_slurp(const char* path) {
    int h = open_read(path, Mode::Binary);
    if (h < 0) return "<error " + std::to_string(-h) + ">";
    std::string out;
    char buf[700];
    int n;
    while ((n = read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(h);
    if (n < 0) out += "<error " + std::to_string(-n) + ">";
    return out;
  }
  std::vector<std::string> find_all(const char* pattern, uint8_t attrib = kDirectory) {
    std::vector<std::string> out;
    FindRecord r;
    int rc = find_first(pattern, attrib, r);
    for (; rc == 0; rc = find_next(r)) out.push_back(r.name);
    if (rc != -kNoMoreFiles) out.push_back("<error " + std::to_string(-rc) + ">");
    return out;
  }
  std::unique_ptr<mach::Machine> machine_;
};

// Listing, reading and searching through the DOS calls; a floppy of an
// image and a folder, read in disk order; a file the program writes is
// mtools' byte for byte.
TEST_F(FatOnMachine, DosCallsOverAnImage) {
  make();
  mkdir("::SUB");
  put("::README.TXT", "line one\r\nline two\r\n");
  put("::SUB/DATA.BIN", pattern_bytes(12000, 10));
  testsupport::make_dirs(dir_ / "disk2");
  write_file(dir_ / "disk2/DISK2.TXT", "second disk");
  start({img_, dir_ / "disk2"});

  auto listed = machine_->dos().list("A:\\");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "SUB");  // folders first
  EXPECT_EQ((*listed)[1].name, "README.TXT");
  EXPECT_EQ(dos_slurp("A:\\README.TXT"), "line one\r\nline two\r\n");
  EXPECT_EQ(dos_slurp("a:\\sub\\data.bin"), pattern_bytes(12000, 10));
  EXPECT_EQ(find_all("A:\\*.*"), p({"SUB", "README.TXT"}));
  EXPECT_EQ(find_all("A:\\SUB\\*.*"), p({".", "..", "DATA.BIN"}));
  EXPECT_EQ(find_all("A:\\SUB\\DATA.BIN"), p({"DATA.BIN"}));
  EXPECT_EQ(find_all("A:\\*.BAK"), p({}));
  EXPECT_EQ(dos_slurp("A:\\NONE.TXT"), "<error 2>");
  ASSERT_EQ(chdir("A:\\SUB"), 0);
  EXPECT_EQ(dos_slurp("DATA.BIN").size(), 12000u);

  const std::string text = pattern_bytes(5000, 11);
  int h = dos::create("A:\\SUB\\OUT.TXT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(write(h, text.data(), 3000), 3000);
  ASSERT_EQ(write(h, text.data() + 3000, 2000), 2000);
  ASSERT_EQ(close(h), 0);
  EXPECT_EQ(mread("::SUB/OUT.TXT"), text);
  EXPECT_EQ(remove("A:\\README.TXT"), 0);
  EXPECT_EQ(mread("::README.TXT"), "<missing>");
  expect_clean();
  DiskFree df{};
  ASSERT_EQ(disk_free(1, df), 0);
  EXPECT_EQ(df.total_clusters, 2847);

  machine_->dos().next_disk('A');
  EXPECT_EQ(dos_slurp("A:\\DISK2.TXT"), "second disk");
  machine_->dos().next_disk('A');
  EXPECT_EQ(dos_slurp("A:\\SUB\\OUT.TXT"), text);
  EXPECT_EQ(g_hook.calls, 0);
}

// A write-protected image reaches the program's critical-error handler as
// a write-protect error on its drive.
TEST_F(FatOnMachine, WriteProtectReachesTheHandler) {
  make(720);
  put("::A.TXT", "a");
  ASSERT_EQ(::chmod(img_.c_str(), 0444), 0);
  start({img_});
  EXPECT_EQ(dos::create("A:\\NEW.TXT"), -kWriteProtect);
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_EQ(g_hook.last.code & 0xFF, 0);
  EXPECT_EQ(g_hook.last.status & 0xFF, 0);  // drive A
  EXPECT_EQ(remove("A:\\A.TXT"), -kWriteProtect);
  EXPECT_EQ(dos_slurp("A:\\A.TXT"), "a");
  EXPECT_EQ(g_hook.calls, 2);
}

// A file copied over another on a disk without room for both: the write
// comes short, and the old file stays whole with its room, as on a folder
// drive.
TEST_F(FatOnMachine, AReplacementTheDiskHasNoRoomForKeepsTheOldFile) {
  make(160);
  const std::string old = pattern_bytes(100000, 14), more = pattern_bytes(100000, 15);
  put("::TOOL.EXE", old);
  start({img_});
  DiskFree before{};
  ASSERT_EQ(disk_free(1, before), 0);
  int h = dos::create("A:\\TOOL.EXE");
  ASSERT_GE(h, 0);
  EXPECT_LT(write(h, more.data(), 50000) + write(h, more.data() + 50000, 50000), 100000);
  close(h);
  EXPECT_EQ(mread("::TOOL.EXE"), old);
  expect_clean();
  machine_->dos().host_may_have_changed();
  DiskFree after{};
  ASSERT_EQ(disk_free(1, after), 0);
  EXPECT_EQ(after.avail_clusters, before.avail_clusters);
  EXPECT_EQ(dos_slurp("A:\\TOOL.EXE"), old);
}

// --- malformed images ------------------------------------------------------

// Offsets in a 1.44 M image made by mkfs.fat: 512-byte sectors, one per
// cluster, one reserved, two FATs of 9 sectors, 224 root entries.
constexpr size_t kFat1 = 512, kFat2 = 512 + 9 * 512, kRoot = 512 + 18 * 512;
constexpr size_t kData = kRoot + 14 * 512;

void put12(std::string& img, size_t fat, uint32_t c, uint32_t v) {
  for (size_t at : {kFat1, kFat2}) {
    (void)fat;
    auto* b = reinterpret_cast<unsigned char*>(img.data() + at + c + c / 2);
    if (c & 1) {
      b[0] = static_cast<unsigned char>((b[0] & 0x0F) | ((v << 4) & 0xF0));
      b[1] = static_cast<unsigned char>(v >> 4);
    } else {
      b[0] = static_cast<unsigned char>(v);
      b[1] = static_cast<unsigned char>((b[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
  }
}
// The root entry of a name (11 bytes as stored).
size_t root_entry(const std::string& img, const char* name11) {
  for (size_t at = kRoot; at < kData; at += 32)
    if (std::memcmp(img.data() + at, name11, 11) == 0) return at;
  return std::string::npos;
}
using testsupport::get16le;
using testsupport::put16le;

// Each malformed image, through the DOS calls with a handler that answers
// fail: the file and the folder give a device error or not-found, never a
// crash or a hang, and nothing writes past the image's end.
TEST_F(FatOnMachine, MalformedImagesGiveDeviceErrors) {
  make();
  mkdir("::SUB");
  put("::FILE.TXT", pattern_bytes(3000, 12));  // 6 clusters
  put("::SUB/IN.TXT", "in");
  const std::string good = read_file(img_);
  const size_t file = root_entry(good, "FILE    TXT");
  const size_t sub = root_entry(good, "SUB        ");
  ASSERT_NE(file, std::string::npos);
  ASSERT_NE(sub, std::string::npos);
  const uint16_t file_cluster = get16le(good, file + 26);
  const uint16_t sub_cluster = get16le(good, sub + 26);

  // Hidden: a damaged entry, not listed and never followed.
  enum Expect { NotReady, DataError, Fine, Hidden, Any };
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    Expect file, folder;  // reading FILE.TXT, listing SUB
    size_t good = 0;      // with a data error, the bytes read before it
  };
  const std::vector<Case> cases = {
      {"empty file", [](std::string& i) { i.clear(); }, NotReady, NotReady},
      {"one sector", [](std::string& i) { i.resize(512); }, NotReady, NotReady},
      {"a sector short", [](std::string& i) { i.resize(i.size() - 512); }, NotReady, NotReady},
      {"all zeros", [](std::string& i) { i.assign(i.size(), '\0'); }, NotReady, NotReady},
      {"no jump", [](std::string& i) { i[0] = 0; }, NotReady, NotReady},
      {"sector size 0", [](std::string& i) { put16le(i, 11, 0); }, NotReady, NotReady},
      {"sector size 513", [](std::string& i) { put16le(i, 11, 513); }, NotReady, NotReady},
      {"sector size 4096", [](std::string& i) { put16le(i, 11, 4096); }, NotReady, NotReady},
      {"cluster 0", [](std::string& i) { i[13] = 0; }, NotReady, NotReady},
      {"cluster 3", [](std::string& i) { i[13] = 3; }, NotReady, NotReady},
      // Sound in itself: files read as whatever lies where their clusters are now.
      {"cluster 128 sectors", [](std::string& i) { i[13] = static_cast<char>(128); }, Any, Any},
      {"no reserved", [](std::string& i) { put16le(i, 14, 0); }, NotReady, NotReady},
      {"no FATs", [](std::string& i) { i[16] = 0; }, NotReady, NotReady},
      {"200 FATs", [](std::string& i) { i[16] = static_cast<char>(200); }, NotReady, NotReady},
      {"no root", [](std::string& i) { put16le(i, 17, 0); }, NotReady, NotReady},
      {"root past the end", [](std::string& i) { put16le(i, 17, 65535); }, NotReady, NotReady},
      {"no sectors", [](std::string& i) { put16le(i, 19, 0); }, NotReady, NotReady},
      {"sectors past the end", [](std::string& i) { put16le(i, 19, 5760); }, NotReady, NotReady},
      {"huge 32-bit count",
       [](std::string& i) {
         put16le(i, 19, 0);
         put16le(i, 32, 0xFFFF);
         put16le(i, 34, 0xFFFF);
       },
       NotReady, NotReady},
      {"FAT of 0 sectors", [](std::string& i) { put16le(i, 22, 0); }, NotReady, NotReady},
      {"FAT too small", [](std::string& i) { put16le(i, 22, 1); }, NotReady, NotReady},
      {"FAT of 65535 sectors", [](std::string& i) { put16le(i, 22, 65535); }, NotReady, NotReady},
      {"file chain loops", [&](std::string& i) { put12(i, 0, file_cluster + 2u, file_cluster); },
       DataError, Fine, 1536},
      {"file chain loops on itself",
       [&](std::string& i) { put12(i, 0, file_cluster, file_cluster); }, DataError, Fine, 512},
      {"file chain leaves the disk", [&](std::string& i) { put12(i, 0, file_cluster + 1u, 0xFF0); },
       DataError, Fine, 1024},
      {"file chain meets a free cluster", [&](std::string& i) { put12(i, 0, file_cluster, 0); },
       DataError, Fine, 512},
      {"file starts on cluster 1", [&](std::string& i) { put16le(i, file + 26, 1); }, DataError,
       Fine},
      {"file starts past the disk", [&](std::string& i) { put16le(i, file + 26, 4000); }, DataError,
       Fine},
      {"file longer than its chain", [&](std::string& i) { put16le(i, file + 28 + 2, 0x7FFF); },
       DataError, Fine, 3072},
      {"folder chain loops", [&](std::string& i) { put12(i, 0, sub_cluster, sub_cluster); }, Fine,
       DataError},
      {"folder on cluster 0", [&](std::string& i) { put16le(i, sub + 26, 0); }, Fine, Hidden},
      {"folder past the disk", [&](std::string& i) { put16le(i, sub + 26, 0xFFF); }, Fine, Hidden},
      {"folder not naming the root its parent",
       [&](std::string& i) { put16le(i, kData + (sub_cluster - 2u) * 512 + 32 + 26, 7); }, Fine,
       Hidden},
  };
  const std::string want_file = pattern_bytes(3000, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = good;
    c.spoil(img);
    const std::string bad = dir_ / "bad.img";
    write_file(bad, img);
    start({bad});
    const std::string got = dos_slurp("A:\\FILE.TXT");
    const std::vector<std::string> listed = find_all("A:\\SUB\\*.*");
    switch (c.file) {
      case NotReady:
        EXPECT_EQ(got, "<error 21>");
        EXPECT_EQ(g_hook.last.code & 0xFF, 2);
        break;
      case DataError:
        ASSERT_TRUE(got.ends_with("<error 23>")) << got.size();
        EXPECT_EQ(g_hook.last.code & 0xFF, 4);
        {
          // The bytes before the break come whole, then the error.
          EXPECT_EQ(got.size() - 10, c.good);
          size_t n = std::min<size_t>(got.size() - 10, want_file.size());
          EXPECT_EQ(got.substr(0, n), want_file.substr(0, n));
        }
        break;
      case Fine:
        EXPECT_EQ(got, want_file);
        break;
      case Hidden:
      case Any:
        break;
    }
    switch (c.folder) {
      case NotReady:
        EXPECT_EQ(listed, p({"<error 21>"}));
        break;
      case DataError:
        EXPECT_EQ(listed, p({"<error 23>"}));
        EXPECT_EQ(g_hook.last.code & 0xFF, 4);
        EXPECT_EQ(dos_slurp("A:\\SUB\\IN.TXT"), "<error 23>");
        break;
      case Fine:
        EXPECT_EQ(listed, p({".", "..", "IN.TXT"}));
        break;
      case Hidden:
        EXPECT_EQ(listed, p({"<error 3>"}));
        EXPECT_EQ(find_all("A:\\*.*"), p({"FILE.TXT"}));
        EXPECT_EQ(dos_slurp("A:\\SUB\\IN.TXT"), "<error 3>");
        break;
      case Any:
        break;
    }
    if (c.file != Any && c.file != Fine) {
      EXPECT_GT(g_hook.calls, 0);
    }
    // Writes on a damaged disk never grow the image file.
    int h = dos::create("A:\\FILE.TXT");
    if (h >= 0) {
      const std::string more = pattern_bytes(60000, 13);
      write(h, more.data(), 60000);
      close(h);
    }
    h = dos::create("A:\\SUB\\NEW.TXT");
    if (h >= 0) close(h);
    machine_.reset();
    struct stat st {};
    ASSERT_EQ(::stat(bad.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), img.size());
  }
}

// --- damage the machine walks past or mends --------------------------------

using Layout = testsupport::FatLayout;

// Every folder and file a walk of the drive reaches, as "F PATH" and
// "PATH=SIZE"; the walk gives up past 1000 entries.
void walk(Drive& d, std::vector<std::string>& path, std::vector<std::string>& seen) {
  std::vector<DirEntry> entries;
  if (!d.list(path, Drive::Listing{}, entries)) {
    seen.push_back("<unreadable>");
    return;
  }
  for (const DirEntry& e : entries) {
    if (seen.size() > 1000) return;
    path.push_back(e.name);
    std::string text;
    for (const std::string& n : path) text += (text.empty() ? "" : "\\") + n;
    if (e.attrib & kDirectory) {
      seen.push_back("F " + text);
      walk(d, path, seen);
    } else {
      seen.push_back(text + "=" + std::to_string(e.size));
    }
    path.pop_back();
  }
}

// Folder entries that lead back up the path (one to eight of them, inside
// and outside the installation), to cluster 0, off the disk or into a
// folder another entry holds, and a second entry of a name, on a floppy
// and a hard-disk image: each walk of the drive sees each folder once, and
// the copy made for a host child is the same tree. A folder whose own chain
// comes back to itself cannot be read.
TEST_F(FatImage, EveryWalkOfADamagedImageSeesEachFolderOnce) {
  for (const char* kind : {"floppy", "hard disk"}) {
    SCOPED_TRACE(kind);
    if (kind[0] == 'f')
      make();
    else
      make(16384, "-F 16", "hd.img");
    mkdir("::GAMES");
    mkdir("::GAMES/SIM");
    put("::GAMES/SIM/WINGVAR", "marker");
    put("::README.TXT", pattern_bytes(3000, 30));
    const std::string good = read_file(img_);
    const Layout l(good);
    const uint32_t games = l.cluster_of(good, 0, "GAMES      ");
    const uint32_t sim = l.cluster_of(good, games, "SIM        ");
    ASSERT_TRUE(games && sim);
    const std::vector<std::string> whole = {"F GAMES", "F GAMES\\SIM", "GAMES\\SIM\\WINGVAR=6",
                                            "README.TXT=3000"};
    auto loops = [&](uint32_t in, int n) {
      return [&l, games, in, n](std::string& img) {
        for (int k = 0; k < n; ++k) {
          std::string name = "LOOP" + std::to_string(k) + "       ";
          l.add_folder_entry(img, in, name.c_str(), static_cast<uint16_t>(games));
        }
      };
    };
    struct Case {
      std::string what;
      std::function<void(std::string&)> spoil;
      std::vector<std::string> seen;
    };
    std::vector<Case> cases;
    for (int n : {1, 2, 4, 8}) {
      cases.push_back({std::to_string(n) + " back to GAMES in it", loops(games, n), whole});
      cases.push_back({std::to_string(n) + " back to GAMES in SIM", loops(sim, n), whole});
    }
    cases.push_back({"a folder entry to cluster 0",
                     [&](std::string& i) { l.add_folder_entry(i, games, "ZERO       ", 0); },
                     whole});
    cases.push_back({"a folder entry off the disk",
                     [&](std::string& i) { l.add_folder_entry(i, games, "OFF        ", 0xFFF0); },
                     whole});
    cases.push_back({"a second way into SIM",
                     [&](std::string& i) {
                       l.add_folder_entry(i, 0, "AGAIN      ", static_cast<uint16_t>(sim));
                     },
                     whole});
    cases.push_back({"a second entry of a name",
                     [&](std::string& i) {
                       l.add_folder_entry(i, 0, "GAMES      ", static_cast<uint16_t>(sim));
                     },
                     whole});
    cases.push_back({"GAMES' chain comes back to itself",
                     [&](std::string& i) { l.set(i, games, games); },
                     {"F GAMES", "<unreadable>", "README.TXT=3000"}});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string img = good;
      c.spoil(img);
      write_file(img_, img);
      auto d = drive(true);
      std::vector<std::string> path, seen;
      walk(*d, path, seen);
      EXPECT_EQ(seen, c.seen);
      // The copy for a host child: the same tree, or no copy at all.
      TempDir copy;
      std::string failed;
      int rc = export_drive(*d, copy.path(), failed);
      if (c.seen != whole) {
        EXPECT_EQ(rc, -23) << failed;  // data error
        continue;
      }
      ASSERT_EQ(rc, 0) << failed;
      std::vector<std::string> copied;
      for (const auto& e : std::filesystem::recursive_directory_iterator(copy.path())) {
        std::string rel = std::filesystem::relative(e.path(), copy.path()).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        copied.push_back(e.is_directory() ? "F " + rel : rel + "=" + std::to_string(e.file_size()));
      }
      std::sort(copied.begin(), copied.end());
      EXPECT_EQ(copied, c.seen);
    }
  }
}

// Files whose entries share one chain hold more than the disk can: the
// copy for a host child stops at the disk's size with a data error.
TEST_F(FatImage, ACopyForAChildHoldsNoMoreThanTheDisk) {
  make();
  put("::BIG.DAT", pattern_bytes(200000, 33));
  std::string img = read_file(img_);
  const Layout l(img);
  const size_t big = l.entry(img, 0, "BIG     DAT");
  for (int k = 0; k < 10; ++k) {
    std::string name = "SHARE" + std::to_string(k) + "     ";
    l.add_folder_entry(img, 0, name.c_str(), 0);
    std::memcpy(img.data() + l.entry(img, 0, name.c_str()) + 11, img.data() + big + 11, 21);
  }
  write_file(img_, img);
  auto d = drive(true);
  EXPECT_EQ(names(*d, {}).size(), 11u);  // each a sound file in itself
  EXPECT_EQ(slurp(*d, {"SHARE9"}), pattern_bytes(200000, 33));
  TempDir copy;
  std::string failed;
  EXPECT_EQ(export_drive(*d, copy.path(), failed), -23);  // a data error
  uint64_t held = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy.path()))
    if (e.is_regular_file()) held += e.file_size();
  EXPECT_LE(held, 1457664u);
}

// Folders DOSBox itself made on an image name their parents as the drive
// asks (".." of a folder in the root: 0), so none is taken for damaged.
TEST_F(FatImage, FoldersDosboxMadeAreShown) {
  ASSERT_EQ(run("command -v dosbox").status, 0) << "dosbox is needed (scripts/setup.sh)";
  make();
  const std::string conf = dir_ / "dosbox.conf";
  write_file(conf, "[sdl]\noutput=surface\n[autoexec]\nimgmount a " + img_ +
                       " -t floppy\na:\nmd games\ncd games\nmd sim\ncd sim\n"
                       "echo hi > x.txt\ncd \\\nmd other\nexit\n");
  Ran r = run("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf " + q(conf) +
              " -noconsole");
  ASSERT_EQ(r.status, 0) << r.out;
  auto d = drive();
  std::vector<std::string> path, seen;
  walk(*d, path, seen);
  EXPECT_EQ(seen, p({"F GAMES", "F GAMES\\SIM", "GAMES\\SIM\\X.TXT=4", "F OTHER"}));
}

// Clusters the table gives out that no entry reaches, in both copies or in
// one (as a stop between the copies leaves them), go back at the next
// writable mount; a disk with any damage, or mounted read-only, is left as
// it is.
TEST_F(FatImage, AWritableMountGivesBackClustersNoEntryReaches) {
  make(16384, "-F 16");
  mkdir("::SUB");
  put("::SUB/KEEP.TXT", pattern_bytes(9000, 31));
  put("::FILE.TXT", pattern_bytes(5000, 32));
  const std::string good = read_file(img_);
  const Layout l(good);
  const uint32_t file = l.cluster_of(good, 0, "FILE    TXT");
  const uint32_t lost = 400;  // far past what the files hold
  auto lose = [&](std::string& img, int copy) {
    l.set(img, lost, lost + 1, copy);
    l.set(img, lost + 1, lost + 2, copy);
    l.set(img, lost + 2, 0xFFFF, copy);
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    bool read_only, mended;
  };
  const std::vector<Case> cases = {
      {"a lost chain", [&](std::string& i) { lose(i, -1); }, false, true},
      {"a lost chain in the first copy", [&](std::string& i) { lose(i, 0); }, false, true},
      {"a lost chain in the second copy", [&](std::string& i) { lose(i, 1); }, false, true},
      {"a lost chain cut short", [&](std::string& i) { l.set(i, lost, lost + 1); }, false, true},
      {"mounted read-only", [&](std::string& i) { lose(i, -1); }, true, false},
      {"and a folder entry off the disk",
       [&](std::string& i) {
         lose(i, -1);
         l.add_folder_entry(i, 0, "OFF        ", 0xFFF0);
       },
       false, false},
      {"and a name DOS cannot have",
       [&](std::string& i) {
         lose(i, -1);
         l.add_folder_entry(i, 0, "bad?name   ", 0);
         i[l.entry(i, 0, "bad?name   ") + 11] = 0;  // a file of no clusters
       },
       false, false},
      {"copies differing at a file's cluster",
       [&](std::string& i) {
         lose(i, -1);
         l.set(i, file, 0, 1);
       },
       false, false},
      {"and a file longer than its chain",
       [&](std::string& i) {
         lose(i, -1);
         put16le(i, l.entry(good, 0, "FILE    TXT") + 30, 7);
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = good;
    c.spoil(img);
    write_file(img_, img);
    ASSERT_NE(run("fsck.fat -n " + q(img_)).status, 0);
    EXPECT_EQ(drive(c.read_only)->device_error(), 0);
    if (c.mended) {
      EXPECT_EQ(read_file(img_), good);
      expect_clean();
    } else {
      EXPECT_EQ(read_file(img_), img);
    }
  }
}

// A 150 MB file written over another on a FAT16 image, killed at 30
// moments spread over the write: each time the file is the old one or the
// whole new one, the other files intact, fsck finds no more than clusters
// no entry holds, and none once the drive has mounted the image again.
TEST_F(FatImage, KilledWhileReplacingLeavesTheOldFileOrTheWholeNewOne) {
  make(409600, "-F 16");  // room for the old file and the new one
  mkdir("::SUB");
  const std::string keep = pattern_bytes(70000, 40);
  put("::SUB/KEEP.DAT", keep);
  put("::BIG.DAT", "the old file\r\n");
  put("::AFTER.TXT", "after");
  constexpr size_t kBig = 150u << 20;
  const std::string contents[2] = {pattern_bytes(kBig, 41), pattern_bytes(kBig, 42)};
  // The files the image may hold, compared by cmp.
  const std::string kinds[2] = {dir_ / "new0", dir_ / "new1"};
  write_file(kinds[0], contents[0]);
  write_file(kinds[1], contents[1]);
  // One write: BIG.DAT replaced in the pieces the update copies in.
  auto writer = [&](const std::string& bytes) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    auto d = make_fat_drive(img_, false);
    uint64_t old = 0;
    int error = 0;
    auto f = d->create(std::vector<std::string>{"BIG.DAT"}, old, error);
    if (!f) _exit(1);
    for (size_t at = 0; at < bytes.size(); at += 65000)
      if (f->write(bytes.data() + at, std::min<size_t>(65000, bytes.size() - at)) <= 0) _exit(2);
    _exit(f->close() == 0 ? 0 : 3);
  };
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  int status = 0;
  ASSERT_EQ(waitpid(writer(contents[0]), &status, 0) > 0 && WIFEXITED(status), true);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const double whole = std::chrono::duration<double>(clock::now() - t0).count();
  std::string now = kinds[0];
  int olds = 0, news = 0, lost = 0, differ = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int next = (round + 1) % 2;
    const double at = whole * 1.5 * (round + 0.5) / 30;
    pid_t pid = writer(contents[next]);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Ran fsck = run("fsck.fat -n " + q(img_));
    EXPECT_EQ(testsupport::beyond_lost_clusters(fsck.out), "") << fsck.out;
    lost += fsck.out.find("Reclaimed ") != std::string::npos;
    differ += fsck.out.find("FATs differ") != std::string::npos;
    const std::string got = dir_ / "got.tmp";
    std::remove(got.c_str());
    ASSERT_EQ(run("mcopy -n -i " + q(img_) + " ::BIG.DAT " + q(got)).status, 0);
    const bool was = run("cmp -s " + q(got) + " " + q(now)).status == 0;
    const bool is = run("cmp -s " + q(got) + " " + q(kinds[next])).status == 0;
    std::remove(got.c_str());
    ASSERT_TRUE(was || is) << "neither the old file nor the whole new one";
    (was ? olds : news) += 1;
    if (is) now = kinds[next];
    EXPECT_EQ(mread("::SUB/KEEP.DAT"), keep);
    EXPECT_EQ(mread("::AFTER.TXT"), "after");
    // The next writable mount gives back what the stop left.
    EXPECT_EQ(drive()->device_error(), 0);
    expect_clean();
  }
  std::printf(
      "a whole write %.2f s; kills that left the old file %d, the new one %d; "
      "with lost clusters %d, with the copies differing %d\n",
      whole, olds, news, lost, differ);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

// How long a whole 1.44 M disk takes to read, and an image to open.
TEST_F(FatImage, ReadingAFloppyIsQuick) {
  make();
  size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    put("::F" + std::to_string(i) + ".DAT", pattern_bytes(70000, 20 + i));
    bytes += 70000;
  }
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto d = drive();
  ASSERT_EQ(d->device_error(), 0);  // opens the image, reads its table and root
  auto t1 = clock::now();
  size_t got = 0;
  std::vector<DirEntry> entries;
  ASSERT_TRUE(d->list({}, Drive::Listing{}, entries));
  for (const auto& e : entries) got += slurp(*d, {e.name}).size();
  auto t2 = clock::now();
  EXPECT_EQ(got, bytes);
  auto us = [](auto a, auto b) {
    return std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
  };
  std::printf("open %lld us, %zu bytes in %zu files read in %lld us\n",
              static_cast<long long>(us(t0, t1)), got, entries.size(),
              static_cast<long long>(us(t1, t2)));
}

}  // namespace
}  // namespace dos
