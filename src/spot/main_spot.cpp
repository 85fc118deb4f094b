#include "spot/main_spot.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvarn {

namespace {

using Pixels = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Labels the 8-connected groups of `pixels` (column order); gives each
// pixel's group, 0..groups-1.
std::vector<std::int32_t> LabelGroups(const Pixels& pixels, std::int32_t& groups) {
  const std::size_t n = pixels.size();
  std::vector<std::int32_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int32_t>(i);
  const auto find = [&](std::int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::size_t column = 0, previous = 0, previous_end = 0;  // column starts
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = pixels[i];
    if (i > 0 && x != pixels[i - 1].first) {
      const bool adjacent = pixels[i - 1].first == x - 1;
      previous = adjacent ? column : i;
      previous_end = i;
      column = i;
    }
    const auto unite = [&](std::size_t j) {
      const std::int32_t a = find(static_cast<std::int32_t>(i)),
                         b = find(static_cast<std::int32_t>(j));
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    if (i > column && pixels[i - 1].second == y - 1) unite(i - 1);
    const auto first = std::lower_bound(pixels.begin() + static_cast<std::ptrdiff_t>(previous),
                                        pixels.begin() + static_cast<std::ptrdiff_t>(previous_end),
                                        std::pair{x - 1, y - 1});
    for (auto p = first;
         p != pixels.begin() + static_cast<std::ptrdiff_t>(previous_end) && p->second <= y + 1; ++p)
      unite(static_cast<std::size_t>(p - pixels.begin()));
  }
  std::vector<std::int32_t> label(n), id(n, -1);
  groups = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t root = find(static_cast<std::int32_t>(i));
    if (id[root] < 0) id[root] = groups++;
    label[i] = id[root];
  }
  return label;
}

struct Group {
  std::int64_t count = 0;
  double sx = 0, sy = 0;
  std::int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
};

// The window about the main group and what each of its pixels is.
struct Window {
  std::int64_t x0, x1, y0, y1;
  std::vector<double> weight;
  std::vector<std::uint8_t> kind;  // 0 other, 1 main group, 2 masked (another group)
  std::int64_t Width() const { return x1 - x0 + 1; }
  std::size_t Index(std::int64_t x, std::int64_t y) const {
    return static_cast<std::size_t>((y - y0) * Width() + (x - x0));
  }
};

Window MakeWindow(const WorkImage& image, const Pixels& pixels,
                  const std::vector<std::int32_t>& label, std::int32_t main, const Group& g,
                  std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
  // About two 1/e^2 radii beyond the centre at 1x exposure.
  const std::int64_t reach =
      static_cast<std::int64_t>(0.6 * std::max(g.x1 - g.x0 + 1, g.y1 - g.y0 + 1)) + 3;
  Window w{std::max<std::int64_t>(x0, g.x0 - reach),
           std::min<std::int64_t>(x1, g.x1 + reach),
           std::max<std::int64_t>(y0, g.y0 - reach),
           std::min<std::int64_t>(y1, g.y1 + reach),
           {},
           {}};
  const std::size_t size = static_cast<std::size_t>(w.Width() * (w.y1 - w.y0 + 1));
  w.weight.resize(size);
  w.kind.assign(size, 0);
  for (std::int64_t y = w.y0; y <= w.y1; ++y)
    for (std::int64_t x = w.x0; x <= w.x1; ++x)
      w.weight[w.Index(x, y)] = SpotWeight(image.Pixel(x, y));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto [px, py] = pixels[i];
    if (label[i] == main) {
      w.kind[w.Index(px, py)] = 1;
      continue;
    }
    for (std::int64_t y = py - 1; y <= py + 1; ++y)  // other groups, one pixel wider
      for (std::int64_t x = px - 1; x <= px + 1; ++x)
        if (x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1 && w.kind[w.Index(x, y)] != 1)
          w.kind[w.Index(x, y)] = 2;
  }
  return w;
}

