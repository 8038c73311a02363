// The drives of a DOSBox configuration's [autoexec] section against those
// the installed DOSBox mounts from the same lines: each case runs in a
// DOSBox of its own (all at once), which then writes its MOUNT listing and
// a listing of every drive into a mounted folder. Images hold a file named
// after them, so a drive's listing tells which image DOSBox mounted.
#include "machine/host/dosbox_conf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Each search resumes after the text just put in, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Quotes a word for sh. The quotes keep blanks and $ literal, but a single quote inside `s` would
// end the word early, so the paths given here must hold none.
std::string q(const std::string& s) {
  return "'" + s + "'";
}

// The images of the table, each holding NAME.ID: floppies, a partitioned
// hard disk, a hard disk without partitions, one with no file system, a
// FAT floppy named as a CD image.
const std::map<std::string, std::string> kImages = {
    {"F1.ID", "f1.img"}, {"F2.ID", "f2.img"},       {"DSK.ID", "disk.dsk"},
    {"HD.ID", "hd.img"}, {"SUPER.ID", "super.img"}, {"FATISO.ID", "fat.iso"}};

// A 20-cylinder hard disk (16 heads, 63 sectors) with one FAT16 partition.
void make_hard_disk(const std::string& path) {
  // 20 * 16 * 63 is 20160 sectors, or 10321920 bytes at 512 each.
  constexpr uint32_t kSectors = 20 * 16 * 63;
  std::string image(kSectors * 512, '\0');
  // An MBR partition entry: bootable, first sector at head 1, sector 1, cylinder 0, type 0x06
  // (FAT16), last at head 15, sector 63, cylinder 19. Then comes the start as a little-endian
  // sector number, 63, which is the same place as head 1 with 63 sectors to a track. The last four
  // bytes are filled in below.
  unsigned char entry[16] = {0x80, 1, 1, 0, 0x06, 15, 63, 19, 63, 0, 0, 0};
  // The partition's length, lowest byte first: 20160 - 63 = 20097 = 0x4E81, stored as 81 4E 00 00.
  for (int i = 0; i < 4; ++i)
    entry[12 + i] = static_cast<unsigned char>((kSectors - 63) >> (8 * i));
  // 0x1BE is the first of the four slots of the partition table; the other three stay zero and so
  // count as unused.
  image.replace(0x1BE, 16, reinterpret_cast<const char*>(entry), 16);
  image[510] = '\x55';
  image[511] = '\xAA';
  write_file(path, image);
}

// Builds the folders and images the cases name. The ASSERT at its end returns from this function
// only, so the caller has to look for a fatal failure itself.
void make_fixtures(const std::string& d) {
  for (const char* f : {"a", "b", "c", "my games"}) testsupport::make_dirs(d + "/" + f);
  make_hard_disk(d + "/hd.img");
  // As large as hd.img but without a partition table: mkfs.fat puts the file system at sector 0.
  write_file(d + "/super.img", std::string(20 * 16 * 63 * 512, '\0'));
  // Stays all zeros, with no file system and no ID file, so it is not in kImages.
  write_file(d + "/zero.img", std::string(1474560, '\0'));
  write_file(d + "/id", "x");
  // The file system in hd.img starts at sector 63, where the partition entry points. The size is
  // in blocks of 1024 bytes: 20097 sectors are 10048 whole blocks.
  std::string cmd =
      "cd " + q(d) + " && mkfs.fat --offset 63 -F 16 hd.img 10048 && " + "mkfs.fat -F 16 super.img";
  // -C creates the file itself, here with 1440 blocks of 1024 bytes, a 1.44 MB floppy.
  for (const char* f : {"f1.img", "f2.img", "disk.dsk", "fat.iso"})
    cmd += std::string(" && mkfs.fat -C ") + f + " 1440";
  // mcopy needs the byte offset of the partition in hd.img: 63 * 512 = 32256. The small file "id"
  // is copied into each image under that image's own name from the table.
  for (const auto& [id, image] : kImages)
    cmd += " && MTOOLS_SKIP_CHECK=1 mcopy -i " + image + (image == "hd.img" ? "@@32256" : "") +
           " id ::" + id;
  ASSERT_EQ(std::system((cmd + " > /dev/null 2>&1").c_str()), 0)
      << "mkfs.fat (dosfstools) and mcopy (mtools) make the images: " << cmd;
}

