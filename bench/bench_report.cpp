// The report's work for one file, beside what the batch itself spends on
// the file's search square: a 1920 x 1080 screenshot (noisy, or in smooth
// bands, as make_screenshots draws them) written as a JPEG file and read
// back, so that its pixels carry JPEG's own noise; then the square's decoding
// (the reference), the thumbnail, its PNG, and both as the report takes them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "base/radius.h"
#include "base/text_file.h"
#include "image/formats/readers.h"
#include "image/picture.h"
#include "image/surface.h"
#include "report/thumbnail.h"
#include "spot/find_spot.h"
#include "support/jpeg_writer.h"

namespace {

using namespace kelvarn;

// The first frame of make_screenshots: a grey desktop (noisy, or in soft
// bands), a dark ring round the centre and a violet spot near it.
WorkImage Screenshot(bool smooth) {
  WorkImage image(1920, 1080);
  std::mt19937 random(42);
  const double sx = 960, sy = 540 + 25;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const unsigned g = smooth ? 100 + (x / 80 + y / 45) % 24 : 100 + random() % 24;
      TColor c = RgbColor(g, g, g + 8);
      if (std::abs(std::hypot(x - 960.0, y - 540.0) - 70) < 2.5) c = RgbColor(30, 30, 40);
      if (std::hypot(x - sx, y - sy) <= 3.5) c = RgbColor(160, 0, 255);
      image.SetPixel(x, y, c);
    }
  }
  return image;
}

// A file as the batch measures it: the JPEG file's bytes, its pixels and
// what the search drew.
struct Frame {
  std::vector<std::uint8_t> bytes;
  WorkImage image{1920, 1080};
  SpotResult result;
  RecordingSurface drawn;

  explicit Frame(bool smooth) : bytes(test_support::EncodeJpeg(Screenshot(smooth), {})) {
    ReadJpegPicture(bytes)->Draw(image);
    LineRecorder console;
    result = FindSpot(image, FixedRadiusText("80"), drawn, console);
  }
  MeasuredFile File() const { return {image, result, drawn.Drawn()}; }
};

const Frame& FrameOf(bool smooth) {
  static const Frame noisy(false), banded(true);
  return smooth ? banded : noisy;
}

// The reference: the search square of the file decoded, as the batch does.
void BM_DecodeSquare(benchmark::State& state) {
  const Frame& frame = FrameOf(state.range(0) != 0);
  WorkImage target(1920, 1080);
  const TRect square{960 - 80, 540 - 80, 960 + 81, 540 + 81};
  for (auto _ : state) {
    ReadJpegPicture(frame.bytes)->DrawRegion(target, square);
    benchmark::DoNotOptimize(target.Row(540)[960]);
  }
}

void BM_Thumbnail(benchmark::State& state) {
  const Frame& frame = FrameOf(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(report::MakeThumbnail(frame.File()).rows.data());
}

void BM_ThumbnailPng(benchmark::State& state) {
  const report::Thumbnail thumbnail = report::MakeThumbnail(FrameOf(state.range(0) != 0).File());
  for (auto _ : state) benchmark::DoNotOptimize(report::ThumbnailPng(thumbnail).size());
  state.counters["png_bytes"] = static_cast<double>(report::ThumbnailPng(thumbnail).size());
}

void BM_ReportThumbnail(benchmark::State& state) {
  const Frame& frame = FrameOf(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(report::ReportThumbnail(frame.File()).size());
}

// The smooth frame's square decoded, then (argument 1) its thumbnail, (2)
// and its PNG, or (3) the report's picture: the report's work as the batch
// meets it, with the caches and branch history the decoding left, beside
// the decoding alone (0).
void BM_DecodeThen(benchmark::State& state) {
  const Frame& frame = FrameOf(true);
  WorkImage target(1920, 1080);
  const TRect square{960 - 80, 540 - 80, 960 + 81, 540 + 81};
  const MeasuredFile file{target, frame.result, frame.drawn.Drawn()};
  report::Thumbnail thumbnail;
  for (auto _ : state) {
    ReadJpegPicture(frame.bytes)->DrawRegion(target, square);
    if (state.range(0) == 1 || state.range(0) == 2)
      report::MakeThumbnail(file, report::kThumbnailMaxSide, thumbnail);
    if (state.range(0) == 2) benchmark::DoNotOptimize(report::ThumbnailPng(thumbnail).size());
    if (state.range(0) == 3) benchmark::DoNotOptimize(report::ReportThumbnail(file).size());
    benchmark::DoNotOptimize(target.Row(540)[960]);
  }
}

// Argument 0: noisy frame; 1: smooth frame.
BENCHMARK(BM_DecodeSquare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThumbnailPng)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeThen)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
