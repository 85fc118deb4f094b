#include "spot/gauss_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <cmath>

namespace kelvarn {

namespace {

// A, x0, y0, sxx, sxy, syy, background; then A_c, background_c, t.
constexpr std::size_t kLumaParameters = 7, kAllParameters = 10;

struct Problem {
  const std::vector<FitSample>* samples;
  double chroma_weight;
  bool chroma;
};

// The inverse of [[sxx + t2, sxy], [sxy, syy + t2]]; false when it is not
// positive definite.
bool Inverse(double sxx, double sxy, double syy, double t2, double m[3]) {
  const double a = sxx + t2, c = syy + t2, det = a * c - sxy * sxy;
  if (!(a > 0) || !(det > 0)) return false;
  m[0] = c / det;
  m[1] = -sxy / det;
  m[2] = a / det;
  return true;
}

// Calls at(row, e, gx, gy) for every residual row: the exponential of the
// row's profile and the gradient g = M d of its quadratic form. Rows
// 0..n-1 are the luma, n..2n-1 the chroma. False when a covariance is not
// positive definite.
template <class At>
bool ForEachRow(const gsl_vector* p, const Problem& d, At at) {
  const double x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), sxx = gsl_vector_get(p, 3),
               sxy = gsl_vector_get(p, 4), syy = gsl_vector_get(p, 5);
  const std::size_t n = d.samples->size();
  for (int part = 0; part < (d.chroma ? 2 : 1); ++part) {
    const double t = part == 0 ? 0.0 : gsl_vector_get(p, 9);
    double m[3];
    if (!Inverse(sxx, sxy, syy, t * t, m)) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const FitSample& s = (*d.samples)[k];
      const double dx = s.x - x0, dy = s.y - y0;
      const double gx = m[0] * dx + m[1] * dy, gy = m[1] * dx + m[2] * dy;
      at(part * n + k, std::exp(-0.5 * (dx * gx + dy * gy)), gx, gy);
    }
  }
  return true;
}

int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  const auto& d = *static_cast<const Problem*>(data);
  const std::size_t n = d.samples->size();
  const bool ok = ForEachRow(p, d, [&](std::size_t row, double e, double, double) {
    const FitSample& s = (*d.samples)[row % n];
    if (row < n) {
      gsl_vector_set(f, row, gsl_vector_get(p, 6) + gsl_vector_get(p, 0) * e - s.luma);
    } else {
      const double model = gsl_vector_get(p, 8) + gsl_vector_get(p, 7) * e;
      gsl_vector_set(f, row, d.chroma_weight * (model - s.chroma));
    }
  });
  return ok ? GSL_SUCCESS : GSL_EDOM;
}

int Jacobian(const gsl_vector* p, void* data, gsl_matrix* J) {
  const auto& d = *static_cast<const Problem*>(data);
  const std::size_t n = d.samples->size();
  const bool ok = ForEachRow(p, d, [&](std::size_t row, double e, double gx, double gy) {
    const bool luma = row < n;
    const double scale = luma ? 1.0 : d.chroma_weight;
    const double Ae = scale * gsl_vector_get(p, luma ? 0 : 7) * e;
    double* r = gsl_matrix_ptr(J, row, 0);
    r[0] = luma ? e : 0.0;
    r[1] = Ae * gx;
    r[2] = Ae * gy;
    r[3] = 0.5 * Ae * gx * gx;
    r[4] = Ae * gx * gy;
    r[5] = 0.5 * Ae * gy * gy;
    r[6] = luma ? 1.0 : 0.0;
    if (!d.chroma) return;
    r[7] = luma ? 0.0 : scale * e;
    r[8] = luma ? 0.0 : scale;
    r[9] = luma ? 0.0 : Ae * gsl_vector_get(p, 9) * (gx * gx + gy * gy);
  });
  return ok ? GSL_SUCCESS : GSL_EDOM;
}

}  // namespace

FitOutcome FitEllipticalGaussian(const std::vector<FitSample>& samples, const FitStart& start) {
  FitOutcome out;
  Problem problem{&samples, start.chroma_weight, start.chroma_weight > 0};
  const std::size_t p = problem.chroma ? kAllParameters : kLumaParameters;
  const std::size_t rows = samples.size() * (problem.chroma ? 2 : 1);
  if (rows <= p + 2) return out;
  const double s2 = start.sigma * start.sigma;
  const double x[kAllParameters] = {start.amplitude,
                                    start.x,
                                    start.y,
                                    s2,
                                    0.0,
                                    s2,
                                    start.background,
                                    start.chroma_amplitude,
                                    start.chroma_background,
                                    0.7};
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = Residuals;
  fdf.df = Jacobian;
  fdf.n = rows;
  fdf.p = p;
  fdf.params = &problem;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  // The normal equations (p x p) rather than a QR of the whole Jacobian:
  // the same steps on a well-posed fit at a fraction of the cost.
  params.solver = gsl_multifit_nlinear_solver_cholesky;
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, rows, p);
  if (work == nullptr) return out;
  gsl_vector_const_view start_view = gsl_vector_const_view_array(x, p);
  int info = 0;
  int status = gsl_multifit_nlinear_init(&start_view.vector, &fdf, work);
  if (status == GSL_SUCCESS)
    status = gsl_multifit_nlinear_driver(50, 1e-6, 1e-6, 0.0, nullptr, nullptr, &info, work);
  if (status == GSL_SUCCESS) {
    gsl_matrix* covar = gsl_matrix_alloc(p, p);
    gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(work), 0.0, covar);
    double chi2 = 0;
    const gsl_vector* f = gsl_multifit_nlinear_residual(work);
    gsl_blas_ddot(f, f, &chi2);
    const gsl_vector* v = gsl_multifit_nlinear_position(work);
    const double scale = chi2 / static_cast<double>(rows - p);
    out.x = gsl_vector_get(v, 1);
    out.y = gsl_vector_get(v, 2);
    out.sd = std::sqrt(scale * (gsl_matrix_get(covar, 1, 1) + gsl_matrix_get(covar, 2, 2)));
    out.sxx = gsl_vector_get(v, 3);
    out.sxy = gsl_vector_get(v, 4);
    out.syy = gsl_vector_get(v, 5);
    out.amplitude = gsl_vector_get(v, 0);
    out.background = gsl_vector_get(v, 6);
    out.converged = std::isfinite(out.sd) && out.amplitude > 0 && out.sxx > 0 &&
                    out.sxx * out.syy > out.sxy * out.sxy;
    gsl_matrix_free(covar);
  }
  gsl_multifit_nlinear_free(work);
  return out;
}

}  // namespace kelvarn
