// Micro-benchmarks of the colour test and the spot search.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "base/text_file.h"
#include "batch/batch_run.h"
#include "image/surface.h"
#include "spot/find_spot.h"
#include "spot/hls.h"

namespace {

using namespace kelvarn;

// A 1920 x 1080 screenshot: grey noise, a dark ring, a violet spot of
// radius 4 near the centre.
WorkImage Screenshot() {
  WorkImage image(1920, 1080);
  // A fixed seed makes the generator give the same noise in each run, so timings are taken on
  // identical pixels.
  std::mt19937 random(7);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const double r = std::hypot(x - 960.0, y - 540.0);
      const unsigned g = 90 + random() % 40;
      TColor c = RgbColor(g, g, g);
      if (std::abs(r - 60) < 3) c = RgbColor(20, 20, 30);
      // Painted after the ring, so the spot wins where both would apply. Its centre lies 15 right
      // and 10 up of the middle, about 18 pixels away, well inside the ring's inner edge at 57.
      if (std::hypot(x - 975.0, y - 530.0) <= 4) c = RgbColor(160, 0, 255);
      image.SetPixel(x, y, c);
    }
  return image;
}

void BM_HueDistance(benchmark::State& state) {
  std::vector<TColor> colours(65536);
  std::mt19937 random(1);
  // The mask keeps the low 24 bits, so the top byte of each colour stays zero.
  for (TColor& c : colours) c = random() & 0xFFFFFF;
  for (auto _ : state) {
    // Summing the distances and handing over the total keeps the optimiser from dropping the
    // calls.
    double sum = 0;
    for (TColor c : colours) sum += HueDistance(c, SpotHue);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(colours.size()));
}
BENCHMARK(BM_HueDistance);

void BM_FindSpot(benchmark::State& state) {
  const WorkImage image = Screenshot();
  FixedRadiusText radius(std::to_string(state.range(0)));
  NullSurface surface;
  LineRecorder console;
  for (auto _ : state) {
    SpotResult r = FindSpot(image, radius, surface, console);
    benchmark::DoNotOptimize(r.SpotX);
  }
  // A radius r covers 2r + 1 pixels a side: 80 gives 161 x 161 = 25921 items, 400 gives 801 x 801.
  const std::int64_t side = 2 * state.range(0) + 1;
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_FindSpot)->Arg(80)->Arg(400);

// The window batch's pause after each file.
void BM_SinePause(benchmark::State& state) {
  for (auto _ : state) SinePause(40.0);
}
BENCHMARK(BM_SinePause)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
