// What the machine keeps of host folders lasts one generation: every
// host change made while the program waits for input is seen by the next
// DOS call, and read-only files read ahead give the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/host_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::machine_on;
using testsupport::program_waits;
using testsupport::TempDir;
using testsupport::write_file;

// A name with a number put in by a printf format ("D%03d").
std::string numbered(const char* format, int i) {
  char name[64];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

bool opens(const char* path) {
  int h = open_read(path, Mode::Binary);
  if (h < 0) return false;
  close(h);
  return true;
}

// Paths are resolved by the kernel in one step, or by the walk from the
// root where it cannot: both see the same.
enum class Resolving { OneStep, Walk };

class LookupCache : public ::testing::TestWithParam<Resolving> {
 protected:
  void SetUp() override { host::force_walk(GetParam() == Resolving::Walk); }
  void TearDown() override { host::force_walk(false); }
};

TEST_P(LookupCache, ChangesMadeWhileTheProgramWaitsAreSeen) {
  TempDir dir;
  write_file(dir / "GAMES/Flight Sims/WINGVAR", "");
  write_file(dir / "GAMES/KEEP.DAT", "");
  auto machine = machine_on(dir.path());
  for (int twice = 0; twice < 2; ++twice) {  // the second round reads kept listings
    EXPECT_TRUE(opens("C:\\GAMES\\FLIGHT~1\\WINGVAR"));
    EXPECT_TRUE(opens("C:\\GAMES\\KEEP.DAT"));
    EXPECT_FALSE(opens("C:\\GAMES\\NEW.DAT"));
  }
  // Added, removed and renamed on the host, in the same second.
  write_file(dir / "GAMES/NEW.DAT", "");
  program_waits();
  EXPECT_TRUE(opens("C:\\GAMES\\NEW.DAT"));
  ASSERT_EQ(std::remove((dir / "GAMES/KEEP.DAT").c_str()), 0);
  program_waits();
  EXPECT_FALSE(opens("C:\\GAMES\\KEEP.DAT"));
  ASSERT_EQ(std::rename((dir / "GAMES/Flight Sims").c_str(), (dir / "GAMES/Flight").c_str()), 0);
  program_waits();
  EXPECT_FALSE(opens("C:\\GAMES\\FLIGHT~1\\WINGVAR"));
  EXPECT_TRUE(opens("C:\\GAMES\\FLIGHT\\WINGVAR"));
  // The short name left free by the folder gone goes to the next clash.
  write_file(dir / "GAMES/Flight Plans/PLAN.DAT", "");
  program_waits();
  EXPECT_TRUE(opens("C:\\GAMES\\FLIGHT~1\\PLAN.DAT"));
  // A folder replaced by a file of the same name.
  std::filesystem::remove_all(dir / "GAMES/Flight");
  write_file(dir / "GAMES/Flight", "now a file");
  program_waits();
  EXPECT_FALSE(opens("C:\\GAMES\\FLIGHT\\WINGVAR"));
  EXPECT_TRUE(opens("C:\\GAMES\\FLIGHT"));
}

// Changes deep in the tree and above what was looked up: a folder moved
// away and another made in its place leads to the new one, never to what
// was kept.
TEST_P(LookupCache, ChangesDeepAndAboveAreSeen) {
  TempDir dir;
  write_file(dir / "A/B/C/D/OLD.DAT", "old");
  auto machine = machine_on(dir.path());
  for (int twice = 0; twice < 2; ++twice) {  // the second round starts from kept folders
    EXPECT_TRUE(opens("C:\\A\\B\\C\\D\\OLD.DAT"));
    EXPECT_FALSE(opens("C:\\A\\B\\C\\D\\NEW.DAT"));
    ASSERT_EQ(chdir("C:\\A\\B\\C\\D"), 0);
  }
  write_file(dir / "A/B/C/D/NEW.DAT", "");
  program_waits();
  EXPECT_TRUE(opens("C:\\A\\B\\C\\D\\NEW.DAT"));
  std::filesystem::rename(dir / "A/B", dir / "A/MOVED");
  write_file(dir / "A/B/C/D/OTHER.DAT", "");
  program_waits();
  EXPECT_FALSE(opens("C:\\A\\B\\C\\D\\OLD.DAT"));
  EXPECT_TRUE(opens("C:\\A\\B\\C\\D\\OTHER.DAT"));
  EXPECT_TRUE(opens("C:\\A\\MOVED\\C\\D\\OLD.DAT"));
  // A listing taken by find-first goes on with what the host has now.
  FindRecord r{};
  ASSERT_EQ(find_first("C:\\A\\B\\C\\D\\*.*", kDirectory, r), 0);
  EXPECT_STREQ(r.name, ".");
  write_file(dir / "A/B/C/D/ADDED.DAT", "");
  program_waits();
  std::vector<std::string> seen;
  while (find_next(r) == 0) seen.emplace_back(r.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"..", "ADDED.DAT", "OTHER.DAT"}));
  // The whole drive's root taken away.
  std::filesystem::rename(dir.path(), dir.path() + ".gone");
  program_waits();
  EXPECT_FALSE(opens("C:\\A\\MOVED\\C\\D\\OLD.DAT"));
  std::filesystem::rename(dir.path() + ".gone", dir.path());
  program_waits();
  EXPECT_TRUE(opens("C:\\A\\MOVED\\C\\D\\OLD.DAT"));
}

