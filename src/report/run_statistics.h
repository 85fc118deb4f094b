// What the reports say of a run as a whole: each file's place, time, numbers
// and flags as they are added, and from them the counts, the statistics of
// each measure over the clean files (no flag) and over every file with a
// spot, and the drift of each measure (a least-squares line over the clean
// files against time, or against the place in the run when the files' times
// are all equal). The page, its plain-text summary and the JSON report all
// take their figures from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_record.h"
#include "batch/file_time.h"
#include "report/report.h"
#include "report/stability.h"
#include "report/time_checks.h"
#include "spot/find_spot.h"

namespace kelvarn::report {

// Mean, standard deviation, least and greatest of the values added.
class Summary {
 public:
  void Add(double value);
  std::size_t Count() const { return count_; }
  double Mean() const { return mean_; }
  // The sample standard deviation (n - 1 in the denominator); 0 for fewer
  // than two values.
  double StandardDeviation() const;
  double Min() const { return min_; }
  double Max() const { return max_; }
  double PeakToPeak() const { return max_ - min_; }

 private:
  std::size_t count_ = 0;
  double mean_ = 0, squares_ = 0, min_ = 0, max_ = 0;  // squares_: Welford's M2
};

// The least-squares line value = intercept + slope * t through some points.
struct Fit {
  std::size_t count = 0;  // the points
  double slope = 0, intercept = 0;
  // The standard deviation of the values about the line (n - 2 in the
  // denominator).
  double residual_sd = 0;
  bool has_slope = false;     // at least two different t
  bool has_residual = false;  // and at least three points

  // The slope's uncertainty, allowing for serial correlation of the
  // residuals by an AR(1) effective sample size (Santer et al., 2000): with
  // r the lag-1 autocorrelation of the residuals in the order of t (taken as
  // 0 when negative), n_eff = n (1 - r) / (1 + r), the residual variance is
  // the sum of squares over n_eff - 2, and the 95 % interval is the slope
  // +- its standard error times Student's t quantile at n_eff - 2 degrees of
  // freedom. Given (has_interval) when has_residual and n_eff >= 3; the
  // plain figures (r = 0, n - 2 degrees of freedom) beside them.
  double residual_lag1 = 0;
  double effective_count = 0;
  double slope_se = 0, low95 = 0, high95 = 0;
  double plain_slope_se = 0, plain_low95 = 0, plain_high95 = 0;
  bool has_interval = false;
  // The sum of (t - mean t)^2: the spread the slope is fitted over.
  double t_squares = 0;
};
// The name of that method, as the reports give it.
inline constexpr const char* kDriftIntervalMethod =
    "AR(1) effective sample size n_eff = n (1 - r1) / (1 + r1) of the residuals' lag-1 "
    "autocorrelation r1, Student's t at n_eff - 2 degrees of freedom";
// Computed about the points' means, so that large t (seconds since 1970)
// lose no digits.
Fit LeastSquares(const std::vector<double>& t, const std::vector<double>& value);

// The quantile of Student's t distribution with `df` (> 0, not necessarily
// whole) degrees of freedom at probability p (0.5 <= p < 1).
double StudentQuantile(double p, double df);

// The measures of a file with a spot, in the reports' order: the stored
// rule's (first 100 spot pixels), the whole spot's, and the main spot's
// that the reports lead with when it was measured (its centre BestCentre,
// and the fit's 1/e^2 radius along the major axis, fit_w_major).
enum Measure : std::size_t {
  kSpotX,
  kSpotY,
  kSpotMaxRadius,
  kAllX,
  kAllY,
  kAllMaxRadius,
  kBestX,
  kBestY,
  kBestRadius
};
inline constexpr std::size_t kMeasureCount = 9;
// Their names in the CSV and the JSON report ("spot_x", ..., "best_x",
// ...), and on the page ("SpotX", ..., "All X", ..., "Best X", ...).
extern const char* const kMeasureKeys[kMeasureCount];
extern const char* const kMeasureTitles[kMeasureCount];
// Whether a measure drifts with the spot's place (the centroids and centres
// do; the radii are drawn and summed up, but no drift line is drawn for
// them).
inline constexpr bool kMeasureIsPlace[kMeasureCount] = {true,  true, false, true, true,
                                                        false, true, true,  false};

// The scatters of clean centres (RunStatistics::stability): their names in
// the JSON report and the page, and the x measure of each (the y measure is
// the one after it).
inline constexpr const char* kStabilityKeys[3] = {"spot", "all", "best"};
inline constexpr const char* kStabilityTitles[3] = {"SpotX, SpotY", "All X, All Y",
                                                    "Best X, Best Y"};
inline constexpr std::size_t kStabilityX[3] = {kSpotX, kAllX, kBestX};

// One file of a run.
struct PlotPoint {
  std::size_t place = 0;                      // 1 for the first file
  std::array<double, kMeasureCount> value{};  // by Measure; meaningless where not `given`
  std::array<bool, kMeasureCount> given{};    // the file has the measure
  bool found = false;                         // a spot was found (the stored rule)
  FileFlags flags;                            // the stored flags
  ShownFlags shown;                           // the flags the reports give (ShownFlagsOf)
  bool main = false;                          // the main spot was measured
  bool clean = false;                         // IsClean
  std::optional<double> time;                 // seconds since the epoch

