// The built simpatch walked through the demo update from update disk 1, as a
// user runs it headless, checked by the files it leaves, its transcript and
// the pixels of its screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using e2e::blocks;
using e2e::contains;
using e2e::DemoDrives;
using testsupport::exists;
using testsupport::Image;
using testsupport::read_file;
using testsupport::read_png;
using testsupport::write_file;

using e2e::names;
using e2e::tree;

std::string lines(std::initializer_list<const char*> texts) {
  return e2e::crlf_lines(texts);
}

class DemoUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(demo.ok) << demo.error; }

  // Run simpatch with this script; the shots and transcript go to the scratch folder.
  e2e::Finished run(const std::string& script, const std::vector<std::string>& more = {}) {
    write_file(demo.scratch("run.script"), script);
    std::vector<std::string> extra{"--shots", shots(), "--transcript", demo.scratch("t.txt")};
    extra.insert(extra.end(), more.begin(), more.end());
    e2e::Finished done =
        e2e::run_program(demo.command(demo.scratch("run.script"), extra), demo.scratch(""));
    transcript = exists(demo.scratch("t.txt")) ? read_file(demo.scratch("t.txt")) : "";
    return done;
  }
  std::string shots() const { return demo.scratch("shots"); }
  Image shot(int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.png", n);
    return read_png(shots() + name);
  }

  DemoDrives demo;
  std::string transcript;
};

