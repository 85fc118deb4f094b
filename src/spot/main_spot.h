// The main spot of a search and its sub-pixel measures: the largest group of
// spot pixels, its centroid, a weighted centre, ISO 11146 second-moment
// widths and an elliptical Gaussian least-squares fit, each taken from a
// window around the group with the background removed and the other groups
// masked.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "image/work_image.h"

namespace kelvarn {

// Groups of fewer pixels than this are specks by default: JPEG chroma
// ringing beside a reticle and camera noise make violet groups of 1..4
// pixels, and up to 8 after JPEG coding at quality 50..60 with noise 8..9;
// a spot of 1/e^2 radius 2 px has 13 or more.
constexpr std::int64_t kDefaultMinPixels = 10;
// A second group makes a frame "several" when it has at least min_pixels
// and at least this share of the main spot's pixels.
constexpr double kSeveralShare = 0.25;

struct MainSpotSettings {
  std::int64_t min_pixels = kDefaultMinPixels;
  // Whether a search measures the main spot whatever its centroid rule (the
  // command line's CSV report asks; the window never does, and a rule of
  // the main spot always measures it).
  bool measure = false;
};

// What the measures found, in image coordinates (pixel (x, y) centred on
// (x, y), y down); angles in degrees counter-clockwise from x with y up,
// in (-90, 90].
struct MainSpot {
  bool found = false;       // a group of at least min_pixels
  std::int64_t pixels = 0;  // the main spot's pixels
  std::int64_t specks = 0;  // groups of fewer than min_pixels
  bool several = false;     // a second group as kSeveralShare says
  // The core is clipped; without a main spot: a clipped violet patch is
  // in the square (an over-exposed spot whose colour fails the rule).
  bool saturated = false;
  bool edge = false;      // the main spot reaches the searched part's border
  double x = 0, y = 0;    // the main spot's centroid (unweighted)
  double max_radius = 0;  // its largest pixel distance from that centroid
  bool weighted = false;  // the weighted centre could be taken
  double weighted_x = 0, weighted_y = 0;
  bool d4s = false;  // the second moments are positive
  double d4s_major = 0, d4s_minor = 0, d4s_angle = 0;
  bool fit = false;  // the Gaussian fit converged to a spot inside the window
  double fit_x = 0, fit_y = 0;
  double fit_sd = 0;  // standard error of the fitted centre, radial, px
  double fit_w_major = 0, fit_w_minor = 0, fit_angle = 0;  // 1/e^2 radii, px
  double fit_amplitude = 0, fit_background = 0;            // weight levels
};

// The spot weight of a colour: how far its smaller of red and blue stands
// above its green, 0 when not at all. Violet light raises red and blue
// together over green; grey, white, green, yellow and red (reticles, noise)
// give 0 or about 0.
inline double SpotWeight(TColor c) {
  const int r = static_cast<int>(RedOf(c)), g = static_cast<int>(GreenOf(c)),
            b = static_cast<int>(BlueOf(c));
  const int v = (r < b ? r : b) - g;
  return v > 0 ? v : 0;
}

// Measures the main spot among `pixels` (the spot pixels in the search's
// order: column by column, each top down) of `image`, reading only the
// rectangle [x0, x1] x [y0, y1] (the part of the square inside the image).
MainSpot MeasureMainSpot(const WorkImage& image,
                         const std::vector<std::pair<std::int32_t, std::int32_t>>& pixels,
                         std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
                         double cx, double cy, const MainSpotSettings& settings);

}  // namespace kelvarn
