// A 1.44 M floppy image as a drive: opened (its table and root read), and
// every file on it read whole through the DOS calls, as the update reads
// its disks; and a large file copied over another on a hard-disk image,
// beside mcopy doing the same.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/drive.h"
#include "machine/dos/fat_drive.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace {

// A full floppy: 20 files of 70,000 bytes, made once by dosfstools and
// mtools.
const std::string& floppy() {
  static testsupport::TempDir dir;
  static const std::string img = [] {
    const std::string path = dir / "disk.img", file = dir / "file.bin";
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    testsupport::write_file(file, bytes);
    std::string make = "mkfs.fat -C -f 2 '" + path + "' 1440 >/dev/null";
    for (int i = 0; i < 20; ++i)
      make += " && MTOOLS_SKIP_CHECK=1 mcopy -i '" + path + "' '" + file + "' ::F" +
              std::to_string(i) + ".DAT";
    if (std::system(make.c_str()) != 0) std::abort();
    return path;
  }();
  return img;
}

void BM_OpenFloppyImage(benchmark::State& state) {
  const std::string& img = floppy();
  for (auto _ : state) {
    auto d = dos::make_fat_drive(img, false);
    benchmark::DoNotOptimize(d->device_error());
  }
}
BENCHMARK(BM_OpenFloppyImage)->Unit(benchmark::kMicrosecond);

void BM_ReadFloppyImageWhole(benchmark::State& state) {
  mach::Settings settings;
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {floppy()};
  settings.drives = {a};
  settings.start_path = "A:\\SIMPATCH.EXE";
  mach::Machine machine(settings);
  std::vector<char> buf(65000);
  int64_t bytes = 0;
  for (auto _ : state) {
    machine.dos().host_may_have_changed();  // the table and root read again
    dos::FindRecord r;
    for (int rc = dos::find_first("A:\\*.*", 0, r); rc == 0; rc = dos::find_next(r)) {
      int h = dos::open_read((std::string("A:\\") + r.name).c_str(), dos::Mode::Binary);
      if (h < 0) std::abort();
      int n;
      while ((n = dos::read(h, buf.data(), static_cast<uint16_t>(buf.size()))) > 0) bytes += n;
      dos::close(h);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadFloppyImageWhole)->Unit(benchmark::kMillisecond);

// A FAT16 hard-disk image with a 150 MB file on it, and the host file of
// the new bytes that replace it.
struct HardDisk {
  testsupport::TempDir dir;
  std::string img = dir / "c.img", file = dir / "big.bin";
  static constexpr size_t kBytes = 150u << 20;
  HardDisk() {
    std::string bytes(kBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4093);
    testsupport::write_file(file, bytes);
    std::string make = "mkfs.fat -C -F 16 '" + img + "' 409600 >/dev/null && " +
                       "MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + file + "' ::BIG.DAT";
    if (std::system(make.c_str()) != 0) std::abort();
  }
};
HardDisk& hard_disk() {
  static HardDisk disk;
  return disk;
}

// A writable mount of a hard-disk image holding a tree of 400 folders and
// 4,000 files: the table and root read, and the walk that gives back
// clusters no entry reaches.
void BM_MountHardDiskImageWithATree(benchmark::State& state) {
  static testsupport::TempDir dir;
  static const std::string img = [] {
    const std::string tree = dir / "tree", path = dir / "tree.img";
    for (int f = 0; f < 400; ++f) {
      std::string folder = tree + "/D" + std::to_string(f / 20) + "/S" + std::to_string(f % 20);
      testsupport::make_dirs(folder);
      for (int k = 0; k < 10; ++k)
        testsupport::write_file(folder + "/F" + std::to_string(k) + ".DAT", std::string(700, 'x'));
    }
    std::string make = "mkfs.fat -C -F 16 '" + path + "' 65536 >/dev/null && cd '" + tree +
                       "' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + path + "' * ::";
    if (std::system(make.c_str()) != 0) std::abort();
    return path;
  }();
  for (auto _ : state) {
    auto d = dos::make_fat_drive(img, false);
    benchmark::DoNotOptimize(d->device_error());
  }
}
BENCHMARK(BM_MountHardDiskImageWithATree)->Unit(benchmark::kMillisecond);

// The file replaced through the DOS calls in the update's 65,000-byte
// pieces, read from the host file as the update reads its disk.
void BM_ReplaceOnHardDiskImage(benchmark::State& state) {
  HardDisk& disk = hard_disk();
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.kind = mach::DriveKind::Hard;
  c.folders = {disk.img};
  mach::DriveSetting a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.folders = {disk.dir.path()};
  settings.drives = {a, c};
  settings.start_path = "A:\\SIMPATCH.EXE";
  mach::Machine machine(settings);
  std::vector<char> buf(65000);
  for (auto _ : state) {
    int in = dos::open_read("A:\\BIG.BIN", dos::Mode::Binary);
    int out = dos::create("C:\\BIG.DAT");
    if (in < 0 || out < 0) std::abort();
    int n;
    while ((n = dos::read(in, buf.data(), static_cast<uint16_t>(buf.size()))) > 0)
      if (dos::write(out, buf.data(), static_cast<uint16_t>(n)) != n) std::abort();
    dos::close(in);
    if (dos::close(out) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HardDisk::kBytes));
}
BENCHMARK(BM_ReplaceOnHardDiskImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file put over the old one by mcopy, the measure to meet.
void BM_ReplaceOnHardDiskImageByMcopy(benchmark::State& state) {
  HardDisk& disk = hard_disk();
  const std::string copy =
      "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + disk.img + "' '" + disk.file + "' ::BIG.DAT";
  for (auto _ : state)
    if (std::system(copy.c_str()) != 0) std::abort();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HardDisk::kBytes));
}
BENCHMARK(BM_ReplaceOnHardDiskImageByMcopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
