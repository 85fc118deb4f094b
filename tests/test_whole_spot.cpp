// The whole-spot measurement beside the stored one, on small pictures whose
// numbers are worked out by hand. The search square of radius 5 in a 20 x 20
// picture is [5, 15]^2 about the centre (10, 10).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "spot/find_spot.h"
#include "spot/whole_spot.h"
#include "support/captured_console.h"

namespace kelvarn {
namespace {

using testing_support::CapturedConsole;

constexpr TColor kViolet = 0x00FF00A0;

std::vector<std::pair<int, int>> BlockPixels(int x0, int x1, int y0, int y1) {
  std::vector<std::pair<int, int>> pixels;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) pixels.emplace_back(x, y);
  return pixels;
}

SpotResult Search(const std::vector<std::pair<int, int>>& pixels, CentroidRule rule,
                  std::string* console_text = nullptr, CanvasSurface* canvas = nullptr) {
  WorkImage image(20, 20);
  for (auto [x, y] : pixels) image.SetPixel(x, y, kViolet);
  CapturedConsole console;
  FixedRadiusText radius("5");
  NullSurface nothing;
  Surface& surface = canvas != nullptr ? static_cast<Surface&>(*canvas) : nothing;
  const SpotResult r = FindSpot(image, radius, surface, console, rule);
  PrintSpotLines(r, console, rule);
  if (console_text != nullptr) *console_text = console.Text();
  return r;
}

TEST(WholeSpot, EveryPixelCountsBesideTheStoredFirstHundred) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;
    std::int64_t count;
    double all_x, all_y, all_max_radius;
    std::int64_t groups;
  } cases[] = {
      // Mean (10.5, 10.5); every corner sqrt(0.5) away.
      {"one spot of four pixels",
       {{10, 10}, {11, 10}, {10, 11}, {11, 11}},
       4,
       0.5,
       -0.5,
       std::sqrt(0.5),
       1},
      // The whole square, 121 pixels: mean (10, 10), corners sqrt(50) away.
      {"one spot over 100 pixels", BlockPixels(5, 15, 5, 15), 121, 0, 0, std::sqrt(50.0), 1},
      // Mean (26/3, 9); (14, 14) is farthest: sqrt((16/3)^2 + 5^2) = sqrt(481) / 3.
      {"two spots", {{6, 6}, {6, 7}, {14, 14}}, 3, 26.0 / 3 - 10, 1, std::sqrt(481.0) / 3, 2},
      {"touching diagonally", {{7, 7}, {8, 8}}, 2, -2.5, 2.5, std::sqrt(0.5), 1},
      {"touching diagonally upward", {{7, 7}, {8, 6}}, 2, -2.5, 3.5, std::sqrt(0.5), 1},
      {"a column apart", {{7, 7}, {9, 7}}, 2, -2, 3, 1, 2},
      {"a row apart", {{7, 7}, {7, 9}}, 2, -3, 2, 1, 2},
      // Two runs in each of two columns joined by the third: one group.
      // Mean (50/7, 49/7 = 7); (6, 6) and (6, 8) are farthest: sqrt((8/7)^2 + 1).
      {"a U joined late",
       {{6, 6}, {6, 8}, {7, 6}, {7, 8}, {8, 6}, {8, 7}, {8, 8}},
       7,
       50.0 / 7 - 10,
       3,
       std::sqrt(64.0 / 49 + 1),
       1},
      // (4, 10) lies outside the square: mean (5, 10.5).
      {"cut by the square's edge", {{4, 10}, {5, 10}, {5, 11}}, 2, -5, -0.5, 0.5, 1},
      // The stored numbers of no spot: the centroid at (0, 0).
      {"none", {}, 0, -10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    const SpotResult r = Search(c.pixels, CentroidRule::kFirst100);
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_DOUBLE_EQ(r.AllX, c.all_x) << c.what;
    EXPECT_DOUBLE_EQ(r.AllY, c.all_y) << c.what;
    EXPECT_DOUBLE_EQ(r.AllMaxRadius, c.all_max_radius) << c.what;
    EXPECT_EQ(r.groups, c.groups) << c.what;
    if (r.count <= kMaxRecordedPixels) {
      // At most 100 pixels: both rules agree to the last bit.
      EXPECT_EQ(r.AllX, r.SpotX) << c.what;
      EXPECT_EQ(r.AllY, r.SpotY) << c.what;
      EXPECT_EQ(r.AllMaxRadius, r.SpotMaxRadius) << c.what;
    }
  }
}

