// An elliptical Gaussian least-squares fit of a spot, by GSL's trust-region
// Levenberg-Marquardt solver with an analytic Jacobian.
//
// The luma of a JPEG picture is kept at full resolution, its chroma often
// at half (4:2:0) and smoothed again when it is brought back. The fit takes
// both: the luma as b + A exp(-d' S^-1 d / 2) and, when asked, the chroma
// as b_c + A_c exp(-d' (S + t^2 I)^-1 d / 2), one centre and one covariance
// S for both and a blur t^2 of the chroma's own (about 1 px^2 at 4:2:0, 0 at
// 4:4:4). The chroma adds the spot's colour contrast without its blur
// moving the centre.
#pragma once

#include <vector>

namespace kelvarn {

// One pixel of the fit: its centre, luma and chroma (the chroma along the
// spot's own colour).
struct FitSample {
  double x, y, luma, chroma;
};

struct FitStart {
  double x = 0, y = 0;               // centre
  double sxx = 1, sxy = 0, syy = 1;  // covariance of the profile, px^2
  double amplitude = 1, background = 0;
  double chroma_amplitude = 0, chroma_background = 0;
  // The weight of a chroma residual against a luma residual (the ratio of
  // their noise); 0 fits the luma alone.
  double chroma_weight = 0;
};

struct FitOutcome {
  bool converged = false;
  double x = 0, y = 0;
  double sd = 0;                     // standard error of the centre, radial
  double sxx = 0, sxy = 0, syy = 0;  // the profile's covariance, px^2
  double amplitude = 0, background = 0;
};

// Fits the samples from `start`; `converged` is false when the solver
// fails, stops on its iteration limit or the covariance is not positive.
FitOutcome FitEllipticalGaussian(const std::vector<FitSample>& samples, const FitStart& start);

}  // namespace kelvarn
