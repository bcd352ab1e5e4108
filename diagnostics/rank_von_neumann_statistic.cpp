/*
 * Turns a series into ranks and tests whether neighbouring ranks differ as much as they would in
 * random order.
 */
#include "diagnostics/rank_von_neumann_statistic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "diagnostics/independence_pvalues.h"

namespace kestrel {

NormalTestResult RankVonNeumannTest(std::span<double> values, RankWork& work) {
  const std::span<const std::int32_t> ranks = RankSeries(values, work);
  const double n = static_cast<double>(values.size());
  const double d = n * (n - 1.0) * (n + 1.0) / 12.0;
  if (!(d > 0.0)) return {kDistributionMissingValue, kDistributionMissingValue};
  // The squared differences are integers below n^2: the 64-bit sum is exact.
  std::int64_t s = 0;
  for (std::size_t t = 0; t + 1 < ranks.size(); ++t) {
    const std::int64_t step = ranks[t + 1] - ranks[t];
    s += step * step;
  }
  // Ranks 1 to 5 in order give s = 4 and d = 10, so z is about -1.79.
  const double z = std::sqrt(n) / 2.0 * (static_cast<double>(s) / d - 2.0);
  return {z, TwoSidedNormalPValue(z)};
}

}  // namespace kestrel
