#include "report/run_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvarn::report {

const char* const kMeasureKeys[kMeasureCount] = {"spot_x", "spot_y", "spot_max_radius",
                                                 "all_x",  "all_y",  "all_max_radius"};
const char* const kMeasureTitles[kMeasureCount] = {"SpotX", "SpotY", "SpotMaxRadius",
                                                   "All X", "All Y", "All radius"};

void Summary::Add(double value) {
  ++count_;
  if (count_ == 1) min_ = max_ = value;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  const double delta = value - mean_;
  mean_ += delta / static_cast<double>(count_);
  squares_ += delta * (value - mean_);
}

double Summary::StandardDeviation() const {
  return count_ < 2 ? 0 : std::sqrt(squares_ / static_cast<double>(count_ - 1));
}

Fit LeastSquares(const std::vector<double>& t, const std::vector<double>& value) {
  Fit fit;
  fit.count = std::min(t.size(), value.size());
  if (fit.count == 0) return fit;
  const double n = static_cast<double>(fit.count);
  double mean_t = 0, mean_v = 0;
  for (std::size_t i = 0; i < fit.count; ++i) {
    mean_t += t[i];
    mean_v += value[i];
  }
  mean_t /= n;
  mean_v /= n;
  double stt = 0, stv = 0;
  for (std::size_t i = 0; i < fit.count; ++i) {
    stt += (t[i] - mean_t) * (t[i] - mean_t);
    stv += (t[i] - mean_t) * (value[i] - mean_v);
  }
  fit.intercept = mean_v;
  if (!(stt > 0)) return fit;
  fit.has_slope = true;
  fit.slope = stv / stt;
  fit.intercept = mean_v - fit.slope * mean_t;
  if (fit.count < 3) return fit;
  double residuals = 0;
  for (std::size_t i = 0; i < fit.count; ++i) {
    const double e = value[i] - (mean_v + fit.slope * (t[i] - mean_t));
    residuals += e * e;
  }
  fit.has_residual = true;
  fit.residual_sd = std::sqrt(residuals / (n - 2));
  return fit;
}

std::optional<double> RunAxis::Of(const PlotPoint& p) const {
  if (!by_time) return static_cast<double>(p.place);
  if (!p.time) return std::nullopt;
  return (*p.time - origin) / 3600;
}

void RunRecord::Take(const FileRecord& r) {
  flag_counts_.Add(r.flags);
  if (!r.time) {
    ++no_times_;
  } else {
    const FileTime& time = *r.time;
    ++(time.source == FileTime::Source::kExif ? exif_times_ : modified_times_);
    const auto before = [](const FileTime& a, const FileTime& b) {
      return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    };
    if (!earliest_ || before(time, *earliest_)) earliest_ = time;
    if (!latest_ || before(*latest_, time)) latest_ = time;
  }
  ++files_;
  if (!r.Failed() && r.result.count > 0) ++found_;
  if (!per_file_) return;
  PlotPoint p;
  p.place = files_;
  p.flags = r.flags;
  if (!r.Failed()) {
    p.found = r.result.count > 0;
    p.value = {r.result.SpotX, r.result.SpotY, r.result.SpotMaxRadius,
               r.result.AllX,  r.result.AllY,  r.result.AllMaxRadius};
  }
  if (r.time) p.time = r.time->Seconds();
  points_.push_back(p);
  if (p.Flagged()) flagged_.push_back({p.place, r.name, r.flags});
}

RunStatistics RunRecord::Statistics() const {
  RunStatistics s;
  s.files = files_;
  s.exif_times = exif_times_;
  s.modified_times = modified_times_;
  s.no_times = no_times_;
  if (earliest_) {
    s.axis.origin = earliest_->Seconds();
    s.axis.utc_offset = earliest_->utc_offset;
    s.axis.first = IsoTime(*earliest_);
    s.axis.last = IsoTime(*latest_);
    s.axis.by_time = latest_->Seconds() > earliest_->Seconds();
  }
  std::array<std::vector<double>, kMeasureCount> at, clean_values;
  for (const PlotPoint& p : points_) {
    if (!p.found) continue;
    s.clean += p.CleanFor(kSpotX);
    s.clean_whole += p.CleanFor(kAllX);
    for (std::size_t m = 0; m < kMeasureCount; ++m) {
      s.all_stats[m].Add(p.value[m]);
      if (m >= kAllX && p.value[m] != p.value[m - kAllX]) s.whole_differs = true;
      if (!p.CleanFor(m)) continue;
      s.clean_stats[m].Add(p.value[m]);
      if (const std::optional<double> t = s.axis.Of(p)) {
        at[m].push_back(*t);
        clean_values[m].push_back(p.value[m]);
      }
    }
  }
  s.found = found_;
  for (std::size_t m = 0; m < kMeasureCount; ++m) s.drift[m] = LeastSquares(at[m], clean_values[m]);
  return s;
}

std::string RateText(double value) {
  const double magnitude = std::abs(value);
  const int decimals =
      magnitude > 0 ? std::clamp(4 - static_cast<int>(std::floor(std::log10(magnitude))), 3, 12)
                    : 3;
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string s(text, error == std::errc() ? end : text);
  if (s.find_first_not_of("-0.") == std::string::npos && !s.empty() && s[0] == '-') s.erase(0, 1);
  return s;
}

}  // namespace kelvarn::report
