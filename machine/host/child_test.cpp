// What the emulator is told of the drives for a DOS child: folders as
// folders, images mounted as images, and which images it can mount.
#include "machine/host/child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/testsupport.h"

namespace host::child {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

// The drive lines of a configuration: what follows "@echo off" up to the
// line that changes to the current drive.
std::string drive_lines(const std::string& conf) {
  size_t from = conf.find("@echo off\n") + 10;
  // The search starts one character back, on the newline that ends "@echo off": a configuration
  // with no drive lines has "\nC:\n" right there, and the result is then "".
  size_t to = conf.find("\nC:\n", from - 1);
  // One more than the distance to the match keeps the newline that ends the last drive line, as
  // the expected texts have it.
  return conf.substr(from, to - from + 1);
}

TEST(EmulatorConfiguration, FoldersMountAndImagesImgmountTheInsertedDiskAlone) {
  using Media = Drive::Media;
  struct Case {
    const char* what;
    Drive drive;
    const char* lines;
  } cases[] = {
      {"a folder", Drive{'C', "/h/c", false, false, false, {}, "\\", Media::Folder, {}},
       "mount C \"/h/c\"\n"},
      {"a floppy folder with fixed free space, in a folder",
       Drive{'A', "/h/disk 1", true, false, false, 1200, "\\SUB", Media::Folder, {}},
       "mount A \"/h/disk 1\" -t floppy -freesize 1200\ncd A:\\SUB\n"},
      {"a floppy image",
       Drive{'A', "/h/d1.img", true, false, false, {}, "\\", Media::FloppyImage, {}},
       "imgmount A \"/h/d1.img\" -t floppy\n"},
      {"a floppy image, the drive's other disks left to a disk change",
       Drive{'A',
             "/h/d2.img",
             true,
             false,
             false,
             {},
             "\\",
             Media::FloppyImage,
             {"/h/d3.img", "/h/d1.img"}},
       "imgmount A \"/h/d2.img\" -t floppy\n"},
      {"'%' in a host path and a folder, doubled for the batch language",
       Drive{'C', "/h/100%/c", false, false, false, {}, "\\Y%Z\\A%%B", Media::Folder, {}},
       "mount C \"/h/100%%/c\"\ncd C:\\Y%%Z\\A%%%%B\n"},
      {"a hard-disk image, in a folder",
       Drive{'D', "/h/hd.img", false, false, false, {}, "\\GAMES", Media::HardDiskImage, {}},
       "imgmount D \"/h/hd.img\" -t hdd\ncd D:\\GAMES\n"},
      {"an archive's read-only copy, shown as a folder",
       Drive{'B', "/tmp/simpatch-disks-x/1", true, true, false, {}, "\\", Media::Folder, {}},
       "mount B \"/tmp/simpatch-disks-x/1\" -t floppy\n"},
      {"a path the configuration cannot name stays out",
       Drive{'E', "/h/bad\"name.img", false, false, false, {}, "\\", Media::HardDiskImage, {}}, ""},
  };
  DosProgram program;
  program.command = "C:\\TOOL.EXE /X";
  for (const Case& c : cases) {
    Surroundings where;
    where.drives = {c.drive};
    std::string conf = emulator_configuration(where, program, "Y:\\TEMP\\OUT.TXT");
    EXPECT_EQ(drive_lines(conf), c.lines) << c.what;
    // Checked for every case, also where no drive line comes out: after the drives the batch
    // changes to C:, runs the command with its output sent to the given DOS path, and exits.
    EXPECT_NE(conf.find("\nC:\nC:\\TOOL.EXE /X > Y:\\TEMP\\OUT.TXT\nexit\n"), std::string::npos)
        << c.what;
  }
}

// A hard-disk image of `sectors` sectors, with a partition table entry
// when `type` is not 0.
void hard_disk(const std::string& path, uint32_t sectors, uint8_t type) {
  // All zeros, so without a `type` the image has neither a partition entry nor the two closing
  // bytes 0x55 0xAA.
  std::string image(sectors * 512, '\0');
  if (type) {
    unsigned char entry[16] = {0x80, 1, 1, 0, type, 15, 63, 39, 63, 0, 0, 0};
    // The first 63 sectors lie before the partition, so `sectors` must be above 63 or the count
    // wraps. 10 * 16 * 63 = 10080 sectors leave 10017.
    uint32_t count = sectors - 63;
    // Lowest byte first: 10017 is 0x2721 and is stored as 0x21, 0x27, 0, 0.
    for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<unsigned char>(count >> (8 * i));
    image.replace(0x1BE, 16, reinterpret_cast<const char*>(entry), 16);
    image[510] = '\x55';
    image[511] = '\xAA';
  }
  write_file(path, image);
}

TEST(EmulatorConfiguration, ImagesTheEmulatorCanMount) {
  TempDir dir;
  // Both floppies are zeros throughout, with no file system inside, so the Floppy expected below
  // cannot depend on one being found.
  write_file(dir / "floppy.img", std::string(1474560, '\0'));
  write_file(dir / "big.img", std::string(2949120, '\0'));
  // Ten whole cylinders of 16 heads and 63 sectors, 5160960 bytes, so that only the partition
  // entry decides between this image and the next two.
  hard_disk(dir / "hd.img", 10 * 16 * 63, 0x06);
  hard_disk(dir / "partition.img", 10 * 16 * 63, 0);
  hard_disk(dir / "other.img", 10 * 16 * 63, 0x83);  // no FAT partition
  // 32 MiB, as partitioning tools make them: no whole number of cylinders.
  hard_disk(dir / "modern.img", 65536, 0x06);
  hard_disk(dir / "locked.img", 10 * 16 * 63, 0x06);
  ::chmod((dir / "locked.img").c_str(), 0444);  // root may write it; the owner may not
  struct Case {
    const char* name;
    bool read_only;
    ImageMount want;
    // True for a refusal only; a ReadOnly answer leaves `why` empty, whether the caller asked for
    // it or the file's mode brought it about.
    bool says_why;
  } cases[] = {
      {"floppy.img", false, ImageMount::Floppy, false},
      {"big.img", false, ImageMount::Floppy, false},  // 2.88 M
      {"floppy.img", true, ImageMount::ReadOnly, false},
      {"hd.img", false, ImageMount::HardDisk, false},
      {"hd.img", true, ImageMount::ReadOnly, false},
      {"partition.img", false, ImageMount::Refused, true},
      {"other.img", false, ImageMount::Refused, true},
      {"modern.img", false, ImageMount::Refused, true},
      {"locked.img", false, ImageMount::ReadOnly, false},
      {"missing.img", false, ImageMount::Refused, true},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(emulator_image_mount(dir / c.name, c.read_only, why), c.want)
        << c.name << " read-only " << c.read_only;
    EXPECT_EQ(!why.empty(), c.says_why) << c.name << ": " << why;
  }
  std::string why;
  emulator_image_mount(dir / "partition.img", false, why);
  EXPECT_EQ(why, "DOSBox mounts a hard-disk image only with its partition table, and " +
                     dir / "partition.img" + " has none");
  // The same string is used again, so the call must replace the earlier reason and not add to it.
  // 65536 sectors are 65 cylinders of 1008 sectors with 16 left over.
  emulator_image_mount(dir / "modern.img", false, why);
  EXPECT_EQ(why, "DOSBox mounts a hard-disk image only in whole cylinders of 516096 bytes, and " +
                     dir / "modern.img" + " has 33554432 bytes");
}

TEST(DiskVersion, ChangesWithEveryWriteAndIsEmptyWhileTooFresh) {
  TempDir dir;
  std::string path = dir / "disk.img";
  write_file(path, "one");
  EXPECT_EQ(disk_version(path), "") << "written just now";
  // The sleeps must outlast the time for which a write counts as too fresh; a longer one in
  // disk_version() needs longer sleeps here.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  std::string first = disk_version(path);
  EXPECT_NE(first, "");
  EXPECT_EQ(disk_version(path), first);
  write_file(path, "two");  // the same size
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  std::string second = disk_version(path);
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
  // A missing file answers as a fresh one does, so a caller cannot tell the two apart by the
  // version.
  EXPECT_EQ(disk_version(dir / "missing.img"), "");
}

// Only DOSBox serves a whole run; another program named to run DOS
// children (a wrapper, another emulator) is started afresh for each.
TEST(DosSession, ServedByDosboxAloneAsItsVersionSays) {
  TempDir dir;
  write_file(dir / "other", "#!/bin/sh\necho 'some emulator 1.0'\n");
  // Ends with success but names nothing, so a zero exit code alone must not count as DOSBox.
  write_file(dir / "quiet", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "other").c_str(), 0755);
  ::chmod((dir / "quiet").c_str(), 0755);
  // Needs a DOSBox installed under this name where the tests run.
  EXPECT_TRUE(DosSession::serves("dosbox"));
  EXPECT_FALSE(DosSession::serves(dir / "other"));
  EXPECT_FALSE(DosSession::serves(dir / "quiet"));
  EXPECT_FALSE(DosSession::serves(dir / "missing"));
}

}  // namespace
}  // namespace host::child