TEST_F(DemoUpdate, WalksToTheSuccessScreen) {
  const auto disk1 = tree(demo.disk1()), disk2 = tree(demo.disk2());
  const auto c_before = tree(demo.c());
  e2e::Finished done = run(e2e::demo_script());
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(e2e::without_kept_line(done.err), "");
  EXPECT_TRUE(contains(done.err, "simpatch --undo puts it back")) << done.err;

  // The installation as the update leaves it: every output of the plan,
  // the squadrons purged, the tools gone but the copy in MUSIC\.
  const auto inst = tree(demo.inst());
  EXPECT_EQ(names(inst), e2e::updated_demo_installation());
  // Each patch applied once, in the plan's order; the add-on check patch
  // from disk 1 only, and report1 since the add-on map is there.
  const std::map<std::string, std::string> patched = {
      {"VELTRA3.EXE",
       lines({"Veltra 3.0 program", "patched by EPATCH.RTP", "patched by 303PATCH.RTP"})},
      {"KORVIX.EXE", lines({"Korvix 1.0 program", "patched by Q102PAT.RTP"})},
      {"DNMSTMP", lines({"patched by EPATCH.RTP", "patched by CHECKDNM.RTP"})},
      {"REPORT.DAT", lines({"patched by REPORT1.RTP"})},
      {"MISSION8.QJC", lines({"patched by OSTR5B.RTP"})},
      {"MISSION8.JXQ", lines({"patched by OSTRPAT5.RTP"})},
      {"MISSION8.QXJ", lines({"patched by OSTRPAT6.RTP"})},
      {"DRASE.BIN", lines({"patched by 303PATCH.RTP"})},
      {"CORRAN.QSM", lines({"patched by Q102PAT.RTP"})},
      {"WPNSDATA/WPNSTABL.DAT",
       lines({"weapons table 3.0", "patched by PATCHWPN.RTP", "patched by 303WPN.RTP"})},
      {"WPNSDATA/WPNS1154.DAT", lines({"patched by PATCHWPN.RTP"})},
      {"WPNSDATA/WPNS0732.DAT", lines({"patched by 303WPN.RTP"})},
      {"VELTRA.CFG", lines({"settings kept by the update"})},
      {"README.TXT", disk1.at("README.TXT")},
      {"MUSIC/GOPATCH.EXE", disk1.at("GOPATCH.EXE")},
  };
  for (const auto& [name, content] : patched) {
    ASSERT_TRUE(inst.count(name)) << name;
    EXPECT_EQ(inst.at(name), content) << name;
  }
  // Nothing else on drive C changed, and the update disks are as they were.
  auto c_after = tree(demo.c());
  auto outside = [](std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("GAMES/SIM/"); });
    return files;
  };
  EXPECT_EQ(outside(c_after), outside(c_before));
  EXPECT_EQ(tree(demo.disk1()), disk1);
  EXPECT_EQ(tree(demo.disk2()), disk2);

  // The screens at which it waited: the two introductory screens, the menu
  // with the path found by the search, the disk-2 prompt, the success screen.
  const auto b = blocks(transcript);
  ASSERT_EQ(b.size(), 5u) << transcript;
  EXPECT_TRUE(contains(b[0], "row 0 boxed 1 \"Veltra 3.03/Korvix 1.02 update\""));
  EXPECT_TRUE(
      contains(b[1], "row -3 boxed 4 \"Warning! This update will delete your old squadrons.\""));
  EXPECT_TRUE(contains(b[2], "row -3 plain - \"Veltra3.0 and Korvix found in, \""));
  EXPECT_TRUE(contains(b[2], "row 0 highlighted 1 \"C:\\\\GAMES\\\\SIM\\\\\""));
  EXPECT_TRUE(contains(b[3], "row 3 boxed 2 \"Please insert update disk 2\""));
  EXPECT_EQ(b[4].substr(b[4].find('\n') + 1),
            "row -3 boxed 1 \"Update is finished.\"\n"
            "row 0 boxed 1 \"Type 'Veltra3.0 and Korvix' at the DOS prompt\"\n"
            "row 3 boxed 1 \"to run Veltra3.0 and Korvix.\"\n"
            "row 18 plain - \"                Press any key to \"\n"
            "row 18 boxed 1 \" Exit.\"\n"
            "row 12 boxed 1 \"Elapsed time of update: 0 minutes, 0 seconds\"\n"
            "\n");

  // The success screen's pixels: blue boxes with shadows on light grey,
  // text in yellow, the Exit button after its label on row 18.
  ASSERT_EQ(testsupport::exists(shots() + "/005.png"), true);
  Image last = shot(5);
  ASSERT_EQ(last.width, 640);
  ASSERT_EQ(last.height, 350);
  e2e::expect_boxed_line(last, 119, 141, 519, 157, e2e::kBlue, e2e::kYellow, e2e::kLightGrey,
                         "Update is finished.");
  e2e::expect_boxed_line(last, 119, 165, 519, 181, e2e::kBlue, e2e::kYellow, e2e::kLightGrey,
                         "Type ... at the DOS prompt");
  e2e::expect_boxed_line(last, 119, 189, 519, 205, e2e::kBlue, e2e::kYellow, e2e::kLightGrey,
                         "to run ...");
  e2e::expect_boxed_line(last, 119, 261, 519, 277, e2e::kBlue, e2e::kYellow, e2e::kLightGrey,
                         "Elapsed time");
  // " Exit." box: its text starts at x = 19 + 100 + 33 * 8; the pointer stands on it.
  EXPECT_EQ(last.at(383, 309), e2e::kBlue);
  EXPECT_EQ(last.at(439, 309), e2e::kBlue);
  EXPECT_EQ(last.at(383, 325), e2e::kBlue);
  EXPECT_EQ(last.at(382, 309), e2e::kLightGrey);
  EXPECT_EQ(last.at(440, 309), e2e::kLightGrey);
  EXPECT_EQ(last.at(442, 328), e2e::kDarkGrey);
  EXPECT_GT(e2e::count_colour(last, 384, 313, 406, 322, e2e::kYellow), 0);  // " Ex"
  // "Press any key to " in yellow on the background, x = 247 … 382.
  EXPECT_GT(e2e::count_colour(last, 247, 314, 382, 321, e2e::kYellow), 0);
  EXPECT_EQ(e2e::count_colour(last, 119, 309, 246, 325, e2e::kYellow), 0);  // the 16 blanks
  // The white frame and the title picture above the work area.
  for (auto [x, y] : {std::pair{0, 200}, {1, 200}, {638, 200}, {639, 200}, {320, 349}, {320, 0}})
    EXPECT_EQ(last.at(x, y), e2e::kWhite) << x << "," << y;
  EXPECT_EQ(last.at(2, 200), e2e::kLightGrey);
  EXPECT_EQ(last.at(320, 124), e2e::kLightGrey);
}