// One configuration to try: `what` names it in a failure, and `lines` goes into [autoexec] between
// the test's own first and last lines.
struct Case {
  const char* what;
  std::string lines;  // $D: the fixtures' folder (also DOSBox's working folder)
  bool free = false;  // compare the free space too
};

// "LIST" in a case is a MOUNT listing written there; the last one written
// is compared.
const Case kCases[] = {
    {"the same letter twice: the first line stays",
     "mount c $D/a\nmount c $D/b\nimgmount c $D/hd.img\nimgmount a $D/f1.img -t floppy\nmount a "
     "$D/b\n"},
    {"lines after exit never run", "mount c $D/a\nLIST\nexit\nmount d $D/b\n"},
    {"the program by its path and name",
     "z:\\mount.com c $D/a\nZ:\\MOUNT d $D/b\nz:mount e $D/c\nZ:\\IMGMOUNT.COM a $D/f1.img -t "
     "floppy\n\\mount f $D/a\nMount.Com g $D/b\nmount.exe h $D/c\n"},
    {"-freesize in megabytes, for a floppy in kilobytes",
     "mount c $D/a -freesize 20\nmount a $D/b -t floppy -freesize 100\nmount d $D/c -freesize "
     "700\nmount e $D/a -freesize 0\n",
     true},
    {".dsk images", "imgmount a $D/disk.dsk -t floppy\n"},
    {"several floppy images on one line mount none",
     "imgmount a $D/f1.img $D/f2.img -t floppy\nimgmount b $D/f2.img -t floppy\n"},
    {"words split at blanks only", "mount\tc\t$D/a\nmount d\t$D/b\nmount e $D/c\t\n"},
    {"a FAT image is no CD image", "imgmount d $D/fat.iso -t iso\nimgmount e $D/f1.img -t cdrom\n"},
    {"imgmount without -t wants a hard disk",
     "imgmount a $D/f1.img\nimgmount c $D/hd.img\nimgmount d $D/super.img\nimgmount e $D/hd.img "
     "-t hdd\nimgmount b $D/hd.img -t floppy\n"},
    {"comments, labels, rem, @, case, redirections and pipes",
     "# mount h $D/a\n% mount i $D/a\nrem mount j $D/a\nrem.mount k $D/a\n:: mount l $D/a\n:x "
     "mount "
     "m $D/a\n@mount c $D/a > nul\n@@mount d $D/b\n@ MOUNT e $D/c>nul\nMOUNT G $D/c|rem\nImgMount "
     "a $D/f1.img -T floppy >> nul\necho mount n $D/a\n"},
    {"an unknown section header leaves the lines in [autoexec], a known one ends it",
     "mount c $D/a\n[bogus]\nmount d $D/b\n[cpu]\nmount e $D/c\n[autoexec\nmount f $D/a\n"
     "[AutoExec]\nmount g $D/b\n"},
    {"which words DOSBox takes for the letter and the folder",
     "mount c -label X $D/a\nmount d $D/a $D/b\nmount e -t floppy $D/c\nmount f $D/b -weird\nmount "
     "g $D/c -t\nmount -weird h $D/a\nmount i: $D/b\nmount cd $D/a\nmount 1 $D/a\nimgmount 2 "
     "$D/hd.img\n"},
    {"quotes",
     "mount c \"$D/my games\"\nmount d \"$D/my games\nmount e $D/my\" \"games\nmount f \"$D/my "
     "games\"x\nmount g $D/my games\n"},
    {"types and their case",
     "mount a $D/b -t FLOPPY\nmount b $D/c -T floppy\nmount d $D/a -t hdd\nimgmount e $D/f1.img -t "
     "FLOPPY\nmount f $D/c -t dir\nmount g $D/b -t cdrom\n"},
    {"unmounting",
     "mount c $D/a\nmount -u c\nmount c $D/b\nmount d $D/c\nmount d -u\nimgmount a $D/f1.img -t "
     "floppy\nimgmount -u a\nmount -u e\n"},
    {"paths that are not there, files for MOUNT, folders for IMGMOUNT",
     "mount c $D/nothere\nmount c $D/a\nmount d $D/f1.img\nimgmount e $D/a\nimgmount a "
     "$D/nothere.img -t floppy\nimgmount a $D/f2.img -t floppy\nimgmount b $D/zero.img -t "
     "floppy\nimgmount f $D/f1.img -t floppy -ro\n"},
    {"goto",
     "goto skip\nmount c $D/a\n:skip\nmount d $D/b\ngoto :END\nmount e $D/c\n:end\nmount f $D/a\n"},
    {"relative paths from the working folder, and home folders",
     "mount c a\nmount d ./b\nmount e ~/x\nmount f ~\nimgmount a f1.img -t floppy\nmount g "
     "~root\n"},
    {"MOUNT found from another drive",
     "mount c $D/a\nc:\nmount d $D/b\n\\mount e $D/c\nc:\\mount f $D/a\nz:\n\\mount g $D/c\n"},
};

