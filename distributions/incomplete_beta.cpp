// Regularised incomplete beta function by a continued fraction in the tail
// that converges fastest (the shapes are exchanged above the centre), with a
// shift of a shape below 1 by I_t(p, q) = I_t(p + 1, q) + t^p u^q / (p B(p, q)),
// and Paulson's normal approximation when both shapes are large and the
// fraction has not settled.
#include <algorithm>
#include <cmath>

#include "distributions/beta_evaluations.h"
#include "distributions/detail/double_limits.h"
#include "distributions/gamma_functions.h"
#include "distributions/probabilities.h"
#include "distributions/safe_exp_pow.h"

namespace kestrel {
namespace {

constexpr double kLargestShape = 2147483647.0;

int BadArguments(double* value, double* density) {
  *value = -1.0;
  *density = 0.0;
  return -1;
}

}  // namespace

int IncompleteBeta(double x, double a, double b, double* value, double* density) {
  if (a > kLargestShape || b > kLargestShape) return 1;
  // Written so that NaN arguments count as bad ones too.
  if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return BadArguments(value, density);
  if (x == 0.0 || x == 1.0) {
    *value = x;
    *density = 0.0;
    return 0;
  }

  const double log_density = (a - 1.0) * std::log(x) + (b - 1.0) * Log1p(-x) - LogBeta(a, b);
  if (log_density < double_limits::kLogSmallestNormal) {
    *value = x > a / (a + b) ? 1.0 : 0.0;
    *density = 0.0;
    return 0;
  }
  // A density beyond the largest double (a shape far below 1 at a subnormal
  // x) cannot be formed; report it as a failure rather than overflow.
  if (log_density > double_limits::kLogLargest) return BadArguments(value, density);
  const double e = SafeExp(log_density);

  const double spread = std::sqrt(a * b / (a + b + 1.0));
  const bool swapped = x * (a + b) > a + 2.0 * spread || 6.0 * x + x * (a + b) > a + 3.0;
  const double t = swapped ? 1.0 - x : x;
  const double p = swapped ? b : a;
  const double q = swapped ? a : b;
  const bool shifted = p < 1.0;
  const double r = shifted ? p + 1.0 : p;
  const double u = 1.0 - t;

  double fraction = 0.0;
  double result;
  if (distributions_detail::BetaContinuedFraction(t, u, r, q, &fraction)) {
    const double j = shifted ? (u + (r + q - 1.0) * t * fraction / r) / (r - 1.0) : fraction / r;
    result = t * e * j;
    if (swapped) result = 1.0 - result;
  } else if (distributions_detail::PaulsonApplies(a, b)) {
    result = distributions_detail::PaulsonApproximation(x, a, b);
  } else {
    return BadArguments(value, density);
  }
  *value = std::clamp(result, 0.0, 1.0);
  *density = e;
  return 0;
}

}  // namespace kestrel
