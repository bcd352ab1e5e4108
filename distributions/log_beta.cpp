// ln B(a, b). With the larger argument from 15 up, the two large gamma
// functions are taken from Stirling's series and their difference is formed
// analytically, so nothing cancels.
#include <algorithm>
#include <cmath>

#include "distributions/gamma_functions.h"

namespace kestrel {
namespace {

constexpr double kLogBetaOfNonPositive = 99.0;
constexpr double kLogBetaStirlingFrom = 15.0;

}  // namespace

double LogBeta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return kLogBetaOfNonPositive;
  const double p = std::min(a, b);
  const double q = std::max(a, b);
  if (q < kLogBetaStirlingFrom) return LogGamma(q) + LogGamma(p) - LogGamma(p + q);
  return (q - 0.5 + p) * Log1p(-p / (q + p)) + p - p * std::log(q) + LogGamma(p) + StirlingCorrection(q) -
         StirlingCorrection(q + p);
}

}  // namespace kestrel