// The background level and its spread: mean and standard deviation of the
// window's unmasked border pixels.
std::pair<double, double> Background(const Window& w) {
  double s = 0, ss = 0;
  std::int64_t n = 0;
  for (std::int64_t y = w.y0; y <= w.y1; ++y)
    for (std::int64_t x = w.x0; x <= w.x1; ++x) {
      if (y != w.y0 && y != w.y1 && x != w.x0 && x != w.x1) continue;
      const std::size_t i = w.Index(x, y);
      if (w.kind[i] != 0) continue;
      s += w.weight[i];
      ss += w.weight[i] * w.weight[i];
      ++n;
    }
  if (n == 0) return {0.0, 0.0};
  const double mean = s / static_cast<double>(n);
  return {mean, std::sqrt(std::max(0.0, ss / static_cast<double>(n) - mean * mean))};
}

// Clipped core: pixels about the main group with a channel at the top and
// red and blue well above green (violet or magenta), or bright pixels
// enclosed by the group; at least 3 of them and a fiftieth of the group.
bool Saturated(const WorkImage& image, const Window& w, const Group& g) {
  const std::int64_t bw = g.x1 - g.x0 + 3, bh = g.y1 - g.y0 + 3;
  std::vector<std::uint8_t> outside(static_cast<std::size_t>(bw * bh), 0);
  std::vector<std::int64_t> stack;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return (y - g.y0 + 1) * bw + (x - g.x0 + 1);
  };
  const auto main = [&](std::int64_t x, std::int64_t y) {
    return x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1 && w.kind[w.Index(x, y)] == 1;
  };
  stack.push_back(0);
  outside[0] = 1;
  while (!stack.empty()) {  // the non-group pixels reachable from the box's rim
    const std::int64_t i = stack.back();
    stack.pop_back();
    const std::int64_t x = i % bw + g.x0 - 1, y = i / bw + g.y0 - 1;
    const std::int64_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < g.x0 - 1 || nx[k] > g.x1 + 1 || ny[k] < g.y0 - 1 || ny[k] > g.y1 + 1) continue;
      const std::int64_t j = at(nx[k], ny[k]);
      if (outside[j] || main(nx[k], ny[k])) continue;
      outside[j] = 1;
      stack.push_back(j);
    }
  }
  std::int64_t clipped = 0;
  for (std::int64_t y = g.y0; y <= g.y1; ++y)
    for (std::int64_t x = g.x0; x <= g.x1; ++x) {
      const TColor c = image.Pixel(x, y);
      const unsigned top = std::max({RedOf(c), GreenOf(c), BlueOf(c)});
      const bool hole = !main(x, y) && !outside[at(x, y)];
      const bool kept = main(x, y) || hole || w.kind[w.Index(x, y)] == 0;
      if (kept && top >= 254 && (hole || SpotWeight(c) >= 64)) ++clipped;
    }
  // (JPEG's overshoot at a sharp edge clips a few pixels of a spot whose
  // core is below the top.)
  return clipped >= std::max<std::int64_t>(3, g.count / 50);
}

// The thresholded centre of gravity of the weight above the background.
bool WeightedCentre(const Window& w, double background, double spread, double& mx, double& my) {
  double peak = 0;
  for (std::size_t i = 0; i < w.weight.size(); ++i)
    if (w.kind[i] == 1) peak = std::max(peak, w.weight[i]);
  const double threshold = background + std::max(3.0 * spread, 0.15 * (peak - background));
  double s = 0, sx = 0, sy = 0;
  for (std::int64_t y = w.y0; y <= w.y1; ++y)
    for (std::int64_t x = w.x0; x <= w.x1; ++x) {
      const std::size_t i = w.Index(x, y);
      if (w.kind[i] == 2 || w.weight[i] <= threshold) continue;
      const double v = w.weight[i] - threshold;
      s += v;
      sx += v * static_cast<double>(x);
      sy += v * static_cast<double>(y);
    }
  if (s <= 0) return false;
  mx = sx / s;
  my = sy / s;
  return true;
}

// Degrees counter-clockwise from x with y up, in (-90, 90], of an axis at
// `radians` clockwise in image coordinates (y down).
double UpAngle(double radians) {
  double a = -radians * 180.0 / std::numbers::pi;
  while (a <= -90.0) a += 180.0;
  while (a > 90.0) a -= 180.0;
  return a;
}