  bool Flagged() const { return shown.any(); }
  // Clean for a measure: the stored rule's a spot and no flag, where
  // "too-many" does not count against the whole-spot measures (they take in
  // every pixel) and "off-target" against none; the main spot's, IsClean.
  bool CleanFor(std::size_t measure) const {
    if (measure >= kBestX) return clean && given[measure];
    FileFlags against = flags;
    if (measure >= kAllX) against.reset(kFlagTooMany);
    against.reset(kFlagOffTarget);  // a verdict on the frame, not on its measurement
    return found && against.none();
  }
};

// A file with a flag, for the list of flagged files.
struct FlaggedFile {
  std::size_t place = 0;
  std::string name;
  ShownFlags flags;
};

// Where the run's files lie along its plots and drift lines: at their times
// when those are not all equal (in hours from the earliest), else at their
// places in the run.
struct RunAxis {
  bool by_time = false;
  double origin = 0;            // seconds of the earliest time
  std::int32_t utc_offset = 0;  // of the earliest file's wall clock
  std::string first, last;      // ISO 8601 of the earliest and latest times
  // The file's position: hours after `origin`, or its place; none for a file
  // without a time in a run placed by time.
  std::optional<double> Of(const PlotPoint& p) const;
  const char* Unit() const { return by_time ? "hour" : "file"; }
};

struct RunStatistics {
  // The reports lead with the main spot: some file's main spot was
  // measured. Then `found` counts the files with a main spot and `clean`
  // the files clean for it (IsClean); else the stored rule's.
  bool main = false;
  std::size_t files = 0, found = 0;
  std::size_t found_first100 = 0;  // files with a spot pixel
  std::size_t clean = 0;           // files clean for the centre led with
  std::size_t clean_first100 = 0;  // files with a spot and no stored flag
  std::size_t clean_whole = 0;     // files clean for the whole-spot measures
  // Some file's whole-spot measures differ from its first-100 ones (more
  // than 100 spot pixels): only then do the reports show them.
  bool whole_differs = false;
  std::size_t exif_times = 0, modified_times = 0, no_times = 0;
  RunAxis axis;
  std::array<Summary, kMeasureCount> clean_stats, all_stats;
  std::array<Fit, kMeasureCount> drift;  // over the files clean for each, against `axis`
  // For the place measures: the Allan table of their clean values in the
  // order of `axis` (none for the radii).
  std::array<std::vector<AllanPoint>, kMeasureCount> allan;
  // The scatter of the clean centres, in the order of kStabilityKeys.
  std::array<PositionalStability, 3> stability;
  // What is doubtful about the files' times (CheckTimes): when any, the
  // drift is fitted all the same but marked doubtful.
  std::vector<TimeWarning> time_warnings;
};

// The measures the reports show, in their order: the main spot's when the
// run leads with it, the stored rule's, and the whole spot's when some
// file's differ from the stored rule's.
std::vector<std::size_t> ShownMeasures(const RunStatistics& st);

// The record of a run's files, as the reports take it in: a sink of the
// run that keeps each file's place, time, numbers and flags.
class RunRecord : public RecordSink {
 public:
  // `per_file`: keeps each file (for the page and the JSON report); without
  // it only the counts (files, files with a spot, flags, times), so that a
  // run without those reports holds nothing per file: Points and Flagged
  // stay empty and Statistics gives the counts without the measures.
  explicit RunRecord(bool per_file = true) : per_file_(per_file) {}
  void Take(const FileRecord& record) override;

  const std::vector<PlotPoint>& Points() const { return points_; }
  const std::vector<FlaggedFile>& Flagged() const { return flagged_; }
  // The counts of the stored flags (kFlagNames), and of the flags the
  // reports give (kShownFlagNames).
  const FlagCounts& Flags() const { return flag_counts_; }
  std::size_t ShownCount(std::size_t flag) const { return shown_counts_[flag]; }
  RunStatistics Statistics() const;

 private:
  bool per_file_;
  std::size_t files_ = 0, found_ = 0, main_found_ = 0;
  bool main_ = false;
  std::array<std::size_t, kShownFlagCount> shown_counts_{};
  std::vector<PlotPoint> points_;
  std::vector<FlaggedFile> flagged_;
  std::vector<TimedFile> timed_;  // every file, for the checks of the times
  FlagCounts flag_counts_;
  std::size_t exif_times_ = 0, modified_times_ = 0, no_times_ = 0;
  std::optional<FileTime> earliest_, latest_;
};

// A drift rate as the reports write it: five significant digits, at least
// three decimals (so px/hour and px/file both keep their precision).
std::string RateText(double value);

// `value` rounded to what its standard error `se` supports: the decimals of
// two significant digits of `se` ("-0.57" for -0.56571 +- 0.031; a zero as
// "0.00", never "-0.00"). RateText when `se` is not positive and finite.
std::string UncertainText(double value, double se);

// A drift's figures as the page and its summary write them: the slope, its
// standard error (two significant digits) and its 95 % interval ("low to
// high"), rounded by UncertainText; the slope by RateText and the others
// empty when the fit has no interval.
// The standard error is taken as no less than that of the rounding of the
// values to kValueQuantum (uniform, sd kValueQuantum / sqrt(12)): a fit
// through exact figures shows "<" that floor, not twelve decimals.
inline constexpr double kValueQuantum = 0.001;
struct DriftTexts {
  std::string slope, se, interval;
};
DriftTexts DriftTextsOf(const Fit& fit);

}  // namespace kelvarn::report
