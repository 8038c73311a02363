// The title banner drawn through the emulated ports, and simpatch's own
// headless start to its first screen.
#include <benchmark/benchmark.h>

#include "machine/draw/draw.h"
#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"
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

// The search shows each folder it probes in the row-0 box: a path after a
// path wipes only the old text (again:1), where drawing the box and its
// shadow afresh (again:0, the box forgotten before each line) is the cost
// without it.
void BM_PathAfterPathInTheSearchBox(benchmark::State& state) {
  mach::Settings settings;
  settings.mouse = false;
  testsupport::Session rig(settings);
  reset_run_state();
  int driver = draw::kDetect;
  int mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  const bool again = state.range(0) != 0;
  const char* paths[2] = {"C:\\GAMES\\FLIGHT\\SIMS\\", "C:\\GAMES\\FLIGHT\\OLD\\"};
  int16_t i = 0;
  for (auto _ : state) {
    if (!again) last_box.drawn = 0;
    place_line(paths[i], 0, kBoxed, kCentred);
    i = static_cast<int16_t>(1 - i);
  }
}
BENCHMARK(BM_PathAfterPathInTheSearchBox)->ArgName("again")->Arg(1)->Arg(0);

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
