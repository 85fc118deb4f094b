/*
 * Gathers a run's files one by one into counts and kept points, then turns them into means, drift
 * lines, Allan tables and scatters, and words the drifts as text. RunRecord::Take must see the
 * files in run order, since a file's place is the count so far. Statistics changes nothing in the
 * record: it first fixes the axis from the earliest and latest times, because the points'
 * positions depend on it, then sorts the values by measure and passes them to LeastSquares and the
 * Allan and stability helpers. DriftTextsOf words a finished Fit.
 */
#include "report/run_statistics.h"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvarn::report {

// Indexed by Measure, as are the titles below and the values set in SetMeasures, so a change of
// order in one must be made in all.
const char* const kMeasureKeys[kMeasureCount] = {"spot_x", "spot_y", "spot_max_radius",
                                                 "all_x",  "all_y",  "all_max_radius",
                                                 "best_x", "best_y", "best_radius"};
const char* const kMeasureTitles[kMeasureCount] = {"SpotX",  "SpotY",  "SpotMaxRadius",
                                                   "All X",  "All Y",  "All radius",
                                                   "Best X", "Best Y", "Fit radius"};

void Summary::Add(double value) {
  ++count_;
  // The first value replaces the initial zeros; otherwise the least of a set of positive values
  // would stay 0.
  if (count_ == 1) min_ = max_ = value;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  // The deviation is taken before the mean moves and multiplied by the one after it. Adding 2, 4,
  // 9 gives means 2, 3, 5 and squares_ 0, 2, 26, so the sample variance is 26 / 2 = 13.
  const double delta = value - mean_;
  mean_ += delta / static_cast<double>(count_);
  squares_ += delta * (value - mean_);
}

double Summary::StandardDeviation() const {
  return count_ < 2 ? 0 : std::sqrt(squares_ / static_cast<double>(count_ - 1));
}

namespace {

// The places of the first `count` of `t` in ascending order of t, ties in
// their order.
std::vector<std::size_t> OrderOf(const std::vector<double>& t, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  return order;
}

// The slope's standard error and 95 % interval from the residuals' sum of
// squares over `df` + 2 effective points.
void SetInterval(double slope, double squares, double stt, double df, double& se, double& low,
                 double& high) {
  se = std::sqrt(squares / df / stt);
  const double half = se * StudentQuantile(0.975, df);
  low = slope - half;
  high = slope + half;
}

// The uncertainty of fit's slope (see Fit) from the points about its line.
void AddUncertainty(Fit& fit, const std::vector<double>& t, const std::vector<double>& value,
                    double mean_t, double mean_v, double stt) {
  // The lag-1 product needs neighbours in t, while the points come in the order of the files.
  const std::vector<std::size_t> order = OrderOf(t, fit.count);
  std::vector<double> e(fit.count);
  for (std::size_t i = 0; i < fit.count; ++i)
    e[i] = value[order[i]] - (mean_v + fit.slope * (t[order[i]] - mean_t));
  double squares = 0, lagged = 0;
  for (std::size_t i = 0; i < fit.count; ++i) {
    squares += e[i] * e[i];
    if (i > 0) lagged += e[i] * e[i - 1];
  }
  const double n = static_cast<double>(fit.count);
  // Points exactly on the line leave no residuals, and 0 / 0 is avoided by taking no correlation.
  fit.residual_lag1 = squares > 0 ? lagged / squares : 0;
  // A negative correlation would otherwise raise the effective count above n.
  const double r = std::clamp(fit.residual_lag1, 0.0, 1.0);
  // With r = 0.5, 9 points count as 9 * 0.5 / 1.5 = 3, just enough for an interval, and 8 as 2.67,
  // too few.
  fit.effective_count = n * (1 - r) / (1 + r);
  SetInterval(fit.slope, squares, stt, n - 2, fit.plain_slope_se, fit.plain_low95,
              fit.plain_high95);
  // The plain figures are already set and stay. The negated test also turns away NaN, and the
  // limit keeps the degrees of freedom at 1 or more.
  if (!(fit.effective_count >= 3)) return;
  fit.has_interval = true;
  SetInterval(fit.slope, squares, stt, fit.effective_count - 2, fit.slope_se, fit.low95,
              fit.high95);
}

}  // namespace

double StudentQuantile(double p, double df) { return gsl_cdf_tdist_Pinv(p, df); }

