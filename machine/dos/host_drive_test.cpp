// A host folder as a drive: names that never clash or shift during a run,
// what is read of the host and when, links that loop, and paths that
// never leave the drive however the host changes under them.
#include "machine/dos/host_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/state.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::machine_on;
using testsupport::program_waits;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// DOS name -> host name of a folder's entries.
std::map<std::string, std::string> names_of(Dos& dos, const char* folder) {
  std::map<std::string, std::string> out;
  if (auto listed = dos.list(folder))
    for (const DirEntry& e : *listed) out[e.name] = e.host_name;
  return out;
}

std::string content(const std::string& path) {
  int h = open_read(path.c_str(), Mode::Binary);
  if (h < 0) return std::to_string(h);
  char buf[64] = {};
  int n = read(h, buf, sizeof buf - 1);
  close(h);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

HostDrive& drive_c(mach::Machine& m) {
  return static_cast<HostDrive&>(*m.dos().drive(2));
}

// Clash sets, each entry's contents its own host name: every entry has
// one name of its own, and removing or making entries renames none of the
// others, in whatever order the host lists them.
struct ClashCase {
  const char* label;
  std::vector<std::string> host;
};

class NamesStay : public ::testing::TestWithParam<ClashCase> {};

TEST_P(NamesStay, UniqueAndUnchangedByRemovesAndCreates) {
  TempDir dir;
  for (const std::string& h : GetParam().host) write_file(dir / ("F/" + h), h);
  auto machine = machine_on(dir.path());
  Dos& dos = machine->dos();
  std::map<std::string, std::string> before = names_of(dos, "C:\\F");
  ASSERT_EQ(before.size(), GetParam().host.size());  // one name each, none equal
  for (const auto& [name, host] : before) EXPECT_EQ(content("C:\\F\\" + name), host) << name;

  // Every other entry removed, one at a time, by the name it had at the
  // start; a new file made after each removal.
  int made = 0;
  std::map<std::string, std::string> left = before;
  bool odd = false;
  for (const auto& [name, host] : before) {
    if ((odd = !odd)) continue;
    ASSERT_EQ(remove(("C:\\F\\" + name).c_str()), 0) << name;
    EXPECT_FALSE(testsupport::exists(dir / ("F/" + host))) << host;
    left.erase(name);
    std::string fresh = "NEW" + std::to_string(made++) + ".DAT";
    int h = create(("C:\\F\\" + fresh).c_str());
    ASSERT_GE(h, 0);
    close(h);
    left[fresh] = fresh;
    EXPECT_EQ(names_of(dos, "C:\\F"), left);
  }
  // The host's own changes seen after a wait keep the names too.
  program_waits();
  EXPECT_EQ(names_of(dos, "C:\\F"), left);
  for (const auto& [name, host] : left)
    if (name.rfind("NEW", 0) != 0) {
      EXPECT_EQ(content("C:\\F\\" + name), host) << name;
    }
}

// A larger folder: a clash series and names of their own, mixed.
std::vector<std::string> many_names() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) out.push_back("squadron record " + std::to_string(i) + ".sqj");
  for (int i = 0; i < 40; ++i) out.push_back("PLT" + std::to_string(i) + ".DAT");
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Dos, NamesStay,
    ::testing::Values(
        ClashCase{
            "Campaigns",
            {"campaign1.cam", "campaign2.cam", "campaign3.cam", "campaign4.cam", "campaign5.cam"}},
        ClashCase{"SpacesAndCase",
                  {"squadron alpha.sqj", "squadron bravo.sqj", "Pilot2.sqj", "PILOT2.SQJ"}},
        ClashCase{"RealTildeNames", {"Program Files", "PROGRA~1", "Program Data", "PROGRA~3"}},
        ClashCase{"LongExtensions", {"readme.text", "readme.texts", "read me.txt", "README.TXT"}},
        ClashCase{"ManyInOneFolder", many_names()}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder really named PROGRA~1 beside Program Files: two folders, two
// names, each leading to its own.
TEST(NamesClash, ARealShortNameBesideTheLongOneItLooksLike) {
  TempDir dir;
  write_file(dir / "Program Files/SIM/WINGVAR", "long");
  write_file(dir / "PROGRA~1/SIM/WINGVAR", "short");
  auto machine = machine_on(dir.path());
  std::map<std::string, std::string> names = names_of(machine->dos(), "C:\\");
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> seen;
  for (const auto& [name, host] : names) {
    EXPECT_EQ(name.rfind("PROGRA~", 0), 0u) << name;
    seen.insert(content("C:\\" + name + "\\SIM\\WINGVAR"));
    EXPECT_EQ(content("C:\\" + name + "\\SIM\\WINGVAR"), host == "PROGRA~1" ? "short" : "long");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"long", "short"}));
}