// ISO 11146 second moments, the integration box 3 widths wide about the
// first moment, five rounds from the whole window.
void SecondMoments(const Window& w, double background, MainSpot& m) {
  double bx0 = static_cast<double>(w.x0), bx1 = static_cast<double>(w.x1),
         by0 = static_cast<double>(w.y0), by1 = static_cast<double>(w.y1);
  for (int round = 0; round < 5; ++round) {
    double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::int64_t y = w.y0; y <= w.y1; ++y)
      for (std::int64_t x = w.x0; x <= w.x1; ++x) {
        const std::size_t i = w.Index(x, y);
        const double fx = static_cast<double>(x), fy = static_cast<double>(y);
        if (w.kind[i] == 2 || fx < bx0 || fx > bx1 || fy < by0 || fy > by1) continue;
        const double v = w.weight[i] - background;
        s += v;
        sx += v * fx;
        sy += v * fy;
        sxx += v * fx * fx;
        syy += v * fy * fy;
        sxy += v * fx * fy;
      }
    if (s <= 0) return;
    const double mx = sx / s, my = sy / s;
    const double vx = sxx / s - mx * mx, vy = syy / s - my * my, cxy = sxy / s - mx * my;
    const double root = std::sqrt((vx - vy) * (vx - vy) + 4 * cxy * cxy);
    if (vx + vy - root <= 0) {
      m.d4s = false;
      return;
    }
    m.d4s = true;
    m.d4s_major = 2 * std::sqrt(2.0) * std::sqrt(vx + vy + root);
    m.d4s_minor = 2 * std::sqrt(2.0) * std::sqrt(vx + vy - root);
    m.d4s_angle = UpAngle(0.5 * std::atan2(2 * cxy, vx - vy));
    // Half of 3 widths of 4 sigma.
    const double hx = 6 * std::sqrt(std::max(vx, 0.0)), hy = 6 * std::sqrt(std::max(vy, 0.0));
    bx0 = mx - hx;
    bx1 = mx + hx;
    by0 = my - hy;
    by1 = my + hy;
  }
}

// The elliptical Gaussian b + A exp(-(a dx^2 + 2 b dx dy + c dy^2) / 2) over
// the unmasked window pixels.
struct FitData {
  const Window* w;
  std::vector<std::size_t> used;
};
constexpr std::size_t kParameters = 7;  // A, x0, y0, a, b, c, background

// The model's parts at each used pixel: calls at(k, i, dx, dy, e) with the
// pixel's place k among the used ones, its window index, its offset from
// the centre and the exponential.
template <class At>
void ForEachModelPoint(const gsl_vector* p, const FitData& d, At at) {
  const double x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), a = gsl_vector_get(p, 3),
               b = gsl_vector_get(p, 4), c = gsl_vector_get(p, 5);
  const std::int64_t width = d.w->Width();
  for (std::size_t k = 0; k < d.used.size(); ++k) {
    const std::size_t i = d.used[k];
    const double dx = static_cast<double>(d.w->x0 + static_cast<std::int64_t>(i) % width) - x0;
    // NOLINTNEXTLINE(bugprone-integer-division): a pixel's row from its index
    const double dy = static_cast<double>(d.w->y0 + static_cast<std::int64_t>(i) / width) - y0;
    at(k, i, dx, dy, std::exp(-0.5 * (a * dx * dx + 2 * b * dx * dy + c * dy * dy)));
  }
}

int GaussResiduals(const gsl_vector* p, void* data, gsl_vector* f) {
  const auto& d = *static_cast<const FitData*>(data);
  const double A = gsl_vector_get(p, 0), bg = gsl_vector_get(p, 6);
  ForEachModelPoint(p, d, [&](std::size_t k, std::size_t i, double, double, double e) {
    gsl_vector_set(f, k, bg + A * e - d.w->weight[i]);
  });
  return GSL_SUCCESS;
}