Fit LeastSquares(const std::vector<double>& t, const std::vector<double>& value) {
  Fit fit;
  const PairMoments moments = MomentsOf(t, value);
  fit.count = moments.count;
  if (fit.count == 0) return fit;
  const double n = static_cast<double>(fit.count);
  const double mean_t = moments.mean_a, mean_v = moments.mean_b, stt = moments.aa, stv = moments.ab;
  // Without a spread in t the line stays flat at the mean, with slope 0 and has_slope false.
  fit.intercept = mean_v;
  if (!(stt > 0)) return fit;
  fit.has_slope = true;
  fit.t_squares = stt;
  fit.slope = stv / stt;
  fit.intercept = mean_v - fit.slope * mean_t;
  // Two points fix the line exactly and would make the divisor n - 2 zero.
  if (fit.count < 3) return fit;
  double residuals = 0;
  for (std::size_t i = 0; i < fit.count; ++i) {
    const double e = value[i] - (mean_v + fit.slope * (t[i] - mean_t));
    residuals += e * e;
  }
  fit.has_residual = true;
  fit.residual_sd = std::sqrt(residuals / (n - 2));
  AddUncertainty(fit, t, value, mean_t, mean_v, stt);
  return fit;
}

// With origin 1000, a time of 8200 lies at (8200 - 1000) / 3600 = 2 hours.
std::optional<double> RunAxis::Of(const PlotPoint& p) const {
  if (!by_time) return static_cast<double>(p.place);
  if (!p.time) return std::nullopt;
  return (*p.time - origin) / 3600;
}

namespace {

// The measures of a measured file: the stored rule's and the whole spot's
// when it has a spot, the main spot's centre and fitted radius where given.
void SetMeasures(PlotPoint& p, const FileRecord& r) {
  p.found = r.result.count > 0;
  p.value = {r.result.SpotX, r.result.SpotY, r.result.SpotMaxRadius,
             r.result.AllX,  r.result.AllY,  r.result.AllMaxRadius};
  for (std::size_t m = 0; m < kBestX; ++m) p.given[m] = p.found;
  if (const auto centre = BestCentre(r)) {
    p.value[kBestX] = centre->first;
    p.value[kBestY] = centre->second;
    p.given[kBestX] = p.given[kBestY] = true;
  }
  // The radius counts only with a measured main spot, so the caller must set p.main before this
  // call; the centre above does not depend on it.
  if (const std::optional<double> radius = CellValue(r.cells.fit_w_major); radius && p.main) {
    p.value[kBestRadius] = *radius;
    p.given[kBestRadius] = true;
  }
}

}  // namespace

void RunRecord::Take(const FileRecord& r) {
  flag_counts_.Add(r.flags);
  const ShownFlags shown = ShownFlagsOf(r);
  for (std::size_t f = 0; f < kShownFlagCount; ++f) shown_counts_[f] += shown[f];
  if (!r.time) {
    ++no_times_;
  } else {
    const FileTime& time = *r.time;
    ++(time.source == FileTime::Source::kExif ? exif_times_ : modified_times_);
    const auto before = [](const FileTime& a, const FileTime& b) {
      return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    };
    // Both tests are strict, so among equal times the file taken first is kept at either end.
    if (!earliest_ || before(time, *earliest_)) earliest_ = time;
    if (!latest_ || before(*latest_, time)) latest_ = time;
  }
  ++files_;
  const bool main = r.main_measured && !r.Failed();
  main_ = main_ || main;
  if (!r.Failed() && r.result.count > 0) ++found_;
  if (main && !shown[kShownNone]) ++main_found_;
  if (!per_file_) return;
  PlotPoint p;
  p.place = files_;
  p.flags = r.flags;
  p.shown = shown;
  p.main = main;
  p.clean = IsClean(r);
  // A failed file still gets its point and place, but with no measure given it enters no
  // statistics.
  if (!r.Failed()) SetMeasures(p, r);
  if (r.time) p.time = r.time->Seconds();
  points_.push_back(p);
  timed_.push_back({r.name, p.time, r.time && r.time->source == FileTime::Source::kExif});
  if (p.Flagged()) flagged_.push_back({p.place, r.name, shown});
}

std::vector<std::size_t> ShownMeasures(const RunStatistics& st) {
  std::vector<std::size_t> shown;
  if (st.main) shown = {kBestX, kBestY, kBestRadius};
  shown.insert(shown.end(), {kSpotX, kSpotY, kSpotMaxRadius});
  if (st.whole_differs) shown.insert(shown.end(), {kAllX, kAllY, kAllMaxRadius});
  return shown;
}

namespace {

// AllanTable of the values taken in the order of their positions `t`.
std::vector<AllanPoint> AllanTableInOrder(const std::vector<double>& t,
                                          const std::vector<double>& value) {
  std::vector<double> sorted_t, sorted_value;
  for (std::size_t i : OrderOf(t, t.size())) {
    sorted_t.push_back(t[i]);
    sorted_value.push_back(value[i]);
  }
  return AllanTable(sorted_t, sorted_value);
}

}  // namespace

