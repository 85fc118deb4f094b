// The spot search: finds the spot-colour pixels in the square of radius R
// around the image centre, marks them white on the surface, and gives the
// centroid's offset from the centre and the spot's largest radius.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/radius.h"
#include "base/text_file.h"
#include "image/surface.h"
#include "image/work_image.h"
#include "image/work_state.h"
#include "spot/main_spot.h"

namespace kelvarn {

constexpr int kMaxRecordedPixels = 100;

// Which pixels the centroid and the largest radius are taken over: the first
// 100 in scan order (the stored rule, which the window and its results file
// keep), or all of them (the choice for spots of more than about 100 pixels,
// whose first 100 lie on their left edge); or the main spot's centre (its
// unweighted centroid, its weighted centre, or its fitted centre, else the
// weighted one when the fit failed), with the main spot's largest radius.
enum class CentroidRule { kFirst100, kAll, kMain, kWeighted, kFit };
// The rules' names, in the order of CentroidRule: the command line's
// --centroid values and its reports' word for the rule.
inline constexpr const char* kCentroidRuleNames[] = {"first100", "all", "main", "weighted", "fit"};
inline const char* CentroidRuleName(CentroidRule rule) {
  return kCentroidRuleNames[static_cast<int>(rule)];
}

struct SpotResult {
  double SpotX = 0;          // centroid x minus centre x, right positive
  double SpotY = 0;          // centre y minus centroid y, up positive
  double SpotMaxRadius = 0;  // largest distance of a recorded pixel from the centroid
  std::int64_t count = 0;    // spot pixels found (all, not only the recorded ones)
  // Spot pixels (all of them) on the border of the part of the square inside
  // the image: the square's own border, or the image's border where the
  // square reaches past it. A spot with such pixels may be cut.
  std::int64_t edge_count = 0;
  // The first 100 spot pixels in scan order (column by column, top down).
  std::vector<std::pair<std::int32_t, std::int32_t>> recorded;
  // The square scanned, in image coordinates, both ends included.
  std::int64_t x_first = 0, x_last = -1, y_first = 0, y_last = -1;
  // The same measures over every spot pixel (the whole spot), same origin
  // and directions; equal to SpotX, SpotY and SpotMaxRadius when there are
  // at most 100 spot pixels, and when there is none.
  double AllX = 0, AllY = 0, AllMaxRadius = 0;
  // Separate spots: groups of spot pixels connected through their 8
  // neighbours (0 without a spot).
  std::int64_t groups = 0;
  // The main spot and its sub-pixel measures (image coordinates).
  MainSpot main;
};

// The centroid and largest radius a rule gives (0, 0, 0 for the main spot's
// rules without a main spot).
struct SpotNumbers {
  double x, y, max_radius;
};
SpotNumbers ChosenNumbers(const SpotResult& result, CentroidRule rule);

// The search square of radius R about the centre of a w x h image, both
// ends included: [cx - R, cx + R] x [cy - R, cy + R].
struct SearchSquare {
  std::int64_t x_first, x_last, y_first, y_last;
};
SearchSquare SquareAbout(std::int32_t w, std::int32_t h, std::int32_t radius);

// The part of a square inside a w x h image (positions outside an image
// never match, so the scans read only this part; the order of the matches
// is unchanged). Empty when first > last.
SearchSquare InsideImage(const SearchSquare& square, std::int32_t w, std::int32_t h);

// The pixels a search with `radius` reads in a w x h image: its square
// clipped to the image; empty when the radius is negative.
TRect SquareRegion(std::int32_t w, std::int32_t h, std::int32_t radius);

// Runs the search: reads the radius from `radius` (its failure ends the run
// before anything is drawn or printed), scans, paints matching pixels white,
// prints "Spot is not found!" or "ERROR! Too many pixels of the spot were
// found" when due, and draws the green cross at the rounded centroid that
// `rule` gives. The result holds the numbers of both rules.
// `main` says which groups are specks for the main spot's measures.
SpotResult FindSpot(const WorkImage& image, const RadiusSource& radius, Surface& surface,
                    TextFile& console, CentroidRule rule = CentroidRule::kFirst100,
                    const MainSpotSettings& main = {});

// The "Find in the loaded pic" lines of a result, with the numbers `rule`
// gives: "Spot: (<x>, <y>)", "SpotMaxRadius: <r>", and an empty line.
void PrintSpotLines(const SpotResult& result, TextFile& console,
                    CentroidRule rule = CentroidRule::kFirst100);

// "Find in the loaded pic": the spot search on the current working image
// ("No picture is loaded." without one) and its three lines.
SpotResult FindInLoadedPicture(const WorkState& state, const RadiusSource& radius, Surface& surface,
                               TextFile& console, CentroidRule rule = CentroidRule::kFirst100);

}  // namespace kelvarn
