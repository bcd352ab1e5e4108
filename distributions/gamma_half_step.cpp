// ln Gamma(x + 1/2) - ln Gamma(x) and psi(x + 1/2) - psi(x). For large x
// both are small next to the functions they are differences of (the
// digamma difference is about 1/(2x) while psi(x) is about ln x), and the
// plain difference keeps only the low digits left after the leading ones
// cancel. The Student-t likelihood multiplies the digamma difference by
// v^2/2 (v the degrees of freedom), so at a million degrees of freedom the
// plain difference leaves a score of pure rounding noise. From x = 64 on
// the asymptotic series of the ratio Gamma(x + 1/2)/Gamma(x) is used
// instead: its first omitted term is below 1e-18 relative there. (Below,
// the plain difference loses little, and the likelihood's start at 100
// degrees of freedom, x = 50, keeps the values it always had.)
#include <cmath>

#include "distributions/gamma_functions.h"
#include "distributions/missing_value.h"

namespace kestrel {
namespace {

constexpr double kSeriesFrom = 64.0;

}  // namespace

double LogGammaHalfStep(double x) {
  if (x < kSeriesFrom) return LogGamma(x + 0.5) - LogGamma(x);
  // 0.5 ln x - 1/(8x) + 1/(192x^3) - 1/(640x^5) + 17/(14336x^7)
  const double r = 1.0 / x;
  const double r2 = r * r;
  return 0.5 * std::log(x) - r * (0.125 - r2 * (1.0 / 192.0 - r2 * (1.0 / 640.0 - r2 * (17.0 / 14336.0))));
}

int DigammaHalfStep(double x, double* out) {
  if (x < kSeriesFrom) {
    double upper = 0.0;
    double lower = 0.0;
    if (Digamma(x + 0.5, &upper) != 0 || Digamma(x, &lower) != 0) {
      *out = kDistributionMissingValue;
      return 1;
    }
    *out = upper - lower;
    return 0;
  }
  // 1/(2x) + 1/(8x^2) - 1/(64x^4) + 1/(128x^6) - 17/(2048x^8)
  const double r = 1.0 / x;
  const double r2 = r * r;
  *out = r * (0.5 + r * (0.125 - r2 * (1.0 / 64.0 - r2 * (1.0 / 128.0 - r2 * (17.0 / 2048.0)))));
  return 0;
}

}  // namespace kestrel