int GaussJacobian(const gsl_vector* p, void* data, gsl_matrix* J) {
  const auto& d = *static_cast<const FitData*>(data);
  const double A = gsl_vector_get(p, 0), a = gsl_vector_get(p, 3), b = gsl_vector_get(p, 4),
               c = gsl_vector_get(p, 5);
  ForEachModelPoint(p, d, [&](std::size_t k, std::size_t, double dx, double dy, double e) {
    const double Ae = A * e;
    gsl_matrix_set(J, k, 0, e);
    gsl_matrix_set(J, k, 1, Ae * (a * dx + b * dy));
    gsl_matrix_set(J, k, 2, Ae * (b * dx + c * dy));
    gsl_matrix_set(J, k, 3, -0.5 * Ae * dx * dx);
    gsl_matrix_set(J, k, 4, -Ae * dx * dy);
    gsl_matrix_set(J, k, 5, -0.5 * Ae * dy * dy);
    gsl_matrix_set(J, k, 6, 1.0);
  });
  return GSL_SUCCESS;
}

// Reads the fitted parameters into m; false when they make no spot inside
// the window.
bool TakeFit(const gsl_vector* p, const gsl_matrix* covar, double chi2, std::size_t n,
             const Window& w, MainSpot& m) {
  const double A = gsl_vector_get(p, 0), x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2),
               a = gsl_vector_get(p, 3), b = gsl_vector_get(p, 4), c = gsl_vector_get(p, 5);
  const double det = a * c - b * b;
  if (!(A > 0) || !(a > 0) || !(c > 0) || !(det > 0)) return false;
  if (x0 < static_cast<double>(w.x0) || x0 > static_cast<double>(w.x1) ||
      y0 < static_cast<double>(w.y0) || y0 > static_cast<double>(w.y1))
    return false;
  const double root = std::sqrt((a - c) * (a - c) + 4 * b * b);
  const double small = 0.5 * (a + c - root), large = 0.5 * (a + c + root);
  if (!(small > 0)) return false;
  const double scale = chi2 / static_cast<double>(n - kParameters);
  m.fit_x = x0;
  m.fit_y = y0;
  m.fit_sd = std::sqrt(scale * (gsl_matrix_get(covar, 1, 1) + gsl_matrix_get(covar, 2, 2)));
  m.fit_w_major = 2 / std::sqrt(small);  // exp(-lambda r^2 / 2) = exp(-2 r^2 / w^2)
  m.fit_w_minor = 2 / std::sqrt(large);
  // The major axis is the eigenvector of the smaller eigenvalue.
  m.fit_angle = UpAngle(0.5 * std::atan2(-2 * b, c - a));
  m.fit_amplitude = A;
  m.fit_background = gsl_vector_get(p, 6);
  return std::isfinite(m.fit_sd) &&
         m.fit_w_major < 4.0 * static_cast<double>(w.Width() + w.y1 - w.y0);
}

void FitGaussian(const Window& w, double background, double sigma0, double reach, MainSpot& m) {
  FitData data{&w, {}};
  // The unmasked pixels within `reach` of the weighted centre.
  const std::int64_t width = w.Width();
  for (std::size_t i = 0; i < w.kind.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    const double dx = static_cast<double>(w.x0 + at % width) - m.weighted_x;
    // NOLINTNEXTLINE(bugprone-integer-division): a pixel's row from its index
    const double dy = static_cast<double>(w.y0 + at / width) - m.weighted_y;
    if (w.kind[i] != 2 && dx * dx + dy * dy <= reach * reach) data.used.push_back(i);
  }
  const std::size_t n = data.used.size();
  if (n <= kParameters + 2) return;
  double peak = 0;
  for (std::size_t i : data.used) peak = std::max(peak, w.weight[i]);
  const double start[kParameters] = {std::max(1.0, peak - background),
                                     m.weighted_x,
                                     m.weighted_y,
                                     1 / (sigma0 * sigma0),
                                     0.0,
                                     1 / (sigma0 * sigma0),
                                     background};
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = GaussResiduals;
  fdf.df = GaussJacobian;
  fdf.n = n;
  fdf.p = kParameters;
  fdf.params = &data;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  // The normal equations (7 x 7) rather than a QR of the whole Jacobian:
  // the same steps on a well-posed fit at a fraction of the cost.
  params.solver = gsl_multifit_nlinear_solver_cholesky;
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, kParameters);
  if (work == nullptr) return;
  gsl_vector_const_view x = gsl_vector_const_view_array(start, kParameters);
  int info = 0;
  int status = gsl_multifit_nlinear_init(&x.vector, &fdf, work);
  if (status == GSL_SUCCESS)
    status = gsl_multifit_nlinear_driver(100, 1e-5, 1e-6, 0.0, nullptr, nullptr, &info, work);
  if (status == GSL_SUCCESS) {
    gsl_matrix* covar = gsl_matrix_alloc(kParameters, kParameters);
    gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(work), 0.0, covar);
    double chi2 = 0;
    gsl_blas_ddot(gsl_multifit_nlinear_residual(work), gsl_multifit_nlinear_residual(work), &chi2);
    m.fit = TakeFit(gsl_multifit_nlinear_position(work), covar, chi2, n, w, m);
    gsl_matrix_free(covar);
  }
  gsl_multifit_nlinear_free(work);
}

