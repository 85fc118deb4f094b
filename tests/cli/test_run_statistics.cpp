// What the reports say of a run as a whole: the drift line, the clean and
// flagged files, the time axis, and plots whose scale no flagged file sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <tuple>

#include "report/json_report.h"
#include "report/run_statistics.h"
#include "report/svg_plot.h"
#include "support/file_records.h"

namespace kelvarn::report {
namespace {

using testing_support::FailedRecord;
using testing_support::MeasuredRecord;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LeastSquares, SlopeInterceptAndScatterAboutTheLine) {
  struct Case {
    std::vector<double> t, v;
    bool has_slope, has_residual;
    double slope, intercept, residual_sd;
  } cases[] = {
      // On a line: no scatter.
      {{0, 1, 2, 3}, {1, 3, 5, 7}, true, true, 2, 1, 0},
      // (0,0) (1,1) (2,0) (3,1): slope 1/5, residuals -.2 .6 -.6 .2.
      {{0, 1, 2, 3}, {0, 1, 0, 1}, true, true, 0.2, 0.2, std::sqrt(0.8 / 2)},
      // Out of order and unevenly spaced.
      {{3, 0, 10}, {4, 1, 11}, true, true, 1, 1, 0},
      // Two points: a line through both, nothing to scatter about.
      {{1, 2}, {5, 4}, true, false, -1, 6, 0},
      // One place only: no slope, the mean.
      {{7, 7, 7}, {1, 2, 3}, false, false, 0, 2, 0},
      {{}, {}, false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Fit fit = LeastSquares(c.t, c.v);
    EXPECT_EQ(fit.count, c.t.size());
    EXPECT_EQ(fit.has_slope, c.has_slope) << c.t.size();
    EXPECT_EQ(fit.has_residual, c.has_residual) << c.t.size();
    if (c.has_slope) {
      EXPECT_NEAR(fit.slope, c.slope, 1e-12) << c.t.size();
    }
    EXPECT_NEAR(fit.intercept, c.intercept, 1e-12) << c.t.size();
    if (c.has_residual) {
      EXPECT_NEAR(fit.residual_sd, c.residual_sd, 1e-12) << c.t.size();
    }
    // Far from zero (seconds since 1970): the same slope and scatter.
    std::vector<double> far = c.t;
    for (double& t : far) t += 1.7e9;
    const Fit shifted = LeastSquares(far, c.v);
    if (c.has_slope) {
      EXPECT_NEAR(shifted.slope, c.slope, 1e-6) << c.t.size();
    }
    if (c.has_residual) {
      EXPECT_NEAR(shifted.residual_sd, c.residual_sd, 1e-6) << c.t.size();
    }
  }
}

TEST(RateText, FiveSignificantDigitsAndAtLeastThreeDecimals) {
  const std::pair<double, const char*> cases[] = {
      {3.0150251, "3.0150"},
      {0.0502513, "0.050251"},
      {-12.3456, "-12.346"},
      {1234.5, "1234.500"},
      {0, "0.000"},
      {-0.0000001, "-0.00000010000"},
      {-0.0001, "-0.00010000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(RateText(value), text) << value;
}

TEST(StudentQuantile, TheTablesTwoSidedNinetyFivePercentPoints) {
  const std::pair<double, double> cases[] = {
      {1, 12.7062}, {2, 4.3027},  {3, 3.1824},    {5, 2.5706},
      {10, 2.2281}, {30, 2.0423}, {1000, 1.9623},
  };
  for (const auto& [df, t] : cases) EXPECT_NEAR(StudentQuantile(0.975, df), t, 2e-4) << df;
  // Fractional degrees of freedom fall between the rows.
  EXPECT_LT(StudentQuantile(0.975, 2.5), 4.3027);
  EXPECT_GT(StudentQuantile(0.975, 2.5), 3.1824);
  EXPECT_NEAR(StudentQuantile(0.5, 7), 0, 1e-9);
}

TEST(UncertainText, TheDigitsFollowTheStandardError) {
  const std::tuple<double, double, const char*> cases[] = {
      {-0.56571, 0.031, "-0.566"},                         // two significant digits of 0.031
      {1.1541, 0.12, "1.15"},      {0, 0.0042, "0.0000"},  // a zero drift: no twelve decimals
      {-0.0001, 0.02, "0.000"},                            // rounds to zero: no sign
      {1234.5, 31, "1234"},                                // no decimals
      {3.0150251, 0, "3.0150"},                            // no error: RateText
  };
  for (const auto& [value, se, text] : cases) EXPECT_EQ(UncertainText(value, se), text) << value;
}

// Seeded series of `n` frames a minute apart drifting `rate` px/hour, with
// jitter of the given kind: the share of series whose 95 % interval
// (corrected and plain) covers the rate.
struct Coverage {
  double corrected = 0, plain = 0;
};
enum class Jitter { kWhite, kAr1, kRandomWalk };
Coverage CoverageOf(Jitter jitter, std::size_t series, std::size_t n, double rate) {
  std::mt19937_64 bits(20270104);
  const auto uniform = [&] { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1p-53; };
  const auto normal = [&] {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  };
  Coverage c;
  for (std::size_t k = 0; k < series; ++k) {
    std::vector<double> t(n), v(n);
    double state = 0;
    for (std::size_t i = 0; i < n; ++i) {
      t[i] = static_cast<double>(i) / 60;
      const double e = 0.15 * normal();
      state = jitter == Jitter::kWhite ? e : jitter == Jitter::kAr1 ? 0.5 * state + e : state + e;
      v[i] = 40 + rate * t[i] + state;
    }
    const Fit fit = LeastSquares(t, v);
    c.corrected += fit.has_interval && fit.low95 <= rate && rate <= fit.high95;
    c.plain += fit.plain_low95 <= rate && rate <= fit.plain_high95;
  }
  c.corrected /= static_cast<double>(series);
  c.plain /= static_cast<double>(series);
  return c;
}

TEST(DriftInterval, CoversTheTrueRateAllowingForCorrelatedJitter) {
  // White jitter: both intervals cover about 95 % of the series.
  const Coverage white = CoverageOf(Jitter::kWhite, 1000, 200, -0.6);
  EXPECT_GE(white.corrected, 0.92);
  EXPECT_LE(white.corrected, 0.98);
  EXPECT_GE(white.plain, 0.93);
  EXPECT_LE(white.plain, 0.97);
  // AR(1) jitter of lag-1 correlation 0.5: the plain interval is too narrow,
  // the corrected one holds.
  const Coverage ar1 = CoverageOf(Jitter::kAr1, 1000, 200, -0.6);
  EXPECT_GE(ar1.corrected, 0.92);
  EXPECT_LE(ar1.corrected, 0.98);
  EXPECT_LT(ar1.plain, 0.85);
  // A random walk: the plain interval misses most of the time; the corrected
  // one covers far more often.
  const Coverage walk = CoverageOf(Jitter::kRandomWalk, 1000, 200, -0.6);
  EXPECT_LT(walk.plain, 0.5);
  EXPECT_GT(walk.corrected, walk.plain + 0.3);
  std::printf(
      "coverage corrected/plain: white %.3f/%.3f, AR(1) 0.5 %.3f/%.3f, random walk %.3f/%.3f\n",
      white.corrected, white.plain, ar1.corrected, ar1.plain, walk.corrected, walk.plain);
}

TEST(DriftInterval, NoneWhereTheFramesCannotGiveOne) {
  // Three points on a line: no scatter, an interval of no width.
  const Fit line = LeastSquares({0, 1, 2}, {1, 2, 3});
  ASSERT_TRUE(line.has_interval);
  EXPECT_NEAR(line.high95 - line.low95, 0, 1e-12);
  // A slow swing: residuals so correlated that fewer than three effective
  // points remain.
  std::vector<double> t, v;
  for (int i = 0; i < 12; ++i) {
    t.push_back(i);
    v.push_back(std::sin(i / 4.0));
  }
  const Fit swing = LeastSquares(t, v);
  EXPECT_TRUE(swing.has_residual);
  EXPECT_GT(swing.residual_lag1, 0.6);
  EXPECT_FALSE(swing.has_interval);
  EXPECT_TRUE(DriftTextsOf(swing).se.empty());
}

TEST(DriftTexts, RoundedToTheErrorAndNoFinerThanTheFigures) {
  struct Case {
    std::vector<double> t, v;
    const char *slope, *se, *interval;
  } cases[] = {
      // A zero drift with scatter: its error's digits, no sign, no twelve
      // decimals.
      {{0, 1, 2, 3}, {0.2, 0.1, 0.1, 0.2}, "0.000", "0.032", "-0.136 to 0.136"},
      // An exact line: no error but that of figures written to 0.001.
      {{0, 1, 2}, {1, 2, 3}, "1.00000", "<0.00020", "1.00000 to 1.00000"},
      // Two points: a slope, nothing to judge it by.
      {{0, 1}, {1, 2}, "1.0000", "", ""},
  };
  for (const Case& c : cases) {
    const DriftTexts texts = DriftTextsOf(LeastSquares(c.t, c.v));
    EXPECT_EQ(texts.slope, c.slope) << c.slope;
    EXPECT_EQ(texts.se, c.se) << c.slope;
    EXPECT_EQ(texts.interval, c.interval) << c.slope;
  }
}

SpotResult Spot(double x, double y, std::int64_t count = 10, std::int64_t edge = 0) {
  SpotResult s;
  s.SpotX = s.AllX = x;
  s.SpotY = s.AllY = y;
  s.SpotMaxRadius = s.AllMaxRadius = 2;
  s.count = count;
  s.edge_count = edge;
  s.groups = count > 0 ? 1 : 0;
  return s;
}

FileTime At(std::int64_t seconds) {
  FileTime t;
  t.seconds = seconds;
  return t;
}

TEST(RunRecord, CleanFilesSetTheStatisticsAndTheDriftAgainstTime) {
  RunRecord run;
  // SpotX grows 3 px an hour over the clean files, one every ten minutes.
  for (int i = 0; i < 7; ++i)
    run.Take(MeasuredRecord("c.jpg", Spot(0.5 * i, 1), false, At(1'000'000 + 600 * i)));
  run.Take(MeasuredRecord("edge.jpg", Spot(40, 1, 10, 3), false, At(1'000'000 + 300)));  // flagged
  run.Take(MeasuredRecord("none.jpg", Spot(0, 0, 0), false, At(1'000'000 + 900)));       // no spot
  run.Take(MeasuredRecord("damaged.jpg", Spot(-30, 1), true, At(1'000'000 + 1500)));     // flagged
  run.Take(FailedRecord("broken.jpg", std::nullopt, ""));                                // no time
  const RunStatistics st = run.Statistics();
  EXPECT_EQ(st.files, 11u);
  EXPECT_EQ(st.found, 9u);
  EXPECT_EQ(st.clean, 7u);
  EXPECT_EQ(st.modified_times, 10u);
  EXPECT_EQ(st.no_times, 1u);
  ASSERT_TRUE(st.axis.by_time);
  EXPECT_EQ(st.clean_stats[kSpotX].Count(), 7u);
  EXPECT_DOUBLE_EQ(st.clean_stats[kSpotX].Max(), 3);
  EXPECT_DOUBLE_EQ(st.all_stats[kSpotX].Max(), 40);
  EXPECT_DOUBLE_EQ(st.all_stats[kSpotX].Min(), -30);
  ASSERT_TRUE(st.drift[kSpotX].has_slope);
  EXPECT_NEAR(st.drift[kSpotX].slope, 3, 1e-9);  // per hour
  EXPECT_NEAR(st.drift[kSpotY].slope, 0, 1e-9);
  EXPECT_NEAR(st.drift[kSpotX].residual_sd, 0, 1e-9);
  EXPECT_EQ(run.Flagged().size(), 4u);
  EXPECT_EQ(run.Flagged()[0].name, "edge.jpg");
  EXPECT_EQ(run.Flagged()[0].place, 8u);
  EXPECT_EQ(run.Flagged()[3].flags, ShownFlags().set(kShownUnreadable));
  EXPECT_FALSE(st.whole_differs);
}

// A run without a page or a JSON report keeps the counts its summary
// shows and nothing per file, however many files it takes.
TEST(RunRecord, WithoutPerFileReportsKeepsOnlyTheCounts) {
  RunRecord whole, counts(false);
  for (int i = 0; i < 1000; ++i)
    for (RunRecord* run : {&whole, &counts}) {
      run->Take(MeasuredRecord("c.jpg", Spot(0.5, 1), false, At(1'000'000 + i)));
      run->Take(MeasuredRecord("none.jpg", Spot(0, 0, 0), false, At(1'000'000 + i)));
      run->Take(FailedRecord("broken.jpg", std::nullopt, ""));
    }
  EXPECT_TRUE(counts.Points().empty());
  EXPECT_TRUE(counts.Flagged().empty());
  EXPECT_EQ(whole.Points().size(), 3000u);
  const RunStatistics a = whole.Statistics(), b = counts.Statistics();
  EXPECT_EQ(b.files, 3000u);
  EXPECT_EQ(b.files, a.files);
  EXPECT_EQ(b.found, a.found);
  EXPECT_EQ(b.no_times, a.no_times);
  for (std::size_t f = 0; f < kFlagCount; ++f) EXPECT_EQ(counts.Flags()[f], whole.Flags()[f]);
}

TEST(RunRecord, EqualTimesPlaceTheRunByItsOrder) {
  RunRecord run;
  for (int i = 0; i < 4; ++i) run.Take(MeasuredRecord("c.jpg", Spot(2.0 * i, 0), false, At(5000)));
  const RunStatistics st = run.Statistics();
  EXPECT_FALSE(st.axis.by_time);
  EXPECT_STREQ(st.axis.Unit(), "file");
  EXPECT_NEAR(st.drift[kSpotX].slope, 2, 1e-12);  // per file
}

TEST(RunRecord, TooManyPixelsIsNoFlagForTheWholeSpot) {
  RunRecord run;
  SpotResult big = Spot(1, 1, 300);
  big.AllX = 5;
  run.Take(MeasuredRecord("big.jpg", big, false, std::nullopt));
  run.Take(MeasuredRecord("small.jpg", Spot(3, 1), false, std::nullopt));
  const RunStatistics st = run.Statistics();
  EXPECT_EQ(st.clean, 1u);
  EXPECT_EQ(st.clean_whole, 2u);
  EXPECT_TRUE(st.whole_differs);
  EXPECT_EQ(st.clean_stats[kSpotX].Count(), 1u);
  EXPECT_EQ(st.clean_stats[kAllX].Count(), 2u);
  EXPECT_DOUBLE_EQ(st.clean_stats[kAllX].Mean(), 4);
}

TEST(TimeAxis, ReadableTicksInTheRunsWallClock) {
  struct Case {
    double hours;
    std::int32_t offset;
    std::vector<std::string> labels;
  } cases[] = {
      // 200 minutes from 08:00 UTC, shown at UTC+01:00: every half hour.
      {200.0 / 60, 3600, {"09:00", "09:30", "10:00", "10:30", "11:00", "11:30", "12:00"}},
      // Ten seconds: every two seconds, with the seconds.
      {10.0 / 3600, 0, {"08:00:00", "08:00:02", "08:00:04", "08:00:06", "08:00:08", "08:00:10"}},
      // Twenty days at UTC-05:00: every five days, at local midnights.
      {480, -5 * 3600, {"03-03", "03-08", "03-13", "03-18"}},
  };
  constexpr double kOrigin = 1772352000;  // 2026-03-01T08:00:00Z
  for (const Case& c : cases) {
    const Axis axis = TimeAxis(0, c.hours, kOrigin, c.offset, 8);
    std::vector<std::string> labels;
    for (const Tick& t : TicksOf(axis)) {
      labels.push_back(t.label);
      EXPECT_GE(t.value, axis.low);
      EXPECT_LE(t.value, axis.high);
    }
    EXPECT_EQ(labels, c.labels) << c.hours;
  }
}

// Whatever the span, from seconds to two thousand years, the time axis has
// a few ticks, at least two, and no label twice.
TEST(TimeAxis, AFewTicksWhateverTheSpan) {
  constexpr double kOrigin = 1772352000;  // 2026-03-01T08:00:00Z
  constexpr double kYear = 365.2425 * 24;
  for (const double hours :
       {1.0 / 3600, 2.0, 200.0, 3000.0, 2 * kYear, 56 * kYear, 75 * kYear, 2025 * kYear}) {
    const Axis axis = TimeAxis(-hours, 0, kOrigin, 3600, 8);
    const std::vector<Tick> ticks = TicksOf(axis);
    EXPECT_GE(ticks.size(), 2u) << hours;
    EXPECT_LE(ticks.size(), 10u) << hours;
    for (std::size_t i = 1; i < ticks.size(); ++i)
      EXPECT_NE(ticks[i].label, ticks[i - 1].label) << hours;
  }
  // 1970 to 2026: every ten years.
  const Axis decades = TimeAxis(-kOrigin / 3600, 0, kOrigin, 0, 8);
  std::vector<std::string> labels;
  for (const Tick& t : TicksOf(decades)) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"1970", "1980", "1990", "2000", "2010", "2020"}));
}

// The x tick labels of a plot (the labels centred under its axis).
std::size_t XLabelCount(const std::string& svg) { return Count(svg, "text-anchor=\"middle\">"); }

// A frame whose camera clock reads 1970, or year 1, among frames of 2026: the
// drift plot's time axis keeps a few labels.
TEST(SvgPlots, AnOutlyingDateKeepsTheTimeLabelsFew) {
  for (const std::int64_t outlier : {std::int64_t{0}, std::int64_t{-62135596800}}) {
    RunRecord run;
    for (int i = 0; i < 20; ++i)
      run.Take(MeasuredRecord("c.jpg", Spot(0.1 * i, std::sin(i)), false, At(1772352000 + 60 * i)));
    run.Take(MeasuredRecord("old.jpg", Spot(1, 1), false, At(outlier)));
    const std::string svg = DriftPlot(run.Points(), run.Statistics(), CentroidRule::kFirst100);
    EXPECT_GE(XLabelCount(svg), 2u) << outlier;
    EXPECT_LE(XLabelCount(svg), 12u) << outlier << " (the title and legend included)";
    EXPECT_LT(svg.size(), 20000u) << outlier;
  }
}

// The y tick labels of a plot (the labels right-aligned against its axis).
std::vector<std::string> YLabels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::regex label("text-anchor=\"end\">([^<]*)<");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator();
       ++it)
    labels.push_back((*it)[1]);
  return labels;
}

