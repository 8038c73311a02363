// The short names of one folder of long host names: every name clashes with
// others of its stem, as in a folder of numbered long file names, and some
// stems run to five-digit numbers. The time per name should not grow with
// the folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/dos/names.h"

namespace {

// N long names in a scrambled order: a few thousand stems of two words,
// numbered, some with long extensions, dots and spaces, and every tenth in
// one series of its own.
std::vector<std::string> long_names(int count) {
  static const char* const kWords[] = {"squadron", "campaign", "Pilot",   "mission", "Flight",
                                       "record",   "backup",   "terrain", "weapons", "Archive"};
  static const char* const kExtensions[] = {".dat", ".sqj", ".textfile", ".tar.gz", ""};
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int i = 0; i < count; ++i) {
    if (i % 10 == 0) {
      out.push_back("verylongname_" + std::to_string(i) + ".dat");
      continue;
    }
    uint32_t r = next();
    out.push_back(std::string(kWords[r % 10]) + (r & 1024 ? " " : "") + kWords[(r >> 4) % 10] +
                  std::to_string(r % 3000) + "." + std::to_string(i) + kExtensions[(r >> 12) % 5]);
  }
  for (size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[next() % i]);
  return out;
}

void BM_ShortNamesOfOneFolder(benchmark::State& state) {
  const std::vector<std::string> host = long_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> names = dos::names::short_names(host);
    benchmark::DoNotOptimize(names.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShortNamesOfOneFolder)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
