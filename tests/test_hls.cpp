#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "spot/hls.h"
#include "spot/spot_scan.h"

namespace kelvarn {
namespace {

struct ColourCase {
  TColor color;
  std::uint16_t hue, luminance, saturation;
  double distance;
  bool spot;
};

class ColourTable : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourTable, TripleDistanceAndVerdict) {
  const ColourCase& c = GetParam();
  const THlsTriple t = HlsFromColor(c.color);
  EXPECT_EQ(t.Hue, c.hue);
  EXPECT_EQ(t.Luminance, c.luminance);
  EXPECT_EQ(t.Saturation, c.saturation);
  EXPECT_EQ(HueDistance(c.color, SpotHue), c.distance);
  EXPECT_EQ(IsSpotColor(c.color), c.spot);
}

INSTANTIATE_TEST_SUITE_P(KnownColours, ColourTable,
                         testing::Values(ColourCase{0x000000FF, 0, 120, 240, 185.0, false},
                                         ColourCase{0x0000FFFF, 40, 120, 240, 145.0, false},
                                         ColourCase{0x0000FF00, 80, 120, 240, 105.0, false},
                                         ColourCase{0x00FFFF00, 120, 120, 240, 65.0, false},
                                         ColourCase{0x00FF0000, 160, 120, 240, 25.0, false},
                                         ColourCase{0x00FF00FF, 200, 120, 240, 15.0, false},
                                         ColourCase{0x00000000, 160, 0, 0, 1000000.0, false},
                                         ColourCase{0x00808080, 160, 120, 0, 1000000.0, false},
                                         ColourCase{0x00FFFFFF, 160, 240, 0, 1000000.0, false},
                                         ColourCase{0xFFFFFFFF, 160, 240, 0, 1000000.0, false},
                                         ColourCase{0x00FF00A0, 185, 120, 240, 0.0, true},
                                         ColourCase{0x02FF00A0, 185, 120, 240, 0.0, true},
                                         ColourCase{0x00FF0080, 180, 120, 240, 5.0, true},
                                         ColourCase{0x00FF0062, 175, 120, 240, 10.0, false},
                                         ColourCase{0x00FF0063, 176, 120, 240, 9.0, true},
                                         ColourCase{0x00FF00DB, 194, 120, 240, 9.0, true},
                                         ColourCase{0x00FF00DC, 195, 120, 240, 10.0, false},
                                         ColourCase{0x003E0027, 185, 29, 240, 1000000.0, false},
                                         ColourCase{0x00400028, 185, 30, 240, 0.0, true},
                                         ColourCase{0x009E6086, 185, 120, 59, 1000000.0, false},
                                         ColourCase{0x009F5F87, 185, 120, 60, 0.0, true},
                                         ColourCase{0x003838C8, 0, 120, 135, 185.0, false},
                                         ColourCase{0x003939C8, 0, 121, 136, 185.0, false},
                                         ColourCase{0x00FF8080, 160, 180, 240, 25.0, false},
                                         ColourCase{0x007F7F80, 0, 120, 1, 1000000.0, false}));

TEST(HueDistance, DoesNotWrapRoundTheCircle) {
  // Hue 5 (a red with a little green): against 235 the distance is 230.
  const TColor reddish = RgbColor(255, 32, 0);
  ASSERT_EQ(HlsFromColor(reddish).Hue, 5);
  EXPECT_EQ(HueDistance(reddish, 235), 230.0);
  EXPECT_EQ(HueDistance(reddish, 0), 5.0);
}

// The same conversion in double precision, halves held exactly and each
// quotient truncated: it must agree with the integer form for every colour.
THlsTriple HlsInDoubles(TColor c) {
  const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double sum = mx + mn, span = mx - mn;
  const int lum = static_cast<int>(std::trunc((sum * 240 + 255) / 510));
  if (span == 0) return {160, static_cast<std::uint16_t>(lum), 0};
  int sat;
  if (lum <= 120) {
    sat = static_cast<int>(std::trunc((span * 240 + std::floor(sum / 2)) / sum));
  } else {
    const double rest = 510 - sum;
    sat = static_cast<int>(std::trunc((span * 240 + std::floor(rest / 2)) / rest));
  }
  auto delta = [&](int ch) {
    return static_cast<int>(std::trunc(((mx - ch) * 40.0 + std::floor(span / 2)) / span));
  };
  int hue = r == mx   ? delta(b) - delta(g)
            : g == mx ? 80 + delta(r) - delta(b)
                      : 160 + delta(g) - delta(r);
  if (hue < 0) hue += 240;
  return {static_cast<std::uint16_t>(hue), static_cast<std::uint16_t>(lum),
          static_cast<std::uint16_t>(sat)};
}

TEST(HlsFromColor, EveryColourAgreesWithTheDoubleFormAndStaysInRange) {
  std::int64_t spot_colours = 0;
  std::int64_t mismatches = 0;
  for (TColor c = 0; c < (1u << 24); ++c) {
    const THlsTriple t = HlsFromColor(c);
    if (!(t == HlsInDoubles(c)) && ++mismatches < 5) ADD_FAILURE() << std::hex << c;
    if (t.Hue >= 240 || t.Luminance > 240 || t.Saturation > 240) ADD_FAILURE() << std::hex << c;
    const bool grey = RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c);
    if (grey != (t.Saturation == 0)) ADD_FAILURE() << std::hex << c;
    if (grey && t.Hue != 160) ADD_FAILURE() << std::hex << c;
    // The rule itself, which the colour test's shortcut must keep.
    if (IsSpotColor(c) != (HueDistance(c, SpotHue) < SpotTolerance)) ADD_FAILURE() << std::hex << c;
    if (IsSpotColor(c)) {
      ++spot_colours;
      const double d = HueDistance(c, SpotHue);
      if (d != std::floor(d) || d > 9.0) ADD_FAILURE() << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(spot_colours, 1237945);
}

TEST(HlsFromColor, IgnoresTheHighByte) {
  for (TColor c : {0x00123456u, 0x00FF00A0u, 0x00000000u, 0x00808080u})
    EXPECT_EQ(HlsFromColor(c), HlsFromColor(c | 0xAB000000u));
}

}  // namespace
}  // namespace kelvarn