// del over a clash set removes every entry that matched, and nothing else.
TEST(NamesClash, DelRemovesEveryMatchOnce) {
  TempDir dir;
  for (const char* f : {"campaign1.cam", "campaign2.cam", "campaign3.cam", "campaign4.cam",
                        "campaign5.cam", "campaign.txt", "squadron alpha.sqj", "squadron bravo.sqj",
                        "Pilot2.sqj", "PILOT2.SQJ", "pilot2.dat"})
    write_file(dir / (std::string("SQ/") + f), f);
  auto machine = machine_on(dir.path());
  ASSERT_EQ(chdir("C:\\SQ"), 0);
  EXPECT_EQ(shell::run("del campai*.cam"), 0);
  EXPECT_EQ(shell::run("del *.sqj"), 0);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "SQ"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"campaign.txt", "pilot2.dat"}));
}

// Within one generation a folder is read from the host once, however
// often it is looked at, and the machine's own creates and removes do not
// read it again.
// Renames into a folder whose table sits in the same folder as the entries
// moved: taking an entry out moves another into its place, and the folder
// moved into may be that other; every file lands in its table all the same.
TEST(HostRename, IntoAFolderBesideItLandsThere) {
  TempDir dir;
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) write_file(dir / ("A/F" + std::to_string(i) + ".DAT"), "x");
  std::filesystem::create_directories(dir / "A/Y");
  HostDrive drive(dir.path());
  std::vector<DirEntry> listed;
  const std::vector<std::string> a = {"A"}, y = {"A", "Y"};
  ASSERT_TRUE(drive.list(y, Drive::Listing{}, listed));  // both tables looked at
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    const std::vector<std::string> from = {"A", name}, to = {"A", "Y", name};
    ASSERT_EQ(drive.rename(from, to), 0) << name;
    Found found;
    ASSERT_TRUE(drive.find(to, found));
    EXPECT_TRUE(found.exists) << name;
  }
  ASSERT_TRUE(drive.list(y, Drive::Listing{}, listed));
  EXPECT_EQ(listed.size(), size_t{kFiles});
  ASSERT_TRUE(drive.list(a, Drive::Listing{}, listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Y");
}

// The names of a whole drive's tables share one pool, written afresh once
// it is mostly names given up; tables are known by number, and a number
// given up is given again. Through all of it, names stay and paths lead
// where they led.
std::map<std::string, std::string> listed_names(HostDrive& drive,
                                                const std::vector<std::string>& folder) {
  std::vector<DirEntry> listed;
  std::map<std::string, std::string> out;
  if (drive.list(folder, Drive::Listing{}, listed))
    for (const DirEntry& e : listed) out[e.name] = e.host_name;
  return out;
}

void touch(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

TEST(HostTables, AFolderMovedMidWalkIsFoundUnderItsNewPath) {
  TempDir dir;
  write_file(dir / "A/B/deep folder/a long file name.txt", "deep");
  std::filesystem::create_directories(dir / "A/E");
  HostDrive drive(dir.path());
  const std::vector<std::string> deep = {"A", "B", "DEEPFO~1"};
  auto before = listed_names(drive, deep);
  ASSERT_EQ(before.size(), 1u);
  // The walk down A\B\DEEPFO~1 is kept; the folder holding it moves.
  ASSERT_EQ(
      drive.rename(std::vector<std::string>{"A", "B"}, std::vector<std::string>{"A", "E", "C"}), 0);
  Found found;
  drive.find(std::vector<std::string>{"A", "B", "DEEPFO~1"}, found);
  EXPECT_FALSE(found.exists);
  EXPECT_EQ(listed_names(drive, {"A", "E", "C", "DEEPFO~1"}), before);
  const std::string file = before.begin()->first;
  ASSERT_TRUE(drive.find(std::vector<std::string>{"A", "E", "C", "DEEPFO~1", file}, found));
  EXPECT_TRUE(found.exists);
  EXPECT_EQ(found.host_path, dir.path() + "/A/E/C/deep folder/a long file name.txt");
  // The same after the host is looked at again.
  drive.host_may_have_changed();
  EXPECT_EQ(listed_names(drive, {"A", "E", "C", "DEEPFO~1"}), before);
  EXPECT_TRUE(listed_names(drive, {"A", "B"}).empty());
}

TEST(HostTables, NamesStayWhenTheTablesAreWrittenAfresh) {
  TempDir dir;
  for (int i = 0; i < 30; ++i)
    write_file(dir / ("KEEP/long name number " + std::to_string(i) + ".dat"), std::to_string(i));
  write_file(dir / "KEEP/SHORT.TXT", "s");
  constexpr int kChurn = 20000;
  std::filesystem::create_directories(dir / "CHURN");
  for (int i = 0; i < kChurn; ++i) touch(dir / ("CHURN/churned file " + std::to_string(i)));
  HostDrive drive(dir.path());
  const std::vector<std::string> keep = {"KEEP"}, churn = {"CHURN"};
  const auto kept = listed_names(drive, keep);
  ASSERT_EQ(kept.size(), 31u);
  ASSERT_EQ(listed_names(drive, churn).size(), size_t{kChurn});
  // Every churned entry goes on the host: its places are given up, and
  // the next generation writes the tables afresh.
  std::filesystem::remove_all(dir / "CHURN");
  std::filesystem::create_directories(dir / "CHURN");
  touch(dir / "CHURN/last one left");
  drive.host_may_have_changed();
  EXPECT_EQ(listed_names(drive, churn).size(), 1u);
  drive.host_may_have_changed();
  EXPECT_EQ(listed_names(drive, keep), kept);
  for (const auto& [name, host] : kept) {
    Found found;
    ASSERT_TRUE(drive.find(std::vector<std::string>{"KEEP", name}, found));
    EXPECT_EQ(found.host_path, dir.path() + "/KEEP/" + host) << name;
  }
  // Made after, named beside the names kept.
  uint64_t old_size = 0;
  int error = 0;
  ASSERT_TRUE(drive.create(std::vector<std::string>{"KEEP", "NEW.DAT"}, old_size, error));
  auto after = listed_names(drive, keep);
  EXPECT_EQ(after.size(), 32u);
  after.erase("NEW.DAT");
  EXPECT_EQ(after, kept);
}

// Generations are numbered in a few bits and start again from one: a
// table read in the first generation of the count is never taken for one
// of the next count's.
TEST(HostTables, AChangeIsSeenWhenGenerationsAreNumberedAfresh) {
  TempDir dir;
  write_file(dir / "F/A.TXT", "a");
  HostDrive drive(dir.path());
  const std::vector<std::string> f = {"F"};
  ASSERT_EQ(listed_names(drive, f).size(), 1u);
  // Each time, as many generations as bring the count back to the one the
  // folder was read in.
  for (const char* made : {"F/B.TXT", "F/C.TXT"}) {
    write_file(dir / made, "x");
    for (int i = 0; i < 8191; ++i) drive.host_may_have_changed();
    EXPECT_TRUE(listed_names(drive, f).count(std::filesystem::path(made).filename().string()))
        << made;
  }
}

// A listing handed out as it is found comes in listing order, the same
// entries as the whole listing; when the folder is re-read from the host
// while it is handed out, it goes on after the entry handed out last, with
// no entry twice.
TEST(HostTables, AListingHandedOutAsFoundIsTheWholeListingInOrder) {
  TempDir dir;
  for (const char* name : {"b.txt", "D", "a long name.txt", "C", "e.dat", "A"}) {
    if (std::string(name).find('.') == std::string::npos)
      std::filesystem::create_directories(dir / ("F/" + std::string(name)));
    else
      write_file(dir / ("F/" + std::string(name)), "x");
  }
  for (int i = 0; i < 600; ++i) write_file(dir / ("F/N" + std::to_string(1000 + i) + ".TXT"), "");
  HostDrive drive(dir.path());
  const std::vector<std::string> f = {"F"};
  for (bool folders_only : {false, true}) {
    Drive::Listing what;
    what.folders_only = folders_only;
    std::vector<DirEntry> whole;
    ASSERT_TRUE(drive.list(f, what, whole));
    listing_order(whole);
    std::vector<std::string> seen;
    ASSERT_TRUE(drive.list_each(f, what, [&](const DirEntry& e) { seen.push_back(e.name); }));
    std::vector<std::string> want;
    for (const DirEntry& e : whole) want.push_back(e.name);
    EXPECT_EQ(seen, want) << folders_only;
    EXPECT_EQ(seen.size(), folders_only ? 3u : 606u);
  }
  // Re-read halfway: one entry made before the place reached, one
  // after; the one after is handed out, the one before is not.
  std::vector<std::string> seen;
  ASSERT_TRUE(drive.list_each(f, Drive::Listing{}, [&](const DirEntry& e) {
    seen.push_back(e.name);
    if (e.name == "N1300.TXT") {
      write_file(dir / "F/N1299X.TXT", "");
      write_file(dir / "F/N1500X.TXT", "");
      drive.host_may_have_changed();
    }
  }));
  std::set<std::string> once(seen.begin(), seen.end());
  EXPECT_EQ(once.size(), seen.size());
  EXPECT_EQ(seen.size(), 607u);
  EXPECT_TRUE(once.count("N1500X.TXT"));
  EXPECT_FALSE(once.count("N1299X.TXT"));
  EXPECT_TRUE(std::is_sorted(seen.begin() + 3, seen.end()));

  // The same with a pattern most entries miss, re-read before any
  // is handed out and again after one: it ends, each match once.
  Drive::Listing some;
  some.pattern = "N12*.*";
  int looks = 0;
  seen.clear();
  ASSERT_TRUE(drive.list_each(f, some, [&](const DirEntry& e) {
    seen.push_back(e.name);
    if (looks++ < 2) drive.host_may_have_changed();
  }));
  EXPECT_EQ(seen.size(), 101u);  // N1200-N1299 and N1299X
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  // Re-read as the first folder is handed out: the others follow,
  // each once.
  Drive::Listing dirs;
  dirs.folders_only = true;
  seen.clear();
  bool first = true;
  ASSERT_TRUE(drive.list_each(f, dirs, [&](const DirEntry& e) {
    if (first) drive.host_may_have_changed();
    first = false;
    seen.push_back(e.name);
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C", "D"}));
}

// A listing of folders (a search's) reads the folders below them ahead,
// from the folder holding each while it is open, within an allowance; a
// chain deeper than it is read in steps, each folder once.
TEST(HostTables, AListingOfFoldersReadsAheadDownAChainEachFolderOnce) {
  TempDir dir;
  constexpr int kDepth = 60;
  std::string chain = "A";
  for (int i = 0; i < kDepth; ++i) chain += "/X";
  std::filesystem::create_directories(dir / chain);
  write_file(dir / "B/FILE.TXT", "f");
  HostDrive drive(dir.path());
  Drive::Listing folders;
  folders.folders_only = true;
  folders.details = true;
  std::vector<DirEntry> listed;
  std::vector<std::string> path;
  ASSERT_TRUE(drive.list(path, folders, listed));
  ASSERT_EQ(listed.size(), 2u);
  const uint64_t first = drive.folders_read();
  EXPECT_GT(first, 4u);           // the root, A, B, and some of the chain below A
  EXPECT_LT(first, kDepth / 2u);  // but not all of it
  path.push_back("A");
  uint64_t listings_that_read = 0;
  for (int i = 0; i <= kDepth; ++i) {
    const uint64_t before = drive.folders_read();
    ASSERT_TRUE(drive.list(path, folders, listed)) << i;
    ASSERT_EQ(listed.size(), i < kDepth ? 1u : 0u) << i;
    if (drive.folders_read() != before) ++listings_that_read;
    path.push_back("X");
  }
  // Each folder of the drive read once, by a few of the listings.
  EXPECT_EQ(drive.folders_read(), 3u + kDepth);
  EXPECT_GT(listings_that_read, 0u);
  EXPECT_LT(listings_that_read, kDepth / 4u);
}

// A folder growing past 65,535 entries (what 16 bits count) finds every
// name before and after.
TEST(HostTables, AFolderGrowingPast65535EntriesKeepsEveryName) {
  TempDir dir;
  constexpr int kHost = 65530, kMade = 10;
  std::filesystem::create_directories(dir / "W");
  for (int i = 0; i < kHost; ++i) touch(dir / ("W/" + std::to_string(i)));
  HostDrive drive(dir.path());
  Found found;
  auto found_all = [&](int count) {
    int missing = 0;
    for (int i = 0; i < count; ++i) {
      const std::string name = i < kHost ? std::to_string(i) : "M" + std::to_string(i);
      if (!drive.find(std::vector<std::string>{"W", name}, found) || !found.exists) ++missing;
    }
    return missing;
  };
  EXPECT_EQ(found_all(kHost), 0);
  for (int i = kHost; i < kHost + kMade; ++i) {
    uint64_t old_size = 0;
    int error = 0;
    ASSERT_TRUE(
        drive.create(std::vector<std::string>{"W", "M" + std::to_string(i)}, old_size, error))
        << i;
  }
  EXPECT_EQ(found_all(kHost + kMade), 0);
  uint64_t freed = 0;
  ASSERT_EQ(drive.remove(std::vector<std::string>{"W", "0"}, freed), 0);
  EXPECT_FALSE(drive.find(std::vector<std::string>{"W", "0"}, found) && found.exists);
  EXPECT_TRUE(drive.find(std::vector<std::string>{"W", "65529"}, found) && found.exists);
}

TEST(HostReads, AFolderIsReadOncePerGeneration) {
  TempDir dir;
  write_file(dir / "BIG/KEEP.DAT", "");
  auto machine = machine_on(dir.path());
  HostDrive& c = drive_c(*machine);
  EXPECT_TRUE(names_of(machine->dos(), "C:\\BIG").count("KEEP.DAT"));
  const uint64_t read = c.folders_read();
  for (int i = 0; i < 200; ++i) {
    std::string name = "C:\\BIG\\F" + std::to_string(i) + ".DAT";
    int h = create(name.c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(write(h, "x", 1), 1);
    close(h);
    if (i % 2) {
      ASSERT_EQ(remove(name.c_str()), 0);
    }
  }
  EXPECT_EQ(names_of(machine->dos(), "C:\\BIG").size(), 101u);
  EXPECT_EQ(c.folders_read(), read);
  // After a wait each folder on a path is read again, once.
  program_waits();
  EXPECT_EQ(names_of(machine->dos(), "C:\\BIG").size(), 101u);
  EXPECT_EQ(content("C:\\BIG\\F0.DAT"), "x");
  EXPECT_EQ(c.folders_read(), read + 2);  // the root and BIG
}

// The program waiting for a key: a host change made meanwhile is seen by
// the next DOS call.
class ChangingFront : public mach::Frontend {
 public:
  explicit ChangingFront(std::function<void()> change) : change_(std::move(change)) {}
  bool open_screen(std::string&) override { return false; }
  void close_screen() override {}
  void idle() override {
    change_();
    mach::Machine::current().keyboard().push('y', 0x15);
  }
  void poll() override {}
  void sleep_ms(uint32_t) override {}
  void tone(uint32_t) override {}
  void text_out(std::string_view) override {}

 private:
  std::function<void()> change_;
};

TEST(HostReads, AChangeWhileAKeyIsAwaitedIsSeenNext) {
  TempDir dir;
  write_file(dir / "GAMES/OLD.DAT", "old");
  auto machine = machine_on(dir.path());
  EXPECT_EQ(content("C:\\GAMES\\OLD.DAT"), "old");
  EXPECT_EQ(content("C:\\GAMES\\NEW.DAT"), std::to_string(-kFileNotFound));
  ChangingFront front([&] {
    write_file(dir / "GAMES/NEW.DAT", "new");
    std::filesystem::remove(dir / "GAMES/OLD.DAT");
  });
  machine->attach(&front);
  EXPECT_EQ(kbd::read_key(), 'y');
  EXPECT_EQ(content("C:\\GAMES\\NEW.DAT"), "new");
  EXPECT_EQ(content("C:\\GAMES\\OLD.DAT"), std::to_string(-kFileNotFound));
  machine->attach(nullptr);
}

// Links inside the drive that lead back to a folder on their own path are
// not followed: the tree has no loop, and each folder has one path.
TEST(LoopLinks, ALinkToAFolderAboveIsAbsent) {
  TempDir dir;
  write_file(dir / "A/Z/SIM/WINGVAR", "");
  write_file(dir / "B/FILE.DAT", "b");
  ASSERT_EQ(::symlink("..", (dir / "A/UP").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir / "A/SELF").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "A").c_str(), (dir / "A/Z/TOP").c_str()), 0);  // absolute, inside
  ASSERT_EQ(::symlink("../../B", (dir / "A/Z/OTHER").c_str()), 0);          // elsewhere: followed
  for (bool walk : {false, true}) {
    host::force_walk(walk);
    auto machine = machine_on(dir.path());
    std::map<std::string, std::string> a = names_of(machine->dos(), "C:\\A");
    EXPECT_EQ(a.size(), 1u) << walk;
    EXPECT_TRUE(a.count("Z"));
    std::map<std::string, std::string> z = names_of(machine->dos(), "C:\\A\\Z");
    EXPECT_EQ(z.size(), 2u) << walk;
    EXPECT_TRUE(z.count("SIM"));
    EXPECT_EQ(content("C:\\A\\Z\\OTHER\\FILE.DAT"), "b");
    EXPECT_EQ(chdir("C:\\A\\UP\\A"), -kPathNotFound);
    EXPECT_EQ(chdir("C:\\A\\Z\\TOP"), -kPathNotFound);
  }
  host::force_walk(false);
}

// A host double on the seam: the DOS calls report its failures as DOS
// errors, and it sees every host call the drives make.
class FailingReads : public host::Fs {
 public:
  int64_t read(int fd, void* out, size_t count) override {
    ++reads;
    if (fail) return -EIO;
    return host::Fs::read(fd, out, count);
  }
  int create(int root, std::string_view rel, bool exclusive, bool executable) override {
    ++creates;
    return host::Fs::create(root, rel, exclusive, executable);
  }
  bool fail = false;
  int reads = 0, creates = 0;
};

TEST(Seam, FailuresOfTheHostAreDosErrors) {
  TempDir dir;
  write_file(dir / "DATA.BIN", "abcdef");
  FailingReads fake;
  host::set_fs(&fake);
  {
    auto machine = machine_on(dir.path());
    int h = open_read("C:\\DATA.BIN", Mode::Binary);
    ASSERT_GE(h, 0);
    char buf[4];
    fake.fail = true;
    EXPECT_EQ(read(h, buf, 4), -kAccessDenied);
    fake.fail = false;
    EXPECT_EQ(read(h, buf, 2), 2);
    close(h);
    h = create("C:\\OUT.BIN");
    ASSERT_GE(h, 0);
    close(h);
    EXPECT_EQ(fake.creates, 1);
    EXPECT_GE(fake.reads, 2);
  }
  host::set_fs(nullptr);
}

// A FIFO put where a file was, after the folder was read: opening it is
// refused at once, never waited on.
TEST(Seam, AFifoInAFilesPlaceIsRefusedNotWaitedOn) {
  TempDir dir;
  write_file(dir / "PIPE.DAT", "file");
  auto machine = machine_on(dir.path());
  EXPECT_EQ(content("C:\\PIPE.DAT"), "file");
  ASSERT_EQ(::unlink((dir / "PIPE.DAT").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "PIPE.DAT").c_str(), 0666), 0);
  EXPECT_EQ(open_read("C:\\PIPE.DAT", Mode::Binary), -kAccessDenied);
  EXPECT_EQ(create("C:\\PIPE.DAT"), -kAccessDenied);
  program_waits();  // read again: a FIFO is no DOS file
  EXPECT_EQ(open_read("C:\\PIPE.DAT", Mode::Binary), -kFileNotFound);
}

// A second thread swaps a folder of the drive with a link out, over and
// over, while DOS makes, writes and removes files in it: nothing outside
// ever changes, whichever moment the swap hits.
TEST(Race, ASwappedFolderNeverLeadsOutside) {
  TempDir dir, outside;
  write_file(dir / "GAMES/SIM/KEEP.DAT", "keep");
  write_file(outside / "SIM/KEEP.DAT", "outside");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside.path()))
      names.push_back(e.path().string() + ":" +
                      (e.is_regular_file() ? read_file(e.path().string()) : ""));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  auto machine = machine_on(dir.path());
  const std::string sim = dir / "GAMES/SIM", aside = dir / "GAMES/SIM.real",
                    link = dir / "GAMES/SIM.link";
  ASSERT_EQ(::symlink((outside / "SIM").c_str(), link.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::rename(sim.c_str(), aside.c_str());
      ::rename(link.c_str(), sim.c_str());  // the folder is now a link out
      ::rename(sim.c_str(), link.c_str());
      ::rename(aside.c_str(), sim.c_str());
    }
  });
  int done = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i % 10 == 0) program_waits();
    std::string name = "C:\\GAMES\\SIM\\F" + std::to_string(i % 7) + ".DAT";
    int h = create(name.c_str());
    if (h >= 0) {
      write(h, "dos", 3);
      close(h);
      ++done;
    }
    remove(name.c_str());
    remove("C:\\GAMES\\SIM\\KEEP.DAT");
    h = create("C:\\GAMES\\SIM\\KEEP.DAT");
    if (h >= 0) close(h);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(done, 0);
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace dos
