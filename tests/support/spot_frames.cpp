/*
 * Builds synthetic camera frames with a known spot centre, runs the spot search on them and gives
 * the error of its answer. Light is gathered unclipped on a canvas of doubles in a fixed order
 * (spots, reticle, specks), then noise, rounding and clipping turn it into an image, which may go
 * through a JPEG encode and decode. One random generator is passed along these steps, so adding,
 * dropping or reordering a draw changes everything drawn after it. AccuracySet uses a generator of
 * its own to draw the recipes, each with a seed for its frame.
 */
#include "support/spot_frames.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "base/text_file.h"
#include "image/formats/readers.h"
#include "image/surface.h"
#include "support/jpeg_writer.h"
#include "support/picture_check.h"

namespace kelvarn::test_support {

namespace {

constexpr double kBackground = 12.0;
// Added to the background: at exposure 1 a core's blue is 12 + 230 = 242, at exposure 2 it is 472
// and clips.
constexpr double kViolet[3] = {150.0, 0.0, 230.0};  // red, green, blue at 1x
constexpr int kSamples = 5;                         // per pixel and axis

// Uniform and normal numbers from mt19937 alone (the library's
// distributions differ between implementations).
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // The half keeps the result strictly between 0 and 1, so Normal never takes the logarithm of 0.
  double Uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }
  double Between(double a, double b) { return a + (b - a) * Uniform(); }
  // Gives 0..n-1, for n of at least 1.
  int Pick(int n) { return std::min(n - 1, static_cast<int>(Uniform() * n)); }
  double Normal() {
    // Box-Muller, keeping only the cosine value, so each call uses exactly two numbers. Separate
    // declarators fix which is drawn first; as arguments of one call their order would be open.
    const double u = Uniform(), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }

 private:
  std::mt19937 engine_;
};

// Light of each channel before noise and clipping.
struct Canvas {
  std::int32_t w, h;
  std::vector<double> rgb;
  Canvas(std::int32_t width, std::int32_t height)
      : w(width), h(height), rgb(static_cast<std::size_t>(width) * height * 3, kBackground) {}
  // Row by row with interleaved channels and no range check; callers keep x and y on the canvas.
  double& At(std::int32_t x, std::int32_t y, int c) {
    return rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c];
  }
};

// The profile, 0..1, at (dx, dy) from the centre (image coordinates).
double Profile(const SpotFrameRecipe& s, double dx, double dy) {
  const double t = s.angle * std::numbers::pi / 180.0;
  const double ux = dx, uy = -dy;  // y up
  // Turns the offset into the spot's own axes. At angle 90 a point 8 pixels up (dy = -8) gives u =
  // 8, v = 0; with w_major 8 that makes q = 1 and a Gaussian value of exp(-2), about 0.135.
  const double u = ux * std::cos(t) + uy * std::sin(t), v = -ux * std::sin(t) + uy * std::cos(t);
  const double q = u * u / (s.w_major * s.w_major) + v * v / (s.w_minor * s.w_minor);
  if (s.shape == SpotShape::kTopHat) return q <= 1.0 ? 1.0 : 0.0;
  return std::exp(-2.0 * q);
}

// Adds the pixel-integrated spot centred on (cx, cy).
void AddSpot(Canvas& canvas, const SpotFrameRecipe& s, double cx, double cy) {
  // At 1.8 radii a Gaussian is down to about 0.0015, under half a level of blue at exposure 1, so
  // the cut leaves no visible edge. Both axes use w_major, which must therefore be the larger
  // radius.
  const double reach = 1.8 * s.w_major + 3.0;
  const auto x0 = std::max<std::int32_t>(0, static_cast<std::int32_t>(cx - reach));
  const auto x1 = std::min<std::int32_t>(canvas.w - 1, static_cast<std::int32_t>(cx + reach + 1));
  const auto y0 = std::max<std::int32_t>(0, static_cast<std::int32_t>(cy - reach));
  const auto y1 = std::min<std::int32_t>(canvas.h - 1, static_cast<std::int32_t>(cy + reach + 1));
  for (std::int32_t y = y0; y <= y1; ++y)
    for (std::int32_t x = x0; x <= x1; ++x) {
      // Averages 25 points at offsets -0.4, -0.2, 0, 0.2 and 0.4 around the pixel's centre, so a
      // top-hat's edge pixels get partial light and carry the sub-pixel position.
      double sum = 0;
      for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i)
          sum +=
              Profile(s, x - cx + (i + 0.5) / kSamples - 0.5, y - cy + (j + 0.5) / kSamples - 0.5);
      const double light = s.exposure * sum / (kSamples * kSamples);
      // Added, not set, so overlapping spots sum.
      for (int c = 0; c < 3; ++c) canvas.At(x, y, c) += light * kViolet[c];
    }
}

