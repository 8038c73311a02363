// A hostile drive C: links out of it (to a sentinel folder beside it, to
// the host's root, dangling), names with "..", DOS device names, 255-byte
// names, names that are not UTF-8, names with characters DOS forbids, an
// unreadable folder, a link loop and a very deep tree; the demo installation
// lies inside it, with more of the same among its files. The start-up
// search, the purge and the whole update must read, write and delete
// nothing outside the drive (the sentinel is watched for every open and
// compared byte for byte) and end on their usual screens.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/host_tree.h"

namespace {

using e2e::contains;
using testsupport::make_dirs;
using testsupport::write_file;

void link_to(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// Every open, read, write, creation and deletion in a folder tree, seen
// through inotify while the watcher lives.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& f : folders)
      ::inotify_add_watch(fd_, f.c_str(),
                          IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF);
  }
  ~Watch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // The names of the entries touched so far ("" for the folder itself).
  std::vector<std::string> events() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + i);
        out.push_back(std::string(e->len ? e->name : "") + " mask " + std::to_string(e->mask));
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

 private:
  int fd_;
};

class HostileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(demo_.ok) << demo_.error;
    // The sentinel beside the drive: a marker file, so that a search that
    // followed a link would find an installation there, and files named
    // like the ones the update writes and the purge deletes.
    write_file(sentinel() + "/WINGVAR", "");
    write_file(sentinel() + "/VELTRA3.EXE", "not yours\r\n");
    write_file(sentinel() + "/readme.txt", "sentinel readme\r\n");
    write_file(sentinel() + "/report.dat", "sentinel report\r\n");
    write_file(sentinel() + "/DUMP9.TMP", "sentinel scratch\r\n");
    write_file(sentinel() + "/inner/ACES.SQJ", "sentinel squadron\r\n");

    std::string c = root_ / "drives/c";
    e2e::copy_tree(demo_.c(), c);
    e2e::copy_tree(demo_.disk1(), root_ / "drives/disk1");
    e2e::copy_tree(demo_.disk2(), root_ / "drives/disk2");
    hostile(c, "../../sentinel");
    std::string inst = c + "/GAMES/SIM";
    hostile(inst, "../../../../sentinel");
    // Links named as files the purge deletes.
    link_to(sentinel() + "/DUMP9.TMP", inst + "/DUMP9.TMP");
    link_to(sentinel() + "/inner/ACES.SQJ", inst + "/OLD.SQJ");
    link_to(sentinel() + "/new.sqq", inst + "/NEW.SQQ");  // dangling
    if (collide()) {
      // Links named as files the update writes: the copied readme, a patch
      // output, and a dangling one for another patch output.
      link_to(sentinel() + "/readme.txt", inst + "/README.TXT");
      link_to(sentinel() + "/report.dat", inst + "/REPORT.DAT");
      link_to(sentinel() + "/made.dat", inst + "/MISSION8.QJC");
    }
    // A link loop inside the drive, which DOS sees as an endless folder.
    link_to("..", c + "/GAMES/LOOP");
    // A very deep tree.
    std::string deep = c + "/DEEP";
    for (int i = 0; i < 120; ++i) deep += "/D" + std::to_string(i % 10);
    make_dirs(deep);
    write_file(deep + "/WINGVAR", "");

    mach::DriveSetting drive_c;
    drive_c.letter = 'C';
    drive_c.folders = {c};
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {root_ / "drives/disk1", root_ / "drives/disk2"};
    settings_.drives = {drive_c, a};
    settings_.start_path = "A:\\SIMPATCH.EXE";
    settings_.own_drive_folder = root_ / "own";
    { mach::Machine made(settings_); }  // makes the machine's own drive
    before_ = e2e::host_tree(root_.path());
  }

  // The hostile entries of one folder; `out` leads from it to the sentinel.
  void hostile(const std::string& dir, const std::string& out) {
    link_to(sentinel(), dir + "/LINKOUT");
    link_to(out, dir + "/RELOUT");
    link_to("/", dir + "/HOSTROOT");
    link_to(sentinel() + "/inner", dir + "/INNER.TMP");
    link_to(sentinel() + "/missing", dir + "/DANGLING");
    for (const char* n : {"a..b", "...", "..x", "x..", "CON", "nul", "AUX.SQJ", "com1.tmp", "LPT1",
                          "Con.Txt", "prn.sqq"})
      write_file(dir + "/" + n, std::string("hostile ") + n);
    make_dirs(dir + "/NUL.DIR");
    make_dirs(dir + "/lpt1");
    write_file(dir + "/" + std::string(251, 'L') + ".TMP", "long");
    make_dirs(dir + "/" + std::string(255, 'F'));
    write_file(dir + "/\xff\xfe.TMP", "not utf-8");
    make_dirs(dir + "/caf\xe9");
    for (char ch : std::string("<>|\"*?+,;=[]")) {
      write_file(dir + "/a" + ch + "b.TMP", "forbidden");
      make_dirs(dir + "/d" + ch + "d");
    }
    // Unreadable, except to root (which the test may well run as).
    make_dirs(dir + "/LOCKED/IN");
    write_file(dir + "/LOCKED/IN/WINGVAR", "");
    ::chmod((dir + "/LOCKED").c_str(), 0);
  }

  virtual bool collide() const { return false; }

  void TearDown() override {
    // Let the temporary folder be removed.
    for (const char* d : {"drives/c/LOCKED", "drives/c/GAMES/SIM/LOCKED"})
      ::chmod((root_ / d).c_str(), 0755);
  }

  std::string sentinel() const { return root_ / "sentinel"; }
  std::string inst() const { return root_ / "drives/c/GAMES/SIM"; }

  // Runs simpatch on the drives, the sentinel watched.
  host::RunResult run(const std::string& script) {
    Watch watch({sentinel(), sentinel() + "/inner"});
    EXPECT_TRUE(watch.ok());
    host::RunResult r =
        host::run_headless(testsupport::headless_options(settings_, script), simpatch_main);
    touched_ = watch.events();
    return r;
  }

  // Nothing outside the drives and the machine's TEMP changed, and nothing
  // in the sentinel was opened.
  void expect_outside_untouched(std::vector<std::string> allowed) {
    EXPECT_TRUE(touched_.empty()) << ::testing::PrintToString(touched_);
    allowed.push_back("own/TEMP");
    std::vector<std::string> changes =
        e2e::changes_outside(before_, e2e::host_tree(root_.path()), allowed);
    EXPECT_TRUE(changes.empty()) << ::testing::PrintToString(changes);
  }

  // Entries of the installation still there (links as links).
  void expect_left(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      struct stat sb {};
      EXPECT_EQ(::lstat((inst() + "/" + n).c_str(), &sb), 0) << n;
    }
  }

  static std::string last_block(const std::string& transcript) {
    std::vector<std::string> b = e2e::blocks(transcript);
    return b.empty() ? "" : b.back();
  }

  e2e::DemoDrives demo_;
  testsupport::TempDir root_;
  mach::Settings settings_;
  e2e::HostTree before_;
  std::vector<std::string> touched_;
};

