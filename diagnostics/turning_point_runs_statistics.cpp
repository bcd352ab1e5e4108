/*
 * Turns a series into a standardized count, of local extremes or of runs about a centre, and a
 * normal p-value for it. Both tests first reject a series too short for their formulas, then count
 * in one pass and standardize with the mean and variance expected under randomness. They share the
 * missing result but no state.
 */
#include "diagnostics/turning_point_runs_statistics.h"

#include <cmath>
#include <cstddef>

#include "diagnostics/independence_pvalues.h"

namespace kestrel {
namespace {

constexpr std::size_t kTurningPointMinimum = 3;
constexpr std::size_t kRunsMinimum = 2;

NormalTestResult MissingResult() { return {kDistributionMissingValue, kDistributionMissingValue}; }

}  // namespace

// The comparisons are branch-free so that the compiler can vectorize the
// count; the sum is an integer, so every evaluation order gives one count.
std::int64_t CountTurningPoints(std::span<const double> series) {
  if (series.size() < kTurningPointMinimum) return 0;
  const double* x = series.data();
  std::int64_t count = 0;
  // The length check above guarantees both neighbours exist. A comparison with NaN is false, so a
  // position next to one is not counted.
  for (std::size_t i = 1; i + 1 < series.size(); ++i) {
    const bool peak = x[i] > x[i - 1] && x[i] > x[i + 1];
    const bool trough = x[i] < x[i - 1] && x[i] < x[i + 1];
    count += static_cast<std::int64_t>(peak || trough);
  }
  return count;
}

NormalTestResult TurningPointTest(std::span<const double> series) {
  if (series.size() < kTurningPointMinimum) return MissingResult();
  const double n = static_cast<double>(series.size());
  const double turning_points = static_cast<double>(CountTurningPoints(series));
  // For n = 11 the expected count is 6 and the variance 147/90, so 8 turning points give z of
  // about 1.57. With n >= 3 the root's argument is at least 19/90.
  const double z = (turning_points - 2.0 * (n - 2.0) / 3.0) / std::sqrt((16.0 * n - 29.0) / 90.0);
  return {z, TwoSidedNormalPValue(z)};
}

NormalTestResult RunsTest(std::span<const double> series, double mean) {
  if (series.size() < kRunsMinimum) return MissingResult();
  std::int64_t above = 0;
  std::int64_t runs = 1;
  bool previous_above = series[0] - mean >= 0.0;
  for (std::size_t t = 0; t < series.size(); ++t) {
    const bool is_above = series[t] - mean >= 0.0;
    above += static_cast<std::int64_t>(is_above);
    if (t > 0 && is_above != previous_above) ++runs;
    previous_above = is_above;
  }
  const double n = static_cast<double>(series.size());
  const double a = static_cast<double>(above);
  const double b = n - a;
  const double mu = 2.0 * a * b / n + 1.0;
  const double variance = (mu - 1.0) * (mu - 2.0) / (n - 1.0);
  // The variance is 0 when all values fall in one class (mu = 1) or when n = 2 with one value in
  // each (mu = 2). The negated test also catches NaN.
  if (!(variance > 0.0)) return MissingResult();
  const double z = (static_cast<double>(runs) - mu) / std::sqrt(variance);
  return {z, TwoSidedNormalPValue(z)};
}

}  // namespace kestrel
