// The main spot among the groups of spot pixels: which group it is, which
// groups are specks, when a frame has several spots, and when its core is
// clipped.
#include <gtest/gtest.h>

#include <vector>

#include "base/text_file.h"
#include "image/surface.h"
#include "spot/find_spot.h"

namespace kelvarn {
namespace {

constexpr TColor kViolet = RgbColor(150, 12, 230);  // passes the colour test
constexpr TColor kDark = RgbColor(12, 12, 12);

struct Block {
  int x, y, w, h;
  TColor colour = kViolet;
};

// A dark 101 x 101 frame with the blocks drawn, searched over radius 45.
SpotResult Search(const std::vector<Block>& blocks, std::int64_t min_pixels = kDefaultMinPixels) {
  WorkImage image(101, 101);
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 101; ++x) image.SetPixel(x, y, kDark);
  for (const Block& b : blocks)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) image.SetPixel(x, y, b.colour);
  FixedRadiusText radius("45");
  NullSurface surface;
  LineRecorder console;
  return FindSpot(image, radius, surface, console, CentroidRule::kFirst100,
                  MainSpotSettings{min_pixels, true});
}

TEST(MainSpot, IsTheLargestGroupAndSpecksAreLeftOut) {
  // A 6 x 6 spot right of the centre, a 2 x 2 speck and a 3 x 3 group.
  const MainSpot m = Search({{60, 48, 6, 6}, {20, 20, 2, 2}, {30, 70, 3, 3}}).main;
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.pixels, 36);
  EXPECT_EQ(m.specks, 2);  // 4 and 9 pixels, both under 10
  EXPECT_DOUBLE_EQ(m.x, 62.5);
  EXPECT_DOUBLE_EQ(m.y, 50.5);
  EXPECT_FALSE(m.several);
  // The weighted and fitted centres of a flat square are its middle too.
  EXPECT_NEAR(m.weighted_x, 62.5, 1e-9);
  EXPECT_NEAR(m.weighted_y, 50.5, 1e-9);
  ASSERT_TRUE(m.fit);
  EXPECT_NEAR(m.fit_x, 62.5, 1e-3);
  EXPECT_NEAR(m.fit_y, 50.5, 1e-3);
}

TEST(MainSpot, SpecksAloneMakeNoSpot) {
  const SpotResult r = Search({{20, 20, 2, 2}, {70, 30, 3, 3}});
  EXPECT_EQ(r.count, 13);
  EXPECT_FALSE(r.main.found);
  EXPECT_EQ(r.main.specks, 2);
  // Unless the specks' size is lowered under them.
  EXPECT_TRUE(Search({{20, 20, 2, 2}, {70, 30, 3, 3}}, 4).main.found);
  EXPECT_EQ(ChosenNumbers(r, CentroidRule::kFit).x, 0);
}

TEST(MainSpot, EqualGroupsGoToTheOneNearerTheCentre) {
  const MainSpot m = Search({{20, 20, 4, 4}, {55, 52, 4, 4}}).main;
  EXPECT_DOUBLE_EQ(m.x, 56.5);
  EXPECT_DOUBLE_EQ(m.y, 53.5);
  EXPECT_TRUE(m.several);
}

TEST(MainSpot, SeveralNeedsASecondGroupOfAQuarterOfTheMainOne) {
  const struct {
    int side;  // of the second group; the main one is 10 x 10
    bool several;
  } cases[] = {{4, false}, {5, true}, {3, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Search({{45, 45, 10, 10}, {15, 15, c.side, c.side}}).main.several, c.several)
        << c.side;
}

TEST(MainSpot, SaturatedByAClippedCoreOrABrightHole) {
  const TColor magenta = RgbColor(255, 12, 255), white = RgbColor(255, 255, 255);
  EXPECT_FALSE(Search({{40, 40, 12, 12}}).main.saturated);
  EXPECT_TRUE(Search({{40, 40, 12, 12}, {44, 44, 4, 4, magenta}}).main.saturated);
  EXPECT_TRUE(Search({{40, 40, 12, 12}, {44, 44, 4, 4, white}}).main.saturated);
  // White beside the spot, not enclosed by it, is no hole.
  EXPECT_FALSE(Search({{40, 40, 12, 12}, {53, 40, 4, 4, white}}).main.saturated);
}

TEST(MainSpot, EdgeIsTheMainSpotReachingTheSquaresBorder) {
  // The square spans 5..95 on both axes.
  const struct {
    std::vector<Block> blocks;
    bool edge;
  } cases[] = {
      {{{5, 40, 6, 6}}, true},                    // the spot on the left border
      {{{60, 48, 6, 6}, {94, 20, 2, 2}}, false},  // a speck there does not count
      {{{60, 48, 6, 6}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Search(c.blocks).main.edge, c.edge);
}

TEST(MainSpot, AClippedMagentaPatchIsSaturatedWithoutASpot) {
  // Over-exposed violet clips to magenta, which fails the colour test.
  const MainSpot m = Search({{40, 40, 8, 8, RgbColor(255, 12, 255)}}).main;
  EXPECT_FALSE(m.found);
  EXPECT_TRUE(m.saturated);
}

TEST(MainSpot, AGroupOfPaleLightIsASpeck) {
  // A pale violet that passes the colour test but holds a tenth of its luma
  // in colour: the fringe JPEG leaves beside a white reticle.
  const MainSpot m = Search({{40, 40, 6, 6, RgbColor(205, 180, 230)}}).main;
  EXPECT_FALSE(m.found);
  EXPECT_EQ(m.specks, 1);
}

}  // namespace
}  // namespace kelvarn