TEST(WholeSpot, OverAHundredPixelsTheStoredNumbersStayThoseOfTheFirstHundred) {
  // Columns 5..13 whole (99 pixels) and (14, 5): x sum 905, y sum 995.
  const SpotResult r = Search(BlockPixels(5, 15, 5, 15), CentroidRule::kFirst100);
  EXPECT_DOUBLE_EQ(r.SpotX, 9.05 - 10);
  EXPECT_DOUBLE_EQ(r.SpotY, 10 - 9.95);
  EXPECT_EQ(r.AllX, 0);
  EXPECT_EQ(r.AllY, 0);
}

TEST(WholeSpot, TheRuleAllMovesTheLinesAndTheCrossNotTheErrorLine) {
  std::string first, all;
  CanvasSurface canvas_first(20, 20, 0), canvas_all(20, 20, 0);
  Search(BlockPixels(5, 15, 5, 15), CentroidRule::kFirst100, &first, &canvas_first);
  Search(BlockPixels(5, 15, 5, 15), CentroidRule::kAll, &all, &canvas_all);
  EXPECT_EQ(first,
            "ERROR! Too many pixels of the spot were found\nSpot: ( -0.950,   0.050)\n"
            "SpotMaxRadius:   7.000\n\n");
  EXPECT_EQ(all,
            "ERROR! Too many pixels of the spot were found\nSpot: (  0.000,   0.000)\n"
            "SpotMaxRadius:   7.071\n\n");
  // The cross's vertical arm: column round(9.05) = 9 for the first hundred,
  // column 10 for all pixels.
  constexpr TColor kGreen = 0x008000;
  EXPECT_EQ(canvas_first.ColorAt(9, 2), kGreen);
  EXPECT_NE(canvas_first.ColorAt(10, 2), kGreen);
  EXPECT_EQ(canvas_all.ColorAt(10, 2), kGreen);
  EXPECT_NE(canvas_all.ColorAt(9, 2), kGreen);
}

// Groups counted in scan order on 4 x 4 pictures (1 = a spot pixel), each
// worked out by hand.
TEST(SpotGroups, CountsTheEightConnectedGroups) {
  struct Case {
    std::vector<std::string> rows;
    std::int64_t groups;
  } cases[] = {
      {{"1..1", "....", "....", "1..1"}, 4}, {{"1...", ".1..", "..1.", "...1"}, 1},
      {{"...1", "..1.", ".1..", "1..."}, 1}, {{"1.1.", ".1..", "1.1.", "...."}, 1},
      {{"11.1", "...1", "1111", "...."}, 2},
      {{"11.1", "..11", "1111", "...."}, 1}, {{"1.1.", "1.1.", "1.1.", "1.1."}, 2},
      {{"1111", "....", "1111", "...."}, 2}, {{"1..1", "1..1", "1111", "...."}, 1},
      {{"....", "....", "....", "...."}, 0},
  };
  for (const Case& c : cases) {
    SpotGroups groups;
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        if (c.rows[y][x] == '1') groups.Add(x, y);
    EXPECT_EQ(groups.Count(), c.groups)
        << c.rows[0] << "/" << c.rows[1] << "/" << c.rows[2] << "/" << c.rows[3];
  }
}

}  // namespace
}  // namespace kelvarn
