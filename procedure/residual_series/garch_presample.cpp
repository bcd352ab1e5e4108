/*
 * Turns one start value into the squared-innovation and variance histories that precede a group's
 * first row. The type flags are tested in order, EGARCH before stationary, default and
 * quadratic-like, and the first match decides; with no match both histories hold the start value
 * itself.
 */
#include "procedure/residual_series/garch_presample.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {
constexpr double kSmallestStart = machine::kRootSmallestNormalTenDigits;
constexpr double kSmallestLevelStart = 1e-6;

double Sum(std::span<const double> values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

// numerator / denominator when the denominator is positive and the result a
// usable variance; else the fallback. An unconstrained fit can leave the
// coefficients outside the stationary region: the division would trap or
// give a negative variance.
double UnconditionalOr(double numerator, double denominator, double fallback) {
  // Negated so that a NaN denominator also takes the fallback.
  if (!(denominator > 0)) return fallback;
  const double value = numerator / denominator;
  return std::isfinite(value) && value > 0 ? value : fallback;
}
}  // namespace

PresampleValues PresampleHistories(const VarianceType& type, double start, double constant,
                                   std::span<const double> arch, std::span<const double> garch,
                                   int largest_arch_lag, int largest_garch_lag) {
  const int q_lag = std::max(largest_arch_lag, 0);
  const int longest = std::max(q_lag, std::max(largest_garch_lag, 0));
  const double missing = MissingValue();
  // A stationary type without a constant has numerator 0, which UnconditionalOr rejects, so its
  // histories hold s.
  const double c = type.no_constant ? 0.0 : constant;
  double s = start;
  double squared = s;
  double variance = s;
  if (type.egarch) {
    if (type.egarch_level) {
      if (!(s > kSmallestStart)) s = kSmallestLevelStart;
    } else {
      // EGARCH without the level flag works in logs; a start too small for a log, or NaN, becomes
      // 0, the log of variance 1.
      s = s > kSmallestStart ? std::log(s) : 0.0;
    }
    squared = type.egarch_level ? missing : 0.0;
    variance = s;
  } else if (type.stationary) {
    // With c = 0.2, ARCH sum 0.1 and GARCH sum 0.8 this gives 0.2 / 0.1 = 2.
    variance = UnconditionalOr(c, 1.0 - Sum(arch) - Sum(garch), s);
    squared = variance;
  } else if (type.default_type) {
    // Here s stands in for the past squared innovations, so only the GARCH sum stays in the
    // denominator: s = 3, c = 0.2 and the same sums give 0.5 / 0.2 = 2.5.
    variance = UnconditionalOr(s * Sum(arch) + c, 1.0 - Sum(garch), s);
    squared = s;
  } else if (type.QuadraticLike()) {
    squared = missing;
    variance = s;
  }
  PresampleValues values;
  values.start = s;
  values.squared_innovations.assign(static_cast<std::size_t>(q_lag), squared);
  values.variances.assign(static_cast<std::size_t>(longest), variance);
  const bool work_from_start = type.egarch_level || type.QuadraticLike();
  // Largest lags of 1 and 2 make longest 2 and the work array 7 values.
  values.work.assign(static_cast<std::size_t>(2 * longest + 3), work_from_start ? s : missing);
  return values;
}

}  // namespace kestrel