// A listing of folders dates each sub-folder as the host has it now: a
// sub-folder whose date or contents changed since the last listing shows
// its new date.
TEST_P(LookupCache, ListedFoldersCarryTheirDateNow) {
  TempDir dir;
  write_file(dir / "GAMES/SIM/A.DAT", "");
  write_file(dir / "GAMES/OTHER/B.DAT", "");
  auto machine = machine_on(dir.path());
  auto date_of = [&](const char* folder, const char* name) {
    auto r = machine->dos().resolve(folder);
    EXPECT_TRUE(r);
    auto listed = machine->dos().list(*r, false);
    EXPECT_TRUE(listed);
    for (const DirEntry& e : *listed)
      if (e.name == name) return std::pair<uint16_t, uint16_t>(e.date, e.time);
    ADD_FAILURE() << name << " not listed";
    return std::pair<uint16_t, uint16_t>();
  };
  auto stamp = [](time_t t) {
    uint16_t date = 0, time = 0;
    dos_stamp(t, date, time);
    return std::pair<uint16_t, uint16_t>(date, time);
  };
  const time_t old_time = 1000000000;  // September 2001
  timespec times[2] = {{old_time, 0}, {old_time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "GAMES/SIM").c_str(), times, 0), 0);
  EXPECT_EQ(date_of("C:\\GAMES", "SIM"), stamp(old_time));
  EXPECT_EQ(date_of("C:\\GAMES", "SIM"), stamp(old_time));  // from what was kept
  // Its own date set on the host, then a file made in it.
  const time_t later = 1100000000;
  times[0] = times[1] = {later, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "GAMES/SIM").c_str(), times, 0), 0);
  program_waits();
  EXPECT_EQ(date_of("C:\\GAMES", "SIM"), stamp(later));
  write_file(dir / "GAMES/SIM/NEW.DAT", "");
  program_waits();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "GAMES/SIM").c_str(), &st), 0);
  EXPECT_EQ(date_of("C:\\GAMES", "SIM"), stamp(st.st_mtime));
  EXPECT_TRUE(opens("C:\\GAMES\\SIM\\NEW.DAT"));
}

size_t open_files() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The names a listing that looks at the folder bit only gives, in its
// order.
std::vector<std::string> listed_names(Dos& dos, const char* folder) {
  std::vector<std::string> names;
  auto r = dos.resolve(folder);
  if (!r) return names;
  auto listed = dos.list(*r, false);
  if (listed)
    for (const DirEntry& e : *listed) names.push_back(e.name);
  return names;
}

