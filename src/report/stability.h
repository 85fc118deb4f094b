// How steady a spot stays: the overlapping Allan deviation of a centroid
// series over octave averaging times, and the positional stability of the
// centres' scatter along its principal axes (as ISO 11670 quotes a beam's).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvarn::report {

// The means of the first `count` (the shorter series' length) values of
// two series, and their sums of squares and of products about those means.
struct PairMoments {
  std::size_t count = 0;
  double mean_a = 0, mean_b = 0, aa = 0, bb = 0, ab = 0;
};
PairMoments MomentsOf(const std::vector<double>& a, const std::vector<double>& b);

// The overlapping Allan deviation of the series y (one value a frame) at an
// averaging time of m frames:
//
//   sigma^2(m) = sum over j = 0 .. N-2m of (mean of y[j+m .. j+2m-1]
//                - mean of y[j .. j+m-1])^2 / (2 (N - 2m + 1))
//
// None when m is 0 or the series has fewer than 2m values. For white jitter
// of sd s it tends to s / sqrt(m); for a random walk of steps of sd s, to
// s sqrt((2m^2 + 1) / (6m)).
std::optional<double> AllanDeviation(const std::vector<double>& y, std::size_t m);

// The Allan deviation of a series and of its residuals about the
// least-squares line through it (against `t`, the positions the drift is
// fitted against), at m = 1, 2, 4, ... frames up to a third of the series.
struct AllanPoint {
  std::size_t frames = 0;
  double deviation = 0, detrended = 0;
};
std::vector<AllanPoint> AllanTable(const std::vector<double>& t, const std::vector<double>& y);

// The scatter of centres (x, y) about their mean: the standard deviations
// (n - 1) along the principal axes of their covariance, the major axis's
// angle from +x towards +y in degrees (-90, 90], and the RMS distance from
// the mean centre (n in the denominator). Given for at least two centres.
struct PositionalStability {
  std::size_t count = 0;
  double sigma_major = 0, sigma_minor = 0, angle_degrees = 0, rms_radial = 0;
  bool given = false;
};
PositionalStability StabilityOf(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace kelvarn::report
