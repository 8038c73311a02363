// Headless start of a program to its first wait: building the machine,
// opening graphics, drawing a screen and waiting for a key that the script
// does not give.
#include <benchmark/benchmark.h>

#include "machine/draw/draw.h"
#include "machine/host/host.h"
#include "machine/input/input.h"

namespace {

// A program's typical start: mouse reset, graphics, palette, a framed
// screen with texts, the pointer shown, then a key wait.
int start_to_first_wait(int, char**) {
  mouse::Regs regs;
  regs.ax = 0;
  mouse::int33(regs);
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  if (draw::result() != draw::kOk) return 1;
  draw::set_all_palette(draw::default_palette());
  draw::clear_device();
  draw::set_fill_style(draw::kSolidFill, 1);
  draw::bar(2, 125, 637, 347);
  draw::set_colour(15);
  draw::set_line_style(draw::kSolidLine, 0xFFFF, draw::kThickWidth);
  draw::rectangle(0, 0, 639, 349);
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  for (int row = -4; row <= 4; ++row) {
    draw::describe_next_text(row, draw::TextKind::Plain, -1);
    draw::out_text_xy(320, 174 + 8 * row, "The quick brown fox jumps over the lazy dog");
  }
  regs.ax = 1;
  mouse::int33(regs);
  while (!kbd::key_waiting()) timer::delay_ms(50);
  int key = kbd::read_key();
  draw::close();
  return key == 3 ? 0 : 1;
}

void BM_HeadlessStartToFirstWait(benchmark::State& state) {
  host::Options options;
  options.video = host::Options::Video::Headless;
  options.quiet = true;
  for (auto _ : state) {
    host::RunResult result = host::run_headless(options, start_to_first_wait);
    if (result.transcript.empty()) {
      state.SkipWithError("the program did not reach its first wait");
      break;
    }
    benchmark::DoNotOptimize(result.exit_code);
  }
}
BENCHMARK(BM_HeadlessStartToFirstWait)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
