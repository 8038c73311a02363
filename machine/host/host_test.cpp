/*
 * Tests the host side at two levels: the command-line parser by itself, and the whole host program
 * run inside the test process with its output captured. Helpers turn a list of words into an argv
 * and hand back what came out: the filled options and messages, or the exit status with stdout and
 * stderr. The fixture lays out a small tree of folders, images, an archive and a script to mount
 * and name. Program entries and window front ends are small functions that report through globals,
 * so a test sets those before a run and reads them after it. The working folder and variables such
 * as HOME also belong to the whole process, so a test changes them for a stretch and then sets the
 * old value again.
 */
#include "machine/host/host.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "machine/console/console.h"
#include "machine/dos/dos_machine.h"
#include "machine/draw/draw.h"
#include "machine/host/no_drives.h"
#include "machine/input/input.h"
#include "tests/support/testsupport.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Runs a callback in another working folder, coming back afterwards.
void in_folder(const std::string& dir, const std::function<void()>& body) {
  // The old folder is read before the change and set again on both ways out, by return and by
  // exception. A failing ASSERT_ inside `body` returns from the callback alone, so the folder is
  // still restored and the calling test goes on after this call.
  fs::path old = fs::current_path();
  fs::current_path(dir);
  try {
    body();
  } catch (...) {
    fs::current_path(old);
    throw;
  }
  fs::current_path(old);
}

// Holds the outputs of one parse. Each call starts from default options, so several parses in one
// test do not affect one another.
struct Parsed {
  bool ok = false;
  host::Options options;
  std::string error, message;
  bool exit_now = false;
};

// Builds the argv that a C main would get. `args` is a copy, so the parser gets writable strings
// that live until it returns.
Parsed parse(std::vector<std::string> args, const char* program = "simpatch") {
  // The program name goes in before the pointers are taken, because inserting moves the strings
  // and would leave earlier pointers dangling.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // A C argv ends in a null pointer that argc does not count: {"--bogus"} gives argc 2 and three
  // pointers.
  argv.push_back(nullptr);
  Parsed p;
  p.ok = host::parse_command_line(static_cast<int>(args.size()), argv.data(), program, p.options,
                                  p.error, p.exit_now, p.message);
  return p;
}

// Googletest builds a new fixture object for each test, so files one test adds to the tree are not
// seen by the next. In paths such as "C:" + tmp / "c" the slash binds first: the drive prefix is
// put before the finished path.
class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    testsupport::make_dirs(tmp / "disk1");
    testsupport::make_dirs(tmp / "disk2");
    testsupport::make_dirs(tmp / "c/GAMES/sim");
    testsupport::make_dirs(tmp / "c/Long Folder Name");
    testsupport::make_dirs(tmp / "elsewhere");
    testsupport::write_file(tmp / "script.txt", "key Enter\n");
    // This file and notes.txt are both empty, yet the tests expect the image to mount and the text
    // file to be refused: for an empty file the name decides.
    testsupport::write_file(tmp / "disk1.img", "");
    // An archive with nothing in it: its end record alone.
    testsupport::write_file(tmp / "update2.ZIP",
                            std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    testsupport::write_file(tmp / "notes.txt", "");
    testsupport::make_dirs(tmp / "folder.img");
  }
  // The parser stores mount folders in canonical form, so expected values need the same treatment,
  // or a symbolic link in the temporary path would make them differ. fs::canonical throws for a
  // path that does not exist, so use this for entries already made.
  std::string dir(const std::string& rel) { return fs::canonical(tmp / rel).string(); }
  TempDir tmp;
};

TEST_F(CommandLine, GoodOptions) {
  // Three mounts make two drives, in the order their letters first appear. "a:" and "A:" are the
  // same drive, so its second mount adds a disk instead of being an error. --read-only and --free
  // then change one letter each, and the word after -- goes to the program although it looks like
  // an option.
  Parsed p = parse({"--mount",
                    "C:" + tmp / "c",
                    "--mount",
                    "a:" + tmp / "disk1",
                    "--mount",
                    "A:" + tmp / "disk2",
                    "--read-only",
                    "a",
                    "--free",
                    "C:1200",
                    "--memory",
                    "300",
                    "--no-mouse",
                    "--start",
                    "a:\\simpatch.exe",
                    "--video",
                    "headless",
                    "--script",
                    tmp / "script.txt",
                    "--shots",
                    "out",
                    "--transcript",
                    "t.txt",
                    "--dosbox",
                    "/usr/bin/dosbox",
                    "--capture",
                    "cap",
                    "--scale",
                    "3",
                    "--fullscreen",
                    "--square-pixels",
                    "--",
                    "--test"});
  ASSERT_TRUE(p.ok) << p.error;
  const mach::Settings& s = p.options.settings;
  ASSERT_EQ(s.drives.size(), 2u);
  EXPECT_EQ(s.drives[0].letter, 'C');
  EXPECT_EQ(s.drives[0].kind, mach::DriveKind::Hard);
  EXPECT_EQ(s.drives[0].folders, std::vector<std::string>{dir("c")});
  EXPECT_EQ(s.drives[0].free_kb, 1200u);
  EXPECT_FALSE(s.drives[0].read_only);
  EXPECT_EQ(s.drives[1].letter, 'A');
  EXPECT_EQ(s.drives[1].kind, mach::DriveKind::Floppy);
  EXPECT_EQ(s.drives[1].folders, (std::vector<std::string>{dir("disk1"), dir("disk2")}));
  // The index counts from 0, so disk1, the first folder named for A, is the disk in the drive.
  EXPECT_EQ(s.drives[1].inserted, 0);
  EXPECT_TRUE(s.drives[1].read_only);
  EXPECT_FALSE(s.drives[1].free_kb.has_value());
  // --memory counts kilobytes and the setting counts bytes: 300 becomes 307,200.
  EXPECT_EQ(s.conventional_bytes, 300u * 1024);
  EXPECT_FALSE(s.mouse);
  // The DOS path is folded to upper case, the drive letter included.
  EXPECT_EQ(s.start_path, "A:\\SIMPATCH.EXE");
  EXPECT_EQ(s.dosbox, "/usr/bin/dosbox");
  EXPECT_EQ(s.args, std::vector<std::string>{"--test"});
  EXPECT_EQ(p.options.video, host::Options::Video::Headless);
  EXPECT_EQ(p.options.script_path, tmp / "script.txt");
  EXPECT_EQ(p.options.shots_dir, "out");
  EXPECT_EQ(p.options.transcript_path, "t.txt");
  EXPECT_EQ(p.options.capture_dir, "cap");
  EXPECT_EQ(p.options.scale, 3);
  EXPECT_TRUE(p.options.fullscreen);
  EXPECT_TRUE(p.options.square_pixels);
  EXPECT_FALSE(p.exit_now);
}