// Files made and removed, and folders renamed, on the host while the
// program lists and waits: once the changes stop, every folder is as the
// host has it.
TEST_P(LookupCache, ChangesWhileListingAreAllSeenAfterwards) {
  TempDir dir;
  const int kFolders = 24;
  auto sub = [](int i, bool renamed) { return numbered(renamed ? "R%02d" : "D%02d", i); };
  for (int i = 0; i < kFolders; ++i) write_file(dir / (sub(i, false) + "/IN/LOW/F.DAT"), "");
  auto machine = machine_on(dir.path());
  Dos& dos = machine->dos();
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    unsigned step = 1;
    while (!stop.load()) {
      step = step * 1103515245u + 12345u;
      const int i = static_cast<int>((step >> 8) % kFolders);
      const bool renamed = std::filesystem::exists(dir / sub(i, true));
      const std::string top = dir / sub(i, renamed);
      std::error_code ec;
      switch ((step >> 16) % 3) {
        case 0:
          std::filesystem::rename(top, dir / sub(i, !renamed), ec);
          break;
        case 1:
          write_file(top + "/IN/N" + std::to_string(step % 7) + ".DAT", "");
          break;
        default:
          std::filesystem::remove(top + "/IN/LOW/F.DAT", ec);
          write_file(top + "/IN/LOW/G" + std::to_string(step % 5) + ".DAT", "");
          break;
      }
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    program_waits();
    EXPECT_FALSE(opens("C:\\NONE.DAT"));
    for (const std::string& top : listed_names(dos, "C:\\")) {
      const std::string in = "C:\\" + top + "\\IN";
      EXPECT_FALSE(opens((in + "\\NONE.DAT").c_str()));
      listed_names(dos, in.c_str());
      listed_names(dos, (in + "\\LOW").c_str());
    }
  }
  stop = true;
  changer.join();
  program_waits();
  // What the host has now, folder by folder, against what DOS lists.
  for (const auto& top : std::filesystem::directory_iterator(dir.path())) {
    for (const char* below : {"/IN", "/IN/LOW"}) {
      std::vector<std::string> host;
      for (const auto& e : std::filesystem::directory_iterator(top.path().string() + below))
        host.push_back(e.path().filename().string());
      std::sort(host.begin(), host.end(), [](const std::string& a, const std::string& b) {
        bool ad = a == "IN" || a == "LOW", bd = b == "IN" || b == "LOW";
        return ad != bd ? ad : a < b;
      });
      std::string folder = "C:\\" + top.path().filename().string() + below;
      std::replace(folder.begin(), folder.end(), '/', '\\');
      EXPECT_FALSE(opens((folder + "\\NONE.DAT").c_str()));
      EXPECT_EQ(listed_names(dos, folder.c_str()), host) << folder;
    }
  }
}

// Nothing of the host is held open between DOS calls but the drive's root:
// a drive of many folders never runs the process out of files, and none
// stays open after the machine.
TEST_P(LookupCache, HoldsNoFoldersOpen) {
  TempDir dir;
  for (int i = 0; i < 150; ++i) write_file(dir / numbered("D%03d/SUB/LOW/F.DAT", i), "");
  const size_t before = open_files();
  {
    auto machine = machine_on(dir.path());
    size_t most = 0;
    for (int i = 0; i < 150; ++i) {
      EXPECT_TRUE(opens(numbered("C:\\D%03d\\SUB\\LOW\\F.DAT", i).c_str())) << i;
      EXPECT_FALSE(opens(numbered("C:\\D%03d\\SUB\\G.DAT", i).c_str())) << i;
      EXPECT_EQ(listed_names(machine->dos(), numbered("C:\\D%03d\\SUB", i).c_str()),
                std::vector<std::string>{"LOW"});
      most = std::max(most, open_files());
    }
    EXPECT_LE(most, before + 1);  // the root
  }
  EXPECT_EQ(open_files(), before);
}

INSTANTIATE_TEST_SUITE_P(Dos, LookupCache, ::testing::Values(Resolving::OneStep, Resolving::Walk),
                         [](const auto& info) {
                           return std::string(info.param == Resolving::OneStep ? "OneStep"
                                                                               : "Walk");
                         });

