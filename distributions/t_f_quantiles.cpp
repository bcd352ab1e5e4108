// t and F quantiles through the inverse incomplete beta function; near the
// median the t quantile comes from the series of the t distribution function
// instead, where the beta inverse would lose the small deviation.
#include <algorithm>
#include <cmath>

#include "distributions/detail/double_limits.h"
#include "distributions/gamma_functions.h"
#include "distributions/quantiles.h"
#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr double kMedianWindow = 0.001;
constexpr double kLinearEnough = machine::kRootUnitRoundoffDecimal;
constexpr double kNewtonTolerance = 1e-7;
// The series equation is solved only for |a| below about 0.0032, where
// Newton's method settles in a few steps; the cap only guards against a
// loop that would never end.
constexpr int kNewtonStepLimit = 100;
constexpr double kFQuantileFailure = -1.0;

// Solves f - c3 f^3 - c5 f^5 = a (the t distribution function near 0, scaled
// by its density at 0) for f; false when Newton's method does not settle.
bool SolveMedianSeries(double a, double df, double* f_out) {
  const double plus = 1.0 + 1.0 / df;
  const double minus = 1.0 - 1.0 / df;
  const double c3 = plus / 6.0;
  const double c5 = minus * plus / 40.0;
  double f = a;
  for (int step = 0; step < kNewtonStepLimit; ++step) {
    const double f2 = f * f;
    const double next = f - (f * (1.0 - (c3 + c5 * f2) * f2) - a) /
                                (1.0 - f2 * (0.5 * plus + 0.125 * minus * plus * f2));
    const bool settled = std::fabs(f - next) <= kNewtonTolerance * std::fabs(next);
    f = next;
    if (settled) {
      *f_out = f;
      return true;
    }
  }
  return false;
}

}  // namespace

int TQuantile(double p, double df, double* out) {
  if (!(p > 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
  *out = 0.0;
  double t;
  if (std::fabs(p - 0.5) < kMedianWindow && df >= 1.0) {
    const double a = (p - 0.5) * SafeExp(LogBeta(0.5, df / 2.0) + 0.5 * std::log(df));
    if (std::fabs(a) < kLinearEnough) {
      t = a;
    } else if (!SolveMedianSeries(a, df, &t)) {
      return 1;
    }
  } else {
    const double two_sided = 2.0 * std::min(p, 1.0 - p);
    double x;
    if (IncompleteBetaInverse(two_sided, df / 2.0, 0.5, &x) != 0) return 1;
    t = std::sqrt(df * (1.0 - x) / x);
    if (p <= 0.5) t = -t;
  }
  *out = t;
  return 0;
}

double FQuantile(double p, double df1, double df2) {
  if (!(df2 > 0.0) || !(df1 > 0.0) || !(p > 0.0) || !(p <= 1.0)) return kFQuantileFailure;
  double e;
  if (IncompleteBetaInverse(p, df2 / 2.0, df1 / 2.0, &e) != 0) return kFQuantileFailure;
  if (e == 0.0) return double_limits::kLargest;
  return df2 * (1.0 - e) / (df1 * e);
}

}  // namespace kestrel