// One mounted drive, in a form both sides can be brought to. An empty path means that no folder or
// image was recognised; -1 means that no free space is known.
struct Seen {
  std::string path;
  long long free_bytes = -1;
};

// The drives of a DOSBox MOUNT listing, and which path or image each is.
std::map<char, Seen> dosbox_drives(const std::string& out, const std::string& working) {
  std::map<char, Seen> drives;
  // Without a listing the result is an empty map. The test takes the missing Y as a sign that
  // DOSBox did not get as far as its listing.
  std::string text = testsupport::exists(out + "/MOUNTS.TXT") ? read_file(out + "/MOUNTS.TXT") : "";
  // The drives follow the row of 80 dashes under the listing's heading.
  size_t dashes = text.find(std::string(80, '-'));
  if (dashes == std::string::npos) return drives;
  std::istringstream in(text.substr(dashes + 80));
  std::string line;
  while (std::getline(in, line)) {
    // DOS ends lines with CR LF, and getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skips whatever is not a drive's row. Z, DOSBox's own drive, is left out because no
    // configuration line mounts it.
    if (line.size() < 8 || line[0] < 'A' || line[0] > 'Y' || line[1] != ' ') continue;
    char letter = line[0];
    std::string type = line.substr(7);
    Seen seen;
    // The path is taken up to and including its last slash, which drops whatever follows in the
    // row: "local directory /t/d/a/" and some blanks give "/t/d/a/".
    size_t slash = type.rfind('/');
    for (const char* prefix : {"local directory ", "CDRom "})
      if (type.rfind(prefix, 0) == 0 && slash != std::string::npos)
        seen.path = type.substr(std::string(prefix).size(), slash - std::string(prefix).size() + 1);
    // A folder mounted by a relative path is listed that way, so it is completed with the folder
    // DOSBox was started in.
    if (!seen.path.empty() && seen.path[0] != '/') seen.path = working + "/" + seen.path;
    std::string listing = testsupport::exists(out + "/" + std::string(1, letter) + ".TXT")
                              ? read_file(out + "/" + std::string(1, letter) + ".TXT")
                              : "";
    // For an image the row gave no path, so the ID file in the drive's directory listing has to
    // tell which one it is.
    if (seen.path.empty()) {
      for (const auto& [id, image] : kImages) {
        // DIR pads the name to eight characters and puts a blank before the extension: "F1"
        // becomes "F1", seven blanks and "ID ". The newline in front ties the match to the start
        // of a row.
        std::string base = id.substr(0, id.find('.'));
        if (listing.find("\n" + base + std::string(9 - base.size(), ' ') + "ID ") !=
            std::string::npos)
          seen.path = working + "/" + image;
      }
    }
    size_t bytes_free = listing.find(" Bytes free.");
    if (bytes_free != std::string::npos) {
      // The number stands between the last blank and " Bytes free.", with commas between
      // thousands: "20,971,520" is read as 20971520.
      size_t from = listing.rfind(' ', bytes_free - 1);
      std::string number = listing.substr(from + 1, bytes_free - from - 1);
      std::erase(number, ',');
      seen.free_bytes = std::atoll(number.c_str());
    }
    // The parser's paths go through the same call, so "./b", a trailing slash or a symbolic link
    // makes no difference when the two are compared as text.
    if (!seen.path.empty()) seen.path = fs::weakly_canonical(seen.path).string();
    drives[letter] = seen;
  }
  return drives;
}

// The map is sorted by letter, so two sets of drives give the same text whatever order they were
// mounted in. Free space is not part of it.
std::string shown(const std::map<char, Seen>& drives) {
  std::string s;
  for (const auto& [letter, seen] : drives) s += std::string(1, letter) + "=" + seen.path + " ";
  return s;
}