// The same update from the update disks as images (made by dosfstools and
// filled by mtools): the same installation, the same transcript, and the
// images as they were.
TEST_F(DemoUpdate, FromDiskImagesTheSameUpdate) {
  ASSERT_EQ(std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"), 0)
      << "dosfstools and mtools are needed (scripts/setup.sh installs them)";
  const std::string c_copy = demo.scratch("c-copy");
  fs::copy(demo.c(), c_copy, fs::copy_options::recursive);
  // Disk 1 holds the tools with their debug information: more than a
  // floppy, so a FAT16 image of room enough.
  uint64_t disk1_bytes = 0;
  for (const auto& f : fs::directory_iterator(demo.disk1())) disk1_bytes += f.file_size();
  const uint64_t disk1_kb = std::max<uint64_t>(32768, disk1_bytes / 1024 * 2);
  const std::string d1 = demo.scratch("disk1.img"), d2 = demo.scratch("disk2.img");
  const std::string make = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 '" + d1 + "' " +
                           std::to_string(disk1_kb) + " >/dev/null && mkfs.fat -C -f 2 '" + d2 +
                           "' 1440 >/dev/null && mcopy -i '" + d1 + "' '" + demo.disk1() +
                           "'/* :: && mcopy -i '" + d2 + "' '" + demo.disk2() + "'/* ::";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string d1_before = read_file(d1), d2_before = read_file(d2);

  e2e::Finished folders = run(e2e::demo_script());
  ASSERT_EQ(folders.status, 0) << folders.err;
  const std::string from_folders = transcript;
  const auto inst_from_folders = tree(demo.inst());

  fs::remove_all(demo.c());
  fs::rename(c_copy, demo.c());
  write_file(demo.scratch("run.script"), e2e::demo_script());
  std::vector<std::string> argv =
      demo.command(demo.scratch("run.script"), {"--transcript", demo.scratch("t.txt")});
  for (std::string& a : argv) {
    if (a == "A:" + demo.disk1()) a = "A:" + d1;
    if (a == "A:" + demo.disk2()) a = "A:" + d2;
  }
  e2e::Finished images = e2e::run_program(argv, demo.scratch(""));
  EXPECT_EQ(images.status, 0) << images.err;
  EXPECT_EQ(e2e::without_kept_line(images.err), "");
  const std::string from_images = read_file(demo.scratch("t.txt"));
  EXPECT_TRUE(contains(from_images, "\"Update is finished.\"")) << from_images;
  EXPECT_EQ(from_images, from_folders);
  EXPECT_EQ(tree(demo.inst()), inst_from_folders);
  EXPECT_EQ(read_file(d1), d1_before);
  EXPECT_EQ(read_file(d2), d2_before);
}

TEST_F(DemoUpdate, MenuShowsThePathFoundHighlighted) {
  e2e::Finished done = run("key Enter\nkey Enter\nkey Ctrl-Q\n");
  EXPECT_EQ(done.status, 0);
  ASSERT_EQ(blocks(transcript).size(), 3u) << transcript;
  Image menu = shot(3);
  // "C:\GAMES\SIM\" (13 characters) highlighted on row 0: a yellow bar
  // (266,169)-(372,177) with a light grey edge right and below, on the
  // row-0 box (119,165)-(519,181).
  EXPECT_EQ(menu.at(266, 169), e2e::kYellow);
  EXPECT_EQ(menu.at(372, 169), e2e::kYellow);
  EXPECT_EQ(menu.at(266, 177), e2e::kYellow);
  EXPECT_EQ(menu.at(373, 178), e2e::kLightGrey);
  EXPECT_EQ(menu.at(373, 170), e2e::kLightGrey);
  EXPECT_EQ(menu.at(265, 169), e2e::kBlue);
  EXPECT_EQ(menu.at(374, 178), e2e::kBlue);
  EXPECT_EQ(menu.at(119, 165), e2e::kBlue);
  EXPECT_EQ(menu.at(519, 181), e2e::kBlue);
  EXPECT_EQ(menu.at(522, 184), e2e::kDarkGrey);
  EXPECT_GT(e2e::count_colour(menu, 267, 170, 371, 177, e2e::kBlue), 0);  // the path's glyphs
}

// What a run that ends early leaves behind.
struct EarlyEnd {
  const char* name;
  const char* script;
  size_t waits;
  const char* last_screen;  // a line of the last wait's block
  bool used_up;             // ended by the Ctrl-Break after the script
  std::function<void(const DemoDrives&)> check_files;
};

class DemoUpdateEnds : public DemoUpdate, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(DemoUpdateEnds, LeaveWithStatusZero) {
  const EarlyEnd& end = GetParam();
  const auto c_before = tree(demo.c());
  e2e::Finished done = run(end.script);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(contains(done.err, "script is used up"), end.used_up) << done.err;
  const auto b = blocks(transcript);
  ASSERT_EQ(b.size(), end.waits) << transcript;
  EXPECT_TRUE(contains(b.back(), end.last_screen)) << b.back();
  if (end.check_files)
    end.check_files(demo);
  else
    EXPECT_EQ(tree(demo.c()), c_before) << "drive C changed";
}

INSTANTIATE_TEST_SUITE_P(
    E2E, DemoUpdateEnds,
    ::testing::Values(
        EarlyEnd{"QuitOnFirstScreen", "key Tab\nkey Enter\n", 2,
                 "row 0 boxed 1 \"Veltra 3.03/Korvix 1.02 update\"", false, nullptr},
        EarlyEnd{"QuitOnWarning", "key Enter\nkey Down\nkey Enter\n", 3,
                 "row 3 boxed 4 \"before updating.\"", false, nullptr},
        EarlyEnd{"CtrlQInMenu", "key Enter\nkey Enter\nkey Ctrl-Q\n", 3,
                 "row 9 boxed 1 \" Update\"", false, nullptr},
        EarlyEnd{"ScriptUsedUpInMenu", "key Enter\nkey Enter\n", 3, "row 18 boxed 1 \" Quit\"",
                 true, nullptr},
        // Quit at the disk-2 prompt: the purge and the patches of disk 1
        // are done, nothing is cleaned up.
        EarlyEnd{"QuitAtDiskTwoPrompt", "key Enter\nkey Enter\nkey Enter\nkey Tab\nkey Enter\n", 5,
                 "row 3 boxed 2 \"Please insert update disk 2\"", false,
                 [](const DemoDrives& demo) {
                   for (const char* kept :
                        {"GOPATCH.EXE", "SQCLEAR.EXE", "README.TXT", "WPNSDATA/GOPATCH.EXE",
                         "MUSIC/GOPATCH.EXE", "DNMSTMP", "MISSION8.QJC", "REPORT.DAT",
                         "WPNSDATA/WPNS1154.DAT", "VELTRA.CFG"})
                     EXPECT_TRUE(exists(demo.inst() + "/" + kept)) << kept;
                   for (const char* gone : {"ACES.SQJ", "WOLFPACK.SQU", "HAWKS.SQQ", "LOCAL.AMO",
                                            "DRASE.BIN", "MISSION8.JXQ", "CORRAN.QSM"})
                     EXPECT_FALSE(exists(demo.inst() + "/" + gone)) << gone;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Test mode shows each patch step instead of applying it, but the update
// around the steps is the real one: the tools are copied in and the
// squadrons purged (kept from the DOS program, and said on --help).
TEST_F(DemoUpdate, TestModePurgesTheSquadronsAndPatchesNothing) {
  const std::string program = read_file(demo.inst() + "/VELTRA3.EXE");
  e2e::Finished done = run("key Enter\nkey Enter\nkey Enter\nkey Enter\n", {"--", "test"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(contains(transcript, "\"    Test Mode   \"")) << transcript;
  EXPECT_EQ(read_file(demo.inst() + "/VELTRA3.EXE"), program) << "a patch was applied";
  for (const char* gone : {"ACES.SQJ", "WOLFPACK.SQU", "HAWKS.SQQ", "LOCAL.AMO"})
    EXPECT_FALSE(exists(demo.inst() + "/" + gone)) << gone;
  EXPECT_TRUE(exists(demo.inst() + "/SQCLEAR.EXE"));
}

// Without a mouse driver the program draws its own arrow, white, with its
// tip one pixel right of and below the centre of the selected button.
void expect_arrow_at(const Image& img, int x, int y, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(img.at(x + 1, y + 1), e2e::kWhite);
  for (int dx = 1; dx <= 4; ++dx) EXPECT_EQ(img.at(x + dx, y + 4), e2e::kWhite) << dx;
  for (int dx = 1; dx <= 8; ++dx) EXPECT_EQ(img.at(x + dx, y + 8), e2e::kWhite) << dx;
  EXPECT_EQ(img.at(x + 6, y + 13), e2e::kWhite);
  EXPECT_EQ(img.at(x + 7, y + 14), e2e::kWhite);
}

TEST_F(DemoUpdate, WithoutAMouseTheDrawnArrowSitsOnTheButtons) {
  e2e::Finished done = run(e2e::demo_script(), {"--no-mouse"});
  EXPECT_EQ(done.status, 0) << done.err;
  ASSERT_EQ(blocks(transcript).size(), 5u) << transcript;
  EXPECT_TRUE(exists(demo.inst() + "/DRASE.BIN"));
  // Button centres: " Continue..." (319,261)-(423,277); " Continue"
  // (319,261)-(399,277); the menu's " Update"
  // after 7 blanks at column 100; the prompt's " Continue" at column 100;
  // " Exit." (383,309)-(439,325).
  expect_arrow_at(shot(1), 371, 269, "first screen");
  expect_arrow_at(shot(2), 359, 269, "warning");
  expect_arrow_at(shot(3), 207, 245, "menu");
  expect_arrow_at(shot(4), 159, 245, "disk prompt");
  expect_arrow_at(shot(5), 411, 317, "success");
  // The arrow's transparent parts show the button under it.
  EXPECT_NE(shot(1).at(371 + 9, 269 + 1), e2e::kWhite);
  EXPECT_NE(shot(1).at(371 + 2, 269 + 1), e2e::kWhite);
}

TEST_F(DemoUpdate, WithAMouseTheDriversPointerIsShownInstead) {
  e2e::Finished done = run("key Tab\nkey Enter\n");
  EXPECT_EQ(done.status, 0) << done.err;
  Image first = shot(1);
  // The driver's pointer has its hot spot at the button's centre: an
  // outline of pixel value 0 (light grey here) around a white filling,
  // one column further left than the drawn arrow's.
  EXPECT_EQ(first.at(372, 270), e2e::kLightGrey);
  EXPECT_EQ(first.at(373, 272), e2e::kWhite);
  EXPECT_EQ(first.at(374, 273), e2e::kWhite);
}

TEST_F(DemoUpdate, WithoutAMouseTabMovesTheArrowToQuit) {
  e2e::Finished done = run("key Tab\nkey Enter\n", {"--no-mouse"});
  EXPECT_EQ(done.status, 0);
  const auto b = blocks(transcript);
  ASSERT_EQ(b.size(), 2u) << transcript;
  EXPECT_FALSE(contains(transcript, "Warning!"));
  Image before = shot(1), after = shot(2);
  expect_arrow_at(before, 371, 269, "Continue selected");
  // " Quit" after 25 blanks at column 100: (319,285)-(367,301).
  expect_arrow_at(after, 343, 293, "Quit selected");
  // Where the arrow was, the button is whole again.
  EXPECT_EQ(e2e::count_colour(after, 371, 269, 382, 285, e2e::kWhite), 0);
}

// The update disks as the user downloaded them, two zip archives, mounted
// through a DOSBox configuration started in their folder: the update runs
// as from the folders, leaves the same installation, and the archives as
// they were.
TEST_F(DemoUpdate, FromZippedDisksAsFromFolders) {
#if defined(SANITIZED_BUILD)
  // The sanitizers' host tools are larger than a floppy, whose archive holds
  // no member that large: the DOS patch tool, and a purge of the demo's
  // squadron files, in both runs.
  fs::copy_file(testsupport::binary_dir() + "/tools/GOPATCH.COM", demo.disk1() + "/GOPATCH.EXE",
                fs::copy_options::overwrite_existing);
  write_file(demo.disk1() + "/SQCLEAR.EXE",
             "#!/bin/sh\nrm -f ACES.SQJ WOLFPACK.SQU HAWKS.SQQ CAMP1.CAJ CAMP2.CAM WAR1.WAJ "
             "DUMP1.TMP BUFF.TMP THEATER.BIN OCCUPY.MAP GLOBAL.AMO LOCAL.AMO SQUAD1.SHP\n");
#endif
  const std::string drives = demo.scratch("zipped");
  for (const char* disk : {"disk1", "disk2"}) {
    std::string command = "cd '" + demo.scratch("drives/") + disk + "' && zip -q -r -X '" + drives +
                          "/" + disk + ".zip' .";
    fs::create_directories(drives);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const std::string zip1 = read_file(drives + "/disk1.zip");
  const std::string zip2 = read_file(drives + "/disk2.zip");
  // Drive C stays a folder; a copy of it as the demo made it for the
  // zipped run, the demo's own for the run from folders.
  fs::copy(demo.c(), drives + "/c", fs::copy_options::recursive);
  write_file(drives + "/dosbox.conf",
             "[autoexec]\r\n@echo off\r\nmount c c\r\n"
             "imgmount a disk1.zip \"disk2.zip\" -t floppy\r\n");
  write_file(demo.scratch("run.script"), e2e::demo_script());
  e2e::Finished zipped =
      e2e::run_program({e2e::simpatch_binary(), "--video", "headless", "--dosbox-conf",
                        drives + "/dosbox.conf", "--start", "A:\\SIMPATCH.EXE", "--script",
                        demo.scratch("run.script"), "--transcript", demo.scratch("zipped.txt")},
                       drives);
  EXPECT_EQ(zipped.status, 0) << zipped.err;
  // The one line saying DOSBox itself would not read them.
  EXPECT_EQ(e2e::without_kept_line(zipped.err),
            "simpatch: " + drives + "/dosbox.conf:4: imgmount a disk1.zip \"disk2.zip\" -t " +
                "floppy: DOSBox reads no archive; they are write-protected disks here, " +
                "in order\n");
  const std::string zipped_transcript = read_file(demo.scratch("zipped.txt"));
  EXPECT_TRUE(contains(zipped_transcript, "\"Update is finished.\"")) << zipped_transcript;

  e2e::Finished folders = run(e2e::demo_script());
  EXPECT_EQ(folders.status, 0) << folders.err;
  EXPECT_EQ(tree(drives + "/c"), tree(demo.c()));
  auto untimed = [](const std::string& t) {  // "== wait 3 at 650 ms ==" lines dropped
    std::string out;
    for (size_t at = 0; at < t.size();) {
      size_t end = t.find('\n', at);
      if (end == std::string::npos) end = t.size();
      std::string_view line(t.data() + at, end - at);
      if (!line.starts_with("== wait ")) out.append(line) += '\n';
      at = end + 1;
    }
    return out;
  };
  EXPECT_EQ(untimed(zipped_transcript), untimed(transcript));
  EXPECT_EQ(read_file(drives + "/disk1.zip"), zip1);
  EXPECT_EQ(read_file(drives + "/disk2.zip"), zip2);
}

}  // namespace

namespace {

// A command's standard output (through the shell: the tools' own
// arguments only, all made by the test).
std::string output_of(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  status = ::pclose(p);
  return out;
}

TEST(DemoDisks, FitOnFloppiesAndAreMadeAsCleanImagesAndArchives) {
  testsupport::TempDir root;
  std::string out = root / "drives";
  e2e::Finished made =
      e2e::run_program({"/bin/bash", testsupport::source_dir() + "/tools/demo/make-demo.sh",
                        "--images", "--zip", testsupport::binary_dir(), out},
                       root.path());
#if defined(SANITIZED_BUILD)
  // The sanitizers' tools are ten times the size, stripped or not: the
  // images are refused, and say why.
  EXPECT_EQ(made.status, 1);
  EXPECT_TRUE(contains(made.err, "make-demo: disk1 needs ")) << made.err;
  EXPECT_FALSE(exists(out + "/disk1.img"));
  return;
#endif
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* disk : {"disk1", "disk2"}) {
    std::map<std::string, std::string> files = tree(out + "/" + disk);
    // What a 1.44 M FAT12 floppy holds: 2847 clusters of 512 bytes.
    uint64_t clusters = 0;
    for (const auto& [name, bytes] : files) clusters += (bytes.size() + 511) / 512;
    EXPECT_LE(clusters, 2847u) << disk;
    EXPECT_TRUE(files.count("README.TXT") || files.count("303WPN.RTP")) << disk;

    std::string image = out + "/" + disk + ".img";
    EXPECT_EQ(fs::file_size(image), 1474560u) << disk;
    int status = 0;
    std::string check = output_of("fsck.fat -n '" + image + "' 2>&1", status);
    EXPECT_EQ(status, 0) << check;
    // Every file of the folder, byte for byte, and nothing else.
    std::string listed =
        output_of("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image + "' ::/ | LC_ALL=C sort", status);
    EXPECT_EQ(status, 0);
    std::string want;
    for (const auto& [name, bytes] : files) want += "::/" + name + "\n";
    EXPECT_EQ(listed, want) << disk;
    for (const auto& [name, bytes] : files) {
      std::string copied =
          output_of("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::/" + name + "'", status);
      EXPECT_TRUE(status == 0 && copied == bytes) << disk << " " << name;
    }

    std::string zipped =
        output_of("unzip -Z1 '" + out + "/" + disk + ".zip' | LC_ALL=C sort", status);
    EXPECT_EQ(status, 0);
    std::string names_in_zip;
    for (const auto& [name, bytes] : files) names_in_zip += name + "\n";
    EXPECT_EQ(zipped, names_in_zip) << disk;
  }
}

// Started as the desktop menu starts it, in the home folder with nothing
// named: the drives of the user's DOSBox configuration, and the update runs
// to its end. DOSBox 0.74-3 mounts one floppy image at a time (several on
// one line only for CD images), so the user's A: is a folder holding both
// update disks, and the prompt for disk 2 passes at once.
TEST(FirstRun, TakesTheDrivesOfTheUsersDosboxConfiguration) {
  testsupport::TempDir home;
  e2e::Finished made =
      e2e::run_program({"/bin/bash", testsupport::source_dir() + "/tools/demo/make-demo.sh",
                        testsupport::binary_dir(), home / "dos"},
                       home.path());
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directories(home / "dos/update");
  for (const char* disk : {"disk1", "disk2"})
    for (const auto& entry : fs::directory_iterator(home / ("dos/" + std::string(disk))))
      fs::copy_file(entry.path(), home / "dos/update" / entry.path().filename());
  const std::string conf = home / ".dosbox/dosbox-0.74-3.conf";
  write_file(conf,
             "[sdl]\nfullscreen=false\n[autoexec]\nmount c ~/dos/c\nmount a ~/dos/update -t "
             "floppy\nc:\n");
  std::string script = e2e::demo_script();
  script.erase(script.find("disk A next\n"), std::string("disk A next\n").size());
  write_file(home / "run.script", script);
  const std::vector<std::string> command{
      "/usr/bin/env", "HOME=" + home.path(), e2e::simpatch_binary(), "--video",     "headless",
      "--script",     home / "run.script",   "--transcript",         home / "t.txt"};
  e2e::Finished done = e2e::run_program(command, home.path());
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(e2e::without_kept_line(done.err),
            "simpatch: no drives named: taking those of " + conf + "\n");
  EXPECT_TRUE(contains(read_file(home / "t.txt"), "\"Update is finished.\""));
  EXPECT_EQ(names(tree(home / "dos/c/GAMES/SIM")), e2e::updated_demo_installation());

  // Without the configuration: the screen that says how, and status 2.
  fs::remove(conf);
  done = e2e::run_program(command, home.path());
  EXPECT_EQ(done.status, 2) << done.err;
  EXPECT_TRUE(contains(done.err, "--dosbox-conf")) << done.err;
  EXPECT_TRUE(contains(read_file(home / "t.txt"), "Press any key to exit"));
}

}  // namespace
