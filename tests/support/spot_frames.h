// Camera-like frames of a violet laser spot with their ground truth, for the
// accuracy test and the accuracy benchmark of the spot measurement.
//
//   SpotFrameRecipe recipe;              // a w = 8 Gaussian spot near the centre
//   recipe.noise = 5;                  // camera noise, levels (standard deviation)
//   recipe.reticle = Reticle::kRed;    // a red reticle circle with tick marks
//   SpotFrame frame = MakeSpotFrame(recipe);   // JPEG-coded, then decoded
//
// Everything is made from recipe.seed alone: the same recipe gives the same
// frame on every machine. Positions are in image coordinates with pixel
// (x, y) centred on (x, y), y down, as the search takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/work_image.h"
#include "spot/find_spot.h"

namespace kelvarn::test_support {

enum class SpotShape { kGaussian, kTopHat };
enum class Reticle { kNone, kGreen, kRed, kWhite };

struct SpotFrameRecipe {
  std::int32_t width = 200, height = 200;
  SpotShape shape = SpotShape::kGaussian;
  double x = 100.0, y = 100.0;  // the spot's centre
  // The 1/e^2 radius along the major and minor axes (a top-hat's radius),
  // and the major axis's angle, degrees counter-clockwise from x (y up).
  double w_major = 8.0, w_minor = 8.0, angle = 0.0;
  double exposure = 1.0;  // 1: the core's blue at 242 of 255; 2 and more clip it
  double noise = 0.0;     // standard deviation of every channel's noise, levels
  Reticle reticle = Reticle::kNone;
  int quality = 95;          // JPEG quality; 0: no JPEG coding
  bool chroma_444 = false;   // 4:4:4 instead of 4:2:0
  bool laser_off = false;    // no spot at all
  int specks = 0;            // violet specks of 1..4 pixels away from the spot
  bool second_spot = false;  // a second, equal spot beside the first
  // The search square's radius; 0: the whole frame but its outer pixels.
  std::int32_t search_radius = 0;
  unsigned seed = 1;
  std::string cell;  // the condition it stands for in AccuracySet
};

// What a frame holds.
struct SpotFrame {
  WorkImage image{1, 1};
  bool has_spot = false;
  double x = 0, y = 0;  // the (first) spot's true centre
  double w_major = 0, w_minor = 0;
  double second_x = 0, second_y = 0;  // with second_spot
  std::int32_t search_radius = 0;     // as in the recipe
};

SpotFrame MakeSpotFrame(const SpotFrameRecipe& recipe);

// The search over the frame's square (by default reaching one pixel short
// of the borders), with the default main-spot settings.
SpotResult MeasureSpotFrame(const SpotFrame& frame);

// The radial distance of a measured offset (right and up from the search's
// centre, as SpotResult gives them) from the frame's true centre.
double CentreError(const SpotFrame& frame, double offset_x, double offset_y);

// A short text of the conditions, for tables and test messages.
std::string DescribeRecipe(const SpotFrameRecipe& recipe);

// The accuracy set of a seed: Gaussian and top-hat spots of radius 2..40
// with sub-pixel centres on a grid of phases, ellipses, reticles, noise
// 0..10, JPEG 50..100 at 4:2:0 and 4:4:4, exposures 0.4..4 (Gaussian and
// top-hat), laser-off frames with specks, two-spot frames and spots cut by
// the search square; `per_cell` frames per condition.
std::vector<SpotFrameRecipe> AccuracySet(unsigned seed, int per_cell);

}  // namespace kelvarn::test_support
