/*
 * Checks a search for violet pixels near the centre of an image through its result fields, its
 * console text and what it paints. A test builds an image with chosen pixels violet, then Find
 * runs the search and the printing against one captured console, so the text holds both in order.
 * The canvas belongs to the test and keeps the paint after the run. Result coordinates count from
 * the image centre (W / 2, H / 2) with y growing upward, while recorded and canvas pixels count
 * from the top-left corner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "spot/find_spot.h"
#include "support/captured_console.h"

namespace kelvarn {
namespace {

using testing_support::CapturedConsole;

// The low byte is red, so this is red 160, green 0, blue 255: hue 185, at distance 0 from the hue
// searched for.
constexpr TColor kViolet = 0x00FF00A0;
constexpr TColor kGreen = 0x008000;
constexpr TColor kBlack = 0x000000;

WorkImage ImageWith(std::int32_t w, std::int32_t h,
                    const std::vector<std::pair<int, int>>& spot_pixels) {
  WorkImage image(w, h);
  for (auto [x, y] : spot_pixels) image.SetPixel(x, y, kViolet);
  return image;
}

struct SearchRun {
  SpotResult result;
  std::string console;
};

// The console is new for each call, but the canvas is the caller's and keeps the paint of earlier
// runs. The text is read only after PrintSpotLines, so it also holds whatever FindSpot wrote
// before the result lines.
SearchRun Find(const WorkImage& image, const std::string& radius, CanvasSurface& canvas) {
  CapturedConsole console;
  FixedRadiusText field(radius);
  SearchRun run{FindSpot(image, field, canvas, console), ""};
  PrintSpotLines(run.result, console);
  run.console = console.Text();
  return run;
}

// The centre is (5, 5) and the centroid (5.5, 5.5), so SpotX = 5.5 - 5 = 0.5 and SpotY = 5 - 5.5 =
// -0.5. Each pixel lies 0.5 away on both axes, which makes the radius sqrt(0.25 + 0.25).
TEST(FindSpot, WorkedRunOnATenByTenImage) {
  const WorkImage image = ImageWith(10, 10, {{5, 5}, {6, 5}, {5, 6}, {6, 6}});
  CanvasSurface canvas(100, 100, kBlack);
  const SearchRun run = Find(image, "2", canvas);

  EXPECT_EQ(run.console, "Spot: (  0.500,  -0.500)\nSpotMaxRadius:   0.707\n\n");
  EXPECT_EQ(run.result.SpotX, 0.5);
  EXPECT_EQ(run.result.SpotY, -0.5);
  EXPECT_EQ(run.result.SpotMaxRadius, std::sqrt(0.5));
  EXPECT_EQ(run.result.count, 4);
  const std::vector<std::pair<std::int32_t, std::int32_t>> order = {{5, 5}, {5, 6}, {6, 5}, {6, 6}};
  EXPECT_EQ(run.result.recorded, order) << "column by column, top down";

  // The cross at (6, 6) covers rows 6-30 .. 6+29 and columns alike; the spot
  // pixels were painted white before it and the cross overdraws (6, 5), (5, 6)
  // and (6, 6).
  EXPECT_EQ(canvas.ColorAt(5, 5), kWhite);
  for (int y = 0; y < 36; ++y) EXPECT_EQ(canvas.ColorAt(6, y), kGreen) << "row " << y;
  for (int x = 0; x < 36; ++x) EXPECT_EQ(canvas.ColorAt(x, 6), kGreen) << "column " << x;
  EXPECT_EQ(canvas.ColorAt(6, 36), kBlack) << "end point left out";
  EXPECT_EQ(canvas.ColorAt(36, 6), kBlack) << "end point left out";
  EXPECT_EQ(canvas.ColorAt(7, 7), kBlack);
}

// For 11 x 7 the centre is (5, 3). The second image has violet on its four direct neighbours only,
// so a search even one pixel too wide would count them.
TEST(FindSpot, RadiusZeroExaminesOnlyTheCentre) {
  CanvasSurface canvas(20, 20, kBlack);
  EXPECT_EQ(Find(ImageWith(11, 7, {{5, 3}}), "0", canvas).result.count, 1);
  EXPECT_EQ(Find(ImageWith(11, 7, {{5, 2}, {4, 3}, {6, 3}, {5, 4}}), "0", canvas).result.count, 0);
}

TEST(FindSpot, OddSizesHalveByTruncation) {
  CanvasSurface canvas(10, 10, kBlack);
  // W = 1001 gives cx = 500; H = 1 gives cy = 0.
  const SearchRun run = Find(ImageWith(1001, 1, {{500, 0}}), "0", canvas);
  EXPECT_EQ(run.result.count, 1);
  EXPECT_EQ(run.result.SpotX, 0.0);
  EXPECT_EQ(run.result.SpotY, 0.0);
  EXPECT_EQ(run.result.SpotMaxRadius, 0.0);
}

// The centre is (100, 50), so (103, 47) is 3 to the right and 3 up. With one pixel the centroid
// lies on it and the radius is 0.
TEST(FindSpot, OneMatchIsTheCentroidItself) {
  CanvasSurface canvas(200, 200, kBlack);
  const SearchRun run = Find(ImageWith(200, 100, {{103, 47}}), "80", canvas);
  EXPECT_EQ(run.result.SpotX, 3.0);
  EXPECT_EQ(run.result.SpotY, 3.0);
  EXPECT_EQ(run.console, "Spot: (  3.000,   3.000)\nSpotMaxRadius:   0.000\n\n");
}

// With nothing found the centroid stays at (0, 0), which the centre (960, 540) turns into (-960,
// 540). The cross is still drawn there, with its parts left of and above the canvas cut off.
TEST(FindSpot, NoMatchOnAFullHdImage) {
  CanvasSurface canvas(1260, 1000, kBlack);
  const SearchRun run = Find(WorkImage(1920, 1080), "80", canvas);
  EXPECT_EQ(run.console,
            "Spot is not found!\nSpot: (-960.000, 540.000)\nSpotMaxRadius:   0.000\n\n");
  // The cross about the top-left corner: columns 0..29 of row 0 and rows 0..29.
  EXPECT_EQ(canvas.ColorAt(0, 0), kGreen);
  EXPECT_EQ(canvas.ColorAt(29, 0), kGreen);
  EXPECT_EQ(canvas.ColorAt(0, 29), kGreen);
  EXPECT_EQ(canvas.ColorAt(30, 0), kBlack);
}

// Lists pixels in the order the search records them, column by column and top down, and stops
// adding once `total` is reached.
std::vector<std::pair<int, int>> ColumnBlock(int first_x, int columns, int first_y, int rows,
                                             int total) {
  std::vector<std::pair<int, int>> pixels;
  for (int x = first_x; x < first_x + columns; ++x)
    for (int y = first_y; y < first_y + rows; ++y)
      if (static_cast<int>(pixels.size()) < total) pixels.emplace_back(x, y);
  return pixels;
}

TEST(FindSpot, HundredMatchesAreAllRecordedTheHundredAndFirstIsOnlyCounted) {
  // 10 columns of 10 rows = 100 pixels, then one more in the next column.
  auto hundred = ColumnBlock(45, 10, 45, 10, 100);
  CanvasSurface canvas(100, 100, kBlack);
  const SearchRun exactly = Find(ImageWith(100, 100, hundred), "20", canvas);
  EXPECT_EQ(exactly.result.count, 100);
  EXPECT_EQ(exactly.result.recorded.size(), 100u);
  EXPECT_EQ(exactly.console.find("ERROR!"), std::string::npos);

  auto more = hundred;
  // Column 55 follows the block's last column, 54, so this pixel is met last and the first 100
  // stay the same as in the run before.
  more.emplace_back(55, 45);
  CanvasSurface canvas2(100, 100, kBlack);
  const SearchRun over = Find(ImageWith(100, 100, more), "20", canvas2);
  EXPECT_EQ(over.result.count, 101);
  // rfind from position 0 can match only at the start, so this asks that the error line come
  // first.
  EXPECT_EQ(over.console.rfind("ERROR! Too many pixels of the spot were found\n", 0), 0u);
  EXPECT_EQ(canvas2.ColorAt(55, 45), kWhite) << "the 101st pixel is painted";
  // The centroid and radius are those of the first 100.
  EXPECT_EQ(over.result.SpotX, exactly.result.SpotX);
  EXPECT_EQ(over.result.SpotY, exactly.result.SpotY);
  EXPECT_EQ(over.result.SpotMaxRadius, exactly.result.SpotMaxRadius);
  int white = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 100; ++y) white += canvas2.ColorAt(x, y) == kWhite;
  // 101 painted, minus those the green cross (through (50, 50)) covered.
  int under_cross = 0;
  // The centroid 49.5 rounds to 50, and the strokes run from 20 to 79, past the block on both
  // sides. They cover 10 + 10 - 1 = 19 of its pixels, which leaves 82 white.
  for (auto [x, y] : more) under_cross += (x == 50 || y == 50);
  EXPECT_EQ(white, 101 - under_cross);
}

// Rounding halves up would put the first stroke in column 101, and truncation would put the second
// there. Row 80 lies on the vertical stroke (rows 70 to 129) but away from the horizontal one and
// the painted pixels in row 100.
TEST(FindSpot, CrossRoundsHalvesToEven) {
  struct Case {
    int left_x;                          // two pixels at left_x and left_x + 1 in one row
    int column;                          // where the vertical stroke lands
  } cases[] = {{100, 100}, {101, 102}};  // centroids 100.5 and 101.5
  for (const Case& c : cases) {
    CanvasSurface canvas(300, 300, kBlack);
    Find(ImageWith(200, 200, {{c.left_x, 100}, {c.left_x + 1, 100}}), "80", canvas);
    EXPECT_EQ(canvas.ColorAt(c.column, 80), kGreen) << c.left_x;
    EXPECT_EQ(canvas.ColorAt(c.column == 100 ? 101 : 101, 80), kBlack) << c.left_x;
  }
}

// Both runs share one canvas, so paint left by one must not change what the other finds or prints.
TEST(FindSpot, TwoRunsPrintTheSame) {
  const WorkImage image = ImageWith(64, 48, {{30, 20}, {33, 27}, {35, 24}});
  CanvasSurface canvas(64, 48, kBlack);
  EXPECT_EQ(Find(image, "80", canvas).console, Find(image, "80", canvas).console);
}

// The centre plus or minus these radii does not fit in 32 bits. The largest must still reach both
// corner pixels, and a negative radius must give an empty search, not a mirrored one.
TEST(FindSpot, HugeAndNegativeRadii) {
  const WorkImage image = ImageWith(30, 20, {{0, 0}, {29, 19}});
  CanvasSurface canvas(30, 20, kBlack);
  const SearchRun huge = Find(image, "2147483647", canvas);
  EXPECT_EQ(huge.result.count, 2);
  EXPECT_EQ(huge.result.SpotX, 14.5 - 15);
  const SearchRun most_negative = Find(image, "-2147483648", canvas);
  EXPECT_EQ(most_negative.result.count, 0);
  EXPECT_EQ(most_negative.console.rfind("Spot is not found!\n", 0), 0u);
  EXPECT_EQ(Find(image, "-1", canvas).result.count, 0);
}

// The centre pixel is violet, so a search started before the text was converted would leave paint
// on the canvas.
TEST(FindSpot, ABadRadiusDrawsAndPrintsNothing) {
  const WorkImage image = ImageWith(10, 10, {{5, 5}});
  CanvasSurface canvas(10, 10, kBlack);
  CapturedConsole console;
  FixedRadiusText field("8 0");
  EXPECT_THROW(FindSpot(image, field, canvas, console), EConvertError);
  EXPECT_EQ(console.Text(), "");
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_EQ(canvas.ColorAt(x, y), kBlack);
}

}  // namespace
}  // namespace kelvarn