namespace kelvarn {
namespace {

// The table of the large searches agrees with the colour test on every
// colour, whatever the high byte.
TEST(SpotColorTable, AgreesWithTheColourTestOnEveryColour) {
  std::int64_t spot = 0;
  for (TColor c = 0; c < (TColor{1} << 24); ++c) {
    const bool want = IsSpotColor(c);
    spot += want;
    if (IsSpotColorByTable(c) != want || IsSpotColorByTable(c | 0xFF000000u) != want) {
      ADD_FAILURE() << "colour " << std::hex << c;
      break;
    }
  }
  EXPECT_GT(spot, 0);
}

// The first check of a row's colours at once agrees with the check of each:
// every colour in a run of 61 (so the vector steps and the tail both see
// it), whatever the high byte, and a lone candidate at every place of runs
// of every length up to 64 among colours that all fail.
TEST(SpotScan, FirstCheckOfManyAgreesWithTheCheckOfEach) {
  std::vector<TColor> run(61);
  for (TColor c = 0; c < (TColor{1} << 24); c += 61) {
    bool want = false;
    for (TColor k = 0; k < 61; ++k) {
      run[k] = ((c + k) & 0x00FFFFFF) | (k % 3 == 0 ? 0xFF000000u : 0u);
      want = want || MaySpotColor(run[k]);
    }
    if (AnyMaySpotColor(run.data(), 61) != want) {
      ADD_FAILURE() << "run from colour " << std::hex << c;
      break;
    }
  }
  const TColor failing[] = {RgbColor(160, 0, 160), RgbColor(0, 0, 0), RgbColor(255, 255, 255),
                            RgbColor(200, 201, 255), RgbColor(100, 50, 99)};
  const TColor passing[] = {RgbColor(160, 0, 255), RgbColor(1, 0, 2), RgbColor(254, 253, 255)};
  for (int n = 1; n <= 64; ++n) {
    std::vector<TColor> row(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row[i] = failing[i % 5] | (i % 2 ? 0xFF000000u : 0u);
    EXPECT_FALSE(AnyMaySpotColor(row.data(), n)) << n;
    for (int at = 0; at < n; ++at) {
      const TColor kept = row[at];
      row[at] = passing[at % 3];
      EXPECT_TRUE(AnyMaySpotColor(row.data(), n)) << n << " at " << at;
      row[at] = kept;
    }
  }
}

// The spot pixels come column by column, each top down, as a plain scan of
// the columns gives them: for a small rectangle, and for a large one of
// greyish violets (all candidates of the first check, few spot colours),
// which the scan goes on testing by the table once it has met enough of
// them; with edges on every position of the 64-column groups.
TEST(SpotScan, GivesThePixelsInColumnOrder) {
  for (const auto& [w, h] : {std::pair{130, 70}, std::pair{3001, 2800}}) {
    WorkImage image(w, h);
    if (std::int64_t{w} * h > 2 * kSpotTableCandidates)
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
          image.SetPixel(x, y, RgbColor(100 + (x + y) % 3, 99, 103 + x % 5));
    std::uint32_t state = 3;
    for (int k = 0; k < w * h / 50; ++k) {
      state = state * 1664525u + 1013904223u;
      image.SetPixel(static_cast<std::int32_t>(state % static_cast<unsigned>(w)),
                     static_cast<std::int32_t>((state >> 12) % static_cast<unsigned>(h)),
                     k % 2 ? RgbColor(160, 0, 255) : RgbColor(150, 10, 250));
    }
    for (const std::int64_t x0 : {0, 1, 63}) {
      const std::int64_t x1 = w - 1 - x0 / 2, y0 = x0 / 3, y1 = h - 2;
      std::vector<std::pair<std::int64_t, std::int64_t>> want, got;
      for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y)
          if (IsSpotColor(image.Pixel(x, y))) want.emplace_back(x, y);
      ForEachSpotPixel(image, x0, x1, y0, y1,
                       [&](std::int64_t x, std::int64_t y) { got.emplace_back(x, y); });
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(got == want) << w << " x " << h << " from column " << x0;
    }
  }
}

}  // namespace
}  // namespace kelvarn
