// Every update can be taken back: whatever way the run ends (finished, a
// failed patch, an abort, a stop signal, a kill at any moment),
// `simpatch --undo` puts the installation back as it was, byte for byte,
// with its names, sizes, modes, times and DOS attributes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

// One entry of a host tree, everything the undo must give back.
struct Node {
  char kind = '?';
  unsigned mode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  std::string dosattrib;  // user.DOSATTRIB, empty when none
  std::string content;    // a file's bytes, a link's target

  bool operator==(const Node& o) const {
    return kind == o.kind && mode == o.mode && size == o.size && mtime_ns == o.mtime_ns &&
           dosattrib == o.dosattrib && content == o.content;
  }
};
using Snapshot = std::map<std::string, Node>;

void snap(const std::string& root, const std::string& rel, Snapshot& out) {
  std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return;
  Node& n = out[rel.empty() ? "." : rel];
  n.mode = sb.st_mode & 07777;
  n.mtime_ns = int64_t{sb.st_mtim.tv_sec} * 1000000000 + sb.st_mtim.tv_nsec;
  char attr[256];
  ssize_t len = ::lgetxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  if (len > 0) n.dosattrib.assign(attr, static_cast<size_t>(len));
  if (S_ISDIR(sb.st_mode)) {
    n.kind = 'd';
    for (const auto& e : fs::directory_iterator(path))
      snap(root, (rel.empty() ? "" : rel + "/") + e.path().filename().string(), out);
  } else if (S_ISLNK(sb.st_mode)) {
    n.kind = 'l';
    n.content = fs::read_symlink(path).string();
  } else {
    n.kind = 'f';
    n.size = static_cast<uint64_t>(sb.st_size);
    n.content = testsupport::read_file(path);
  }
}

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  snap(root, "", s);
  return s;
}

// The entries that differ, for the failure message.
std::string differences(const Snapshot& a, const Snapshot& b) {
  std::string out;
  for (const auto& [p, n] : a) {
    auto it = b.find(p);
    if (it == b.end())
      out += "  gone: " + p + "\n";
    else if (!(it->second == n))
      out += "  changed: " + p + " (mode " + std::to_string(n.mode) + "/" +
             std::to_string(it->second.mode) + ", size " + std::to_string(n.size) + "/" +
             std::to_string(it->second.size) + ", mtime " + std::to_string(n.mtime_ns) + "/" +
             std::to_string(it->second.mtime_ns) + ", attr '" + n.dosattrib + "'/'" +
             it->second.dosattrib + "')\n";
  }
  for (const auto& [p, n] : b)
    if (!a.count(p)) out += "  new: " + p + "\n";
  return out;
}