RunStatistics RunRecord::Statistics() const {
  RunStatistics s;
  s.files = files_;
  s.exif_times = exif_times_;
  s.modified_times = modified_times_;
  s.no_times = no_times_;
  // Take sets both ends at the first timed file, so testing one covers the other.
  if (earliest_) {
    s.axis.origin = earliest_->Seconds();
    s.axis.utc_offset = earliest_->utc_offset;
    s.axis.first = IsoTime(*earliest_);
    s.axis.last = IsoTime(*latest_);
    s.axis.by_time = latest_->Seconds() > earliest_->Seconds();
  }
  std::array<std::vector<double>, kMeasureCount> at, clean_values, centres;
  s.main = main_;
  for (const PlotPoint& p : points_) {
    s.clean_first100 += p.CleanFor(kSpotX);
    s.clean += main_ ? p.clean : p.CleanFor(kSpotX);
    s.clean_whole += p.CleanFor(kAllX);
    for (std::size_t m = 0; m < kMeasureCount; ++m) {
      if (!p.given[m]) continue;
      s.all_stats[m].Add(p.value[m]);
      // Subtracting kAllX pairs each whole-spot measure with its stored-rule one: 3 with 0, 4 with
      // 1, 5 with 2.
      if (m >= kAllX && m < kBestX && p.value[m] != p.value[m - kAllX]) s.whole_differs = true;
      if (!p.CleanFor(m)) continue;
      s.clean_stats[m].Add(p.value[m]);
      // Kept before the position is asked for, so a file without a time still counts in the
      // scatter. The x and y of a pair are given and clean together, which keeps their lists
      // aligned.
      centres[m].push_back(p.value[m]);
      if (const std::optional<double> t = s.axis.Of(p)) {
        at[m].push_back(*t);
        clean_values[m].push_back(p.value[m]);
      }
    }
  }
  s.found = main_ ? main_found_ : found_;
  s.found_first100 = found_;
  for (std::size_t m = 0; m < kMeasureCount; ++m) {
    s.drift[m] = LeastSquares(at[m], clean_values[m]);
    if (kMeasureIsPlace[m]) s.allan[m] = AllanTableInOrder(at[m], clean_values[m]);
  }
  for (std::size_t k = 0; k < s.stability.size(); ++k)
    s.stability[k] = StabilityOf(centres[kStabilityX[k]], centres[kStabilityX[k] + 1]);
  s.time_warnings = CheckTimes(timed_);
  return s;
}

namespace {

// `value` with `decimals` decimals; a zero without a sign.
std::string FixedText(double value, int decimals) {
  // Room for the longest case: a sign, 309 digits, the point and the 12 decimals the callers allow
  // at most.
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string s(text, error == std::errc() ? end : text);
  if (s.find_first_not_of("-0.") == std::string::npos && !s.empty() && s[0] == '-') s.erase(0, 1);
  return s;
}

}  // namespace

// 0.5 has a floored log10 of -1, hence 5 decimals, "0.50000"; 123.4 would get 2 and is raised to
// 3. Zero has no finite logarithm and takes 3 directly.
std::string RateText(double value) {
  const double magnitude = std::abs(value);
  return FixedText(value,
                   magnitude > 0
                       ? std::clamp(4 - static_cast<int>(std::floor(std::log10(magnitude))), 3, 12)
                       : 3);
}

// For se 0.031 the floored log10 is -2, giving 3 decimals, so -0.56571 becomes "-0.566"; an se of
// 10 or more leaves none.
std::string UncertainText(double value, double se) {
  if (!(se > 0) || !std::isfinite(se) || !std::isfinite(value)) return RateText(value);
  return FixedText(value, std::clamp(1 - static_cast<int>(std::floor(std::log10(se))), 0, 12));
}

DriftTexts DriftTextsOf(const Fit& fit) {
  if (!fit.has_slope) return {};
  if (!fit.has_interval) return {RateText(fit.slope), "", ""};
  // With t_squares 2 this is 0.001 / sqrt(24) = 0.000204, so a fit with slope_se 0 shows
  // "<0.00020". The interval's ends keep the fit's own values; only their decimals follow the
  // raised error.
  const double floor = kValueQuantum / std::sqrt(12 * fit.t_squares);
  const double se = std::max(fit.slope_se, floor);
  return {UncertainText(fit.slope, se), (fit.slope_se < floor ? "<" : "") + UncertainText(se, se),
          UncertainText(fit.low95, se) + " to " + UncertainText(fit.high95, se)};
}

}  // namespace kelvarn::report