// A reticle: a circle about the frame's centre with 12 tick marks inward,
// 2 pixels wide, anti-aliased.
void AddReticle(Canvas& canvas, Reticle reticle) {
  if (reticle == Reticle::kNone) return;
  const double colour[3][3] = {{0, 200, 0}, {220, 0, 0}, {235, 235, 235}};
  // kNone has returned already, so kGreen (1) takes row 0.
  const double* c = colour[static_cast<int>(reticle) - 1];
  const double mx = canvas.w / 2.0, my = canvas.h / 2.0;
  const double radius = 0.42 * std::min(canvas.w, canvas.h), tick = 8.0;
  for (std::int32_t y = 0; y < canvas.h; ++y)
    for (std::int32_t x = 0; x < canvas.w; ++x) {
      int inside = 0;
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const double dx = x + (i - 1) / 3.0 - mx, dy = y + (j - 1) / 3.0 - my;
          const double r = std::hypot(dx, dy);
          bool on = std::abs(r - radius) < 1.0;
          if (!on && r < radius && r > radius - tick) {
            // The angle in steps of 30 degrees, so ticks lie at whole numbers.
            const double a = std::atan2(dy, dx) * 6.0 / std::numbers::pi;
            // The distance to the nearest tick as an arc length in pixels: 0.02 of a step at r =
            // 80 is about 0.84, which is on the tick.
            on = std::abs(a - std::nearbyint(a)) * r * std::numbers::pi / 6.0 < 1.0;
          }
          inside += on;
        }
      if (inside == 0) continue;
      const double cover = inside / 9.0;
      // Blends towards the reticle's colour, so full cover hides the spot's light beneath: a third
      // of green over the background is 12 + 188 / 3, about 74.7.
      for (int k = 0; k < 3; ++k) canvas.At(x, y, k) += cover * (c[k] - canvas.At(x, y, k));
    }
}

// Specks of 1..4 violet pixels, at least `away` from (cx, cy) and 4 pixels
// apart (touching specks would make one larger group).
void AddSpecks(Canvas& canvas, Random& random, int count, double cx, double cy, double away) {
  std::vector<std::pair<std::int32_t, std::int32_t>> placed;
  // Only placed specks count and rejected positions are drawn again, so the canvas must have room
  // for all of them outside `away`.
  for (int n = 0; n < count;) {
    const auto x = static_cast<std::int32_t>(random.Between(4, canvas.w - 6));
    const auto y = static_cast<std::int32_t>(random.Between(4, canvas.h - 6));
    if (std::hypot(x - cx, y - cy) < away) continue;
    if (std::any_of(placed.begin(), placed.end(), [&](const auto& p) {
          return std::abs(p.first - x) < 4 && std::abs(p.second - y) < 4;
        }))
      continue;
    placed.emplace_back(x, y);
    // The pixels fill a 2 x 2 block row by row, so 3 makes an L. They overwrite what is there,
    // with blue at 12 + 184 = 196.
    const int size = 1 + random.Pick(4);
    for (int k = 0; k < size; ++k)
      for (int c = 0; c < 3; ++c)
        canvas.At(x + k % 2, y + k / 2, c) = kBackground + 0.8 * kViolet[c];
    ++n;
  }
}

// Noise is drawn last, so the same seed puts the specks in the same places at any noise level.
WorkImage Develop(Canvas& canvas, Random& random, double noise) {
  WorkImage image(canvas.w, canvas.h);
  for (std::int32_t y = 0; y < canvas.h; ++y)
    for (std::int32_t x = 0; x < canvas.w; ++x) {
      unsigned v[3];
      for (int c = 0; c < 3; ++c) {
        const double level = canvas.At(x, y, c) + (noise > 0 ? noise * random.Normal() : 0.0);
        // Clamped before the cast, since a negative double has no defined unsigned value.
        v[c] = static_cast<unsigned>(std::clamp(std::nearbyint(level), 0.0, 255.0));
      }
      image.SetPixel(x, y, RgbColor(v[0], v[1], v[2]));
    }
  return image;
}

}  // namespace