// A floppy's disks in the order given, images, archives and folders mixed;
// an image on a hard-drive letter; a folder named as an image is a folder.
TEST_F(CommandLine, MountTakesImagesAndArchivesInDiskOrder) {
  // Five mounts give three drives: A collects three disks and keeps their order, though the third
  // is named with a small letter after two others. C and D take one each.
  Parsed p = parse({"--mount", "A:" + tmp / "disk1.img", "--mount", "A:" + tmp / "disk2", "--mount",
                    "a:" + tmp / "update2.ZIP", "--mount", "C:" + tmp / "folder.img", "--mount",
                    "D:" + tmp / "disk1.img"});
  ASSERT_TRUE(p.ok) << p.error;
  const mach::Settings& s = p.options.settings;
  ASSERT_EQ(s.drives.size(), 3u);
  EXPECT_EQ(s.drives[0].letter, 'A');
  EXPECT_EQ(s.drives[0].folders,
            (std::vector<std::string>{dir("disk1.img"), dir("disk2"), dir("update2.ZIP")}));
  EXPECT_EQ(s.drives[1].folders, std::vector<std::string>{dir("folder.img")});
  EXPECT_EQ(s.drives[2].kind, mach::DriveKind::Hard);
  // The same image file may serve two drives at once: it is the first disk of A as well as the
  // disk of D.
  EXPECT_EQ(s.drives[2].folders, std::vector<std::string>{dir("disk1.img")});
}

TEST_F(CommandLine, Defaults) {
  // --start is given here, so the working folder plays no part and the drive count depends on
  // --mount alone.
  Parsed p = parse({"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--", "x"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.settings.mouse);
  EXPECT_EQ(p.options.settings.conventional_bytes, 600u * 1024);
  EXPECT_EQ(p.options.video, host::Options::Video::Window);
  EXPECT_EQ(p.options.capture_dir, "capture");
  EXPECT_EQ(p.options.scale, 0);
  EXPECT_EQ(p.options.settings.args, std::vector<std::string>{"x"});
  // The same two options with their values joined by "=" must give the same drive as the form with
  // separate words.
  Parsed inline_value = parse({"--mount=C:" + tmp / "c", "--start=C:\\SIMPATCH.EXE"});
  ASSERT_TRUE(inline_value.ok) << inline_value.error;
  EXPECT_EQ(inline_value.options.settings.drives.size(), 1u);
  // A long option shortened to a unique beginning, as getopt_long takes it.
  Parsed shortened =
      parse({"--mou", "C:" + tmp / "c", "--st=C:\\SIMPATCH.EXE", "--vid", "headless"});
  // --st is long enough because of the options that begin with --s only --start goes on with a t.
  // The bare --s is refused as ambiguous in BadOptionsNameTheProblem.
  ASSERT_TRUE(shortened.ok) << shortened.error;
  EXPECT_EQ(shortened.options.settings.start_path, "C:\\SIMPATCH.EXE");
  EXPECT_EQ(shortened.options.video, host::Options::Video::Headless);
}

// A leading ~ in a mount folder is the home folder, as a shell would make
// it (after "C:" the shell does not).
TEST_F(CommandLine, MountFolderTildeIsHome) {
  const char* old = std::getenv("HOME");
  // The value is copied at once, since setenv may overwrite or free what getenv returned. After
  // that `old` serves only to tell an unset HOME from an empty one.
  std::string saved = old ? old : "";
  ::setenv("HOME", tmp.path().c_str(), 1);
  Parsed p = parse(
      {"--mount", "C:~/c", "--mount=A:~", "--mount", "A:~/disk1/", "--start", "C:\\SIMPATCH.EXE"});
  Parsed other_user = parse({"--mount", "C:~nobody-here/c"});
  // ~user is that user's home folder, as DOSBox and a shell make it.
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  Parsed named_user =
      parse({"--mount", std::string("C:~") + me->pw_name, "--start", "C:\\SIMPATCH.EXE"});
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.options.settings.drives.size(), 2u);
  EXPECT_EQ(p.options.settings.drives[0].folders, std::vector<std::string>{dir("c")});
  // Both disks of A come out canonical: a bare ~ is the home folder itself, and the slash that
  // ends ~/disk1/ is gone.
  EXPECT_EQ(p.options.settings.drives[1].folders,
            (std::vector<std::string>{fs::canonical(tmp.path()).string(), dir("disk1")}));
  ASSERT_TRUE(named_user.ok) << named_user.error;
  EXPECT_EQ(named_user.options.settings.drives[0].folders,
            std::vector<std::string>{fs::canonical(me->pw_dir).string()});
  EXPECT_FALSE(other_user.ok);
  // With no user of that name there is nothing to put in place of the ~, so the message shows the
  // folder as it was typed.
  EXPECT_EQ(other_user.error,
            "--mount C:~nobody-here/c: mount folder does not exist: ~nobody-here/c");
}