TEST(SvgPlots, AFlaggedOutlierSetsNoScaleAndIsDrawnOnTheEdge) {
  RunRecord clean, with_outlier;
  for (RunRecord* run : {&clean, &with_outlier})
    for (int i = 0; i < 20; ++i)
      run->Take(MeasuredRecord("c.jpg", Spot(0.1 * i, std::sin(i)), false, At(1'000'000 + 60 * i)));
  with_outlier.Take(MeasuredRecord("edge.jpg", Spot(60, 1, 10, 2), false, At(1'000'000 + 600)));
  const std::string plain = DriftPlot(clean.Points(), clean.Statistics(), CentroidRule::kFirst100);
  const std::string outlier =
      DriftPlot(with_outlier.Points(), with_outlier.Statistics(), CentroidRule::kFirst100);
  ASSERT_FALSE(YLabels(plain).empty());
  EXPECT_EQ(YLabels(outlier), YLabels(plain));
  EXPECT_LT(std::stod(YLabels(plain).back()), 5);
  // A triangle on the top edge for SpotX, besides the legend's; SpotY (1) is
  // inside the scale, a square.
  EXPECT_EQ(Count(plain, "l4 8h-8z"), 1u);
  EXPECT_EQ(Count(outlier, "l4 8h-8z"), 2u);
  EXPECT_EQ(Count(outlier, "<a href=\"#f21\">"), 2u);
  // The drift lines of SpotX and SpotY, and the legend's.
  EXPECT_EQ(Count(plain, "stroke-dasharray=\"7 4\""), 3u);
  // The time axis: minutes of the run.
  EXPECT_NE(plain.find(">13:50<"), std::string::npos);  // 1,000,000 s: 1970-01-12T13:46:40Z
  EXPECT_NE(plain.find("time (UTC+00:00)"), std::string::npos);
}

