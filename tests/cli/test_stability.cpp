// How steady a spot stays: the overlapping Allan deviation against hand
// computations and the textbook curves of white jitter and a random walk,
// and the principal axes of a scatter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "report/allan_plot.h"
#include "report/stability.h"

namespace kelvarn::report {
namespace {

TEST(AllanDeviation, SeriesWorkedByHand) {
  struct Case {
    std::vector<double> y;
    std::size_t m;
    std::optional<double> deviation;
  } cases[] = {
      // Alternating: every difference of neighbours is 1, sigma^2 = 1/2; two
      // frames average the swing away.
      {{0, 1, 0, 1, 0, 1}, 1, std::sqrt(0.5)},
      {{0, 1, 0, 1, 0, 1}, 2, 0.0},
      // Differences 1..5: (1 + 4 + 9 + 16 + 25) / (2 * 5) = 5.5.
      {{1, 2, 4, 7, 11, 16}, 1, std::sqrt(5.5)},
      // Block sums' differences 8, 12, 16: (64 + 144 + 256) / (2 * 4 * 3).
      {{1, 2, 4, 7, 11, 16}, 2, std::sqrt(464.0 / 24)},
      // A constant offset changes nothing; a ramp of 1 a frame moves the
      // block means m apart: m / sqrt(2).
      {{1001, 1002, 1004, 1007, 1011, 1016}, 1, std::sqrt(5.5)},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 3, 3 / std::sqrt(2.0)},
      // Too short for the averaging time, or none.
      {{1, 2, 3}, 2, std::nullopt},
      {{1, 2, 3}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = AllanDeviation(c.y, c.m);
    ASSERT_EQ(got.has_value(), c.deviation.has_value()) << c.y.size() << " m=" << c.m;
    if (got) {
      EXPECT_NEAR(*got, *c.deviation, 1e-12) << c.y.size() << " m=" << c.m;
    }
  }
}

// Seeded normal numbers (Box-Muller on a fixed generator: the same on every
// standard library).
struct Normal {
  std::mt19937_64 bits;
  explicit Normal(std::uint64_t seed) : bits(seed) {}
  double operator()() {
    const auto uniform = [&] { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1p-53; };
    const double u = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * uniform());
  }
};

TEST(AllanDeviation, WhiteJitterFallsAsOneOverRootTauAndARandomWalkRises) {
  // Averaged over 20 seeded series of 1,000 frames, steps of sd 0.15.
  constexpr double kSd = 0.15;
  Normal normal(44);
  const std::size_t taus[] = {1, 2, 4, 8, 16, 32};
  std::vector<double> white(std::size(taus)), walk(std::size(taus));
  for (int k = 0; k < 20; ++k) {
    std::vector<double> w(1000), r(1000);
    double state = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      w[i] = kSd * normal();
      state += kSd * normal();
      r[i] = state;
    }
    for (std::size_t i = 0; i < std::size(taus); ++i) {
      white[i] += std::pow(*AllanDeviation(w, taus[i]), 2) / 20;
      walk[i] += std::pow(*AllanDeviation(r, taus[i]), 2) / 20;
    }
  }
  for (std::size_t i = 0; i < std::size(taus); ++i) {
    const double m = static_cast<double>(taus[i]);
    EXPECT_NEAR(std::sqrt(white[i]) / (kSd / std::sqrt(m)), 1, 0.05) << "white, m=" << m;
    EXPECT_NEAR(std::sqrt(walk[i]) / (kSd * std::sqrt((2 * m * m + 1) / (6 * m))), 1, 0.1)
        << "random walk, m=" << m;
  }
}