TEST_F(CommandLine, HelpAndVersionEndAtOnce) {
  // The first help or version letter wins, so -hV gives the help and, further down, -Vh gives the
  // version. --he is a shortened --help.
  for (const char* h : {"--help", "-h", "--he", "-hV"}) {
    SCOPED_TRACE(h);
    // The unknown option after the help option must not be reported: parsing ends as soon as help
    // is asked for.
    Parsed help = parse({h, "--bogus"});
    EXPECT_TRUE(help.ok);
    EXPECT_TRUE(help.exit_now);
    // rfind with position 0 can match at the start of the text or not at all, so a result of 0
    // means that the message begins with this line.
    EXPECT_EQ(help.message.rfind("Usage: simpatch [OPTIONS] [-- ARG]\n", 0), 0u);
    EXPECT_NE(help.message.find("--mount L:DIR"), std::string::npos);
    EXPECT_NE(help.message.find("--square-pixels"), std::string::npos);
    EXPECT_NE(help.message.find("Your files:"), std::string::npos);
    // Every line fits a terminal of 80 columns.
    std::istringstream lines(help.message);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
  for (const char* v : {"--version", "-V", "-Vh"}) {
    // The name in the version line comes from the `program` argument, so a second host program
    // gets its own name there.
    Parsed version = parse({v}, "sqclear");
    EXPECT_TRUE(version.exit_now);
    EXPECT_EQ(version.message, "sqclear " SIMPATCH_VERSION "\n");
  }
}

TEST_F(CommandLine, BadOptionsNameTheProblem) {
  std::string c = "C:" + tmp / "c";
  // `error` is the complete message, compared word for word; changing a text in the parser means
  // changing it here.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Where a line also names a good --mount and --start, these are valid, so the last option is its
  // one fault. The numbers sit just outside their ranges: 0 and 641 for a memory of 1 to 640.
  // --scale 0 is refused on the command line although 0 is the field's own default. For -xh the
  // message names the first unknown letter and the h after it does not bring up the help.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-t"}, "unknown option: -t"},
      {{"-xh"}, "unknown option: -x"},
      {{"--s", "x"},
       "ambiguous option: --s (--start, --script, --shots, --scale, --square-pixels)"},
      // A word before -- is no test-mode argument: a folder meant for --mount.
      {{"--mount", c, tmp / "disk1"},
       "unexpected argument: " + tmp / "disk1" +
           " (an argument for the DOS program goes after --)"},
      {{"-"}, "unexpected argument: - (an argument for the DOS program goes after --)"},
      {{"--mount"}, "--mount needs a value"},
      {{"--mount", "C:" + tmp / "missing"},
       "--mount C:" + tmp / "missing" + ": mount folder does not exist: " + tmp / "missing"},
      {{"--mount", "A:" + tmp / "notes.txt"},
       "--mount A:" + tmp / "notes.txt" +
           ": not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, .lzh, .7z, "
           ".tar...): " +
           tmp / "notes.txt"},
      {{"--mount", "C:/dev/null"},
       "--mount C:/dev/null: not a folder, disk image (.img, .ima, .vfd, .flp) or archive "
       "(.zip, .lzh, .7z, .tar...): /dev/null"},
      {{"--mount", "CC"}, "--mount CC: expected L:DIR"},
      {{"--mount", "1:" + tmp / "c"}, "--mount 1:" + tmp / "c" + ": expected L:DIR"},
      {{"--mount", c, "--mount", c}, "--mount " + c + ": drive C is mounted twice"},
      {{"--mount", "Z:" + tmp / "c"},
       "--mount Z:" + tmp / "c" + ": drive Z is the machine's own drive"},
      {{"--mount", c, "--start", "C:\\S.EXE", "--read-only", "D"},
       "--read-only D: drive D is not mounted"},
      {{"--read-only", "CD"}, "--read-only CD: expected a drive letter"},
      {{"--free", "C:abc"}, "--free C:abc: expected L:KB"},
      {{"--free", "C:-1"}, "--free C:-1: expected L:KB"},
      {{"--mount", c, "--start", "C:\\S.EXE", "--free", "E:10"},
       "--free E:10: drive E is not mounted"},
      {{"--memory", "0"}, "--memory 0: expected kilobytes from 1 to 640"},
      {{"--memory", "641"}, "--memory 641: expected kilobytes from 1 to 640"},
      {{"--memory", "12k"}, "--memory 12k: expected kilobytes from 1 to 640"},
      {{"--video", "tv"}, "--video tv: expected window or headless"},
      {{"--scale", "0"}, "--scale 0: expected a scale from 1 to 16"},
      {{"--scale", "x2"}, "--scale x2: expected a scale from 1 to 16"},
      {{"--script", tmp / "none.txt"},
       "--script " + tmp / "none.txt" + ": script file does not exist"},
      {{"--script", "/dev/null"}, "--script /dev/null: not a regular file"},
      {{"--script", tmp / "c"}, "--script " + tmp / "c" + ": a folder, not a script file"},
      // Test mode is one word after --.
      {{"--mount", c, "--start", "C:\\S.EXE", "--", "a", "b"},
       "more than one argument after --: a b (test mode takes one)"},
      {{"--mount", c, "--start", "C:\\S.EXE", "--"},
       "-- needs the one argument for the DOS program after it"},
      {{"--start", "SIMPATCH.EXE"},
       "--start SIMPATCH.EXE: expected a DOS path such as A:\\SIMPATCH.EXE"},
      {{"--start", "C:\\"}, "--start C:\\: expected a DOS path such as A:\\SIMPATCH.EXE"},
      {{"--mount", c, "--start", "D:\\SIMPATCH.EXE"},
       "--start D:\\SIMPATCH.EXE: drive D is not mounted"},
      {{"--fullscreen=1"}, "--fullscreen takes no value"},
  };
  // The checks are EXPECT_, so a wrong message in one case does not hide the cases after it; the
  // trace tells which case failed.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    Parsed p = parse(k.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, k.error);
  }
}