// A folder too big for one read of the host's listing is read to its end,
// also while signals keep arriving: the kernel then fills a read only in
// part, which is no sign of the folder's end.
TEST(LookupCacheRoom, AFolderOfManyReadsIsListedWhole) {
  TempDir dir;
  const int kFiles = 3000;  // some 32 bytes an entry: three reads and more
  ASSERT_EQ(::mkdir((dir / "BIG").c_str(), 0755), 0);
  for (int i = 0; i < kFiles; ++i) write_file(dir / numbered("BIG/F%04d.DAT", i), "");
  auto machine = machine_on(dir.path());
  EXPECT_TRUE(opens("C:\\BIG\\F2999.DAT"));
  auto listed = machine->dos().list("C:\\BIG");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), static_cast<size_t>(kFiles));
  EXPECT_TRUE(opens("C:\\BIG\\F0000.DAT"));

  struct sigaction counted {
  }, old{};
  counted.sa_handler = [](int) {};
  counted.sa_flags = SA_RESTART;
  sigemptyset(&counted.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &counted, &old), 0);
  std::atomic<bool> stop{false};
  const pthread_t reader = ::pthread_self();
  std::thread signaller([&] {
    while (!stop.load()) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  int root = host::fs().open_root(dir.path());
  ASSERT_GE(root, 0);
  std::vector<host::Listed> entries;
  for (int round = 0; round < 40; ++round) {
    int folder = host::fs().open_folder(root, "BIG");
    ASSERT_GE(folder, 0);
    ASSERT_EQ(host::fs().list(folder, entries), 0);
    host::fs().close(folder);
    EXPECT_EQ(entries.size(), static_cast<size_t>(kFiles)) << "round " << round;
  }
  host::fs().close(root);
  stop = true;
  signaller.join();
  ASSERT_EQ(::sigaction(SIGUSR1, &old, nullptr), 0);
}

// A drive moved to another host folder at the same path is a new listing.
TEST(LookupCacheDrive, AnotherFolderAtTheSamePathIsReadAgain) {
  TempDir dir;
  write_file(dir / "c/OLD.DAT", "");
  {
    auto machine = machine_on(dir / "c");
    EXPECT_TRUE(opens("C:\\OLD.DAT"));
  }
  std::filesystem::rename(dir / "c", dir / "gone");
  write_file(dir / "c/NEW.DAT", "");
  auto machine = machine_on(dir / "c");
  EXPECT_FALSE(opens("C:\\OLD.DAT"));
  EXPECT_TRUE(opens("C:\\NEW.DAT"));
}

constexpr size_t kAll = ~size_t{0};

struct ReadCase {
  const char* name;
  Mode mode;
  size_t first;  // bytes taken a byte at a time before the rest in one read; kAll: every one
};

class ReadAhead : public ::testing::TestWithParam<ReadCase> {};

// Byte-at-a-time reads, then one large read, give the file as one read would.
TEST_P(ReadAhead, GivesTheSameBytes) {
  const ReadCase& c = GetParam();
  TempDir dir;
  std::string content;
  for (size_t i = 0; i < 10000; ++i) content += static_cast<char>(i % 7 == 0 ? '\r' : 'a' + i % 26);
  content += "\x1A after the end";
  write_file(dir / "BIG.TXT", content);
  auto machine = machine_on(dir.path());

  std::string expected;
  for (char ch : content) {
    if (c.mode == Mode::Text && ch == '\x1A') break;
    if (c.mode == Mode::Text && ch == '\r') continue;
    expected += ch;
  }
  int h = open_read("C:\\BIG.TXT", c.mode);
  ASSERT_GE(h, 0);
  std::string got;
  const size_t first = c.first == kAll ? expected.size() : c.first;
  for (size_t i = 0; i < first; ++i) {
    int ch = getc(h);
    ASSERT_GE(ch, 0) << i;
    got += static_cast<char>(ch);
  }
  static char rest[65000];
  int n;
  while ((n = read(h, rest, sizeof rest)) > 0) got.append(rest, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(getc(h), -1);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Dos, ReadAhead,
                         ::testing::Values(ReadCase{"BinaryWhole", Mode::Binary, 0},
                                           ReadCase{"BinaryAfterBytes", Mode::Binary, 5000},
                                           ReadCase{"BinaryAllBytes", Mode::Binary, kAll},
                                           ReadCase{"TextWhole", Mode::Text, 0},
                                           ReadCase{"TextAfterBytes", Mode::Text, 4100},
                                           ReadCase{"TextAllBytes", Mode::Text, kAll}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that grows on the host while it is open shows its new end.
TEST(ReadAheadGrowth, BytesAddedOnTheHostAfterTheEndAreRead) {
  TempDir dir;
  write_file(dir / "LOG.TXT", "one");
  auto machine = machine_on(dir.path());
  int h = open_read("C:\\LOG.TXT", Mode::Binary);
  ASSERT_GE(h, 0);
  std::string got;
  for (int ch; (ch = getc(h)) >= 0;) got += static_cast<char>(ch);
  FILE* f = std::fopen((dir / "LOG.TXT").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("two", f);
  std::fclose(f);
  for (int ch; (ch = getc(h)) >= 0;) got += static_cast<char>(ch);
  close(h);
  EXPECT_EQ(got, "onetwo");
}

}  // namespace
}  // namespace dos
