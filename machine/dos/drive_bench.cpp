// A host folder as a drive, at the sizes users have: one folder of many
// long names named and listed from a fresh machine (the time per name
// should not grow with the folder), and small files copied one by one
// into one folder through the DOS calls, as the update copies them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace {

std::unique_ptr<mach::Machine> machine_on(const std::string& folder) {
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {folder};
  settings.drives = {c};
  settings.start_path = "C:\\SIMPATCH.EXE";
  return std::make_unique<mach::Machine>(settings);
}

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

}  // namespace

BENCHMARK_MAIN();
