// Regularised incomplete gamma functions. Shapes below 1 are computed at
// shape + 1 and brought back with P(s, x) = P(s + 1, x) + x^s e^-x / Gamma(s + 1);
// the lower function comes from the series below the centre, the upper from
// Legendre's continued fraction above it, and very large shapes near the
// centre from a normal approximation.
#include <algorithm>
#include <cmath>

#include "distributions/detail/double_limits.h"
#include "distributions/detail/gamma_constants.h"
#include "distributions/gamma_evaluations.h"
#include "distributions/gamma_functions.h"
#include "distributions/probabilities.h"
#include "distributions/safe_exp_pow.h"

namespace kestrel {
namespace {

constexpr double kFailureValue = -2.0;
constexpr double kLargeShape = 1e9;
// Below this shape, or this far from the centre, the log density is formed
// directly; otherwise by Stirling's series without cancellation.
constexpr double kDirectLogDensityShape = 10.0;
constexpr double kDirectLogDensityDistance = 0.3;

int Fail(double* lower, double* upper, double* density) {
  *lower = kFailureValue;
  *upper = kFailureValue;
  *density = 0.0;
  return 1;
}

// ln of the gamma density at shape f.
double LogGammaDensity(double x, double f) {
  const double g = x / f;
  if (f < kDirectLogDensityShape || std::fabs(g - 1.0) > kDirectLogDensityDistance) {
    return (f - 1.0) * std::log(x) - x - LogGamma(f);
  }
  return f - distributions_detail::kLogSqrtTwoPi - x + (f - 1.0) * std::log(g) - 0.5 * std::log(f) -
         StirlingCorrection(f);
}

}  // namespace

int IncompleteGamma(double x, double shape, double* lower, double* upper, double* density) {
  namespace detail = distributions_detail;
  if (!(shape >= 0.0) || !(x >= 0.0)) return Fail(lower, upper, density);
  if (shape == 0.0) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    *density = shape == 1.0 ? 1.0 : 0.0;
    return 0;
  }

  const bool shifted = shape < 1.0;
  const double f = shifted ? shape + 1.0 : shape;
  const double h = LogGammaDensity(x, f);
  const bool below_centre = x <= f || x <= 1.0;

  double fraction = 0.0;
  bool converged = false;
  if (f >= kLargeShape) {
    if (std::fabs(x - f) <= 0.7 * std::sqrt(f) + 0.02 * f) {
      detail::GammaWilsonHilferty(x, f, lower, upper);
      *density = SafeExp(h);
      return 0;
    }
    converged = below_centre ? detail::GammaLowerContinuedFraction(x, f, &fraction)
                             : detail::GammaUpperContinuedFraction(x, f, &fraction);
  } else {
    converged = below_centre ? detail::GammaLowerSeries(x, f, &fraction)
                             : detail::GammaUpperContinuedFraction(x, f, &fraction);
  }
  if (!converged) return Fail(lower, upper, density);

  double value = SafeExp(std::log(fraction) + h);
  double shape_density;
  if (h < -double_limits::kLogLargest) {
    shape_density = 0.0;
  } else if (h > double_limits::kLogLargest) {
    shape_density = double_limits::kLargest;
  } else {
    shape_density = SafeExp(h);
  }
  if (shifted) {
    value += below_centre ? shape_density : -shape_density;
    shape_density *= shape / x;
  }

  value = std::clamp(value, 0.0, 1.0);
  *lower = below_centre ? value : 1.0 - value;
  *upper = below_centre ? 1.0 - value : value;
  *density = shape_density;
  return 0;
}

}  // namespace kestrel
