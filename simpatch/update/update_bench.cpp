// Throughput of the file copy in 65000-byte pieces, on files of 64 MB and 1 GB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "simpatch/shared/run_state.h"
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

// The source, written once: a pattern that no run of zeros or repeats.
void write_source(const std::string& path, size_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::string piece(1 << 20, '\0');
  for (size_t at = 0; out && at < bytes; at += piece.size()) {
    for (size_t i = 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>((at + i) * 131 + ((at + i) >> 16));
    std::fwrite(piece.data(), 1, std::min(piece.size(), bytes - at), out);
  }
  if (out) std::fclose(out);
}

// The copy over a file of the same name, as the update copies over the
// installed files: the new file reaches the disk before it takes the old
// one's place.
void BM_CopyFileBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  testsupport::TempDir drive;
  write_source(drive / "BIG.DAT", bytes);

  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive.path()};
  settings.drives = {c};
  mach::Machine machine(settings);
  QuietFrontend frontend;
  machine.attach(&frontend);
  reset_run_state();
  copy_file_bytes("C:\\BIG.DAT", "C:\\COPY.DAT");

  for (auto _ : state) copy_file_bytes("C:\\BIG.DAT", "C:\\COPY.DAT");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  if (std::filesystem::file_size(drive / "COPY.DAT") != bytes) {
    state.SkipWithError("the copy does not have the source's length");
  }
}
BENCHMARK(BM_CopyFileBytes)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