TEST(SvgPlots, TheSquaresPlotZoomsToTheCleanSpots) {
  struct Case {
    double x, y;
    bool centre;
  } cases[] = {{0.6, -0.4, true}, {30, 30, false}};
  for (const Case& c : cases) {
    RunRecord run;
    for (int i = 0; i < 10; ++i)
      run.Take(MeasuredRecord("c.jpg", Spot(c.x + 0.1 * std::sin(i), c.y + 0.1 * std::cos(i)),
                              false, std::nullopt));
    run.Take(MeasuredRecord("edge.jpg", Spot(-70, 70, 10, 1), false, std::nullopt));
    const std::string svg =
        ScatterPlot(run.Points(), run.Statistics(), CentroidRule::kFirst100, 80.0);
    // Ticks a pixel or less apart, not the search square's tens.
    for (const std::string& label : YLabels(svg)) EXPECT_LT(std::abs(std::stod(label) - c.y), 4);
    EXPECT_EQ(svg.find(">centre out of view<") == std::string::npos, c.centre) << c.x;
    EXPECT_EQ(Count(svg, "l4 -8h-8z") + Count(svg, "l8 4v-8z") + Count(svg, "l4 8h-8z"), 2u)
        << "the outlier on the edge, and the legend's triangle";
  }
}