// The folder "elsewhere" lies beside "c", not below it, so no mounted drive holds it. The parser
// then mounts the working folder as floppy A and starts the program from there.
TEST_F(CommandLine, DefaultStartOutsideTheDrivesIsFloppyA) {
  in_folder(tmp / "elsewhere", [&] {
    // A is not mounted when --read-only names it, yet this is no error: the drive added for the
    // default start counts, and takes the setting.
    Parsed p = parse({"--mount", "C:" + tmp / "c", "--read-only", "A"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.settings.start_path, "A:\\SIMPATCH.EXE");
    ASSERT_EQ(p.options.settings.drives.size(), 2u);
    // The added floppy comes after the drives named on the command line, hence index 1.
    const mach::DriveSetting& a = p.options.settings.drives[1];
    EXPECT_EQ(a.letter, 'A');
    EXPECT_EQ(a.kind, mach::DriveKind::Floppy);
    EXPECT_EQ(a.folders, std::vector<std::string>{dir("elsewhere")});
    EXPECT_TRUE(a.read_only);
  });
}

TEST_F(CommandLine, DefaultStartInsideADriveIsItsDosFolder) {
  // The working folder is two levels below the folder mounted as C, and those two levels become
  // the DOS folder in upper case. No floppy is added, so one drive remains.
  in_folder(tmp / "c/GAMES/sim", [&] {
    Parsed p = parse({"--mount", "C:" + tmp / "c"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.settings.start_path, "C:\\GAMES\\SIM\\SIMPATCH.EXE");
    EXPECT_EQ(p.options.settings.drives.size(), 1u);
  });
  in_folder(tmp / "c", [&] {
    // At the root of the drive the path must hold a single backslash after the colon. The file
    // name is the program's name in upper case with .EXE, here SQCLEAR.EXE.
    Parsed p = parse({"--mount", "C:" + tmp / "c"}, "sqclear");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.settings.start_path, "C:\\SQCLEAR.EXE");
  });
  in_folder(tmp / "c/Long Folder Name", [&] {
    Parsed p = parse({"--mount", "C:" + tmp / "c"});
    ASSERT_TRUE(p.ok) << p.error;
    // "Long Folder Name" does not fit the DOS form of eight letters, so its short name counts: the
    // spaces go, the first six letters are kept in upper case, and ~1 fills it to eight.
    EXPECT_EQ(p.options.settings.start_path, "C:\\LONGFO~1\\SIMPATCH.EXE");
  });
  in_folder(tmp / "disk2", [&] {
    // Only the disk that is in counts.
    Parsed p = parse({"--mount", "A:" + tmp / "disk1", "--mount", "A:" + tmp / "disk2"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.settings.start_path, "A:\\SIMPATCH.EXE");
    EXPECT_EQ(p.options.settings.drives.size(), 1u);
  });
}

// --- the whole host program ------------------------------------------------------

int g_entry_calls = 0;
// Counts its calls, so a test can tell a run that was refused early from one that got as far as
// the program. The counter is shared by the tests, so set it to 0 before the run to be measured.
int counting_entry(int, char**) {
  ++g_entry_calls;
  return 0;
}

// host::main on `args`, with the window front end found by `load` when given.
int run_main(std::vector<std::string> args, host::Entry entry, std::string& out, std::string& err,
             host::RunnerLoader load = nullptr) {
  // As in `parse`, the name is inserted before any pointer into `args` is taken.
  args.insert(args.begin(), "simpatch");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Capturing starts before host::main and ends right after it, because googletest allows one
  // capture of each stream at a time. `out` and `err` are replaced on each call, not added to.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int argc = static_cast<int>(args.size());
  // The two calls reach different overloads. With four arguments the one whose window runner
  // defaults to null is chosen; passing on a null `load` would pick the loader overload by its
  // type.
  int code = load ? host::main(argc, argv.data(), entry, "simpatch", load)
                  : host::main(argc, argv.data(), entry, "simpatch");
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  return code;
}

TEST_F(CommandLine, HostErrorsExitTwoBeforeAnythingStarts) {
  testsupport::write_file(tmp / "bad.txt", "key Enter\n\nclick 1\nkey Tab\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The folder exists, so its refusal below comes from the quote in its name and not from a
  // missing folder.
  testsupport::make_dirs(tmp / "a\"quote");
  // Faults in the options are followed by the line about --help; the fault inside the script file
  // is not, since the options themselves were right there.
  const std::vector<Case> cases = {
      {{"--bogus"}, "simpatch: unknown option: --bogus\nTry 'simpatch --help'.\n"},
      // Control bytes reach the terminal escaped.
      {{"--bogus\x1b[2J\n\t"},
       "simpatch: unknown option: --bogus\\x1b[2J\\n\\t\nTry 'simpatch --help'.\n"},
      {{"--mount", "C:" + tmp / "a\"quote"},
       "simpatch: --mount C:" + tmp / "a\"quote" +
           ": the folder's path holds a quote or a control character: " + tmp / "a\"quote" +
           "\nTry 'simpatch --help'.\n"},
      {{"test"},
       "simpatch: unexpected argument: test (an argument for the DOS program goes after "
       "--)\nTry 'simpatch --help'.\n"},
      {{"--mount", "C:" + tmp / "gone"},
       "simpatch: --mount C:" + tmp / "gone" + ": mount folder does not exist: " + tmp / "gone" +
           "\nTry 'simpatch --help'.\n"},
      {{"--mount", "A:" + tmp / "notes.txt"},
       "simpatch: --mount A:" + tmp / "notes.txt" +
           ": not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, .lzh, .7z, "
           ".tar...): " +
           tmp / "notes.txt" + "\nTry 'simpatch --help'.\n"},
      {{"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--video", "headless",
        "--script", tmp / "bad.txt"},
       "simpatch: script line 3: click needs X Y [right]\n"},
      {{"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--video", "headless",
        "--script", tmp / "script.txt", "--shots", tmp / "shots", "--transcript", tmp / "t.txt",
        "--", "--memory"},
       ""},
      {{"--mount", "C:" + tmp / "c", "--mount", "A:" + tmp / "disk1.img", "--mount",
        "A:" + tmp / "disk2", "--start", "C:\\SIMPATCH.EXE", "--video", "headless", "--script",
        tmp / "script.txt"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    g_entry_calls = 0;
    std::string out, err;
    int code = run_main(c.args, counting_entry, out, err);
    // An empty `err` marks a command line that must work: status 0 and one call of the entry,
    // where the other cases expect status 2 and none.
    if (c.err.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(g_entry_calls, 1);
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(err, c.err);
      EXPECT_EQ(g_entry_calls, 0);
    }
  }
  std::string out, err;
  EXPECT_EQ(run_main({"--help"}, counting_entry, out, err), 0);
  EXPECT_NE(out.find("Usage: simpatch"), std::string::npos);
  EXPECT_EQ(run_main({"-V"}, counting_entry, out, err), 0);
  EXPECT_EQ(out, "simpatch " SIMPATCH_VERSION "\n");
}

// An archive that cannot be a disk is refused before anything starts, in
// one line naming the file and why; one a DOSBox configuration names is
// left out with a warning. ARJ, which the archive library cannot read, is
// no archive here.
TEST_F(CommandLine, ArchivesThatCannotBeDisksAreRefusedAtStart) {
  testsupport::write_file(tmp / "src/README.TXT", "read me");
  // The cd makes the archive hold the plain name README.TXT, and ../locked.zip puts it beside the
  // other test files. The -P option makes zip encrypt the entry.
  const std::string zip_p = "cd '" + tmp / "src" + "' && zip -q -P secret ../locked.zip README.TXT";
  ASSERT_EQ(std::system(zip_p.c_str()), 0) << "zip is missing: install zip (scripts/setup.sh)";
  // The name says zip but the content has no archive signature, so the message is about the
  // format, not about damage.
  testsupport::write_file(tmp / "text.zip", "only text");
  // These four bytes are the signature of a zip entry. The file is therefore taken for a zip
  // archive, and the text after them is no valid entry header.
  testsupport::write_file(tmp / "cut.zip", "PK\x03\x04 and then nothing");
  testsupport::write_file(tmp / "disk1.arj", "\x60\xEA an ARJ archive");
  const std::string tail = "\nTry 'simpatch --help'.\n";
  struct Case {
    std::string file, why;
  } cases[] = {
      {"locked.zip", "the archive is encrypted"},
      {"cut.zip", "the archive is damaged"},
      {"text.zip", "not an archive of a format read here (zip, lzh, 7z, tar...)"},
      {"disk1.arj",
       "not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, .lzh, .7z, "
       ".tar...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    g_entry_calls = 0;
    std::string out, err;
    const std::string path = tmp / c.file;
    EXPECT_EQ(run_main({"--mount", "A:" + path, "--video", "headless"}, counting_entry, out, err),
              2);
    // The path appears twice: first as typed after --mount, then in canonical form behind the
    // reason.
    EXPECT_EQ(err, "simpatch: --mount A:" + path + ": " + c.why + ": " + dir(c.file) + tail);
    EXPECT_EQ(g_entry_calls, 0);
  }
  testsupport::write_file(
      tmp / "conf/dosbox.conf",
      "[autoexec]\nmount c " + tmp / "c" + "\nimgmount a " + tmp / "locked.zip" + " -t floppy\n");
  // --start keeps the parser from adding the working folder as A, so the drive count below shows
  // what the configuration gave. The locked archive that ends a run when named with --mount leaves
  // this parse successful.
  Parsed p = parse({"--dosbox-conf", tmp / "conf/dosbox.conf", "--start", "C:\\SIMPATCH.EXE"});
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.options.settings.drives.size(), 1u);
  EXPECT_EQ(p.options.settings.drives[0].letter, 'C');
  // One line of the configuration gives two warnings with the same line number: first that DOSBox
  // itself would not read an archive, then why this one is left out.
  EXPECT_EQ(p.options.warnings,
            (std::vector<std::string>{
                tmp / "conf/dosbox.conf" + ":3: imgmount a " + tmp / "locked.zip" +
                    " -t floppy: DOSBox reads no archive; it is a write-protected disk here",
                tmp / "conf/dosbox.conf" +
                    ":3: drive A: the archive is encrypted: " + tmp / "locked.zip"}));
}

TEST_F(CommandLine, MissingTmpdirIsAHostError) {
  const char* old = std::getenv("TMPDIR");
  std::string kept = old ? old : "";
  ::setenv("TMPDIR", (tmp / "gone").c_str(), 1);
  // TMPDIR now names a folder that was not made, and the machine needs a writable place for its
  // own drive. The run must end with status 2 before the entry is called, and without the line
  // about --help, as the options are not at fault.
  g_entry_calls = 0;
  std::string out, err;
  int code = run_main({"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--video",
                       "headless", "--script", tmp / "script.txt"},
                      counting_entry, out, err);
  if (old)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, "simpatch: TMPDIR " + tmp / "gone" +
                     ": no writable folder for the machine's own drive\n");
  EXPECT_EQ(g_entry_calls, 0);
}

// A program that tries to open graphics and reports the failure as the
// updater does.
int graphics_entry(int, char**) {
  // The outcome of draw::open is read with draw::result straight after it. What this function
  // returns becomes the exit status: 0 with graphics, 1 without.
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  int code = draw::result();
  if (code != draw::kOk) {
    console::printf("Graphics initialization failure error: %s\n", draw::error_message(code));
    // Waits for a key although the tests that get here give no script; they still expect status 1,
    // which is this function's own return value.
    kbd::read_key();
    return 1;
  }
  draw::close();
  return 0;
}

TEST_F(CommandLine, WindowWithoutARunnerIsTheGraphicsFailure) {
  std::string out, err;
  int code = run_main({"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE"}, graphics_entry,
                      out, err);
  // The program does run here: status 1 is its own answer to the failed graphics start, with its
  // text on stdout and the host's reason on stderr. A host-level error would have given 2.
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("Graphics initialization failure error: "), std::string::npos);
  EXPECT_EQ(err, "simpatch: this build has no window: use --video headless\n");
  // The same entry without a script gets its graphics under the headless front end and returns 0
  // before it would wait for a key.
  code =
      run_main({"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--video", "headless"},
               graphics_entry, out, err);
  EXPECT_EQ(code, 0);
}

host::Options g_runner_options;
// Keeps a copy of the options for the test to look at after host::main has returned, and does not
// call the entry. 42 differs from the statuses 0 to 3 used elsewhere, so it shows that the
// runner's result was passed through.
int fake_runner(const host::Options& options, host::Entry) {
  g_runner_options = options;
  return 42;
}

TEST_F(CommandLine, WindowRunnerRunsInRealTime) {
  std::vector<std::string> args = {
      "simpatch", "--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE", "--scale", "2"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Calls host::main directly, since `run_main` can pass a loader but not a runner.
  EXPECT_EQ(host::main(static_cast<int>(args.size()), argv.data(), counting_entry, "simpatch",
                       fake_runner),
            42);
  EXPECT_FALSE(g_runner_options.settings.virtual_time);
  EXPECT_EQ(g_runner_options.scale, 2);
  EXPECT_EQ(g_runner_options.video, host::Options::Video::Window);
}

// A window front end found at run time, as the updater loads its module.
int g_loads = 0;
// What `fake_loader` gives back. Null makes it act as a loader that found no front end.
host::Runner g_loaded = nullptr;
// Follows the loader's contract: `error` is filled just when the result is null. The count shows
// whether the host asked at all.
host::Runner fake_loader(std::string& error) {
  ++g_loads;
  if (g_loaded == nullptr)
    error = "no window front end: /x/simpatch-window.so: cannot open shared object file";
  return g_loaded;
}

TEST_F(CommandLine, WindowIsLoadedOnlyWhenAskedFor) {
  const std::vector<std::string> drives = {"--mount", "C:" + tmp / "c", "--start",
                                           "C:\\SIMPATCH.EXE"};
  // Puts the shared drive options in front of a case's own. `more` is a copy, so `drives` stays as
  // it is for the next case.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), drives.begin(), drives.end());
    return more;
  };
  // `loaded` is what the loader will return, `loads` how often it must have been asked.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    host::Runner loaded;
    int code;
    int loads;
    std::string err;
  };
  // The headless case has a runner ready but must not ask for it, so its 0 comes from the entry.
  // With a window the 42 comes from `fake_runner`. With none the entry runs, fails to open
  // graphics and returns 1, and the host adds the hint about --video headless to the loader's
  // reason.
  const std::vector<Case> cases = {
      {"headless", with({"--video", "headless"}), &fake_runner, 0, 0, ""},
      {"window found", with({}), &fake_runner, 42, 1, ""},
      // As without a display, then why there is no window.
      {"window missing", with({"--video", "window"}), nullptr, 1, 1,
       "simpatch: no window front end: /x/simpatch-window.so: cannot open shared object file: "
       "use --video headless\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_loads = 0;
    g_loaded = c.loaded;
    // The globals outlive a case, so they are set anew; otherwise options or counts from the case
    // before could satisfy the checks.
    g_runner_options = host::Options{};
    std::string out, err;
    EXPECT_EQ(run_main(c.args, graphics_entry, out, err, fake_loader), c.code);
    EXPECT_EQ(g_loads, c.loads);
    EXPECT_EQ(err, c.err);
    // `fake_runner` was reached just in the case with status 42, so the recorded options mean
    // something there alone.
    if (c.code == 42) {
      EXPECT_FALSE(g_runner_options.settings.virtual_time);
    }
    if (c.code == 1) {
      EXPECT_NE(out.find("Graphics initialization failure error: "), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// A DOSBox configuration's drives join the command line's, --mount winning
// for its letters: what DOSBox mounts, with -freesize as --free, and each
// line that mounts nothing one warning.
TEST_F(CommandLine, DosboxConfMountsItsDrives) {
  // The size of a 1.44 MB disk: 80 tracks x 2 sides x 18 sectors x 512 bytes = 1,474,560.
  std::string floppy(1474560, '\0');
  // The low byte of a 16-bit number stored low byte first; byte 23 stays 0, so the value reads as
  // 9.
  floppy[22] = 9;  // sectors per FAT: DOSBox reads a FAT file system there
  testsupport::write_file(tmp / "disk2.img", floppy);
  testsupport::make_dirs(tmp / "odd\"name");
  const std::string t = tmp.path();
  testsupport::write_file(tmp / "conf/dosbox.conf",
                          "[autoexec]\n"
                          "mount c " +
                              t +
                              "/c -freesize 20\n"
                              "imgmount a " +
                              t +
                              "/disk2.img -t floppy\n"
                              "mount d " +
                              t +
                              "/missing\n"
                              "mount e " +
                              t +
                              "/script.txt\n"
                              "mount z " +
                              t +
                              "/elsewhere\n"
                              "mount f " +
                              t +
                              "/elsewhere -bogus\n"
                              "mount g " +
                              t + "/odd\"name\n");
  const std::string conf = tmp / "conf/dosbox.conf";
  Parsed alone = parse({"--dosbox-conf", conf, "--start", "C:\\SIMPATCH.EXE"});
  ASSERT_TRUE(alone.ok) << alone.error;
  const auto& drives = alone.options.settings.drives;
  // C, A and F are left of the seven lines that name a drive. F mounts in spite of its unknown
  // option -bogus, and without a warning.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].kind, mach::DriveKind::Hard);
  EXPECT_EQ(drives[0].folders, std::vector<std::string>{dir("c")});
  // The result is 33 KB below the round figure: 20 x 1024 would be 20,480, while 20,447 x 1024 is
  // 20,937,728.
  EXPECT_EQ(drives[0].free_kb, std::optional<uint32_t>(20447));  // DOSBox's 20,937,728 bytes
  EXPECT_EQ(drives[1].letter, 'A');
  EXPECT_EQ(drives[1].kind, mach::DriveKind::Floppy);
  EXPECT_EQ(drives[1].folders, std::vector<std::string>{dir("disk2.img")});
  EXPECT_EQ(drives[2].letter, 'F');
  const std::vector<std::string>& w = alone.options.warnings;
  // Four lines mount nothing, 4, 5, 6 and 8, and their warnings come in the order of the file.
  // This must be an ASSERT_, as the checks below index the list.
  ASSERT_EQ(w.size(), 4u) << ::testing::PrintToString(w);
  EXPECT_EQ(w[0], conf + ":4: mount d " + t + "/missing: folder " + t + "/missing does not exist");
  EXPECT_EQ(w[1], conf + ":5: mount e " + t + "/script.txt: " + t +
                      "/script.txt is not a folder (IMGMOUNT mounts images)");
  // Just the beginning and a later part of this warning are compared, so the text between them may
  // change.
  EXPECT_EQ(w[2].rfind(conf + ":6: mount z ", 0), 0u) << w[2];
  EXPECT_NE(w[2].find(": drive Z is already mounted: DOSBox keeps the first"), std::string::npos);
  EXPECT_EQ(w[3], conf + ":8: drive G: the path holds a quote or a control character: " + t +
                      "/odd\"name");

  // --mount keeps its letters, the file gives the rest.
  Parsed both = parse(
      {"--mount", "C:" + tmp / "elsewhere", "--dosbox-conf", conf, "--start", "C:\\SIMPATCH.EXE"});
  ASSERT_TRUE(both.ok) << both.error;
  ASSERT_EQ(both.options.settings.drives.size(), 3u);
  EXPECT_EQ(both.options.settings.drives[0].folders, std::vector<std::string>{dir("elsewhere")});
  // The file's line for C is dropped as a whole: its -freesize does not carry over to the folder
  // that --mount gave.
  EXPECT_FALSE(both.options.settings.drives[0].free_kb);
  EXPECT_EQ(both.options.settings.drives[1].letter, 'A');

  // Without the option nothing is read; a file that is not there is an error.
  Parsed none = parse({"--mount", "C:" + tmp / "c", "--start", "C:\\SIMPATCH.EXE"});
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.options.warnings.empty());
  Parsed missing = parse({"--dosbox-conf", tmp / "none.conf"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "--dosbox-conf " + tmp / "none.conf" + ": cannot read the file");
  // The path exists but is a folder, which must fail as a missing file does.
  Parsed folder = parse({"--dosbox-conf", tmp / "conf"});
  EXPECT_FALSE(folder.ok);
}

}  // namespace

namespace {

// HOME set to a folder for one test, as it was afterwards.
class HomeIs {
 public:
  explicit HomeIs(const std::string& home) {
    // The old value is saved before HOME is changed. Nothing is stored when it was unset.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  // Runs on every way out of the test's scope, also when a failing ASSERT_ returns early, so later
  // tests find HOME as it was.
  ~HomeIs() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  // A copy would restore HOME a second time, possibly after another change, so copying is ruled
  // out.
  HomeIs(const HomeIs&) = delete;
  HomeIs& operator=(const HomeIs&) = delete;

 private:
  // Empty means that HOME was not set, which differs from set to an empty string: the first is
  // undone with unsetenv, the second with setenv.
  std::optional<std::string> saved_;
};

// The configuration DOSBox would read: the working folder's, its own
// version's, else the newest of the user's.
TEST_F(CommandLine, DefaultDosboxConfIsTheOneDosboxReads) {
  // The shell script answers just when its first argument is -version. Its output begins with a
  // blank line, so the version must be found on the second one.
  const std::string home = tmp / "home", dosbox = tmp / "fake-dosbox";
  testsupport::write_file(
      dosbox,
      "#!/bin/sh\n[ \"$1\" = -version ] && "
      "printf '\\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\\n'\n");
  // The file must be executable, or it could not be run to ask for its version.
  fs::permissions(dosbox, fs::perms::owner_all);
  testsupport::make_dirs(home);
  // Neither the working folder nor the home folder holds a configuration yet, and that gives an
  // empty string, not an error.
  EXPECT_EQ(host::default_dosbox_conf(dosbox, dir("elsewhere"), home), "");

  const std::string own = home + "/.dosbox/dosbox-0.74-3.conf";
  const std::string old = home + "/.dosbox/dosbox-0.74.conf";
  testsupport::write_file(own, "[autoexec]\n");
  testsupport::write_file(old, "[autoexec]\n");
  // Begins like a configuration name but does not end in .conf. It is written after both real
  // ones, so a search for the newest file that ignored the ending would pick it.
  testsupport::write_file(home + "/.dosbox/dosbox-notes.txt", "");
  // The older name written last: the version asked of DOSBox decides.
  fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(host::default_dosbox_conf(dosbox, dir("elsewhere"), home), own);
  // A DOSBox that cannot be asked: the newest.
  EXPECT_EQ(host::default_dosbox_conf(tmp / "no-dosbox", dir("elsewhere"), home), old);
  // dosbox.conf in the working folder comes first, as DOSBox reads it.
  testsupport::write_file(tmp / "elsewhere/dosbox.conf", "");
  EXPECT_EQ(host::default_dosbox_conf(dosbox, dir("elsewhere"), home),
            dir("elsewhere") + "/dosbox.conf");
  fs::remove(tmp / "elsewhere/dosbox.conf");
}

// Nothing named, started outside an update disk: the user's DOSBox drives,
// the file said; none there, the run shows how to name them.
TEST_F(CommandLine, NoDrivesNamedTakesTheUsersDosboxDrives) {
  const std::string home = tmp / "home";
  testsupport::make_dirs(home);
  HomeIs home_is(home);
  in_folder(home, [&] {
    // The home folder is empty and the DOSBox named does not exist, so a DOSBox installed on the
    // test machine cannot influence the result. Finding no drives still counts as a successful
    // parse; the flag carries the news.
    Parsed none = parse({"--dosbox", tmp / "no-dosbox"});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.options.no_drives);
    EXPECT_TRUE(none.options.warnings.empty());

    // HOME is the "home" folder of the test tree, so ~/../c leads to its neighbour "c", and the
    // canonical form drops the detour.
    testsupport::write_file(home + "/.dosbox/dosbox-0.74-3.conf",
                            "[autoexec]\nmount c ~/../c\nmount a ~/../disk1 -t floppy\n");
    Parsed found = parse({"--dosbox", tmp / "no-dosbox"});
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_FALSE(found.options.no_drives);
    // The list of warnings also carries this notice, so the user learns which file the drives came
    // from.
    EXPECT_EQ(found.options.warnings,
              std::vector<std::string>{"no drives named: taking those of " + home +
                                       "/.dosbox/dosbox-0.74-3.conf"});
    const auto& drives = found.options.settings.drives;
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].folders, std::vector<std::string>{dir("c")});
    EXPECT_EQ(drives[1].folders, std::vector<std::string>{dir("disk1")});
    // The working folder lies in neither drive, so the start falls back to A:\. A is mounted from
    // the configuration and keeps its disk.
    EXPECT_EQ(found.options.settings.start_path, "A:\\SIMPATCH.EXE");
  });
  // An update disk in the working folder is floppy A, as before.
  testsupport::write_file(tmp / "disk1/simpatch.exe", "");
  in_folder(tmp / "disk1", [&] {
    Parsed disk = parse({"--dosbox", tmp / "no-dosbox"});
    ASSERT_TRUE(disk.ok) << disk.error;
    EXPECT_TRUE(disk.options.warnings.empty());
    // The configuration written above is still in the home folder, yet its C drive does not
    // appear: finding the program's file in the working folder, here in small letters, comes
    // before the user's DOSBox drives.
    ASSERT_EQ(disk.options.settings.drives.size(), 1u);
    EXPECT_EQ(disk.options.settings.drives[0].folders, std::vector<std::string>{dir("disk1")});
  });
}

TEST_F(CommandLine, NoDrivesScreenTellsHowAndExitsTwo) {
  const std::string home = tmp / "home";
  testsupport::make_dirs(home);
  HomeIs home_is(home);
  g_entry_calls = 0;
  std::string out, err;
  // Declared outside the callback, which has no return value, so that it can be checked once the
  // old folder is back.
  int code = 0;
  in_folder(home, [&] {
    // The script's one key press ends the wait on the screen that explains how to name drives.
    code = run_main({"--video", "headless", "--script", tmp / "script.txt", "--transcript",
                     tmp / "t.txt", "--dosbox", tmp / "no-dosbox"},
                    counting_entry, out, err);
  });
  // The front end did run and showed a screen, but the program itself was not started, and the
  // status is that of a host-level error.
  EXPECT_EQ(code, 2);
  EXPECT_EQ(g_entry_calls, 0);
  // The expected text comes from the function that supplies it, so this test fixes the layout and
  // leaves most of the wording free.
  const std::vector<std::string> lines = host::no_drives_text();
  ASSERT_GE(lines.size(), 5u);
  // The first line carries the program's name as an error line does; the lines after it are
  // indented by two spaces.
  std::string expected_err = "simpatch: " + lines[0] + "\n";
  for (size_t i = 1; i < lines.size(); ++i) expected_err += "  " + lines[i] + "\n";
  EXPECT_EQ(err, expected_err);
  // The screen holds the same lines, each boxed, and waited for the key.
  const std::string transcript = testsupport::read_file(tmp / "t.txt");
  for (const std::string& line : lines)
    EXPECT_NE(transcript.find("\"" + line + "\""), std::string::npos) << transcript;
  // These two options are looked for by name, so the screen has to mention them however the text
  // is reworded.
  EXPECT_NE(transcript.find("--mount C:"), std::string::npos);
  EXPECT_NE(transcript.find("--dosbox-conf"), std::string::npos);
}

}  // namespace

namespace {

// Files opened from the desktop entry: a DOSBox configuration, or disks for
// floppy A joining the drives of the user's configuration.
TEST_F(CommandLine, OpenTakesAConfigurationOrDisksForA) {
  // The working folder and HOME are the same folder here, one level below the tree's root, so both
  // ~/../c and ../elsewhere lead back into the tree.
  const std::string home = tmp / "home";
  testsupport::write_file(home + "/.dosbox/dosbox-0.74-3.conf", "[autoexec]\nmount c ~/../c\n");
  // Relative paths are taken from the working folder, as DOSBox takes them.
  testsupport::write_file(tmp / "mine.conf", "[autoexec]\nmount c ../elsewhere\n");
  HomeIs home_is(home);
  in_folder(home, [&] {
    // --open takes the words up to the next option, here two disks for A. The disks opened come
    // first in the list and the drives of the user's configuration follow.
    Parsed disks = parse({"--open", tmp / "disk1", tmp / "disk1.img", "--dosbox", "none"});
    ASSERT_TRUE(disks.ok) << disks.error;
    const auto& drives = disks.options.settings.drives;
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, 'A');
    EXPECT_EQ(drives[0].folders, (std::vector<std::string>{dir("disk1"), dir("disk1.img")}));
    EXPECT_EQ(drives[1].letter, 'C');
    EXPECT_EQ(drives[1].folders, std::vector<std::string>{dir("c")});

    // A configuration that is opened takes the place of the user's own: C is "elsewhere" from
    // mine.conf and not "c".
    Parsed conf = parse({"--open", tmp / "mine.conf"});
    ASSERT_TRUE(conf.ok) << conf.error;
    ASSERT_EQ(conf.options.settings.drives.size(), 2u);  // C, and the working folder as A
    EXPECT_EQ(conf.options.settings.drives[0].folders, std::vector<std::string>{dir("elsewhere")});

    // Nothing opened: as a start with no options.
    Parsed none = parse({"--open", "--dosbox", "none"});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.options.settings.drives[0].folders, std::vector<std::string>{dir("c")});
  });
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // One file that cannot be mounted, and one configuration too many; naming the same configuration
  // twice counts as a second one. The refusal of notes.txt uses the wording of --mount behind the
  // name of this option.
  const std::vector<Case> cases = {
      {{"--open", tmp / "notes.txt"},
       "--open " + tmp / "notes.txt" +
           ": not a folder, disk image (.img, .ima, .vfd, .flp) or archive (.zip, .lzh, .7z, "
           ".tar...): " +
           tmp / "notes.txt"},
      {{"--open", tmp / "mine.conf", tmp / "mine.conf"},
       "--open " + tmp / "mine.conf" + ": a second DOSBox configuration (" + tmp / "mine.conf" +
           ")"},
  };
  for (const Case& k : cases) {
    Parsed p = parse(k.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, k.error);
  }
}

}  // namespace
