#include "spot/gauss_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multilarge_nlinear.h>
#include <gsl/gsl_vector.h>

#include <cmath>

namespace kelvarn {

namespace {

// A, x0, y0, sxx, sxy, syy, background; then A_c, background_c, t.
constexpr std::size_t kLumaParameters = 7, kAllParameters = 10;

// The centre is fitted as an offset from the start's, so that the step
// tolerance is relative to the offset rather than to the place in the
// picture.
struct Problem {
  const std::vector<FitSample>* samples = nullptr;
  double x = 0, y = 0;
  double chroma_weight = 0;
  bool chroma = false;
  double at[kAllParameters] = {};  // where `jacobian` was taken
  std::vector<double> jacobian;
  // Each row's exponential and gradient (see ForEachRow) where the
  // residuals were last taken, `rows_at`: the solver asks for the Jacobian
  // where it has just taken them.
  double rows_at[kAllParameters] = {};
  std::vector<double> rows;  // e, gx, gy of each row
};

// p's entry k.
double Get(const gsl_vector* p, std::size_t k) { return p->data[k * p->stride]; }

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
  const double x0 = d.x + Get(p, 1), y0 = d.y + Get(p, 2), sxx = Get(p, 3), sxy = Get(p, 4),
               syy = Get(p, 5);
  const std::size_t n = d.samples->size();
  for (int part = 0; part < (d.chroma ? 2 : 1); ++part) {
    const double t = part == 0 ? 0.0 : Get(p, 9);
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

// The number of parameters of the problem.
std::size_t Parameters(const Problem& d) { return d.chroma ? kAllParameters : kLumaParameters; }

int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  auto& d = *static_cast<Problem*>(data);
  const std::size_t n = d.samples->size();
  d.rows.resize(3 * n * (d.chroma ? 2 : 1));  // every entry is written below
  const double a = Get(p, 0), b = Get(p, 6), ac = d.chroma ? Get(p, 7) : 0.0,
               bc = d.chroma ? Get(p, 8) : 0.0;
  const bool ok = ForEachRow(p, d, [&](std::size_t row, double e, double gx, double gy) {
    const FitSample& s = (*d.samples)[row % n];
    d.rows[3 * row] = e;
    d.rows[3 * row + 1] = gx;
    d.rows[3 * row + 2] = gy;
    f->data[row * f->stride] =
        row < n ? b + a * e - s.luma : d.chroma_weight * (bc + ac * e - s.chroma);
  });
  for (std::size_t k = 0; k < Parameters(d); ++k) d.rows_at[k] = Get(p, k);
  if (!ok) d.rows.clear();
  return ok ? GSL_SUCCESS : GSL_EDOM;
}

// The Jacobian at x, kept in d.jacobian (rows x p) until x changes.
bool UpdateJacobian(const gsl_vector* p, Problem& d) {
  const std::size_t n = d.samples->size(), params = Parameters(d);
  bool same = !d.jacobian.empty();
  for (std::size_t k = 0; k < params && same; ++k) same = d.at[k] == Get(p, k);
  if (same) return true;
  bool kept = !d.rows.empty();
  for (std::size_t k = 0; k < params && kept; ++k) kept = d.rows_at[k] == Get(p, k);
  for (std::size_t k = 0; k < params; ++k) d.at[k] = Get(p, k);
  d.jacobian.resize(n * (d.chroma ? 2 : 1) * params);  // every entry is written below
  const auto put = [&](std::size_t row, double e, double gx, double gy) {
    const bool luma = row < n;
    const double scale = luma ? 1.0 : d.chroma_weight;
    const double Ae = scale * d.at[luma ? 0 : 7] * e;
    double* r = &d.jacobian[row * params];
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
    r[9] = luma ? 0.0 : Ae * d.at[9] * (gx * gx + gy * gy);
  };
  if (kept) {
    for (std::size_t row = 0; 3 * row < d.rows.size(); ++row)
      put(row, d.rows[3 * row], d.rows[3 * row + 1], d.rows[3 * row + 2]);
    return true;
  }
  const bool ok = ForEachRow(p, d, put);
  if (!ok) d.jacobian.clear();
  return ok;
}

// The lower triangle of J'J of the Jacobian's `rows` rows of P entries,
// into sum: two entries of a row of the triangle at a time, each summed
// over the Jacobian's rows in their order as one at a time would.
template <std::size_t P>
void NormalSums(const double* jacobian, std::size_t rows,
                double (&sum)[kAllParameters][kAllParameters]) {
  using Pair = double __attribute__((vector_size(16)));
  constexpr std::size_t kPairs = (P + 1) / 2;
  Pair acc[P][kPairs] = {};  // acc[a][h]: entries (a, 2h) and (a, 2h + 1)
  for (std::size_t i = 0; i < rows; ++i) {
    const double* r = jacobian + i * P;
    Pair pairs[kPairs];
    for (std::size_t h = 0; h < kPairs; ++h)
      pairs[h] = Pair{r[2 * h], 2 * h + 1 < P ? r[2 * h + 1] : 0.0};
    for (std::size_t a = 0; a < P; ++a) {
      const Pair ra = {r[a], r[a]};
      for (std::size_t h = 0; 2 * h <= a; ++h) acc[a][h] += ra * pairs[h];
    }
  }
  for (std::size_t a = 0; a < P; ++a)
    for (std::size_t b = 0; b <= a; ++b) sum[a][b] = acc[a][b / 2][b % 2];
}

// v = J u or J' u, and J'J when asked, from the kept Jacobian (the solver
// asks for them separately; the rows are made once per position).
int Jacobian(CBLAS_TRANSPOSE_t trans, const gsl_vector* p, const gsl_vector* u, void* data,
             gsl_vector* v, gsl_matrix* jtj) {
  auto& d = *static_cast<Problem*>(data);
  if (!UpdateJacobian(p, d)) return GSL_EDOM;
  const std::size_t params = d.chroma ? kAllParameters : kLumaParameters;
  const std::size_t rows = d.jacobian.size() / params;
  if (v != nullptr && u != nullptr) {
    const double* in = u->data;
    double* out = v->data;
    if (trans == CblasTrans) {
      double sum[kAllParameters] = {};
      for (std::size_t i = 0; i < rows; ++i) {
        const double* r = &d.jacobian[i * params];
        const double ui = in[i * u->stride];
        for (std::size_t k = 0; k < params; ++k) sum[k] += r[k] * ui;
      }
      for (std::size_t k = 0; k < params; ++k) out[k * v->stride] = sum[k];
    } else {
      double x[kAllParameters];
      for (std::size_t k = 0; k < params; ++k) x[k] = in[k * u->stride];
      for (std::size_t i = 0; i < rows; ++i) {
        const double* r = &d.jacobian[i * params];
        double sum = 0;
        for (std::size_t k = 0; k < params; ++k) sum += r[k] * x[k];
        out[i * v->stride] = sum;
      }
    }
  }
  if (jtj != nullptr) {
    double sum[kAllParameters][kAllParameters] = {};
    if (params == kLumaParameters)
      NormalSums<kLumaParameters>(d.jacobian.data(), rows, sum);
    else
      NormalSums<kAllParameters>(d.jacobian.data(), rows, sum);
    for (std::size_t a = 0; a < params; ++a)
      for (std::size_t b = 0; b <= a; ++b) {
        gsl_matrix_set(jtj, a, b, sum[a][b]);
        gsl_matrix_set(jtj, b, a, sum[a][b]);
      }
  }
  return GSL_SUCCESS;
}

}  // namespace

FitOutcome FitEllipticalGaussian(const std::vector<FitSample>& samples, const FitStart& start) {
  FitOutcome out;
  Problem problem;
  problem.samples = &samples;
  problem.x = start.x;
  problem.y = start.y;
  problem.chroma_weight = start.chroma_weight;
  problem.chroma = start.chroma_weight > 0;
  const std::size_t p = problem.chroma ? kAllParameters : kLumaParameters;
  const std::size_t rows = samples.size() * (problem.chroma ? 2 : 1);
  if (rows <= p + 2) return out;
  const double x[kAllParameters] = {start.amplitude,
                                    0.0,
                                    0.0,
                                    start.sxx,
                                    start.sxy,
                                    start.syy,
                                    start.background,
                                    start.chroma_amplitude,
                                    start.chroma_background,
                                    0.7};
  gsl_multilarge_nlinear_fdf fdf{};
  fdf.f = Residuals;
  fdf.df = Jacobian;
  fdf.n = rows;
  fdf.p = p;
  fdf.params = &problem;
  gsl_multilarge_nlinear_parameters params = gsl_multilarge_nlinear_default_parameters();
  params.trs = gsl_multilarge_nlinear_trs_lm;
  // The normal equations (p x p), made here once per position: the solver
  // tries several steps from each.
  params.solver = gsl_multilarge_nlinear_solver_cholesky;
  gsl_multilarge_nlinear_workspace* work =
      gsl_multilarge_nlinear_alloc(gsl_multilarge_nlinear_trust, &params, rows, p);
  if (work == nullptr) return out;
  gsl_vector_const_view start_view = gsl_vector_const_view_array(x, p);
  int info = 0;
  int status = gsl_multilarge_nlinear_init(&start_view.vector, &fdf, work);
  if (status == GSL_SUCCESS)
    status = gsl_multilarge_nlinear_driver(30, 1e-4, 1e-3, 0.0, nullptr, nullptr, &info, work);
  if (status == GSL_SUCCESS) {
    gsl_matrix* covar = gsl_matrix_alloc(p, p);
    if (gsl_multilarge_nlinear_covar(covar, work) != GSL_SUCCESS) gsl_matrix_set_all(covar, NAN);
    double chi2 = 0;
    const gsl_vector* f = gsl_multilarge_nlinear_residual(work);
    gsl_blas_ddot(f, f, &chi2);
    const gsl_vector* v = gsl_multilarge_nlinear_position(work);
    const double scale = chi2 / static_cast<double>(rows - p);
    out.x = start.x + gsl_vector_get(v, 1);
    out.y = start.y + gsl_vector_get(v, 2);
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
  gsl_multilarge_nlinear_free(work);
  return out;
}

}  // namespace kelvarn
