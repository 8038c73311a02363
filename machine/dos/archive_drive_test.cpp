// Archives as write-protected disks: their files and folders listed and
// read through the DOS services, names given as a host folder's are,
// writes refused as on a write-protected disk, damaged members a data
// error, and hostile members that reach nothing outside the disk.
#include "machine/dos/archive_drive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/host_drive.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// A machine with floppy A holding these disks, the first in.
std::unique_ptr<mach::Machine> machine_with(const std::vector<std::string>& disks) {
  mach::Settings settings;
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = disks;
  settings.drives = {a};
  settings.start_path = "A:\\SIMPATCH.EXE";
  return std::make_unique<mach::Machine>(settings);
}

// A file's whole bytes through the DOS services, or its error as text.
std::string dos_content(const std::string& path) {
  int h = open_read(path.c_str(), Mode::Binary);
  if (h < 0) return "error " + std::to_string(h);
  std::string out;
  char buf[4096];
  for (;;) {
    int n = read(h, buf, sizeof buf);
    if (n < 0) {
      close(h);
      return "error " + std::to_string(n);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(h);
  return out;
}

// "NAME=host name" of a folder's listing, in listing order.
std::vector<std::string> listing(Dos& dos, const std::string& folder) {
  std::vector<std::string> out;
  if (auto entries = dos.list(folder))
    for (const DirEntry& e : *entries) out.push_back(e.name + "=" + e.host_name);
  return out;
}

void set_mtime(const std::string& path, time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

uint16_t stamp_date(time_t t) {
  uint16_t date = 0, time = 0;
  dos_stamp(t, date, time);
  return date;
}
uint16_t stamp_time(time_t t) {
  uint16_t date = 0, time = 0;
  dos_stamp(t, date, time);
  return time;
}

// An archive written member by member, as no tool would write it.
struct Member {
  Member(std::string p, std::string c, unsigned t = AE_IFREG, std::string sym = "",
         std::string hard = "")
      : path(std::move(p)),
        content(std::move(c)),
        type(t),
        symlink(std::move(sym)),
        hardlink(std::move(hard)) {}
  std::string path;
  std::string content;
  unsigned type;
  std::string symlink, hardlink;
};

void write_archive(const std::string& file, const std::vector<Member>& members, bool zip) {
  archive* a = archive_write_new();
  ASSERT_EQ(zip ? archive_write_set_format_zip(a) : archive_write_set_format_pax_restricted(a),
            ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 946728000, 0);  // 1-Jan-2000 12:00 UTC
    if (!m.symlink.empty()) archive_entry_set_symlink(e, m.symlink.c_str());
    if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(e, 0x0101);
    archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.empty()
                                  ? static_cast<la_int64_t>(m.content.size())
                                  : 0);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.path << archive_error_string(a);
    if (m.type == AE_IFREG && !m.content.empty()) {
      ASSERT_EQ(archive_write_data(a, m.content.data(), m.content.size()),
                static_cast<la_ssize_t>(m.content.size()));
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// Bytes no compressor shrinks much, more than one read block of them.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// An update disk as users zip one: long names, folders only their files
// imply, an empty folder of its own, names that clash when shortened.
class ZippedDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string src = tmp / "src";
    files = {{"README.TXT", "read me\r\n"},
             {"Long File Name.txt", "long\r\n"},
             {"longname1.txt", "one"},
             {"longname2.txt", "two"},
             {"Folder With Long Name/inner file.dat", "inner"},
             {"SUB/DEEP/A.TXT", "deep"},
             {"big.bin", noise(200000)},
             {"readme.txt", "lower-case twin"}};
    std::string args;
    for (const auto& [name, content] : files) {
      write_file(src + "/" + name, content);
      set_mtime(src + "/" + name, kFileTime);
      args += " '" + name + "'";
    }
    testsupport::make_dirs(src + "/EMPTY");
    set_mtime(src + "/EMPTY", kFolderTime);
    zip = tmp / "update1.zip";
    // -D: no folder entries but EMPTY's, given alone.
    std::string command = "cd '" + src + "' && zip -q -X -D '" + zip + "'" + args +
                          " && zip -q -X '" + zip + "' EMPTY";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    set_mtime(zip, kZipTime);
  }

  static constexpr time_t kFileTime = 1262350800;    // 1-Jan-2010 13:00 UTC, even seconds
  static constexpr time_t kFolderTime = 1293886800;  // 1-Jan-2011
  static constexpr time_t kZipTime = 1325422800;     // 1-Jan-2012
  TempDir tmp;
  std::string zip;
  std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(ZippedDisk, ListsAndReadsThroughTheDosServices) {
  auto machine = machine_with({zip});
  Dos& dos = machine->dos();
  // Names as a host folder's, in the archive's order: the clashes numbered
  // in turn, the lower-case twin beside the name it shortens to.
  EXPECT_EQ(listing(dos, "A:\\"),
            (std::vector<std::string>{"EMPTY=EMPTY", "FOLDER~1=Folder With Long Name", "SUB=SUB",
                                      "BIG.BIN=big.bin", "LONGFI~1.TXT=Long File Name.txt",
                                      "LONGNA~1.TXT=longname1.txt", "LONGNA~2.TXT=longname2.txt",
                                      "README.TXT=README.TXT", "README~1.TXT=readme.txt"}));
  EXPECT_EQ(listing(dos, "A:\\FOLDER~1"), std::vector<std::string>{"INNERF~1.DAT=inner file.dat"});
  EXPECT_EQ(listing(dos, "A:\\SUB\\DEEP"), std::vector<std::string>{"A.TXT=A.TXT"});
  EXPECT_TRUE(listing(dos, "A:\\EMPTY").empty());

  // Sizes and dates as stored; a folder only implied is dated as the archive.
  std::map<std::string, DirEntry> root;
  auto entries = dos.list("A:\\");
  ASSERT_TRUE(entries.has_value());
  for (const DirEntry& e : *entries) root[e.name] = e;
  EXPECT_EQ(root["BIG.BIN"].size, 200000u);
  EXPECT_EQ(root["BIG.BIN"].attrib, kArchive);
  EXPECT_EQ(root["README.TXT"].date, stamp_date(kFileTime));
  EXPECT_EQ(root["README.TXT"].time, stamp_time(kFileTime));
  EXPECT_EQ(root["EMPTY"].attrib, kDirectory);
  EXPECT_EQ(root["EMPTY"].date, stamp_date(kFolderTime));
  EXPECT_EQ(root["FOLDER~1"].date, stamp_date(kZipTime));

  // Contents byte for byte, in and out of the archive's order.
  for (const char* order : {"forward", "backward"}) {
    SCOPED_TRACE(order);
    std::vector<std::pair<std::string, std::string>> reads = {
        {"A:\\README.TXT", "read me\r\n"},       {"A:\\LONGFI~1.TXT", "long\r\n"},
        {"a:\\folder~1\\innerf~1.dat", "inner"}, {"A:\\SUB\\DEEP\\A.TXT", "deep"},
        {"A:\\BIG.BIN", noise(200000)},          {"A:\\README~1.TXT", "lower-case twin"}};
    if (order[0] == 'b') std::reverse(reads.begin(), reads.end());
    for (const auto& [path, want] : reads) EXPECT_EQ(dos_content(path), want) << path;
  }
  EXPECT_EQ(dos_content("A:\\NONE.TXT"), "error -2");
  EXPECT_EQ(dos_content("A:\\NONE\\A.TXT"), "error -3");
  EXPECT_EQ(dos_content("A:\\SUB"), "error -5");

  // Searches: a pattern, and one name alone.
  FindRecord rec{};
  std::vector<std::string> found;
  for (int rc = find_first("A:\\*.TXT", 0, rec); rc == 0; rc = find_next(rec))
    found.push_back(rec.name);
  EXPECT_EQ(found, (std::vector<std::string>{"LONGFI~1.TXT", "LONGNA~1.TXT", "LONGNA~2.TXT",
                                             "README.TXT", "README~1.TXT"}));
  ASSERT_EQ(find_first("A:\\SUB\\DEEP\\A.TXT", 0, rec), 0);
  EXPECT_STREQ(rec.name, "A.TXT");
  EXPECT_EQ(rec.size, 4u);
  EXPECT_EQ(rec.date, stamp_date(kFileTime));
  EXPECT_EQ(find_first("A:\\SUB\\DEEP\\B.TXT", 0, rec), -kNoMoreFiles);
  EXPECT_EQ(chdir("A:\\FOLDER~1"), 0);
  EXPECT_EQ(dos_content("A:INNERF~1.DAT"), "inner");

  DiskFree free{};
  ASSERT_EQ(disk_free(1, free), 0);
  EXPECT_EQ(free.avail_clusters, 0);
}

TEST_F(ZippedDisk, WritesMeetAWriteProtectedDisk) {
  const auto before = fs::last_write_time(zip);
  const std::string zip_bytes = read_file(zip);
  {
    auto machine = machine_with({zip});
    EXPECT_EQ(create("A:\\NEW.TXT"), -kWriteProtect);
    EXPECT_EQ(create("A:\\README.TXT"), -kWriteProtect);
    EXPECT_EQ(create("A:\\SUB\\DEEP\\A.TXT"), -kWriteProtect);
    EXPECT_EQ(remove("A:\\README.TXT"), -kWriteProtect);
    Drive& d = *machine->dos().drive(0);
    std::vector<std::string> readme = {"README.TXT"}, other = {"OTHER.TXT"};
    int error = 0;
    EXPECT_EQ(d.open(readme, true, error), nullptr);
    EXPECT_EQ(error, -kWriteProtect);
    EXPECT_EQ(d.rename(readme, other), -kWriteProtect);
    uint64_t freed = 1;
    DirEntry entry;
    entry.name = entry.host_name = "README.TXT";
    EXPECT_EQ(d.remove_entry({}, entry, freed), -kWriteProtect);
    EXPECT_EQ(freed, 0u);
    // An open file is read only, however it is asked.
    auto file = d.open(readme, false, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->write("x", 1), -kWriteProtect);
    EXPECT_EQ(file->truncate_here(), -kWriteProtect);
    EXPECT_EQ(dos_content("A:\\README.TXT"), "read me\r\n");
  }
  EXPECT_EQ(fs::last_write_time(zip), before);
  EXPECT_EQ(read_file(zip), zip_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST_F(ZippedDisk, DisksOfArchivesAndFoldersChangeInTurn) {
  write_file(tmp / "disk2/SECOND.TXT", "second");
  auto machine = machine_with({zip, tmp / "disk2"});
  EXPECT_EQ(dos_content("A:\\README.TXT"), "read me\r\n");
  machine->dos().next_disk('A');
  EXPECT_EQ(dos_content("A:\\SECOND.TXT"), "second");
  EXPECT_EQ(dos_content("A:\\README.TXT"), "error -2");
  machine->dos().next_disk('A');
  EXPECT_EQ(dos_content("A:\\BIG.BIN"), noise(200000));
}

// A member that does not read back whole is a data error; the others read.
TEST(ArchiveDrive, DamagedMemberIsADataError) {
  TempDir tmp;
  write_file(tmp / "src/GOOD.TXT", "good bytes");
  write_file(tmp / "src/BAD.TXT", "bad bytes here, stored as they are");
  const std::string zip = tmp / "d.zip";
  std::string command = "cd '" + tmp / "src" + "' && zip -q -X -0 '" + zip + "' BAD.TXT GOOD.TXT";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string bytes = read_file(zip);
  size_t at = bytes.find("bad bytes here");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'B';  // its checksum no longer holds
  write_file(zip, bytes);
  auto machine = machine_with({zip});
  EXPECT_EQ(dos_content("A:\\BAD.TXT"), "error -23");
  EXPECT_EQ(dos_content("A:\\GOOD.TXT"), "good bytes");
  EXPECT_EQ(dos_content("A:\\BAD.TXT"), "error -23");
}

// A machine with the archive in floppy A, or as hard disk C.
std::unique_ptr<mach::Machine> machine_on_disk(const std::string& file, bool floppy) {
  if (floppy) return machine_with({file});
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.kind = mach::DriveKind::Hard;
  c.folders = {file};
  settings.drives = {c};
  settings.start_path = "C:\\SIMPATCH.EXE";
  return std::make_unique<mach::Machine>(settings);
}

// Runs a shell command the fixtures need; a missing tool fails the test by
// the package that brings it.
void run(const std::string& command, const char* tool, const char* package) {
  if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
    ADD_FAILURE() << tool << " is missing: install " << package << " (scripts/setup.sh)";
    return;
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The critical errors the DOS services raise, each answered with Fail.
std::vector<CriticalError> g_raised;
CriticalResult record_and_fail(const CriticalError& e) {
  g_raised.push_back(e);
  return {CriticalAnswer::Fail, 0};
}

// Files that cannot be disks, each refused at start for its reason, and met
// by the device error at every access when mounted even so (never an empty
// disk); damage inside a member's bytes only shows when they are read.
TEST(ArchiveDrive, FaultsAreNamedAtStartAndMetAtEveryAccess) {
  TempDir tmp;
  const std::string src = tmp / "src";
  write_file(src + "/README.TXT", "read me\r\n");
  write_file(src + "/TOOL.EXE", "MZ stored as it is, to be damaged");
  auto in_src = [&](const std::string& command) { return "cd '" + src + "' && " + command; };
  run(in_src("zip -q -X -0 ../good.zip README.TXT TOOL.EXE"), "zip", "zip");
  run(in_src("zip -q -X -P secret ../locked.zip README.TXT"), "zip", "zip");
  run(in_src("7z a -bd -psecret ../locked.7z README.TXT >/dev/null"), "7z", "p7zip-full");
  run(in_src("7z a -bd -psecret -mhe=on ../hidden.7z README.TXT >/dev/null"), "7z", "p7zip-full");
  run(in_src("tar czf ../good.tar.gz README.TXT TOOL.EXE"), "tar", "tar");
  const std::string zip = read_file(tmp / "good.zip");
  write_file(tmp / "half.zip", zip.substr(0, zip.find("to be damaged")));  // cut in TOOL.EXE
  std::string flipped = zip;
  flipped[flipped.find("MZ stored")] = 'X';  // its checksum no longer holds
  write_file(tmp / "flipped.zip", flipped);
  write_file(tmp / "half.tar.gz", read_file(tmp / "good.tar.gz").substr(0, 30));
  write_file(tmp / "text.zip", "this is no archive at all, only text that says so\n");
  write_file(tmp / "cut.zip", "PK\x03\x04 and then nothing");
  write_file(tmp / "desc.tar", "#mtree\n./passwd type=file contents=/etc/passwd\n");
  write_file(tmp / "zero.zip", "");
  // The end record alone: an archive with nothing in it, an empty disk.
  write_file(tmp / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  struct Case {
    const char* name;
    ArchiveFault fault;
    uint16_t code;  // the critical error at every access; 0 the disk mounts
  } cases[] = {
      {"good.zip", ArchiveFault::None, 0},        {"empty.zip", ArchiveFault::None, 0},
      {"flipped.zip", ArchiveFault::Damaged, 0},  {"missing.zip", ArchiveFault::Unreadable, 2},
      {"text.zip", ArchiveFault::NoArchive, 4},   {"zero.zip", ArchiveFault::NoArchive, 4},
      {"desc.tar", ArchiveFault::NoArchive, 4},   {"cut.zip", ArchiveFault::Damaged, 4},
      {"half.zip", ArchiveFault::Damaged, 4},     {"half.tar.gz", ArchiveFault::Damaged, 4},
      {"locked.zip", ArchiveFault::Encrypted, 4}, {"locked.7z", ArchiveFault::Encrypted, 4},
      {"hidden.7z", ArchiveFault::Encrypted, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = tmp / c.name;
    EXPECT_EQ(check_archive(file, kFloppyBytes), c.fault);
    EXPECT_EQ(std::string(archive_fault_text(c.fault)).empty(), c.fault == ArchiveFault::None);
    auto machine = machine_with({file});
    g_raised.clear();
    set_critical_error_hook(record_and_fail);
    const int opened = open_read("A:\\README.TXT", Mode::Binary);
    if (opened >= 0) close(opened);
    if (c.code == 0) {
      EXPECT_TRUE(g_raised.empty());
      EXPECT_TRUE(machine->dos().list("A:\\").has_value());
    } else {
      EXPECT_EQ(opened, -(0x13 + c.code));
      ASSERT_EQ(g_raised.size(), 1u);
      EXPECT_EQ(g_raised[0].code & 0xFF, c.code);
      EXPECT_EQ(g_raised[0].status & 0x80FF, 0);  // a disk error on drive A
      EXPECT_FALSE(machine->dos().list("A:\\").has_value());
      EXPECT_LT(open_read("A:\\PASSWD", Mode::Binary), 0);
    }
    set_critical_error_hook(nullptr);
  }
  // A folder named as an archive is a folder.
  write_file(tmp / "unpacked.zip/IN.TXT", "in");
  auto machine = machine_with({tmp / "unpacked.zip"});
  EXPECT_EQ(dos_content("A:\\IN.TXT"), "in");
}

// Each kind of archive a mount takes, made by the tools users make them
// with, reads as a disk.
TEST(ArchiveDrive, EveryFormatTakenReads) {
  TempDir tmp;
  const std::string src = tmp / "src";
  write_file(src + "/README.TXT", "read me\r\n");
  write_file(src + "/SUB/DEEP.TXT", "deep");
  const std::string files = " README.TXT SUB/DEEP.TXT";
  auto in_src = [&](const std::string& command) { return "cd '" + src + "' && " + command; };
  run(in_src("zip -q -X ../d.zip" + files), "zip", "zip");
  run(in_src("7z a -bd ../d.7z" + files + " >/dev/null"), "7z", "p7zip-full");
  run(in_src("tar cf ../d.tar" + files), "tar", "tar");
  run(in_src("tar czf ../d.tgz" + files), "gzip", "gzip");
  run(in_src("tar czf ../d.tar.gz" + files), "gzip", "gzip");
  run(in_src("tar cjf ../d.tar.bz2" + files), "bzip2", "bzip2");
  run(in_src("tar cJf ../d.tar.xz" + files), "xz", "xz-utils");
  // No tool here writes lzh: two members stored (-lh0-) in level-0 headers.
  auto lzh_member = [](const std::string& name, const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char ch : data) {
      crc ^= ch;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    auto le = [](uint32_t v, int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
      return out;
    };
    std::string body = "-lh0-" + le(data.size(), 4) + le(data.size(), 4) + le(0, 2) +
                       le(0x2821, 2) + "\x20" + std::string(1, '\0') +
                       static_cast<char>(name.size()) + name + le(crc, 2);
    unsigned sum = 0;
    for (unsigned char ch : body) sum += ch;
    return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body + data;
  };
  write_file(tmp / "d.lzh", lzh_member("README.TXT", "read me\r\n") +
                                lzh_member("SUB\\DEEP.TXT", "deep") + std::string(1, '\0'));
  for (const char* name :
       {"d.zip", "d.7z", "d.tar", "d.tgz", "d.tar.gz", "d.tar.bz2", "d.tar.xz", "d.lzh"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(check_archive(tmp / name, kFloppyBytes), ArchiveFault::None);
    auto machine = machine_with({tmp / name});
    EXPECT_EQ(dos_content("A:\\README.TXT"), "read me\r\n");
    EXPECT_EQ(dos_content("A:\\SUB\\DEEP.TXT"), "deep");
  }
}

// Bytes as one xz stream.
std::string xz(const std::string& bytes) {
  archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_raw(a), ARCHIVE_OK);
  EXPECT_EQ(archive_write_add_filter_xz(a), ARCHIVE_OK) << "libarchive13 built without liblzma";
  std::string out(bytes.size() / 4 + 65536, '\0');
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  archive_entry_free(e);
  EXPECT_EQ(archive_write_data(a, bytes.data(), bytes.size()),
            static_cast<la_ssize_t>(bytes.size()));
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A tar header (ustar, the size in base 256 as GNU tar writes large ones).
std::string tar_header(const std::string& name, uint64_t size) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  h.replace(108, 7, "0000000");
  h.replace(116, 7, "0000000");
  h[124] = static_cast<char>(0x80);
  for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>(size >> (8 * i));
  h.replace(136, 11, "07300000000");  // 946728000: 1-Jan-2000
  h[156] = '0';
  h.replace(257, 6, std::string("ustar", 6));  // the magic with its NUL
  h.replace(263, 2, "00");
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char ch : h) sum += ch;
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  h.replace(148, 7, std::string(field, 6) + '\0');
  return h;
}

// A .tar.xz of FIRST.TXT, BIG.DAT of `big` zero bytes and AFTER.TXT,
// small however large BIG.DAT is: xz streams follow one another, and one
// stream of `chunk` zeros stands again and again for BIG.DAT's bytes.
void write_big_member_tar_xz(const std::string& file, uint64_t big, uint64_t chunk) {
  auto member = [](const std::string& name, const std::string& data) {
    return tar_header(name, data.size()) + data + std::string(512 - data.size() % 512, '\0');
  };
  std::string out = xz(member("FIRST.TXT", "first") + tar_header("BIG.DAT", big));
  const std::string zeros = xz(std::string(chunk, '\0'));
  for (uint64_t at = 0; at < big; at += chunk) out += zeros;
  out += xz(member("AFTER.TXT", "after") + std::string(1024, '\0'));
  write_file(file, out);
}

// A member larger than the disk could hold is a data error when opened,
// and the table ends with it: nothing decompresses it, so a small archive
// with a huge member costs what a small archive costs. One a disk could
// hold but no DOS program could want is insufficient memory.
TEST(ArchiveDrive, MembersLargerThanTheDiskAreNeverDecompressed) {
  constexpr uint64_t kMB = 1 << 20;
  struct Case {
    const char* name;
    bool floppy;
    uint64_t big, chunk;
    const char* big_read;
    bool after_shown;
  } cases[] = {
      {"10 GB on a floppy", true, 10240 * kMB, 16 * kMB, "error -23", false},
      {"3 GB on a hard disk", false, 3072 * kMB, 16 * kMB, "error -23", false},
      {"2 MB on a floppy", true, 2 * kMB, kMB, "error -23", false},
      {"48 MB on a hard disk", false, 48 * kMB, 16 * kMB, "error -8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = tmp / "disk.tar.xz";
    write_big_member_tar_xz(file, c.big, c.chunk);
    ASSERT_LT(fs::file_size(file), 3 * kMB);
    const std::clock_t start = std::clock();
    EXPECT_EQ(check_archive(file, c.floppy ? kFloppyBytes : kHardDiskBytes), ArchiveFault::None);
    auto machine = machine_on_disk(file, c.floppy);
    const std::string root = c.floppy ? "A:\\" : "C:\\";
    std::vector<std::string> names = {"BIG.DAT=BIG.DAT", "FIRST.TXT=FIRST.TXT"};
    if (c.after_shown) names.insert(names.begin(), "AFTER.TXT=AFTER.TXT");
    EXPECT_EQ(listing(machine->dos(), root), names);
    EXPECT_EQ(dos_content(root + "BIG.DAT"), c.big_read);
    EXPECT_EQ(dos_content(root + "FIRST.TXT"), "first");
    if (c.after_shown) {
      EXPECT_EQ(dos_content(root + "AFTER.TXT"), "after");
    }
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    // Decompressing 10 GB took 18 s of CPU.
    EXPECT_LT(seconds, c.after_shown ? 5.0 : 1.0);
  }
}

// The table is kept while the file stays; another archive put in its place
// is read afresh once the host may have changed; one that is no archive is
// a disk that cannot be read, and one taken away a disk not in the drive,
// until an archive is there again.
TEST(ArchiveDrive, AnotherArchiveInItsPlaceIsReadAfresh) {
  TempDir tmp;
  const std::string zip = tmp / "disk.zip";
  write_archive(zip, {{"FIRST.TXT", "first"}}, true);
  auto machine = machine_with({zip});
  EXPECT_EQ(dos_content("A:\\FIRST.TXT"), "first");
  testsupport::program_waits();
  EXPECT_EQ(dos_content("A:\\FIRST.TXT"), "first");
  write_archive(tmp / "new.zip", {{"SECOND.TXT", "second"}, {"Long Name.txt", "long"}}, true);
  fs::rename(tmp / "new.zip", zip);
  testsupport::program_waits();
  EXPECT_EQ(listing(machine->dos(), "A:\\"),
            (std::vector<std::string>{"LONGNA~1.TXT=Long Name.txt", "SECOND.TXT=SECOND.TXT"}));
  EXPECT_EQ(dos_content("A:\\SECOND.TXT"), "second");
  EXPECT_EQ(dos_content("A:\\FIRST.TXT"), "error -2");
  write_file(tmp / "new.zip", "no archive now");
  fs::rename(tmp / "new.zip", zip);
  testsupport::program_waits();
  EXPECT_FALSE(machine->dos().list("A:\\").has_value());
  EXPECT_EQ(dos_content("A:\\SECOND.TXT"), "error -23");
  fs::remove(zip);
  testsupport::program_waits();
  EXPECT_EQ(dos_content("A:\\SECOND.TXT"), "error -21");
  write_archive(zip, {{"THIRD.TXT", "third"}}, true);
  testsupport::program_waits();
  EXPECT_EQ(dos_content("A:\\THIRD.TXT"), "third");
}

// Paths that climb, start at the root or hold links, in zip and tar: the
// disk shows only what lies inside it, nothing is written anywhere, and
// nothing outside is read.
TEST(ArchiveDrive, HostileMembersReachNothingOutside) {
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar");
    TempDir tmp;
    write_file(tmp / "outside.txt", "outside");
    const std::string file = tmp / (zip ? "hostile.zip" : "hostile.tar");
    std::vector<Member> members = {
        {"../x", "climbs"},
        {"SUB/../../y", "climbs twice"},
        {"a\\..\\..\\z", "climbs the DOS way"},
        {"/etc/x", "from the root"},
        {"LINK", "", AE_IFLNK, "/etc/passwd"},
        {"OUT", "", AE_IFLNK, "../outside.txt"},
        {"DIRLINK", "", AE_IFLNK, "/etc"},
        {"OK.TXT", "fine"},
        {"./SUB/./IN.TXT", "inside"},
        // A file in the way of a folder, and a folder in the way of a file.
        {"OK.TXT/UNDER", "under a file"},
        {"SUB", "a file where a folder is"},
    };
    // Only tar holds hard links and devices (zip writes a link as an empty file).
    if (!zip) {
      members.push_back({"HARD", "", AE_IFREG, "", "/etc/passwd"});
      members.push_back({"HARD2", "", AE_IFREG, "", "OK.TXT"});
      members.push_back({"DEV", "", AE_IFCHR});
    }
    write_archive(file, members, zip);
    const auto listed_before = std::distance(fs::directory_iterator(tmp.path()), {});
    // Beside the test's folder: whatever another program keeps there stays.
    const bool beside_before = fs::exists(tmp.path() + "/../x");
    {
      auto machine = machine_with({file});
      Dos& dos = machine->dos();
      EXPECT_EQ(listing(dos, "A:\\"),
                (std::vector<std::string>{"ETC=etc", "SUB=SUB", "OK.TXT=OK.TXT"}));
      EXPECT_EQ(listing(dos, "A:\\ETC"), std::vector<std::string>{"X=x"});
      EXPECT_EQ(listing(dos, "A:\\SUB"), std::vector<std::string>{"IN.TXT=IN.TXT"});
      EXPECT_EQ(dos_content("A:\\ETC\\X"), "from the root");
      EXPECT_EQ(dos_content("A:\\SUB\\IN.TXT"), "inside");
      EXPECT_EQ(dos_content("A:\\OK.TXT"), "fine");
      for (const char* p : {"A:\\LINK", "A:\\OUT", "A:\\HARD", "A:\\HARD2", "A:\\DEV", "A:\\X",
                            "A:\\Y", "A:\\ETC\\PASSWD", "A:\\DIRLINK\\PASSWD"})
        EXPECT_LT(open_read(p, Mode::Binary), 0) << p;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), {}), listed_before);
    EXPECT_EQ(fs::exists(tmp.path() + "/../x"), beside_before);
    EXPECT_EQ(read_file(tmp / "outside.txt"), "outside");
  }
}

}  // namespace
}  // namespace dos