class Undo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(demo.ok) << demo.error;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    // A run killed with SIGKILL cannot remove its machine's own folder: it
    // is left here, and goes with the test.
    ::setenv("TMPDIR", machine_tmp.path().c_str(), 1);
    // What the undo must give back besides the bytes: DOS attributes, a
    // read-only file, a file of a fixed old time, a link.
    const std::string inst = demo.inst();
    ASSERT_EQ(::setxattr((inst + "/ACES.SQJ").c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0)
        << "the test folder's file system keeps no user attributes";
    ASSERT_EQ(::setxattr((inst + "/THEATER.BIN").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
    fs::permissions(inst + "/VELTRA.CFG", fs::perms::owner_read | fs::perms::group_read);
    fs::last_write_time(inst + "/WOLFPACK.SQU",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    fs::create_symlink("VELTRA.CFG", inst + "/CONFIG.LNK");
    // Host names DOS never sees, kept and put back all the same.
    testsupport::write_file(inst + "/MUSIC/odd name\t%41\n.mid", "notes");
    testsupport::write_file(inst + "/Saved Games/pilot 1.sav", "a pilot");
  }
  void TearDown() override {
    ::setenv("XDG_STATE_HOME", outer_state.c_str(), 1);
    if (outer_tmp)
      ::setenv("TMPDIR", outer_tmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // The DOS patch tool, run through DOSBox, in place of the host one.
  void use_dos_tool() {
    ASSERT_EQ(std::system("command -v dosbox > /dev/null 2>&1"), 0)
        << "dosbox is not installed (scripts/setup.sh installs it)";
    const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
    ASSERT_TRUE(testsupport::exists(com))
        << com << " is not built (scripts/setup.sh installs nasm)";
    fs::copy_file(com, demo.disk1() + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  }
  e2e::Finished update(const std::string& script, const std::vector<std::string>& more = {}) {
    testsupport::write_file(demo.scratch("run.script"), script);
    return e2e::run_program(demo.command(demo.scratch("run.script"), more), demo.scratch(""));
  }
  e2e::Finished simpatch(const std::vector<std::string>& args) {
    std::vector<std::string> argv{e2e::simpatch_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::run_program(argv, demo.scratch(""));
  }
  // The update run in the background, its output dropped.
  pid_t start_update(const std::string& script) {
    testsupport::write_file(demo.scratch("run.script"), script);
    return e2e::start_in_background(demo.command(demo.scratch("run.script")), demo.scratch(""));
  }
  // Enough files that an undo takes a while to kill in.
  void add_data_files() {
    for (int i = 0; i < 300; ++i)
      testsupport::write_file(demo.inst() + "/DATA" + std::to_string(i) + ".SQJ",
                              std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  }
  // An undo that runs to its end, and how long it took.
  void timed_undo(int64_t& span_us) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(simpatch({"--undo"}).status, 0);
    span_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
  }
  // An undo killed with SIGKILL after at_us.
  void undo_killed_after(int64_t at_us) {
    pid_t pid = fork();
    if (pid == 0) {
      std::FILE* null = std::freopen("/dev/null", "w", stderr);
      (void)null;
      ::execl(e2e::simpatch_binary().c_str(), "simpatch", "--undo", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(at_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }

  std::string outer_state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  std::optional<std::string> outer_tmp =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  e2e::DemoDrives demo;
  testsupport::TempDir state;
  testsupport::TempDir machine_tmp;
};

// Ways an update ends, each undone.
struct EndCase {
  const char* name;
  const char* script;
  bool dos_tool;   // the patch tool is the DOS one, run through DOSBox
  bool bad_patch;  // a patch file of disk 2 is damaged: that step fails
  bool test_mode;  // -- X: the patches are shown, the purge still runs
  bool purged;     // the squadrons were gone after the run
};

class UndoEnds : public Undo, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UndoEnds, PutsTheInstallationBackByteForByte) {
  const EndCase& c = GetParam();
  if (c.dos_tool) {
    ASSERT_NO_FATAL_FAILURE(use_dos_tool());
  }
  if (c.bad_patch) testsupport::write_file(demo.disk2() + "/303PATCH.RTP", "not a patch\r\n");
  const Snapshot before = snapshot(demo.c());

  std::vector<std::string> more;
  if (c.test_mode) more = {"--", "X"};
  e2e::Finished run = update(c.script, more);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(e2e::contains(run.err, "the installation as it was is kept in " + state.path()))
      << run.err;
  EXPECT_TRUE(e2e::contains(run.err, "simpatch --undo puts it back")) << run.err;
  EXPECT_EQ(testsupport::exists(demo.inst() + "/ACES.SQJ"), !c.purged);
  EXPECT_NE(differences(before, snapshot(demo.c())), "") << "the run changed nothing";

  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(e2e::contains(undo.err, "is back as it was")) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
  // Repeated, it says so and changes nothing.
  e2e::Finished again = simpatch({"--undo"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(e2e::contains(again.err, "undone already")) << again.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
}

const char kWhole[] =
    "key Enter\nkey Enter\nkey Enter\ndisk A next\nkey Enter\nkey Enter\n";  // the demo's walk

INSTANTIATE_TEST_SUITE_P(
    Runs, UndoEnds,
    ::testing::Values(EndCase{"Finished", kWhole, false, false, false, true},
                      EndCase{"FailedPatchStep", kWhole, false, true, false, true},
                      EndCase{"CtrlQAtTheFirstPoll",
                              "key Enter\nkey Enter\nkey Enter\nat-poll key Ctrl-Q\n", false, false,
                              false, false},
                      EndCase{"CtrlQAtTheSecondPoll",
                              "key Enter\nkey Enter\nkey Enter\nat-poll key Tab\nat-poll key "
                              "Ctrl-Q\n",
                              false, false, false, false},
                      EndCase{"CtrlQAtTheThirdPoll",
                              "key Enter\nkey Enter\nkey Enter\nat-poll key Tab\nat-poll key "
                              "Tab\nat-poll key Ctrl-Q\n",
                              false, false, false, false},
                      EndCase{"CtrlQAtTheFourthPoll",
                              "key Enter\nkey Enter\nkey Enter\nat-poll key Tab\nat-poll key "
                              "Tab\nat-poll key Tab\nat-poll key Ctrl-Q\n",
                              false, false, false, false},
                      EndCase{"QuitAtTheDisk2Prompt",
                              "key Enter\nkey Enter\nkey Enter\nkey Ctrl-Q\n", false, false, false,
                              true},
                      EndCase{"TestMode", kWhole, false, false, true, true},
                      EndCase{"FinishedWithTheDosTool", kWhole, true, false, false, true}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// SIGTERM ends the run as Ctrl-Break does: the update has reached its end,
// and the undo puts everything back.
TEST_F(Undo, AfterSigtermTheUndoPutsItBack) {
  const Snapshot before = snapshot(demo.c());
  // The script stops at the disk-2 prompt; the signal comes while it waits.
  pid_t pid = start_update("key Enter\nkey Enter\nkey Enter\n");
  bool kept = false;
  for (int i = 0; i < 400 && !kept; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kept = !testsupport::exists(demo.inst() + "/ACES.SQJ");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(kept) << "the purge never ran";
  EXPECT_TRUE(WIFEXITED(status)) << status;
  e2e::Finished list = simpatch({"--undo", "--list"});
  EXPECT_TRUE(e2e::contains(list.out, "finished")) << list.out;
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
}

// Killed at any moment, the run leaves a copy of the installation as it was
// (or, killed before the copy is made, an installation not yet changed); a
// later run says the update did not reach its end, and the undo puts it back.
struct KillCase {
  const char* name;
  bool dos_tool;
  int signal;
  int kills;
};

class UndoKilled : public Undo, public ::testing::WithParamInterface<KillCase> {};

TEST_P(UndoKilled, AtRandomMomentsTheUndoPutsItBack) {
  const KillCase& c = GetParam();
  if (c.dos_tool) {
    ASSERT_NO_FATAL_FAILURE(use_dos_tool());
  }
  const Snapshot before = snapshot(demo.c());
  // How long a whole run takes here.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(update(kWhole).status, 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(simpatch({"--undo"}).status, 0);
  ASSERT_EQ(differences(before, snapshot(demo.c())), "");

  std::mt19937 random(28);
  const int64_t span_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  int unfinished_runs = 0;
  for (int i = 0; i < c.kills; ++i) {
    const int64_t at_us = std::uniform_int_distribution<int64_t>(0, span_us)(random);
    SCOPED_TRACE("killed after " + std::to_string(at_us) + " us of " + std::to_string(span_us));
    pid_t pid = start_update(kWhole);
    std::this_thread::sleep_for(std::chrono::microseconds(at_us));
    ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The sandboxed children go with their parent.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.dos_tool ? 300 : 100));
    e2e::Finished next = simpatch({"--undo", "--list"});
    bool unfinished = e2e::contains(next.err, "did not reach its end");
    unfinished_runs += unfinished;
    EXPECT_EQ(unfinished, e2e::contains(next.out, "did not reach its end")) << next.out << next.err;
    e2e::Finished undo = simpatch({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(differences(before, snapshot(demo.c())), "") << undo.err;
    // Nothing is said about it any more.
    EXPECT_FALSE(e2e::contains(simpatch({"--undo", "--list"}).err, "did not reach its end"));
  }
  std::printf("stopped mid-update (kept, not ended): %d of %d\n", unfinished_runs, c.kills);
  // A stop signal lets the run reach its end.
  if (c.signal != SIGKILL) {
    EXPECT_EQ(unfinished_runs, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, UndoKilled,
                         ::testing::Values(KillCase{"HostTool", false, SIGKILL, 30},
                                           KillCase{"DosTool", true, SIGKILL, 10},
                                           KillCase{"SigtermHostTool", false, SIGTERM, 10}),
                         [](const ::testing::TestParamInfo<KillCase>& i) {
                           return std::string(i.param.name);
                         });

// A squadron file flown after the update is not lost: the undo keeps it
// beside the one it puts back, and lists it; --force overwrites it.
TEST_F(Undo, AFileChangedAfterTheUpdateIsKeptBeside) {
  const Snapshot before = snapshot(demo.c());
  ASSERT_EQ(update(kWhole).status, 0);
  testsupport::write_file(demo.inst() + "/ACES.SQJ", "flown after the update\r\n");
  testsupport::write_file(demo.inst() + "/NEWSQ.SQJ", "a new squadron\r\n");
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  const std::string beside = demo.inst() + "/ACES.SQJ.after-update";
  EXPECT_TRUE(e2e::contains(undo.err, "kept beside: " + beside)) << undo.err;
  EXPECT_TRUE(e2e::contains(undo.err, "left as it is: " + demo.inst() + "/NEWSQ.SQJ")) << undo.err;
  EXPECT_EQ(testsupport::read_file(beside), "flown after the update\r\n");
  EXPECT_EQ(testsupport::read_file(demo.inst() + "/NEWSQ.SQJ"), "a new squadron\r\n");
  Snapshot now = snapshot(demo.c());
  now.erase("GAMES/SIM/ACES.SQJ.after-update");
  now.erase("GAMES/SIM/NEWSQ.SQJ");
  now.erase("GAMES/SIM");  // its time changed with the two new names
  Snapshot was = before;
  was.erase("GAMES/SIM");
  EXPECT_EQ(differences(was, now), "");

  // The same with --force: the installation exactly as it was.
  fs::remove(beside);
  fs::remove(demo.inst() + "/NEWSQ.SQJ");
  const Snapshot again = snapshot(demo.c());
  ASSERT_EQ(update(kWhole).status, 0);
  testsupport::write_file(demo.inst() + "/ACES.SQJ", "flown after the update\r\n");
  testsupport::write_file(demo.inst() + "/NEWSQ.SQJ", "a new squadron\r\n");
  e2e::Finished forced = simpatch({"--undo", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(differences(again, snapshot(demo.c())), "") << forced.err;
}

// An undo killed at any moment, then run again, finishes the job.
TEST_F(Undo, AnUndoKilledAndRunAgainFinishes) {
  add_data_files();
  const Snapshot before = snapshot(demo.c());
  ASSERT_EQ(update(kWhole).status, 0);
  int64_t span_us = 0;
  ASSERT_NO_FATAL_FAILURE(timed_undo(span_us));
  ASSERT_EQ(differences(before, snapshot(demo.c())), "");

  std::mt19937 random(2028);
  for (int i = 0; i < 8; ++i) {
    const int64_t at_us = std::uniform_int_distribution<int64_t>(0, span_us)(random);
    SCOPED_TRACE("undo killed after " + std::to_string(at_us) + " us of " +
                 std::to_string(span_us));
    ASSERT_EQ(update(kWhole).status, 0);
    ASSERT_NO_FATAL_FAILURE(undo_killed_after(at_us));
    e2e::Finished again = simpatch({"--undo"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(e2e::contains(again.err, "kept beside")) << again.err;
    EXPECT_EQ(differences(before, snapshot(demo.c())), "") << again.err;
  }
}

// A killed update, then its undo killed at any moment, then the update run
// again: the undo of that goes back to before the first try, though the
// killed undo had begun to move the kept copy back.
TEST_F(Undo, AKilledUndoOfAKilledUpdateThenAnUpdateIsUndoneWhole) {
  add_data_files();
  const Snapshot before = snapshot(demo.c());
  // Killed at the disk-2 prompt, after the purge.
  auto killed_update = [&] {
    pid_t pid = start_update("key Enter\nkey Enter\nkey Enter\n");
    bool purged = false;
    for (int i = 0; i < 400 && !purged; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      purged = !testsupport::exists(demo.inst() + "/ACES.SQJ");
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return purged;
  };
  ASSERT_TRUE(killed_update());
  int64_t span_us = 0;
  ASSERT_NO_FATAL_FAILURE(timed_undo(span_us));
  ASSERT_EQ(differences(before, snapshot(demo.c())), "");

  std::mt19937 random(1028);
  for (int i = 0; i < 6; ++i) {
    const int64_t at_us = std::uniform_int_distribution<int64_t>(0, span_us)(random);
    SCOPED_TRACE("undo killed after " + std::to_string(at_us) + " us of " +
                 std::to_string(span_us));
    ASSERT_TRUE(killed_update());
    ASSERT_NO_FATAL_FAILURE(undo_killed_after(at_us));
    e2e::Finished second = update(kWhole);
    ASSERT_EQ(second.status, 0) << second.err;
    e2e::Finished undo = simpatch({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(differences(before, snapshot(demo.c())), "") << second.err << undo.err;
  }
}

// The demo's C: as a FAT image (mkfs.fat FORMAT, with IMAGE where the
// file's name goes); the command line of an update of it.
std::vector<std::string> make_image(e2e::DemoDrives& demo, const std::string& image,
                                    const std::string& format) {
  fs::remove(image);
  std::string mkfs = "mkfs.fat -C " + format;
  mkfs.replace(mkfs.find("IMAGE"), 5, "'" + image + "'");
  const std::string make = "export MTOOLS_SKIP_CHECK=1; " + mkfs + " >/dev/null && mcopy -s -i '" +
                           image + "' '" + demo.c() + "'/* ::";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  std::vector<std::string> argv = demo.command(demo.scratch("run.script"));
  for (std::string& a : argv)
    if (a == "C:" + demo.c()) a = "C:" + image;
  return argv;
}

void need_fat_tools() {
  ASSERT_EQ(std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && "
                        "command -v fsck.fat >/dev/null"),
            0)
      << "dosfstools and mtools are needed (scripts/setup.sh installs them)";
}

// An installation on a disk image (FAT16, and FAT12 as on a floppy, with
// room enough for the update's space check): the image is kept whole and put back byte for byte,
// and it is a clean file system again. The host patch tool cannot write into an image, so the
// update fails after its copies and the purge; what it changed is undone all the same.
TEST_F(Undo, OnADiskImageTheImageIsPutBack) {
  ASSERT_NO_FATAL_FAILURE(need_fat_tools());
  // Names a FAT file system can hold.
  fs::remove(demo.inst() + "/MUSIC/odd name\t%41\n.mid");
  fs::remove(demo.inst() + "/CONFIG.LNK");
  for (const char* format : {"-F 16 IMAGE 32768", "-F 12 IMAGE 16000"}) {
    SCOPED_TRACE(format);
    const std::string image = demo.scratch("c.img");
    std::vector<std::string> argv = make_image(demo, image, format);
    ASSERT_FALSE(HasFailure());
    const Snapshot before = snapshot(image);
    testsupport::write_file(demo.scratch("run.script"), kWhole);
    e2e::Finished run = e2e::run_program(argv, demo.scratch(""));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(e2e::contains(run.err, "kept in")) << run.err;
    EXPECT_NE(differences(before, snapshot(image)), "") << "the run changed nothing";
    e2e::Finished undo = simpatch({"--undo", "--mount", "C:" + image});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(differences(before, snapshot(image)), "");
    EXPECT_EQ(std::system(("fsck.fat -n '" + image + "' >/dev/null").c_str()), 0);
  }
}

// An image that is another disk now (made again: another serial number in
// its boot sector) is not overwritten by the kept one; once the updated
// image is back in its place, the undo goes on.
TEST_F(Undo, AnImageThatIsAnotherDiskIsNotUndone) {
  ASSERT_NO_FATAL_FAILURE(need_fat_tools());
  fs::remove(demo.inst() + "/MUSIC/odd name\t%41\n.mid");
  fs::remove(demo.inst() + "/CONFIG.LNK");
  const std::string image = demo.scratch("c.img");
  std::vector<std::string> argv = make_image(demo, image, "-F 16 -i 1234ABCD IMAGE 32768");
  ASSERT_FALSE(HasFailure());
  const std::string before = testsupport::read_file(image);
  testsupport::write_file(demo.scratch("run.script"), kWhole);
  ASSERT_EQ(e2e::run_program(argv, demo.scratch("")).status, 0);
  const std::string updated = testsupport::read_file(image);
  ASSERT_NE(updated, before);

  make_image(demo, image, "-F 16 -i 5678CDEF IMAGE 32768");
  ASSERT_FALSE(HasFailure());
  const std::string other = testsupport::read_file(image);
  e2e::Finished refused = simpatch({"--undo", "--force"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(e2e::contains(refused.err, image + " is not the disk image that was kept"))
      << refused.err;
  EXPECT_TRUE(testsupport::read_file(image) == other) << "the other disk was changed";
  EXPECT_TRUE(e2e::contains(simpatch({"--undo", "--list"}).out, "finished"));

  testsupport::write_file(image, updated);
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(testsupport::read_file(image) == before) << "the image is not as it was";
}

// Hard links are kept once and come back as links of one file; a file the
// update did not touch is not written again (the same inode). The kept copy
// in the installation's file system is renamed back, in another copied.
class UndoLinks : public Undo, public ::testing::WithParamInterface<bool> {};

TEST_P(UndoLinks, ComeBackAsLinksAndTheUntouchedStay) {
  const bool elsewhere = GetParam();
  testsupport::TempDir memory(testsupport::TempDir::Where::Memory);
  if (elsewhere) {
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(memory.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(demo.c().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << memory.path() << " is on the file system of " << demo.c()
                                  << ": the copy back is not tried (no /dev/shm?)";
    ::setenv("XDG_STATE_HOME", memory.path().c_str(), 1);
  }
  const std::string inst = demo.inst();
  // A squadron the purge takes, linked from a folder it leaves; a pair it
  // does not touch.
  ASSERT_EQ(::link((inst + "/ACES.SQJ").c_str(), (inst + "/Saved Games/aces.lnk").c_str()), 0);
  ASSERT_EQ(::link((inst + "/Saved Games/pilot 1.sav").c_str(),
                   (inst + "/Saved Games/pilot 1.bak").c_str()),
            0);
  auto inode = [](const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
  };
  const ino_t untouched = inode(inst + "/Saved Games/pilot 1.sav");
  const Snapshot before = snapshot(demo.c());

  ASSERT_EQ(update(kWhole).status, 0);
  ASSERT_FALSE(testsupport::exists(inst + "/ACES.SQJ")) << "the purge did not take it";
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
  EXPECT_EQ(inode(inst + "/ACES.SQJ"), inode(inst + "/Saved Games/aces.lnk"));
  EXPECT_EQ(inode(inst + "/Saved Games/pilot 1.sav"), untouched);
  EXPECT_EQ(inode(inst + "/Saved Games/pilot 1.bak"), untouched);
  struct stat sb {};
  ASSERT_EQ(::stat((inst + "/ACES.SQJ").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_nlink, 2u);

  // Every file gone after the update: all of them come back, the links too.
  ASSERT_EQ(update(kWhole).status, 0);
  for (const auto& e : fs::directory_iterator(inst)) fs::remove_all(e.path());
  undo = simpatch({"--undo", "--force"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
  EXPECT_EQ(inode(inst + "/ACES.SQJ"), inode(inst + "/Saved Games/aces.lnk"));
  EXPECT_EQ(inode(inst + "/Saved Games/pilot 1.sav"), inode(inst + "/Saved Games/pilot 1.bak"));
}

INSTANTIATE_TEST_SUITE_P(Copies, UndoLinks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "OnAnotherFileSystem" : "OnTheSame");
                         });

// An update run again after a killed one goes on with the killed run's
// copy: the undo goes back to before the first try, not to the half-updated
// tree the second run found.
TEST_F(Undo, AfterAKilledRunTheNextUpdateKeepsTheFirstCopy) {
  const Snapshot before = snapshot(demo.c());
  pid_t pid = start_update("key Enter\nkey Enter\nkey Enter\n");  // stops at the disk-2 prompt
  bool purged = false;
  for (int i = 0; i < 400 && !purged; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    purged = !testsupport::exists(demo.inst() + "/ACES.SQJ");
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(purged);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  e2e::Finished second = update(kWhole);
  ASSERT_EQ(second.status, 0) << second.err;
  // Said first, before the run's own end line.
  EXPECT_EQ(second.err.find("simpatch: the update of C:\\GAMES\\SIM\\"), 0u) << second.err;
  EXPECT_TRUE(e2e::contains(second.err, "did not reach its end; simpatch --undo puts"))
      << second.err;
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
}

// While its update runs, an installation is not undone; once it has ended,
// it is.
TEST_F(Undo, NotWhileItsUpdateRuns) {
  // A patch tool that takes its time: the update is still running when the
  // undo is asked for.
  testsupport::write_file(demo.disk1() + "/GOPATCH.EXE", "#!/bin/sh\nexec sleep 1\n");
  const Snapshot before = snapshot(demo.c());
  pid_t pid = start_update(kWhole);
  bool purged = false;
  for (int i = 0; i < 400 && !purged; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    purged = !testsupport::exists(demo.inst() + "/ACES.SQJ");
  }
  e2e::Finished refused = simpatch({"--undo"});
  e2e::Finished list = simpatch({"--undo", "--list"});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the update has ended already";
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(purged);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(e2e::contains(refused.err, "is running now")) << refused.err;
  EXPECT_TRUE(e2e::contains(list.out, "running now")) << list.out;
  EXPECT_FALSE(e2e::contains(list.err, "did not reach its end")) << list.err;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
}

// A state folder that cannot be made: the update says it has no way back,
// and goes on.
TEST_F(Undo, WithoutAStateFolderTheUpdateSaysSoAndGoesOn) {
  testsupport::write_file(state / "file", "not a folder");
  ::setenv("XDG_STATE_HOME", (state / "file").c_str(), 1);
  e2e::Finished run = update(kWhole);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(e2e::contains(
      run.err, "simpatch: cannot keep the installation as it was (cannot make " + state.path() +
                   "/file/simpatch); the update goes on "
                   "without a way back\n"))
      << run.err;
  EXPECT_FALSE(e2e::contains(run.err, "kept in")) << run.err;
  EXPECT_TRUE(testsupport::exists(demo.inst() + "/DRASE.BIN")) << "the update did not go on";
}

// --no-undo keeps nothing; --undo then has nothing to put back.
TEST_F(Undo, NoUndoKeepsNothing) {
  e2e::Finished run = update(kWhole, {"--no-undo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(e2e::contains(run.err, "kept in")) << run.err;
  e2e::Finished undo = simpatch({"--undo"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(e2e::contains(undo.err, "no update is kept")) << undo.err;
  e2e::Finished list = simpatch({"--undo", "--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(e2e::contains(list.out, "No update is kept")) << list.out;
}

// Only the last update of an installation is kept; --undo with its drive
// picks that installation's.
TEST_F(Undo, OnlyTheLastUpdateOfAnInstallationIsKept) {
  ASSERT_EQ(update(kWhole).status, 0);
  ASSERT_EQ(simpatch({"--undo"}).status, 0);
  const Snapshot before = snapshot(demo.c());
  ASSERT_EQ(update(kWhole).status, 0);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(state.path() + "/simpatch")) kept += e.is_directory();
  EXPECT_EQ(kept, 1);
  e2e::Finished list = simpatch({"--undo", "--list"});
  EXPECT_TRUE(e2e::contains(list.out, "finished")) << list.out;
  EXPECT_TRUE(e2e::contains(list.out, "C:\\GAMES\\SIM\\")) << list.out;
  e2e::Finished other = simpatch({"--undo", demo.disk1()});
  EXPECT_EQ(other.status, 1) << other.err;
  e2e::Finished undo = simpatch({"--undo", "--mount", "C:" + demo.c()});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(differences(before, snapshot(demo.c())), "");
}

// Words that do not go with --undo, and the undo options without it, are
// usage errors: nothing is undone, nothing starts.
TEST_F(Undo, MisusedOptionsAreUsageErrors) {
  ASSERT_EQ(update(kWhole).status, 0);
  const Snapshot updated = snapshot(demo.c());
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--list"}, "--list goes on a line of its own"},
           {{"--force", "--video", "headless"}, "--force goes on a line of its own"},
           {{"--undo", "--video", "headless"}, "--video does not go with --undo"},
           {{"--undo", "--list", "--force"}, "--list and --force do not go together"},
           {{"--undo", "--mount", "C"}, "expected L:DIR"},
           {{"--undo", demo.scratch("nowhere")}, "No such file or directory"},
       }) {
    e2e::Finished run = simpatch(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << run.err;
    EXPECT_TRUE(e2e::contains(run.err, c.says)) << run.err;
    EXPECT_TRUE(e2e::contains(run.err, "Try 'simpatch --help'.")) << run.err;
  }
  EXPECT_EQ(differences(updated, snapshot(demo.c())), "");
  e2e::Finished help = simpatch({"--help"});
  for (const char* option : {"--undo", "--no-undo", "--list", "--force"})
    EXPECT_TRUE(e2e::contains(help.out, option)) << help.out;
}

}  // namespace
