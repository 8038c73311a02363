// A 1.44 M floppy image as a drive: opened (its table and root read), and
// every file on it read whole through the DOS calls, as the update reads
// its disks.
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

}  // namespace

BENCHMARK_MAIN();
