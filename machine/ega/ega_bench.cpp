// How long presenting one frame takes: the four planes through the palette
// into 640 x 350 RGB, and the pixel paths the drawing library uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "machine/ega/adapter.h"

namespace {

// A screen with every colour on it, so that no plane is uniform.
void paint(ega::Adapter& adapter) {
  for (int y = 0; y < ega::Adapter::kHeight; ++y) {
    for (int x = 0; x < ega::Adapter::kWidth; ++x) {
      adapter.set_pixel(x, y, static_cast<uint8_t>((x / 3 + y / 5) & 15));
    }
  }
}

void BM_RenderRgb(benchmark::State& state) {
  ega::Adapter adapter;
  paint(adapter);
  std::vector<uint8_t> rgb(size_t{ega::Adapter::kWidth} * ega::Adapter::kHeight * 3);
  for (auto _ : state) {
    adapter.render_rgb(rgb.data());
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * ega::Adapter::kWidth * ega::Adapter::kHeight);
}
BENCHMARK(BM_RenderRgb)->Unit(benchmark::kMicrosecond);

void BM_FillSpanScreen(benchmark::State& state) {
  ega::Adapter adapter;
  uint8_t colour = 0;
  for (auto _ : state) {
    for (int y = 0; y < ega::Adapter::kHeight; ++y) {
      adapter.fill_span(y, 0, ega::Adapter::kWidth - 1, colour);
    }
    colour = static_cast<uint8_t>((colour + 1) & 15);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FillSpanScreen)->Unit(benchmark::kMicrosecond);

// A boxed line as the search draws one for every folder it probes: a
// shadow and a box some fifty bytes wide, off the byte boundaries, and a
// line of text over it.
void BM_BoxedLine(benchmark::State& state) {
  ega::Adapter adapter;
  uint8_t glyphs[40];
  for (int i = 0; i < 40; ++i) glyphs[i] = static_cast<uint8_t>(0x3C ^ i);
  for (auto _ : state) {
    adapter.fill_rect(123, 161, 523, 177, 8);
    adapter.fill_rect(120, 158, 520, 174, 3);
    for (int row = 0; row < 8; ++row) adapter.set_pixels(197, 163 + row, glyphs, 30, 15);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BoxedLine)->Unit(benchmark::kNanosecond);

// The way a program plots one pixel through the ports: read for the
// latches, then a write in write mode 2 under a one-bit mask.
void BM_WriteMode2Pixels(benchmark::State& state) {
  ega::Adapter adapter;
  adapter.out(0x3CE, 5);
  adapter.out(0x3CF, 2);
  adapter.out(0x3CE, 8);
  for (auto _ : state) {
    for (int x = 0; x < ega::Adapter::kWidth; ++x) {
      const uint16_t offset = static_cast<uint16_t>(100 * ega::Adapter::kLineBytes + x / 8);
      benchmark::DoNotOptimize(adapter.cpu_read(offset));
      adapter.out(0x3CF, static_cast<uint8_t>(0x80 >> (x & 7)));
      adapter.cpu_write(offset, static_cast<uint8_t>(x & 15));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * ega::Adapter::kWidth);
}
BENCHMARK(BM_WriteMode2Pixels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
