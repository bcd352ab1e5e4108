/*
 * Computes the Lee-King and Wong-Li tests of ARCH effects, each for orders 1 to m. Both overwrite
 * the series they are given: the first leaves squares in time order, the second leaves sorted
 * magnitudes. On a shared series Lee-King must therefore run first, as its lag sums need the time
 * order that Wong-Li destroys. Results start as missing, and an order that cannot be computed
 * stays so.
 */
#include "diagnostics/arch_rank_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "diagnostics/independence_pvalues.h"
#include "diagnostics/unit_scale.h"
#include "module/host/debug_assert.h"

namespace kestrel {
namespace {

// Replaces e(t) by (c e(t))^2, a missing one by c^2 s2, with c the power of
// 2 that brings the squares near unit size; returns c^2 s2.
double SquareInPlaceAtUnitScale(std::span<double> series, double mean_square) {
  const double scale = UnitScaleForMeanSquare(mean_square);
  const double scaled_mean_square = mean_square * scale * scale;
  for (double& value : series) {
    const double scaled = value * scale;
    // A missing value takes the scaled mean square, so its ratio u / s2 is 1 and it adds nothing
    // to the score as the current value, though it still counts as a lag.
    value = IsNonFinite(value) ? scaled_mean_square : scaled * scaled;
  }
  return scaled_mean_square;
}

// Replaces e(t) by |e(t)|, a missing one by sqrt(s2): the same order as the
// squares (and as the squares of squares Lee-King may have left), with no
// square that could overflow or vanish into ties.
void MagnitudeInPlace(std::span<double> series, double mean_square) {
  const double missing_magnitude = std::sqrt(mean_square);
  // No missing value is left to replace when Lee-King ran before on the same series, since it has
  // already filled them in.
  for (double& value : series) value = IsNonFinite(value) ? missing_magnitude : std::fabs(value);
}

void ClearResults(std::size_t count, std::span<double> statistics, std::span<double> pvalues) {
  KESTREL_ASSERT(statistics.size() >= count && pvalues.size() >= count);
  std::fill_n(statistics.begin(), count, kDistributionMissingValue);
  std::fill_n(pvalues.begin(), count, kDistributionMissingValue);
}

}  // namespace

void LeeKingWork::Reserve(int max_order) {
  const auto m = static_cast<std::size_t>(std::max(max_order, 1));
  ring.resize(m);
  lag_sums.resize(m);
  sums.resize(3 * m);
}

void LeeKingTest(std::span<double> series, const ArchRankOptions& options, LeeKingWork& work,
                 std::span<double> statistics, std::span<double> pvalues) {
  const auto m = static_cast<std::size_t>(options.max_order);
  KESTREL_ASSERT(m >= 1 && work.ring.size() >= m && work.sums.size() >= 3 * m);
  ClearResults(m, statistics, pvalues);
  const double s2 = SquareInPlaceAtUnitScale(series, options.mean_square);
  std::fill(work.ring.begin(), work.ring.end(), 0.0);
  std::fill(work.sums.begin(), work.sums.end(), 0.0);
  double* s1 = work.sums.data();
  double* s2_sums = s1 + m;
  double* s3 = s2_sums + m;

  std::size_t slot = 0;  // ring slot of position t
  for (std::size_t t = 0; t < series.size(); ++t) {
    const double u = series[t];
    double lag_sum = 0.0;
    const std::size_t orders = std::min(m, t);
    for (std::size_t q = 1; q <= orders; ++q) {
      // The sum for order q extends that of order q - 1, so one pass over the lags serves all
      // orders. If the two latest squares are 4 and 1, order 1 gets 4 and order 2 gets 5. Order m
      // reads the slot that is overwritten below, so the store must stay after this loop.
      lag_sum += work.ring[(slot + m - q) % m];
      s1[q - 1] += lag_sum;
      s2_sums[q - 1] += lag_sum * lag_sum;
      s3[q - 1] += lag_sum * u;
    }
    work.ring[slot] = u;
    slot = (slot + 1) % m;
  }

  const double n = static_cast<double>(series.size());
  for (std::size_t q = 1; q <= m; ++q) {
    // Order q gathers terms only from t = q on, hence n - q of them.
    const double terms = n - static_cast<double>(q);
    if (!(terms > 0.0)) continue;
    // Twice the sum of squared deviations of the lag sums from their mean. With n = 3 and q = 2
    // there is a single lag sum, say 5, and d = 50 - 50 = 0, so the order stays missing.
    const double d = 2.0 * s2_sums[q - 1] - 2.0 * s1[q - 1] * s1[q - 1] / terms;
    if (!(d > 0.0)) continue;
    const double lk = (s3[q - 1] / s2 - s1[q - 1]) / std::sqrt(d);
    statistics[q - 1] = lk;
    pvalues[q - 1] = TwoSidedNormalPValue(lk);
  }
}

void WongLiTest(std::span<double> series, const ArchRankOptions& options, RankWork& work,
                std::span<double> statistics, std::span<double> pvalues) {
  const auto m = static_cast<std::size_t>(options.max_order);
  KESTREL_ASSERT(m >= 1);
  ClearResults(m, statistics, pvalues);
  MagnitudeInPlace(series, options.mean_square);
  // Ranks stay indexed by time although the series itself is now sorted; the lagged products below
  // must use the ranks only.
  const std::span<const std::int32_t> ranks = RankSeries(series, work);
  const std::size_t count = series.size();
  if (count < 2) return;
  const double n = static_cast<double>(count);
  const double centre = (n + 1.0) / 2.0;
  // Sum of squared deviations of the ranks 1 to n from their centre: for n = 5 the centre is 3 and
  // 4 + 1 + 0 + 1 + 4 = 10 = 5 * 24 / 12.
  const double scale = n * (n * n - 1.0) / 12.0;
  double wl = 0.0;
  for (std::size_t k = 1; k <= m; ++k) {
    double rho = 0.0;
    for (std::size_t t = k; t < count; ++t) rho += (ranks[t] - centre) * (ranks[t - k] - centre);
    rho /= scale;
    const double kd = static_cast<double>(k);
    const double mean = -(n - kd) / (n * (n - 1.0));
    const double n2 = n * n;
    const double variance = (5.0 * n2 * n2 - (5.0 * kd + 9.0) * n2 * n + 9.0 * (kd - 2.0) * n2 +
                             2.0 * kd * (5.0 * kd + 8.0) * n + 16.0 * kd * kd) /
                            (5.0 * (n - 1.0) * (n - 1.0) * n2 * (n + 1.0));
    // Each lag is centred and scaled by its own mean and variance, then added to the running
    // total, so order k includes the terms of all lower orders.
    wl += (rho - mean) * (rho - mean) / variance;
    statistics[k - 1] = wl;
    pvalues[k - 1] = ChiSquarePValue(wl, static_cast<int>(k));
  }
}

}  // namespace kestrel