// The groups' sums, and the main one: most pixels, then nearest the centre.
std::int32_t MainGroup(const Pixels& pixels, const std::vector<std::int32_t>& label,
                       std::vector<Group>& groups, double cx, double cy) {
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    Group& g = groups[static_cast<std::size_t>(label[i])];
    const auto [x, y] = pixels[i];
    ++g.count;
    g.sx += x;
    g.sy += y;
    g.x0 = std::min(g.x0, x);
    g.x1 = std::max(g.x1, x);
    g.y0 = std::min(g.y0, y);
    g.y1 = std::max(g.y1, y);
  }
  std::int32_t best = 0;
  const auto distance = [&](const Group& g) {
    const double n = static_cast<double>(g.count);
    return std::hypot(g.sx / n - cx, g.sy / n - cy);
  };
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const Group &g = groups[i], &b = groups[static_cast<std::size_t>(best)];
    if (g.count > b.count || (g.count == b.count && distance(g) < distance(b)))
      best = static_cast<std::int32_t>(i);
  }
  return best;
}

}  // namespace

MainSpot MeasureMainSpot(const WorkImage& image, const Pixels& pixels, std::int64_t x0,
                         std::int64_t x1, std::int64_t y0, std::int64_t y1, double cx, double cy,
                         const MainSpotSettings& settings) {
  MainSpot m;
  if (pixels.empty()) return m;
  std::int32_t count = 0;
  const std::vector<std::int32_t> label = LabelGroups(pixels, count);
  std::vector<Group> groups(static_cast<std::size_t>(count));
  const std::int32_t main = MainGroup(pixels, label, groups, cx, cy);
  const Group& g = groups[static_cast<std::size_t>(main)];
  for (const Group& other : groups) m.specks += other.count < settings.min_pixels;
  if (g.count < settings.min_pixels) return m;
  m.found = true;
  m.pixels = g.count;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (static_cast<std::int32_t>(i) != main && groups[i].count >= settings.min_pixels &&
        static_cast<double>(groups[i].count) >= kSeveralShare * static_cast<double>(g.count))
      m.several = true;
  m.x = g.sx / static_cast<double>(g.count);
  m.y = g.sy / static_cast<double>(g.count);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (label[i] == main)
      m.max_radius =
          std::max(m.max_radius, std::hypot(pixels[i].first - m.x, pixels[i].second - m.y));
  const Window w = MakeWindow(image, pixels, label, main, g, x0, x1, y0, y1);
  const auto [background, spread] = Background(w);
  m.saturated = Saturated(image, w, g);
  m.weighted = WeightedCentre(w, background, spread, m.weighted_x, m.weighted_y);
  if (!m.weighted) {
    m.weighted_x = m.x;
    m.weighted_y = m.y;
  }
  SecondMoments(w, background, m);
  const double sigma0 = m.d4s ? std::max(0.7, std::sqrt(m.d4s_major * m.d4s_minor) / 4)
                              : std::max(0.7, m.max_radius / 2);
  // About 1.7 radii of 1/e^2 at 1x exposure: the profile is under 1 % there.
  const double reach = 0.9 * std::max(g.x1 - g.x0 + 1, g.y1 - g.y0 + 1) + 2;
  FitGaussian(w, background, sigma0, reach, m);
  return m;
}

}  // namespace kelvarn
