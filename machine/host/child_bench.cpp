// Starting a host child program and waiting for it, in the sandbox and
// without: what the sandbox adds to every child the update runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "machine/dos/dos.h"
#include "machine/host/child.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"

namespace {

namespace fs = std::filesystem;

void child_start(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "childbench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string drive = pattern;
  // An ELF program that does nothing, as the update's tools are ELF files.
  fs::copy_file(host::child::find_on_path("true"), drive + "/TRUE.EXE");
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive};
  settings.drives = {c};
  settings.sandbox_children = state.range(0) != 0;
  {
    mach::Machine machine(settings);
    dos::set_drive(2);
    for (auto _ : state) benchmark::DoNotOptimize(shell::run("TRUE.EXE"));
  }
  fs::remove_all(drive);
}
BENCHMARK(child_start)->ArgName("sandbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
