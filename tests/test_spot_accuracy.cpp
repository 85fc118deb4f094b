// The main spot's measures on generated camera-like frames with their truth
// (seeded: the same frames on every run; bench/spot_accuracy prints the same
// table on another seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/spot_frames.h"

namespace kelvarn {
namespace {

using test_support::AccuracySet;
using test_support::CentreError;
using test_support::DescribeRecipe;
using test_support::MakeSpotFrame;
using test_support::MeasureSpotFrame;
using test_support::SpotFrame;
using test_support::SpotFrameRecipe;
using test_support::SpotShape;

constexpr unsigned kSeed = 7;
constexpr int kPerCell = 16;

struct Measured {
  SpotFrameRecipe recipe;
  SpotFrame frame;
  SpotResult result;
  double main_error = 0, weighted_error = 0, fit_error = 0;
};

// The whole set, measured once for all the tests below.
const std::vector<Measured>& Set() {
  static const std::vector<Measured> set = [] {
    std::vector<Measured> out;
    for (const SpotFrameRecipe& recipe : AccuracySet(kSeed, kPerCell)) {
      Measured m{recipe, MakeSpotFrame(recipe), {}, 0, 0, 0};
      m.result = MeasureSpotFrame(m.frame);
      const SpotNumbers main = ChosenNumbers(m.result, CentroidRule::kMain);
      const SpotNumbers weighted = ChosenNumbers(m.result, CentroidRule::kWeighted);
      const SpotNumbers fit = ChosenNumbers(m.result, CentroidRule::kFit);
      m.main_error = CentreError(m.frame, main.x, main.y);
      m.weighted_error = CentreError(m.frame, weighted.x, weighted.y);
      m.fit_error = CentreError(m.frame, fit.x, fit.y);
      out.push_back(std::move(m));
    }
    return out;
  }();
  return set;
}

double Rms(const std::vector<double>& v) {
  double s = 0;
  for (double e : v) s += e * e;
  return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

std::vector<const Measured*> Cell(const std::string& name) {
  std::vector<const Measured*> cell;
  for (const Measured& m : Set())
    if (m.recipe.cell == name) cell.push_back(&m);
  return cell;
}

TEST(SpotAccuracy, TheCentresHoldTheirBoundsInEachCondition) {
  // (condition, whether the fit or the weighted centre, RMS bound, share
  // of frames allowed beyond 0.25 px). A Gaussian fits a flat top badly:
  // the weighted centre is the measure for top-hat spots.
  const struct {
    const char* cell;
    bool fit;
    double rms, beyond;
  } cases[] = {
      {"r5-40 q90+ n<=5", true, 0.035, 0.0},    {"r2-3 q90+ n<=5", true, 0.12, 0.15},
      {"r5-40 q50-75", true, 0.25, 0.15},       {"r5-40 n10", true, 0.25, 0.15},
      {"ellipse r6-30 q90+", true, 0.035, 0.0}, {"tophat r5-40 q90+", false, 0.05, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<double> errors;
    int beyond = 0, failed = 0;
    for (const Measured* m : Cell(c.cell)) {
      failed += !m->result.main.fit;
      const double e = c.fit ? m->fit_error : m->weighted_error;
      errors.push_back(e);
      beyond += e > 0.25;
    }
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(kPerCell)) << c.cell;
    EXPECT_EQ(failed, 0) << c.cell;
    EXPECT_LE(Rms(errors), c.rms) << c.cell;
    EXPECT_LE(beyond, c.beyond * kPerCell) << c.cell;
  }
}

TEST(SpotAccuracy, SpecksNeitherPullTheMainSpotNorMakeOne) {
  int laser_off = 0, laser_off_spots = 0;
  for (const Measured& m : Set()) {
    const MainSpot& s = m.result.main;
    if (m.recipe.laser_off) {
      // A speck of 4 pixels that JPEG and noise grow now and then reaches
      // the 10 to 12 pixels of the smallest spots of radius 2, never more.
      EXPECT_TRUE(!s.found || s.pixels < kDefaultMinPixels * 5 / 4)
          << DescribeRecipe(m.recipe) << ": " << s.pixels << " pixels";
      ++laser_off;
      laser_off_spots += s.found;
      continue;
    }
    // (A top-hat clipped at twice the exposure is magenta inside: its
    // violet rim may leave specks only.)
    if (m.recipe.exposure >= 2 && m.recipe.shape == SpotShape::kTopHat) continue;
    ASSERT_TRUE(s.found) << DescribeRecipe(m.recipe);
    if (m.recipe.second_spot || m.recipe.exposure != 1.0 || m.recipe.search_radius > 0) continue;
    EXPECT_LE(m.main_error, 0.5) << DescribeRecipe(m.recipe);
  }
  EXPECT_LE(laser_off_spots, 0.15 * laser_off) << laser_off_spots << " of " << laser_off;
}

TEST(SpotAccuracy, SeveralOnTwoSpotsOnly) {
  int single = 0, several = 0;
  for (const Measured& m : Set()) {
    if (m.recipe.laser_off) continue;
    if (m.recipe.second_spot) {
      EXPECT_TRUE(m.result.main.several) << DescribeRecipe(m.recipe);
    } else if (m.recipe.quality >= 75 && m.recipe.exposure < 2) {
      ++single;
      several += m.result.main.several;
    }
  }
  EXPECT_LT(several, 0.03 * single) << several << " of " << single;
}

TEST(SpotAccuracy, SaturatedAtTwiceTheExposureAndNeverAtFourFifths) {
  for (const Measured& m : Set()) {
    if (m.recipe.exposure >= 2) {
      EXPECT_TRUE(m.result.main.saturated) << DescribeRecipe(m.recipe);
    } else if (m.recipe.exposure <= 0.8) {
      EXPECT_FALSE(m.result.main.saturated) << DescribeRecipe(m.recipe);
    }
  }
}

TEST(SpotAccuracy, ASpotCutByTheSquareIsOnTheEdgeAndItsFitClaimsOnlyWhatTheDataShows) {
  int fitted = 0;
  for (const Measured* m : Cell("cut by square")) {
    const MainSpot& s = m->result.main;
    ASSERT_TRUE(s.found) << DescribeRecipe(m->recipe);
    // How far inside the square's right side the true centre lies.
    const double inside = static_cast<double>(m->result.x_last) - m->frame.x;
    if (inside < m->frame.w_major) {
      EXPECT_TRUE(s.edge) << DescribeRecipe(m->recipe);
    }
    if (inside < 0) {
      EXPECT_FALSE(s.fit) << DescribeRecipe(m->recipe);
    }
    if (!s.fit) continue;
    ++fitted;
    EXPECT_LE(m->fit_error, 0.25) << DescribeRecipe(m->recipe);
    EXPECT_LE(s.fit_x, static_cast<double>(m->result.x_last)) << DescribeRecipe(m->recipe);
  }
  EXPECT_GT(fitted, 0);  // those well inside keep their fit
}

TEST(SpotAccuracy, WidthsOfRoundGaussiansAtFullExposure) {
  for (const Measured* m : Cell("r5-40 q90+ n<=5")) {
    const MainSpot& s = m->result.main;
    ASSERT_TRUE(s.fit && s.d4s) << DescribeRecipe(m->recipe);
    EXPECT_NEAR(s.fit_w_major / m->frame.w_major, 1.0, 0.02) << DescribeRecipe(m->recipe);
    EXPECT_NEAR(s.fit_w_minor / m->frame.w_minor, 1.0, 0.02) << DescribeRecipe(m->recipe);
    // Second moments weigh the noise far from the centre by its distance
    // squared: at noise 4 and 5 a spot under w = 10 reads 5 to 7 % off.
    if (m->recipe.noise > 3) continue;
    EXPECT_NEAR(s.d4s_major / 2 / m->frame.w_major, 1.0, 0.05) << DescribeRecipe(m->recipe);
    EXPECT_NEAR(s.d4s_minor / 2 / m->frame.w_minor, 1.0, 0.05) << DescribeRecipe(m->recipe);
  }
}

TEST(SpotAccuracy, EllipsesGiveTheirAxesAndOrientation) {
  for (const Measured* m : Cell("ellipse r6-30 q90+")) {
    const MainSpot& s = m->result.main;
    ASSERT_TRUE(s.fit) << DescribeRecipe(m->recipe);
    EXPECT_NEAR(s.fit_w_major / m->recipe.w_major, 1.0, 0.08) << DescribeRecipe(m->recipe);
    EXPECT_NEAR(s.fit_w_minor / m->recipe.w_minor, 1.0, 0.10) << DescribeRecipe(m->recipe);
    double turn = std::fmod(std::abs(s.fit_angle - m->recipe.angle), 180.0);
    turn = std::min(turn, 180.0 - turn);
    if (m->recipe.w_minor < 0.8 * m->recipe.w_major) {
      EXPECT_LE(turn, 3.0) << DescribeRecipe(m->recipe);
    }
  }
}

}  // namespace
}  // namespace kelvarn