SpotFrame MakeSpotFrame(const SpotFrameRecipe& recipe) {
  Random random(recipe.seed);
  Canvas canvas(recipe.width, recipe.height);
  SpotFrame frame;
  frame.search_radius = recipe.search_radius;
  // Without a spot the frame's centre and radii stay 0 and has_spot false.
  if (!recipe.laser_off) {
    frame.has_spot = true;
    frame.x = recipe.x;
    frame.y = recipe.y;
    frame.w_major = recipe.w_major;
    frame.w_minor = recipe.w_minor;
    AddSpot(canvas, recipe, recipe.x, recipe.y);
    if (recipe.second_spot) {
      // For w_major 8 the second centre lies 36 pixels to the right.
      frame.second_x = recipe.x + 3.5 * recipe.w_major + 8.0;
      frame.second_y = recipe.y;
      AddSpot(canvas, recipe, frame.second_x, frame.second_y);
    }
  }
  AddReticle(canvas, recipe.reticle);
  // The distance is kept from the recipe's centre even with the laser off; for w_major 8 it is 28
  // pixels.
  AddSpecks(canvas, random, recipe.specks, recipe.x, recipe.y, 2.5 * recipe.w_major + 8.0);
  frame.image = Develop(canvas, random, recipe.noise);
  if (recipe.quality > 0) {
    JpegOptions options;
    options.quality = recipe.quality;
    options.subsampling = recipe.chroma_444 ? JpegSubsampling::k444 : JpegSubsampling::k420;
    // The measured image is the decoded one, with JPEG's losses in it.
    frame.image = DrawnPicture(&ReadJpegPicture, EncodeJpeg(frame.image, options));
  }
  return frame;
}

SpotResult MeasureSpotFrame(const SpotFrame& frame) {
  const std::int32_t w = frame.image.Width(), h = frame.image.Height();
  // A 200 x 200 frame without a radius of its own gets 99.
  FixedRadiusText radius(
      std::to_string(frame.search_radius > 0 ? frame.search_radius : std::min(w, h) / 2 - 1));
  NullSurface surface;
  LineRecorder console;
  MainSpotSettings main;
  main.measure = true;
  return FindSpot(frame.image, radius, surface, console, CentroidRule::kFirst100, main);
}

double CentreError(const SpotFrame& frame, double offset_x, double offset_y) {
  // NOLINTNEXTLINE(bugprone-integer-division): the search's centre pixel
  const double cx = frame.image.Width() / 2, cy = frame.image.Height() / 2;
  // Offsets count upwards but y runs down, hence the minus: in a 200 x 200 frame a spot at (103,
  // 98) measured as (3, 2) has error 0.
  return std::hypot(cx + offset_x - frame.x, cy - offset_y - frame.y);
}

std::string DescribeRecipe(const SpotFrameRecipe& s) {
  // Both tables are indexed by enum value and must follow the order of SpotShape and Reticle.
  const char* shapes[] = {"gauss", "tophat"};
  const char* reticles[] = {"none", "green", "red", "white"};
  char text[256];
  std::snprintf(text, sizeof text,
                "%s %s w=%.1f/%.1f angle=%.0f at (%.2f, %.2f) exposure=%.1f noise=%.0f q=%d %s "
                "reticle=%s specks=%d%s%s seed=%u",
                s.cell.c_str(), shapes[static_cast<int>(s.shape)], s.w_major, s.w_minor, s.angle,
                s.x, s.y, s.exposure, s.noise, s.quality, s.chroma_444 ? "4:4:4" : "4:2:0",
                reticles[static_cast<int>(s.reticle)], s.specks, s.laser_off ? " laser-off" : "",
                s.second_spot ? " two-spots" : "", s.seed);
  return text;
}

