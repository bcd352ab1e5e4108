#pragma once
// Inner products that drop the terms whose product would underflow, so that
// a curvature or slope test on a tiny step compares exact zeros
// rather than denormal noise.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"

namespace kestrel::optimizer {

// Below this magnitude a factor counts as negligible (sqrt of the smallest
// normal double times a safety margin).
inline constexpr double kUnderflowGuard = machine::kRootSmallestNormalTimes10TenDigits;

// a_i b_i, or 0 when the term would underflow: max(|a|, |b|) below the
// guard, or at most 1 with |(a / guard) b| below the guard. Terms whose
// larger factor exceeds 1 are always kept.
inline double GuardedTerm(double a, double b) {
  const double larger = std::max(std::fabs(a), std::fabs(b));
  if (larger < kUnderflowGuard) return 0.0;
  if (larger <= 1.0 && std::fabs((a / kUnderflowGuard) * b) < kUnderflowGuard) return 0.0;
  return a * b;
}

// Sum of the guarded terms of two vectors of one length; 0 when empty.
inline double DotUnderflowSafe(std::span<const double> a, std::span<const double> b) {
  KESTREL_ASSERT(a.size() == b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += GuardedTerm(a[i], b[i]);
  return sum;
}

}  // namespace kestrel::optimizer
