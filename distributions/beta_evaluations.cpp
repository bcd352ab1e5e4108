// Continued fraction and Paulson's approximation of the incomplete beta
// function.
#include "distributions/beta_evaluations.h"

#include <cmath>
#include <cstdlib>

#include "distributions/detail/double_limits.h"
#include "distributions/probabilities.h"
#include "module/machine_constants.h"

namespace kestrel::distributions_detail {
namespace {

constexpr int kStepLimit = 399;
constexpr double kBetaFractionTolerance = machine::kEpsilonTimes4Decimal;
// The recurrence is brought back to scale when its denominator leaves 2^(+-354).
constexpr int kRescaleExponent = 354;
constexpr double kOneNinth = 0.1111111111111111;

}  // namespace

// Advances the numerator g and denominator f of the fraction together, with s and h as their
// companions, and compares successive quotients. When the step limit is reached, *result is left
// unwritten.
bool BetaContinuedFraction(double t, double u, double r, double q, double* result) {
  const double k = 2.0 * u / t;
  double a = -(q - 1.0) * r;
  double z = r * (r + 1.0) * u / t;
  double v = 2.0 * r * u / t;
  double n = r + q;
  double e = n;
  double y = r - q;
  double f = 1.0;
  double g = 1.0;
  double h = 1.0;
  double s = 0.0;
  double value = 1.0;
  double previous = 0.0;
  for (int step = 0;; ++step) {
    if (std::fabs(value - previous) < kBetaFractionTolerance * value) {
      *result = value;
      return true;
    }
    if (step == kStepLimit) return false;
    // At step m, counted from 0, a = (r + m)(m + 1 - q), e = (m + 1)(r + q + m) and z = (r + 2m)(r
    // + 2m + 1)u/t, all updated by additions. For r = 2, q = 3, a runs -4, -3 and e runs 5, 12.
    const double ratio = a / z;
    const double w = e / (z + v + k);
    h = h * ratio + f;
    f = f * w + h;
    s = g + ratio * s;
    g = s + w * g;
    const double next_v = v + 2.0 * k;
    z = z + (v + k) + next_v;
    v = next_v;
    y += 2.0;
    a += y;
    n += 2.0;
    e += n;
    previous = value;
    value = f == 0.0 ? double_limits::kLargest : g / f;
    int exponent = 0;
    const double mantissa = std::frexp(f, &exponent);
    // Scaling all four by one power of 2 leaves g / f unchanged.
    if (std::abs(exponent) > kRescaleExponent) {
      f = mantissa;
      g = std::ldexp(g, -exponent);
      h = std::ldexp(h, -exponent);
      s = std::ldexp(s, -exponent);
    }
  }
}

double PaulsonApproximation(double x, double a, double b) {
  // At x = a / (a + b) the ratio is 1; with a = b the argument below is then 0 and the result 0.5.
  const double w = std::cbrt(b * x / (a * (1.0 - x)));
  const double inv_9a = kOneNinth / a;
  const double inv_9b = kOneNinth / b;
  return NormalCdf(((1.0 - inv_9b) * w - 1.0 + inv_9a) / std::sqrt(inv_9a + w * w * inv_9b));
}

bool PaulsonApplies(double a, double b) { return (a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0); }

}  // namespace kestrel::distributions_detail
