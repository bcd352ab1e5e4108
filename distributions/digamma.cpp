// psi(x): reflection for x < 0.5, the recurrence psi(x + 1) = psi(x) + 1/x
// into [1, 2] with a rational approximation around the positive zero of psi,
// and the asymptotic series from 20 up.
#include <algorithm>
#include <cmath>

#include "distributions/detail/gamma_constants.h"
#include "distributions/gamma_functions.h"
#include "distributions/missing_value.h"

namespace kestrel {
namespace {

constexpr double kLargestReflected = 2147483647.0;
constexpr double kPoleTolerance = 1e-12;
constexpr double kAsymptoticFrom = 20.0;
// Subtracted from x before the rational is evaluated; the factor z there makes the result vanish
// exactly at this point.
constexpr double kPositiveZero = 1.4616321449683622;

double RationalAroundZero(double z) {
  const double numerator =
      ((((((4.6358835743887255e-07 * z + 0.0002457423193842438) * z + 0.008905175232167111) * z +
          0.10584618401804752) *
             z +
         0.5378360457327382) *
            z +
        1.204498326430075) *
           z +
       0.9676722454476212);
  const double denominator =
      1.0 + z * (((((5.07487259536148e-05 * z + 0.002693446899164847) * z + 0.04399281485507783) * z +
                   0.31252643484142645) *
                      z +
                  1.067560678680108) *
                     z +
                 1.7022927992025696);
  return z * numerator / denominator;
}

// With y = 1 / x^2 the sum runs from x^-2 to x^-16; at x = 20, y is only 0.0025.
double AsymptoticSeries(double x) {
  constexpr double kE1 = 0.08333333333333333;
  constexpr double kE2 = -0.008333333333333333;
  constexpr double kE3 = 0.003968253968253968;
  constexpr double kE4 = -0.004166666666666666;
  constexpr double kE5 = 0.007575757575757576;
  constexpr double kE6 = -0.0210927960927961;
  constexpr double kE7 = 0.08333333333333333;
  constexpr double kE8 = -0.443259803921569;
  const double y = 1.0 / (x * x);
  return -0.5 / x + std::log(x) -
         y * (kE1 + y * (kE2 + y * (kE3 + y * (kE4 + y * (kE5 + y * (kE6 + y * (kE7 + kE8 * y)))))));
}

}  // namespace

int Digamma(double x, double* out) {
  // A missing argument has no digamma value; report it like a pole.
  if (std::isnan(x)) {
    *out = kDistributionMissingValue;
    return 1;
  }
  double shift = 0.0;
  if (x < 0.5) {
    const bool beyond_range = -x > kLargestReflected;
    // floor(0.5 - x) + x is the signed distance to the nearest pole: 0 at x = -3, 0.3 at x = -2.7.
    // The tolerance grows with |x| beyond 1.
    const bool at_pole = std::max(1.0, -x) * kPoleTolerance > std::fabs(std::floor(0.5 - x) + x);
    if (beyond_range || at_pole) {
      *out = kDistributionMissingValue;
      return 1;
    }
    // Reflection gives psi(x) = psi(1 - x) - pi cot(pi x), so the cotangent term must be taken
    // before x is replaced.
    shift = -distributions_detail::kPi * std::cos(distributions_detail::kPi * x) /
            std::sin(distributions_detail::kPi * x);
    x = 1.0 - x;
  }

  if (x < kAsymptoticFrom) {
    // Steps down before adding, since psi(x) = psi(x - 1) + 1 / (x - 1): 3.5 adds 1/2.5 and 1/1.5
    // and ends at 1.5.
    while (x > 2.0) {
      x -= 1.0;
      shift += 1.0 / x;
    }
    // Here x is at least 0.5, so one pass is enough; 1 / x is subtracted before x moves up.
    while (x < 1.0) {
      shift -= 1.0 / x;
      x += 1.0;
    }
    *out = RationalAroundZero(x - kPositiveZero) + shift;
    return 0;
  }
  *out = shift + AsymptoticSeries(x);
  return 0;
}

}  // namespace kestrel
