// The title banner drawn through the emulated ports, and simpatch's own
// headless start to its first screen.
#include <benchmark/benchmark.h>

#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#include "simpatch/screen/screen.h"
#include "tests/support/testsupport.h"

namespace {

void BM_PutPlanarBanner(benchmark::State& state) {
  mach::Settings settings;
  settings.mouse = false;
  testsupport::Session rig(settings);
  reset_run_state();
  for (auto _ : state) {
    benchmark::DoNotOptimize(put_planar_image(0, 0, 7, background_picture));
  }
}
BENCHMARK(BM_PutPlanarBanner)->Unit(benchmark::kMicrosecond);

// The run ends at the first screen: the empty script is used up there, and
// the Ctrl-Break that follows aborts it.
void BM_SimpatchStartToFirstScreen(benchmark::State& state) {
  testsupport::TempDir c;
  host::Options options;
  options.video = host::Options::Video::Headless;
  options.quiet = true;
  mach::DriveSetting drive;
  drive.letter = 'C';
  drive.folders = {c.path()};
  options.settings.drives = {drive};
  options.settings.start_path = "C:\\SIMPATCH.EXE";
  for (auto _ : state) {
    host::RunResult result = host::run_headless(options, simpatch_main);
    if (result.transcript.find("Veltra 3.03/Korvix 1.02 update") == std::string::npos) {
      state.SkipWithError("the first screen was not shown");
      break;
    }
  }
}
BENCHMARK(BM_SimpatchStartToFirstScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