TEST_F(HostileTree, StartUpSearchFindsTheInstallationOnlyInsideTheDrive) {
  // The two introductory screens, then the menu after the search.
  host::RunResult r = run("key Enter\nkey Enter\n");
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  std::string menu = last_block(r.transcript);
  EXPECT_TRUE(contains(menu, "\"C:\\\\GAMES\\\\SIM\\\\\"")) << menu;
  EXPECT_TRUE(contains(menu, "\" Update\"")) << menu;
  // The search writes its listing in TEMP and changes nothing on the drive.
  expect_outside_untouched({});
}

TEST_F(HostileTree, UpdateInsideItFinishesAndWritesOnlyTheInstallation) {
  host::RunResult r = run(e2e::demo_script());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(contains(last_block(r.transcript), "\"Update is finished.\""))
      << last_block(r.transcript);
  expect_outside_untouched({"drives/c/GAMES/SIM"});
  // The purge took the installation's own squadron and scratch files and
  // left the entries DOS does not see (links out, device names).
  EXPECT_FALSE(testsupport::exists(inst() + "/ACES.SQJ"));
  EXPECT_FALSE(testsupport::exists(inst() + "/DUMP1.TMP"));
  expect_left({"LINKOUT", "RELOUT", "HOSTROOT", "DANGLING", "INNER.TMP", "DUMP9.TMP", "OLD.SQJ",
               "NEW.SQQ", "AUX.SQJ", "com1.tmp", "prn.sqq"});
}

// The same drive with links out named as files the update writes.
class HostileTreeOverUpdateFiles : public HostileTree {
 protected:
  bool collide() const override { return true; }
};

TEST_F(HostileTreeOverUpdateFiles, UpdateStopsAtTheLinksAndWritesNothingThroughThem) {
  // The demo's walk, then Enter (Attempt, Try, Continue) with the other disk
  // each time, as a dialog answered early leaves the disk change out of step.
  std::string script = e2e::demo_script();
  for (int i = 0; i < 20; ++i) script += "disk A next\nkey Enter\n";
  host::RunResult r = run(script);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // The readme cannot be made over the link: the copy-failure dialog names it.
  EXPECT_TRUE(contains(r.transcript, "\"Error: Copy failed, this error is most likely fatal,\""));
  EXPECT_TRUE(contains(r.transcript, "\"C:\\\\GAMES\\\\SIM\\\\readme.txt\"")) << r.transcript;
  // The patch tool writes nothing through REPORT.DAT: the step made no file.
  EXPECT_TRUE(contains(last_block(r.transcript), "\"Update unsuccessful, press any key to exit.\""))
      << last_block(r.transcript);
  expect_outside_untouched({"drives/c/GAMES/SIM"});
  expect_left({"README.TXT", "REPORT.DAT", "MISSION8.QJC"});
}

TEST_F(HostileTree, PurgeByHandInItDeletesOnlyInsideIt) {
  e2e::Finished done;
  {
    Watch watch({sentinel(), sentinel() + "/inner"});
    done = e2e::run_program({testsupport::binary_dir() + "/sqclear/sqclear"}, inst());
    touched_ = watch.events();
  }
  EXPECT_EQ(done.status, 0) << done.err;
  expect_outside_untouched({"drives/c/GAMES/SIM"});
  EXPECT_FALSE(testsupport::exists(inst() + "/ACES.SQJ"));
  EXPECT_FALSE(testsupport::exists(inst() + "/DUMP1.TMP"));
  expect_left({"LINKOUT", "RELOUT", "DANGLING", "INNER.TMP", "DUMP9.TMP", "OLD.SQJ", "NEW.SQQ",
               "AUX.SQJ", "com1.tmp", "prn.sqq"});
}

}  // namespace
