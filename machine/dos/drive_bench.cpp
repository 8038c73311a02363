// A host folder as a drive, at the sizes users have: one folder of many
// long names named and listed from a fresh machine (the time per name
// should not grow with the folder), and small files copied one by one
// into one folder through the DOS calls, as the update copies them; and a
// zipped update disk opened as a drive and read whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/archive_drive.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::machine_on;

// A folder of count long names of a few stems, made once for all runs.
std::string folder_of_long_names(int count) {
  static testsupport::TempDir dir;
  static std::vector<int> made;
  const std::string path = dir / ("N" + std::to_string(count));
  if (std::find(made.begin(), made.end(), count) == made.end()) {
    std::filesystem::create_directories(path);
    static const char* const kStems[] = {"squadron record ", "campaign backup ", "Flight plan "};
    for (int i = 0; i < count; ++i) {
      std::string name = path + "/" + kStems[i % 3] + std::to_string(i) + ".data";
      std::FILE* f = std::fopen(name.c_str(), "w");
      if (f) std::fclose(f);
    }
    made.push_back(count);
  }
  return path;
}

void BM_NameAndListOneFolder(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string folder = folder_of_long_names(count);
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = machine_on(folder);
    state.ResumeTiming();
    auto entries = machine->dos().list("C:\\");
    listed = entries ? entries->size() : 0;
    benchmark::DoNotOptimize(listed);
    state.PauseTiming();
    machine.reset();
    state.ResumeTiming();
  }
  if (listed != static_cast<size_t>(count)) state.SkipWithError("not every name was listed");
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NameAndListOneFolder)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// 2,000 files of 4 KB copied from one folder into another, each opened,
// read, made, written and closed through the DOS calls.
void BM_CopySmallFilesIntoOneFolder(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  testsupport::TempDir dir;
  const std::string data(4096, 'x');
  for (int i = 0; i < count; ++i)
    testsupport::write_file(dir / ("SRC/F" + std::to_string(i) + ".DAT"), data);
  auto machine = machine_on(dir.path());
  static char buffer[65000];
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir / "DST");
    std::filesystem::create_directory(dir / "DST");
    machine->dos().host_may_have_changed();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      const std::string name = "F" + std::to_string(i) + ".DAT";
      int in = dos::open_read(("C:\\SRC\\" + name).c_str(), dos::Mode::Binary);
      int out = dos::create(("C:\\DST\\" + name).c_str());
      if (in < 0 || out < 0) {
        state.SkipWithError("a file could not be opened");
        return;
      }
      int n;
      while ((n = dos::read(in, buffer, sizeof buffer)) > 0)
        dos::write(out, buffer, static_cast<uint16_t>(n));
      dos::close(in);
      dos::close(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CopySmallFilesIntoOneFolder)->Arg(2000)->Unit(benchmark::kMillisecond);

// An update disk's worth (1.4 MB in 60 files, some in folders) zipped:
// the archive opened as a drive (its table read and named), and every file
// read whole through the drive, in the archive's order.
std::string zipped_disk() {
  static testsupport::TempDir dir;
  static std::string zip;
  if (zip.empty()) {
    std::string names;
    uint32_t x = 1;
    for (int i = 0; i < 60; ++i) {
      std::string name =
          (i % 4 ? "" : "Tools Folder/") + std::string("update file ") + std::to_string(i) + ".dat";
      std::string bytes(24000, '\0');
      for (size_t j = 0; j < bytes.size(); ++j) {
        x = x * 1103515245u + 12345u;
        bytes[j] = static_cast<char>(j % 3 ? x >> 24 : 'a');
      }
      testsupport::write_file(dir / ("src/" + name), bytes);
      names += " '" + name + "'";
    }
    zip = dir / "disk.zip";
    std::string command = "cd '" + dir / "src" + "' && zip -q -X '" + zip + "'" + names;
    if (std::system(command.c_str()) != 0) zip = "none";
  }
  return zip;
}

void read_all(dos::Drive& d, std::vector<std::string>& path, size_t& bytes) {
  std::vector<dos::DirEntry> entries;
  d.list(path, dos::Drive::Listing{}, entries);
  for (const dos::DirEntry& e : entries) {
    path.push_back(e.name);
    if (e.attrib & dos::kDirectory) {
      read_all(d, path, bytes);
    } else {
      int error = 0;
      if (auto f = d.open(path, false, error)) {
        char buf[4096];
        for (int64_t n; (n = f->read(buf, sizeof buf)) > 0;) bytes += static_cast<size_t>(n);
      }
    }
    path.pop_back();
  }
}

void BM_OpenZippedDisk(benchmark::State& state) {
  const std::string zip = zipped_disk();
  for (auto _ : state) {
    auto d = dos::open_archive_drive(zip, dos::kFloppyBytes);
    if (d->device_error() != 0) state.SkipWithError("no archive");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_OpenZippedDisk)->Unit(benchmark::kMicrosecond);

void BM_ReadZippedDiskWhole(benchmark::State& state) {
  const std::string zip = zipped_disk();
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = dos::open_archive_drive(zip, dos::kFloppyBytes);
    state.ResumeTiming();
    if (d->device_error() != 0) {
      state.SkipWithError("no archive");
      break;
    }
    std::vector<std::string> path;
    bytes = 0;
    read_all(*d, path, bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadZippedDiskWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
