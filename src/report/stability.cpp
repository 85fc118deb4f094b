/*
 * Measures how steadily a series or a cloud of points stays in place. AllanDeviation works on one
 * series at one averaging time, and AllanTable runs it over doubling times, on the values and on
 * what is left after a fitted line. StabilityOf takes its sums from MomentsOf and turns them into
 * axes, angle and radial spread. Nothing is kept between calls.
 */
#include "report/stability.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "report/run_statistics.h"

namespace kelvarn::report {

std::optional<double> AllanDeviation(const std::vector<double>& y, std::size_t m) {
  const std::size_t n = y.size();
  if (m == 0 || n < 2 * m) return std::nullopt;
  // Sums of the values about their mean, so that the differences of block
  // sums lose no digits.
  double mean = 0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(n);
  // sums[i] holds the first i values, so a block of any length costs one subtraction.
  std::vector<double> sums(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + (y[i] - mean);
  const auto block = [&](std::size_t j) { return sums[j + m] - sums[j]; };
  double squares = 0;
  for (std::size_t j = 0; j + 2 * m <= n; ++j) {
    const double d = block(j + m) - block(j);
    squares += d * d;
  }
  // The differences are of block sums, not means, so m squared is divided out here.
  const double md = static_cast<double>(m);
  return std::sqrt(squares / (2 * md * md * static_cast<double>(n - 2 * m + 1)));
}

std::vector<AllanPoint> AllanTable(const std::vector<double>& t, const std::vector<double>& y) {
  std::vector<AllanPoint> table;
  const Fit fit = LeastSquares(t, y);
  std::vector<double> residuals(y.size());
  for (std::size_t i = 0; i < y.size(); ++i)
    residuals[i] = y[i] - (fit.has_slope ? fit.intercept + fit.slope * t[i] : fit.intercept);
  // With 3m within the length, 2m is too, so neither result is empty when dereferenced.
  for (std::size_t m = 1; 3 * m <= y.size(); m *= 2)
    table.push_back({m, *AllanDeviation(y, m), *AllanDeviation(residuals, m)});
  return table;
}

PairMoments MomentsOf(const std::vector<double>& a, const std::vector<double>& b) {
  PairMoments m;
  m.count = std::min(a.size(), b.size());
  if (m.count == 0) return m;
  for (std::size_t i = 0; i < m.count; ++i) {
    m.mean_a += a[i];
    m.mean_b += b[i];
  }
  m.mean_a /= static_cast<double>(m.count);
  m.mean_b /= static_cast<double>(m.count);
  for (std::size_t i = 0; i < m.count; ++i) {
    m.aa += (a[i] - m.mean_a) * (a[i] - m.mean_a);
    m.bb += (b[i] - m.mean_b) * (b[i] - m.mean_b);
    m.ab += (a[i] - m.mean_a) * (b[i] - m.mean_b);
  }
  return m;
}

PositionalStability StabilityOf(const std::vector<double>& x, const std::vector<double>& y) {
  PositionalStability s;
  const PairMoments moments = MomentsOf(x, y);
  s.count = moments.count;
  if (s.count < 2) return s;
  const double n = static_cast<double>(s.count);
  double sxx = moments.aa, syy = moments.bb, sxy = moments.ab;
  s.rms_radial = std::sqrt((sxx + syy) / n);
  sxx /= n - 1;
  syy /= n - 1;
  sxy /= n - 1;
  // The eigenvalues of [[sxx, sxy], [sxy, syy]].
  const double half_sum = (sxx + syy) / 2;
  const double half_gap = std::hypot((sxx - syy) / 2, sxy);
  s.sigma_major = std::sqrt(half_sum + half_gap);
  // For points on a line the difference can round to just below zero, whose root would be NaN.
  s.sigma_minor = std::sqrt(std::max(0.0, half_sum - half_gap));
  double angle = 0.5 * std::atan2(2 * sxy, sxx - syy) * 180 / std::numbers::pi;
  // Both ends of the half-turn name the same axis; -90 becomes 90.
  if (angle <= -90) angle += 180;
  s.angle_degrees = angle;
  s.given = true;
  return s;
}

}  // namespace kelvarn::report
