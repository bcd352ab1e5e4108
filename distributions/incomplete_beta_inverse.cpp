// Inverse of I_x(a, b): a start from the normal quantile (Abramowitz and
// Stegun 26.2.22, and 26.5.22 when both shapes exceed 1), then Newton steps,
// with Halley's correction when both shapes exceed 1, on the lower half of
// the distribution (p > 0.5 is reflected).
#include <cmath>
#include <utility>

#include "distributions/probabilities.h"
#include "distributions/quantiles.h"
#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr int kEvaluationLimit = 30;
constexpr double kResidualTolerance = 1e-7;
constexpr double kNegligibleDensity = 5.562684646268004e-305;
constexpr double kSmallestStart = 1e-9;
// e^x overflows above this; the guarded exponential would stop the run.
constexpr double kExpOverflowThreshold = machine::kLogLargestFourteenDigits;

// Upper normal quantile of p (p <= 0.5), Abramowitz and Stegun 26.2.22.
double NormalUpperQuantile(double p) {
  const double y = std::sqrt(-2.0 * std::log(p));
  return y - (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
}

// Start from I_x(a, b) ~ x^a when the other starts are unusable.
double SmallValueStart(double p, double a) { return SafeExp(std::log(p) / a); }

double StartValue(double p, double a, double b, bool both_shapes_above_one) {
  const double y = NormalUpperQuantile(p);
  if (both_shapes_above_one) {
    const double s1 = 1.0 / (2.0 * b - 1.0);
    const double s2 = 1.0 / (2.0 * a - 1.0);
    const double harmonic = 2.0 / (s1 + s2);
    const double lambda = (y * y - 3.0) / 6.0;
    const double w = y * std::sqrt(lambda + harmonic) / harmonic -
                     (s1 - s2) * (0.8333 + lambda - 0.6666 / harmonic);
    // Far in the tail with shapes near 1, e^(2w) is beyond the double range;
    // the start is then tiny and the small-value start is the better guess.
    if (2.0 * w > kExpOverflowThreshold) return SmallValueStart(p, a);
    return a / (a + b * SafeExp(2.0 * w));
  }
  const double g = a / (a + b) - std::sqrt(a * b / ((a + b) * (a + b + 1.0))) * y;
  return g < kSmallestStart ? SmallValueStart(p, a) : g;
}

}  // namespace

int IncompleteBetaInverse(double p, double a, double b, double* out) {
  if (p == 0.0) {
    *out = 0.0;
    return 0;
  }
  if (p == 1.0) {
    *out = 1.0;
    return 0;
  }
  const bool reflected = p > 0.5;
  if (reflected) {
    p = 1.0 - p;
    std::swap(a, b);
  }
  const bool halley = a > 1.0 && b > 1.0;
  double g = StartValue(p, a, b, halley);

  *out = -1.0;
  for (int evaluation = 1; evaluation <= kEvaluationLimit; ++evaluation) {
    double value;
    double density;
    if (IncompleteBeta(g, a, b, &value, &density) != 0) return 1;
    const double diff = value - p;
    double next;
    if (density < kNegligibleDensity) {
      next = value > p ? 0.0 : 1.0;
    } else if (halley) {
      next = g - diff / (density - 0.5 * diff * ((a - 1.0) / g - (b - 1.0) / (1.0 - g)));
    } else {
      next = g - diff / density;
    }
    if (next >= 1.0) {
      next = (g + 1.0) / 2.0;
    } else if (next <= 0.0) {
      next = g / 2.0;
    }
    if (std::fabs(diff) < kResidualTolerance * p) {
      *out = reflected ? 1.0 - next : next;
      return 0;
    }
    g = next;
  }
  return 1;
}

}  // namespace kestrel