// Writes one configuration and one output folder per case, runs them all from a single shell
// script, then gives the parser the same [autoexec] lines and compares the drives.
TEST(DosboxConf, MountsWhatDosboxMounts) {
  if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  TempDir dir;
  const std::string d = dir / "d";
  make_fixtures(d);
  if (::testing::Test::HasFatalFailure()) return;
  // The full path finds MOUNT even when a case has changed the current drive.
  const std::string list = "Z:\\MOUNT.COM > Y:\\MOUNTS.TXT";
  std::vector<std::string> autoexecs;
  std::string script = "cd " + q(d) + " || exit 1\n";
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Each run has its own home folder, so "~" in a case leads there; "x" is the folder the "~/x"
    // case mounts.
    const std::string run = dir / ("run" + std::to_string(i));
    testsupport::make_dirs(run + "/out");
    testsupport::make_dirs(run + "/home/x");
    // Y comes first so that it is mounted before a case can exit or write a listing. The second
    // [autoexec] header brings DOSBox back to that section when a case ended in another one.
    std::string autoexec = "mount y \"" + run + "/out\"\n" +
                           replaced(replaced(kCases[i].lines, "$D", d), "LIST", list) +
                           "[autoexec]\n" + list + "\n";
    for (char l = 'A'; l <= 'X'; ++l)
      autoexec += std::string("dir ") + l + ":\\ > Y:\\" + l + ".TXT\n";
    autoexec += "exit\n";
    autoexecs.push_back(autoexec);
    write_file(run + "/dosbox.conf",
               "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n" + autoexec);
    // The dummy drivers let DOSBox run without a display or sound, and the timeout ends a run that
    // hangs. The "&" starts the next run without waiting for this one.
    script += "HOME=" + q(run + "/home") +
              " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf " +
              q(run + "/dosbox.conf") + " > " + q(run + "/log") + " 2>&1 &\n";
  }
  // A plain wait returns 0 even when a run failed, so a failed run shows only later, by its
  // missing listing.
  script += "wait\n";
  write_file(dir / "run.sh", script);
  ASSERT_EQ(std::system(("sh " + q(dir / "run.sh")).c_str()), 0);

  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    const std::string run = dir / ("run" + std::to_string(i));
    std::map<char, Seen> theirs = dosbox_drives(run + "/out", d);
    ASSERT_EQ(theirs.count('Y'), 1u) << "DOSBox wrote no listing: " << read_file(run + "/log");
    // The parser gets the mount of Y too, so Y is expected on both sides.
    host::ConfDrives got =
        host::parse_dosbox_conf("[autoexec]\n" + autoexecs[i], d, run + "/home", "t");
    std::map<char, Seen> ours;
    for (const host::ConfDrive& drive : got.drives) {
      ASSERT_EQ(drive.paths.size(), 1u);
      Seen seen{fs::weakly_canonical(drive.paths[0]).string()};
      // Here the field holds kilobytes, while `theirs` holds bytes; the comparison below divides
      // only the latter by 1024.
      if (drive.free_kb) seen.free_bytes = *drive.free_kb;
      ours[drive.letter] = seen;
    }
    EXPECT_EQ(shown(ours), shown(theirs)) << ::testing::PrintToString(got.warnings);
    if (!c.free) continue;
    for (const auto& [letter, seen] : theirs) {
      // The free space of Y is that of the output folder and no case sets it. A letter missing
      // from `ours` has already failed the comparison above.
      if (letter == 'Y' || !ours.count(letter)) continue;
      EXPECT_EQ(ours[letter].free_bytes, seen.free_bytes / 1024) << letter;
    }
  }
}

