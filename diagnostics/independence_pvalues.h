#pragma once
// The p-value rules shared by the independence and ARCH tests.
//
//   TwoSidedNormalPValue   2(1 - Phi(z)) for z > 0, 2 Phi(z) otherwise;
//                          missing for a missing z.
//   ChiSquarePValue        P(chi-square(df) > q) for q > 0; 0.9999 for a
//                          statistic of 0 or below (the upper tail there is
//                          1, which the tables show as 0.9999); missing for
//                          a missing q.
//   TwoSidedPValueFromDistribution
//                          the two-sided p-value from a null distribution
//                          function F at the statistic: 2F below the
//                          median, 2(1 - F) above it; F >= 1, F < 0 and a
//                          NaN give the floor 2^-26.5 (a statistic beyond
//                          everything the distribution tabulates).
// A value counts as missing when its exponent bits are all ones.
#include "distributions/missing_value.h"
#include "distributions/probabilities.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {

// 2^-26.5: the smallest p-value a tabulated null distribution reports.
inline constexpr double kDistributionPValueFloor = machine::kRootUnitRoundoffDecimal;
// The p-value printed for a chi-square statistic that is not positive.
inline constexpr double kChiSquareZeroPValue = 0.9999;

inline double TwoSidedNormalPValue(double z) {
  if (IsNonFinite(z)) return kDistributionMissingValue;
  return z > 0.0 ? 2.0 * (1.0 - NormalCdf(z)) : 2.0 * NormalCdf(z);
}

inline double ChiSquarePValue(double q, int df) {
  if (IsNonFinite(q)) return kDistributionMissingValue;
  return q > 0.0 ? ChiSquareUpperTail(q, df) : kChiSquareZeroPValue;
}

inline double TwoSidedPValueFromDistribution(double f) {
  if (!(f >= 0.0) || f >= 1.0) return kDistributionPValueFloor;  // NaN fails f >= 0
  return f >= 0.5 ? 2.0 * (1.0 - f) : 2.0 * f;
}

}  // namespace kestrel
