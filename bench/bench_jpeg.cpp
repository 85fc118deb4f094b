// Decoding a 1920 x 1080 JPEG screenshot with the program's settings: the
// whole picture, and only the search square of radius 80.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "image/formats/readers.h"
#include "image/picture.h"
#include "support/jpeg_writer.h"

namespace {

using namespace kelvarn;

// A grey desktop with some noise, a dark circle round the centre and a small
// violet spot near the centre.
WorkImage Screenshot() {
  WorkImage image(1920, 1080);
  std::mt19937 random(11);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const unsigned g = 110 + random() % 16;
      TColor c = RgbColor(g, g, g + 4);
      if (std::hypot(x - 960.0, y - 540.0) <= 70) c = RgbColor(35, 35, 45);
      if (std::hypot(x - 972.0, y - 531.0) <= 4) c = RgbColor(160, 0, 255);
      image.SetPixel(x, y, c);
    }
  }
  return image;
}

// The whole picture, or with `region` only the search square of radius 80
// about the centre, as the command line's batch decodes it.
void Decode(benchmark::State& state, bool progressive, bool region = false) {
  test_support::JpegOptions options;
  options.progressive = progressive;
  const std::vector<std::uint8_t> bytes = test_support::EncodeJpeg(Screenshot(), options);
  WorkImage target(1920, 1080);
  const TRect square{960 - 80, 540 - 80, 960 + 81, 540 + 81};
  for (auto _ : state) {
    auto picture = ReadJpegPicture(bytes);
    if (region)
      picture->DrawRegion(target, square);
    else
      picture->Draw(target);
    benchmark::DoNotOptimize(target.Row(540)[960]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_DecodeBaseline420(benchmark::State& state) { Decode(state, false); }
void BM_DecodeProgressive420(benchmark::State& state) { Decode(state, true); }
void BM_DecodeRegionBaseline420(benchmark::State& state) { Decode(state, false, true); }
void BM_DecodeRegionProgressive420(benchmark::State& state) { Decode(state, true, true); }

BENCHMARK(BM_DecodeBaseline420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeProgressive420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRegionBaseline420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRegionProgressive420)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