TEST(JsonString, QuotesEscapesAndNamesThatAreNoText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.jpg", "\"plain.jpg\""},
      // The backslash as the terminal shows it (\\), then each escaped.
      {"a\"b\\c.jpg", "\"a\\\"b\\\\\\\\c.jpg\""},
      // Control characters as the terminal shows them, that backslash escaped.
      {"new\nline\x1b.jpg", "\"new\\\\nline\\\\x1b.jpg\""},
      {"bad\xff.jpg", "\"bad\\\\xff.jpg\""},
      {"\xc3\xa9t\xc3\xa9.jpg", "\"\xc3\xa9t\xc3\xa9.jpg\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << json;
}

TEST(JsonReport, TheFiguresOfTheStatisticsAndTheFlaggedFiles) {
  RunRecord run;
  for (int i = 0; i < 5; ++i)
    run.Take(MeasuredRecord("c.jpg", Spot(1.0 * i, 0), false, At(3600 * i)));
  run.Take(MeasuredRecord("e\"dge.jpg", Spot(9, 9, 10, 1), true, At(100)));
  const std::string json =
      JsonReport({"/shots", "now", "80", CentroidRule::kFirst100, false}, run, 6, "");
  for (const char* part : {
           "\"command\": \"batch\"",
           "\"ended\": null",
           "\"files\": 6",
           "\"clean\": 5",
           "\"flags\": {\"none\": 0, \"too-many\": 0, \"edge\": 1, \"damaged\": 1, \"several\": 0, "
           "\"off-target\": 0, \"unreadable\": 0}",
           "\"spot_x\": {\"clean\": {\"count\":5,\"mean\":2.000,\"sd\":1.581,\"min\":0.000,"
           "\"max\":4.000,\"peak_to_peak\":4.000, \"drift_per_hour\": 1.0000, \"drift_per_file\": "
           "null, \"drift_residual_sd\": 0.000, \"drift_se\": 0, \"drift_low95\": 1, "
           "\"drift_high95\": 1, \"drift_plain_se\": 0,",
           "{\"file\": \"e\\\"dge.jpg\", \"place\": 6, \"flags\": [\"edge\", \"damaged\"]}",
       })
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
}

}  // namespace
}  // namespace kelvarn::report
