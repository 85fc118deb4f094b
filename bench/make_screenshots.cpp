// Writes N synthetic 1920 x 1080 JPEG screenshots for the batch benchmark:
// a grey desktop with noise (or, with --smooth, in soft bands), a dark
// central circle and a violet spot that wanders about the centre. With
// --drift the spot drifts 10 pixels right over the run instead, with a
// little jitter, and some frames go wrong as in a real session: the laser
// off (every 50th from the 26th), a second spot (frames 61 and 141), the
// spot far off at the default search square's corner (frame 101); each
// file's time is one minute after the one before (from 2026-03-01 08:00 UTC).
// With --png the frames are RGB PNG files (shot<N>.png) instead. --size WxH
// makes frames of another size (the circle and the spot about its centre),
// --restart K JPEG files with a restart marker every K MCUs.
//
//   make_screenshots DIR N [--progressive] [--quality Q] [--smooth] [--spot-radius R] [--drift]
//                    [--png] [--size WxH] [--restart K]
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "image/work_image.h"
#include "support/jpeg_writer.h"
#include "support/png_writer.h"

namespace {

void WritePng(const std::string& name, const kelvarn::WorkImage& image) {
  const std::vector<std::uint8_t> bytes = kelvarn::test_support::EncodePng(
      image.Width(), image.Height(), {},
      [&image](int x, int y, int channel) { return (image.Pixel(x, y) >> (8 * channel)) & 0xFF; });
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(name.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make_screenshots DIR N [--progressive] [--quality Q] [--smooth] "
                 "[--spot-radius R] [--drift] [--png] [--size WxH] [--restart K]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  kelvarn::test_support::JpegOptions options;
  double spot_radius = 3.5;
  bool smooth = false, drift = false, png = false;
  int width = 1920, height = 1080;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--spot-radius") == 0 && i + 1 < argc)
      spot_radius = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--progressive") == 0) options.progressive = true;
    if (std::strcmp(argv[i], "--smooth") == 0) smooth = true;
    if (std::strcmp(argv[i], "--drift") == 0) drift = true;
    if (std::strcmp(argv[i], "--png") == 0) png = true;
    if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc)
      options.quality = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--restart") == 0 && i + 1 < argc)
      options.restart_interval = static_cast<unsigned>(std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
        std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
      std::fprintf(stderr, "make_screenshots: --size WxH\n");
      return 2;
    }
  }
  const double cx = width / 2.0, cy = height / 2.0;
  std::mt19937 random(42);
  kelvarn::WorkImage image(width, height);
  for (int n = 0; n < count; ++n) {
    double sx = cx + 25 * std::sin(n * 0.7), sy = cy + 25 * std::cos(n * 0.9);
    // A second spot, 14 pixels right of the first; none without one.
    double second = -1e9;
    if (drift) {
      sx = cx + 10.0 * n / std::max(count - 1, 1) + 0.4 * std::sin(n * 1.7);
      sy = cy - 0.5 * std::cos(n * 0.9);
      if (n % 50 == 25) sx = sy = -1e9;
      if (n == 60 || n == 140) second = sx + 14;
      if (n == 100) {
        sx = cx + 78.5;
        sy = cy - 78.5;
      }
    }
    for (int y = 0; y < height; ++y) {
      kelvarn::TColor* row = image.Row(y);
      for (int x = 0; x < width; ++x) {
        const unsigned g = smooth ? 100 + (x / 80 + y / 45) % 24 : 100 + random() % 24;
        kelvarn::TColor c = kelvarn::RgbColor(g, g, g + 8);
        const double r = std::hypot(x - cx, y - cy);
        if (std::abs(r - 70) < 2.5) c = kelvarn::RgbColor(30, 30, 40);
        if (std::hypot(x - sx, y - sy) <= spot_radius ||
            std::hypot(x - second, y - sy) <= spot_radius)
          c = kelvarn::RgbColor(160, 0, 255);
        row[x] = c;
      }
    }
    char name[64];
    std::snprintf(name, sizeof name, png ? "/shot%05d.png" : "/shot%05d.jpg", n);
    if (png)
      WritePng(dir + name, image);
    else
      kelvarn::test_support::WriteJpegFile(dir + name, image, options);
    if (drift) {
      const std::time_t at = 1772352000 + 60 * static_cast<std::time_t>(n);
      const timespec times[2] = {{at, 0}, {at, 0}};
      ::utimensat(AT_FDCWD, (dir + name).c_str(), times, 0);
    }
  }
  return 0;
}