TEST(AllanTable, OctavesUpToAThirdOfTheSeriesWithAndWithoutTheDrift) {
  // A steady ramp with a little alternating jitter: the ramp dominates the
  // plain deviation at long averaging times; detrended, only the jitter
  // (which averages away) is left.
  std::vector<double> t, y;
  for (int i = 0; i < 50; ++i) {
    t.push_back(i);
    y.push_back(0.2 * i + (i % 2 ? 0.05 : -0.05));
  }
  const std::vector<AllanPoint> table = AllanTable(t, y);
  ASSERT_EQ(table.size(), 5u);  // 1, 2, 4, 8, 16 (48 would need 3 x 16)
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].frames, std::size_t{1} << i);
  EXPECT_NEAR(table[4].deviation, 0.2 * 16 / std::sqrt(2.0), 1e-9);
  EXPECT_LT(table[4].detrended, 0.01);
  EXPECT_TRUE(AllanTable({0, 1}, {3, 4}).empty());
}

TEST(PositionalStability, PrincipalAxesOfTheScatter) {
  struct Case {
    std::vector<double> x, y;
    double major, minor, angle, rms;
  } cases[] = {
      // Along x only: +-1 about the mean; sd (n - 1) sqrt(4 / 3).
      {{-1, 1, -1, 1}, {5, 5, 5, 5}, std::sqrt(4.0 / 3), 0, 0, 1},
      // Along y = x: 45 degrees, the same length along the diagonal.
      {{-1, 1, -1, 1}, {-1, 1, -1, 1}, std::sqrt(8.0 / 3), 0, 45, std::sqrt(2.0)},
      // Along y = -x.
      {{-1, 1}, {1, -1}, 2, 0, -45, std::sqrt(2.0)},
      // Along y: 90 degrees, never -90.
      {{0, 0, 0}, {-1, 0, 1}, 1, 0, 90, std::sqrt(2.0 / 3)},
      // A circle of radius 1: equal axes.
      {{1, 0, -1, 0}, {0, 1, 0, -1}, std::sqrt(2.0 / 3), std::sqrt(2.0 / 3), 0, 1},
  };
  for (const Case& c : cases) {
    const PositionalStability s = StabilityOf(c.x, c.y);
    ASSERT_TRUE(s.given);
    EXPECT_NEAR(s.sigma_major, c.major, 1e-12) << c.angle;
    EXPECT_NEAR(s.sigma_minor, c.minor, 1e-7) << c.angle;
    if (c.major != c.minor) {
      EXPECT_NEAR(s.angle_degrees, c.angle, 1e-9);
    }
    EXPECT_NEAR(s.rms_radial, c.rms, 1e-12) << c.angle;
  }
  EXPECT_FALSE(StabilityOf({1}, {2}).given);
}

TEST(AllanPlot, ALineForEachSeriesOnLogarithmicAxes) {
  RunStatistics st;
  for (std::size_t m : {kSpotX, kSpotY})
    st.allan[m] = {{1, 0.2, 0.2}, {2, 0.14, 0.13}, {4, 0.1, 0.05}};
  const std::string svg = AllanPlot(st, kSpotX);
  ASSERT_NE(svg.find("id=\"allan-plot\""), std::string::npos);
  // Decades from 0.01 to 1 on the value axis, the octaves on the other.
  for (const char* label : {">0.01<", ">0.1<", ">1<", ">1</text>", ">2</text>", ">4</text>"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  std::size_t lines = 0;
  for (std::size_t at = svg.find("stroke-width=\"1.5\" fill=\"none\""); at != std::string::npos;
       at = svg.find("stroke-width=\"1.5\" fill=\"none\"", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u);  // x and y, as measured and about the line
  // Nothing to draw: one averaging time, or a deviation of zero.
  st.allan[kSpotX].resize(1);
  EXPECT_EQ(AllanPlot(st, kSpotX), "");
  st.allan[kSpotX] = {{1, 0, 0}, {2, 0, 0}};
  st.allan[kSpotY] = st.allan[kSpotX];
  EXPECT_EQ(AllanPlot(st, kSpotX), "");
}

}  // namespace
}  // namespace kelvarn::report