// Where we go our own way, and what the warnings say: each names its line,
// quotes at most 200 bytes of a path and stays on one line.
TEST(DosboxConf, DifferencesKeptOnPurposeAreWarned) {
  TempDir dir;
  const std::string d = dir.path();
  for (const char* f : {"a", "b"}) testsupport::make_dirs(d + "/" + f);
  std::string floppy(1474560, '\0');
  floppy[22] = 9;  // sectors per FAT
  // The same bytes under two extensions, so only the name can make the parser treat them
  // differently.
  write_file(d + "/disk.bin", floppy);
  write_file(d + "/disk.img", floppy);
  std::string iso(40000, '\0');
  // An ISO 9660 volume descriptor is in sector 16, at 2048 bytes a sector, and its "CD001" starts
  // one byte in, at 32769.
  iso.replace(16 * 2048 + 1, 5, "CD001");
  write_file(d + "/cd.iso", iso);
  write_file(d + "/update.zip", "PK");
  write_file(d + "/update2.zip", "PK");
  // What one configuration must give. Drives are compared in the order the parser returns them,
  // and warnings one by one, so two for the same line are listed twice.
  struct Want {
    const char* what;
    std::string lines;
    std::vector<std::string> drives;                    // "C=a", a trailing "!" read-only
    std::vector<std::pair<int, std::string>> warnings;  // the line of `lines`, a piece
  };
  // Far longer than the part of a path that a warning may quote, so the length check below would
  // catch one quoted in full.
  const std::string long_path = "/" + std::string(5000, 'p');
  const Want wants[] = {
      {"-ro, which DOSBox 0.74-3 ignores, keeps the drive read-only",
       "mount c $D/a -ro\nmount d $D/b -t cdrom\n",
       {"C=a!", "D=b!"},
       {{1, "DOSBox 0.74-3 ignores -ro"}}},
      {"conditions and calls are not followed",
       "if exist z:\\mount.com mount c $D/a\ncall x.bat\nmount d $D/b\n",
       {"D=b"},
       {{1, "if is not followed"}}},
      {"images by their extension, CD images, archives",
       "imgmount a $D/disk.bin -t floppy\nimgmount d $D/cd.iso -t iso\nimgmount b $D/update.zip "
       "-t floppy\nimgmount e $D/disk.img -t floppy\n",
       {"B=update.zip", "E=disk.img"},
       {{1, "told by their extension"}, {2, "a CD image is not read here"}, {3, "no archive"}}},
      {"several archives are a floppy's disks in order, a hard drive's first",
       "imgmount a $D/update.zip $D/update2.zip -t floppy\nimgmount c $D/update.zip "
       "$D/update2.zip\nimgmount b $D/update.zip $D/disk.img -t floppy\n",
       {"A=update.zip|update2.zip", "C=update.zip"},
       {{1, "disks here, in order"},
        {2, "takes one disk"},
        {2, "no archive"},
        {3, "several images"}}},
      {"-freesize where DOSBox's arithmetic wraps",
       "mount c $D/a -freesize 5000\nmount a $D/b -t floppy -freesize 40000\n",
       {"C=a", "A=b"},
       {{1, "wraps"}, {2, "wraps"}}},
      {"a goto that goes round, one to no label",
       "mount c $D/a\n:top\ngoto top\n",
       {"C=a"},
       {{3, "without end"}}},
      {"a goto to no label ends the run", "goto nowhere\nmount c $D/a\n", {}, {{1, "nowhere"}}},
      {"a long path is quoted in part", "mount c " + long_path + "\n", {}, {{1, "does not exist"}}},
      {"a % is DOSBox's variable", "mount c $D/%a%\n", {}, {{1, "variable"}}},
      {"a DOS path for an image",
       "mount c $D/a\nimgmount a c:\\disk.img -t floppy\n",
       {"C=a"},
       {{2, "DOS path"}}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.what);
    host::ConfDrives got = host::parse_dosbox_conf(
        "[sdl]\nfullscreen=false\n[autoexec]\n" + replaced(w.lines, "$D", d), d, "", "my.conf");
    std::vector<std::string> drives;
    for (const host::ConfDrive& drive : got.drives) {
      // Paths are shown without the fixtures' folder and its slash; a floppy's several disks are
      // joined by "|", as in "A=update.zip|update2.zip".
      std::string shown = std::string(1, drive.letter) + "=";
      for (size_t i = 0; i < drive.paths.size(); ++i)
        shown += (i ? "|" : "") + drive.paths[i].substr(d.size() + 1);
      drives.push_back(shown + (drive.read_only ? "!" : ""));
    }
    EXPECT_EQ(drives, w.drives);
    // Has to stop the test: the loop below uses the same index for both lists.
    ASSERT_EQ(got.warnings.size(), w.warnings.size()) << ::testing::PrintToString(got.warnings);
    for (size_t i = 0; i < w.warnings.size(); ++i) {
      const std::string& text = got.warnings[i];
      EXPECT_EQ(text.rfind("my.conf:" + std::to_string(w.warnings[i].first + 3) + ": ", 0), 0u)
          << text;
      EXPECT_NE(text.find(w.warnings[i].second), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      // Leaves room for the 200 quoted bytes and the wording around them.
      EXPECT_LT(text.size(), 400u) << text;
    }
  }
}

}  // namespace
