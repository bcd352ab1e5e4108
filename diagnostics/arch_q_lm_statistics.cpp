/*
 * Tests a residual series for ARCH effects by a Q and an LM statistic per order. One loop over the
 * series fills the cross products and autocovariances; a second loop over the orders extends a
 * running Q sum and sweeps in one more lag each time, so the orders must be taken ascending. The
 * work buffers must be reserved for at least the largest order beforehand; each call resets what
 * it accumulates, so they can serve one series after another.
 */
#include "diagnostics/arch_q_lm_statistics.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/independence_pvalues.h"
#include "diagnostics/unit_scale.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// Sums of squares at or below this count as zero (about 2^-511).
constexpr double kNegligibleSumOfSquares = machine::kRootSmallestNormalTenDigits;

}  // namespace

void ArchQLmWork::Reserve(int max_order) {
  const auto m = static_cast<std::size_t>(std::max(max_order, 1));
  cross_products.resize(PackedSize(static_cast<int>(m) + 2));
  row.resize(m + 2);
  ring.resize(m);
  autocovariances.resize(m + 1);
  saved_response.resize(m + 1);
  sweep_work.resize(m + 2);
  sweep_status.resize(m + 2);
}

void ArchQLmTests(std::span<const double> residuals, const ArchQLmOptions& options, ArchQLmWork& work,
                  std::span<double> statistics, std::span<double> pvalues) {
  const int m = options.max_order;
  const auto order_count = static_cast<std::size_t>(m);
  const int order = m + 2;  // constant, m lags, response
  KESTREL_ASSERT(m >= 1 && statistics.size() >= 2 * order_count && pvalues.size() >= 2 * order_count);
  KESTREL_ASSERT(work.cross_products.size() >= PackedSize(order) && work.ring.size() >= order_count);
  // Scaling keeps the fourth powers of the residuals from overflowing or vanishing. It cancels in
  // the results, since rho and LM rest on ratios of sums of the same degree.
  const double scale = UnitScaleForMeanSquare(options.mean_square);
  const double s2 = options.mean_square * scale * scale;
  std::fill_n(statistics.begin(), order_count, 0.0);
  // The LM entries must start as missing because the order loop skips an order it cannot solve
  // without writing to them.
  std::fill_n(statistics.begin() + m, order_count, kDistributionMissingValue);
  std::fill_n(pvalues.begin(), 2 * order_count, kDistributionMissingValue);
  std::fill(work.cross_products.begin(), work.cross_products.end(), 0.0);
  std::fill(work.ring.begin(), work.ring.end(), 0.0);
  std::fill(work.autocovariances.begin(), work.autocovariances.end(), 0.0);

  // One pass: ring slot t mod m holds the square of position t.
  std::span<double> row(work.row.data(), static_cast<std::size_t>(order));
  std::size_t slot = 0;
  std::size_t used = 0;  // non-missing values processed so far
  std::size_t missing = 0;
  double sum_y_squared = 0.0;
  for (const double residual : residuals) {
    const double e = residual * scale;
    if (IsNonFinite(e)) {
      ++missing;
    } else {
      const double y = e * e - s2;
      row[0] = 1.0;
      for (std::size_t k = 1; k <= order_count; ++k) {
        // Slot of position t - k: with m = 3 and t = 4, slot is 1 and lag 2 lies at (1 + 3 - 2) %
        // 3 = 2. Lag m reads the current slot itself, so the new square may be stored only after
        // the row is built.
        row[k] = work.ring[(slot + order_count - k) % order_count];
      }
      row[order_count + 1] = y;
      PackedRankOneUpdate(row, 1.0, work.cross_products);
      // A slot not yet filled holds 0 and would contribute -s2 * y instead of nothing. Because
      // `used` never exceeds t, this limit keeps such lags out.
      const std::size_t reach = std::min(order_count, used);
      for (std::size_t k = 1; k <= reach; ++k) work.autocovariances[k] += y * (row[k] - s2);
      ++used;
      sum_y_squared += y * y;
    }
    work.ring[slot] = IsNonFinite(e) ? s2 : e * e;
    slot = (slot + 1) % order_count;
  }

  const int response = order - 1;
  // Saved before the first sweep, which overwrites the matrix: f is the total sum of squares of y.
  const double f = work.cross_products[static_cast<std::size_t>(PackedIndex(response, response))];
  for (int k = 0; k <= m; ++k) {
    work.saved_response[static_cast<std::size_t>(k)] =
        work.cross_products[static_cast<std::size_t>(PackedIndex(response, k))];
  }
  std::fill(work.sweep_status.begin(), work.sweep_status.end(), kSweepNotSwept);
  bool all_swept = SweepStep(work.cross_products, 0, order, work.sweep_status, work.sweep_work,
                             options.tolerance);

  const double n = static_cast<double>(residuals.size());
  const double rows = n - static_cast<double>(missing);
  double q_sum = 0.0;
  for (int k = 1; k <= m; ++k) {
    const auto index = static_cast<std::size_t>(k - 1);
    const double rho = sum_y_squared > kNegligibleSumOfSquares
                           ? work.autocovariances[static_cast<std::size_t>(k)] / sum_y_squared
                           : 0.0;
    // Orders that reach the whole series have no autocorrelation term.
    q_sum += n > k ? rho * rho / (n - k) : kDistributionMissingValue;
    statistics[index] = n > k ? n * (n + 2.0) * q_sum : kDistributionMissingValue;
    pvalues[index] = ChiSquarePValue(statistics[index], k);

    all_swept = SweepStep(work.cross_products, k, order, work.sweep_status, work.sweep_work,
                          options.tolerance) &&
                all_swept;
    // Once a pivot is refused, all_swept stays false: a refusal at lag 3 leaves LM(3), LM(4) and
    // so on missing, while Q above has already been written.
    if (!all_swept || !(f > kNegligibleSumOfSquares)) continue;
    double explained = 0.0;
    for (int j = 0; j <= k; ++j) {
      // After k lags are swept, the response row holds the regression coefficients; multiplied by
      // the saved X'y they sum to the explained sum of squares.
      explained += work.saved_response[static_cast<std::size_t>(j)] *
                   work.cross_products[static_cast<std::size_t>(PackedIndex(response, j))];
    }
    const double lm = rows * explained / f;
    statistics[order_count + index] = lm;
    pvalues[order_count + index] = ChiSquarePValue(lm, k);
  }
}

}  // namespace kestrel
