// Throughput of the file copy in 65000-byte pieces, on a 64 MB file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "simpatch/driver/run_state.h"
#include "simpatch/update/update.h"
#include "tests/support/testsupport.h"

namespace {

// A front end that never has input and never sleeps: the copy waits for nothing.
class QuietFrontend : public mach::Frontend {
 public:
  bool open_screen(std::string&) override { return true; }
  void close_screen() override {}
  void idle() override {}
  void poll() override {}
  void sleep_ms(uint32_t) override {}
  void tone(uint32_t) override {}
  void text_out(std::string_view) override {}
};

constexpr size_t kFileBytes = 64u * 1024 * 1024;

void BM_CopyFileBytes(benchmark::State& state) {
  testsupport::TempDir drive;
  std::string content(kFileBytes, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + (i >> 16));
  testsupport::write_file(drive / "BIG.DAT", content);

  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive.path()};
  settings.drives = {c};
  mach::Machine machine(settings);
  QuietFrontend frontend;
  machine.attach(&frontend);
  reset_run_state();

  for (auto _ : state) {
    // Every copy goes to a new file, as the cp it is set against does:
    // cutting down the last copy's 64 MB would be timed as well otherwise.
    state.PauseTiming();
    std::filesystem::remove(drive / "COPY.DAT");
    state.ResumeTiming();
    copy_file_bytes("C:\\BIG.DAT", "C:\\COPY.DAT");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kFileBytes));
  if (testsupport::read_file(drive / "COPY.DAT").size() != kFileBytes) {
    state.SkipWithError("the copy does not have the source's length");
  }
}
BENCHMARK(BM_CopyFileBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