namespace {

// One condition of the set: ranges the frames are drawn from.
struct Cell {
  const char* name;
  SpotShape shape;
  double w_low, w_high;
  int q_low, q_high;
  double noise_low, noise_high;
  double exposures[2];  // drawn from one of these
  double ellipse_low;   // smallest minor/major ratio (1: round)
  bool laser_off, second_spot;
  bool cut = false;  // the spot's centre within 1.5 radii of the square's right side
};

// The rows share one generator, so a new row in the middle changes the recipes of all rows after
// it, while one at the end leaves the others as they were.
constexpr Cell kCells[] = {
    {"r5-40 q90+ n<=5", SpotShape::kGaussian, 5, 40, 90, 100, 0, 5, {1, 1}, 1, false, false},
    {"r2-3 q90+ n<=5", SpotShape::kGaussian, 2, 3, 90, 100, 0, 5, {1, 1}, 1, false, false},
    {"r5-40 q50-75", SpotShape::kGaussian, 5, 40, 50, 75, 0, 5, {1, 1}, 1, false, false},
    {"r5-40 n10", SpotShape::kGaussian, 5, 40, 50, 100, 10, 10, {1, 1}, 1, false, false},
    {"tophat r5-40 q90+", SpotShape::kTopHat, 5, 40, 90, 100, 0, 5, {1, 1}, 1, false, false},
    {"ellipse r6-30 q90+", SpotShape::kGaussian, 6, 30, 90, 100, 0, 5, {1, 1}, 0.4, false, false},
    {"exposure<=0.8", SpotShape::kGaussian, 5, 20, 75, 100, 0, 5, {0.4, 0.8}, 1, false, false},
    {"exposure>=2", SpotShape::kGaussian, 5, 20, 75, 100, 0, 5, {2, 4}, 1, false, false},
    {"tophat exposure<=0.8", SpotShape::kTopHat, 5, 20, 50, 100, 0, 5, {0.4, 0.8}, 1, false, false},
    {"tophat exposure>=2", SpotShape::kTopHat, 5, 20, 50, 100, 0, 5, {2, 4}, 1, false, false},
    {"laser-off", SpotShape::kGaussian, 8, 8, 50, 100, 0, 10, {1, 1}, 1, true, false},
    {"two spots", SpotShape::kGaussian, 5, 15, 75, 100, 0, 5, {1, 1}, 1, false, true},
    {"cut by square", SpotShape::kGaussian, 5, 15, 75, 100, 0, 5, {1, 1}, 1, false, false, true},
};

}  // namespace

std::vector<SpotFrameRecipe> AccuracySet(unsigned seed, int per_cell) {
  Random random(seed);
  std::vector<SpotFrameRecipe> set;
  for (const Cell& cell : kCells)
    for (int i = 0; i < per_cell; ++i) {
      SpotFrameRecipe s;
      s.cell = cell.name;
      s.shape = cell.shape;
      // Uniform in the logarithm, so small spots are as well covered as large ones: for 5..40 half
      // the radii fall below about 14.
      s.w_major = std::exp(random.Between(std::log(cell.w_low), std::log(cell.w_high)));
      // The ratio stops at 0.9 so that an ellipse has a distinct major axis for its angle.
      s.w_minor = s.w_major * (cell.ellipse_low < 1 ? random.Between(cell.ellipse_low, 0.9) : 1.0);
      s.angle = cell.ellipse_low < 1 ? random.Between(-90, 90) : 0.0;
      // Radius 8 gives the minimum of 120, radius 40 gives 360. Two-spot frames grow only in
      // width, as the second spot lies to the right.
      const std::int32_t size = std::max(120, static_cast<int>(8 * s.w_major + 40));
      s.width = cell.second_spot ? size + static_cast<int>(4 * s.w_major + 10) : size;
      s.height = size;
      // Sub-pixel phases on a 4 x 4 grid, the grid shifted by the seed.
      const double shift = random.Uniform() / 4;
      // x steps through the quarter-pixel phases with each frame, y with every fourth: i = 6 gives
      // 0.5 and 0.25. Sixteen frames per cell cover the grid once.
      s.x = size / 2 + random.Pick(9) - 4 + (i % 4) / 4.0 + shift;
      s.y = size / 2 + random.Pick(9) - 4 + (i / 4 % 4) / 4.0 + shift;
      // Any value between the two, not just the ends.
      s.exposure = random.Between(cell.exposures[0], cell.exposures[1]);
      s.noise = std::nearbyint(random.Between(cell.noise_low, cell.noise_high));
      // The + 1 makes q_high itself possible.
      s.quality = cell.q_low + random.Pick(cell.q_high - cell.q_low + 1);
      s.chroma_444 = random.Pick(2) == 1;
      s.reticle = static_cast<Reticle>(random.Pick(4));
      // A laser-off frame has at least one speck, the others may have none.
      s.specks = cell.laser_off ? 1 + random.Pick(5) : random.Pick(4);
      s.laser_off = cell.laser_off;
      s.second_spot = cell.second_spot;
      if (cell.cut) {
        s.search_radius = static_cast<std::int32_t>(0.3 * size);
        // Replaces the x drawn above by one from 1.5 radii inside the square's right side to 0.5
        // outside. For w_major 10 the size is 120 and the search radius 36, so the side is at 96
        // and x falls in 81..101.
        s.x = size / 2 + s.search_radius + random.Between(-1.5, 0.5) * s.w_major;
      }
      // With a seed of its own, a single frame can be made again from its recipe without the rest
      // of the set.
      s.seed = static_cast<unsigned>(random.Uniform() * 4294967295.0);
      set.push_back(s);
    }
  return set;
}

}  // namespace kelvarn::test_support
