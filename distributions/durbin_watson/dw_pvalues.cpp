// DurbinWatsonPValues: the statistics pass and the p-value pass over the
// same rows, with the work sized once per call and reused by every order.
#include <cmath>
#include <span>
#include <vector>

#include "distributions/durbin_watson/dw_inversion.h"
#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "distributions/durbin_watson/dw_row_reader.h"
#include "distributions/durbin_watson/dw_statistics.h"
#include "distributions/missing_value.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Statistics below this cannot be evaluated.
constexpr double kSmallestStatistic = machine::kRootSmallestNormalTenDigits;

// The regression columns of a usable row in the inversion's order: columns
// 1 .. k-1, then column 0 (the intercept).
void RegressionValues(std::span<const double> row, std::int32_t k, std::span<double> x) {
  for (std::size_t j = 0; j < x.size(); ++j) {
    const auto column = static_cast<std::int32_t>(j) < k - 1 ? j + 1 : 0;
    x[j] = row[column];
  }
}

// The regression columns as the inversion takes them, (x_j - shift_j) *
// scale_j, and their packed cross products. With an intercept the other
// columns are centred on their means (two passes: the means first, so that
// no cross product loses digits to them); every column is then scaled to
// unit length. Returns the usable row count, or -1 after a failed read.
struct CrossProducts {
  std::vector<double> packed, shift, scale;
};

std::int32_t AccumulateCrossProducts(DwPValueRequest& request, CrossProducts& out) {
  const std::int32_t p = request.RegressionColumns();
  const std::int32_t k = request.column_count;
  const bool intercept = !request.skip_first_column;
  out.packed.assign(sizes::Index(p) * sizes::Index(p + 1) / 2, 0.0);
  out.shift.assign(sizes::Index(p), 0.0);
  out.scale.assign(sizes::Index(p), 1.0);
  std::vector<double> x(sizes::Index(p));
  DwRowReader reader(request);
  std::int32_t count = 0;
  if (intercept && p > 1) {
    if (!reader.Rewind()) {
      request.read_status = reader.host_status();
      return -1;
    }
    for (std::span<const double> row = reader.NextUsable(); !row.empty(); row = reader.NextUsable()) {
      ++count;
      RegressionValues(row, k, x);
      for (std::int32_t j = 0; j + 1 < p; ++j) out.shift[sizes::Index(j)] += x[sizes::Index(j)];
    }
    if (reader.failed()) {
      request.read_status = reader.host_status();
      return -1;
    }
    for (std::int32_t j = 0; j + 1 < p && count > 0; ++j) out.shift[sizes::Index(j)] /= count;
  }
  if (!reader.Rewind()) {
    request.read_status = reader.host_status();
    return -1;
  }
  count = 0;
  for (std::span<const double> row = reader.NextUsable(); !row.empty(); row = reader.NextUsable()) {
    ++count;
    RegressionValues(row, k, x);
    for (std::int32_t j = 0; j < p; ++j) x[sizes::Index(j)] -= out.shift[sizes::Index(j)];
    std::size_t at = 0;
    for (std::int32_t i = 0; i < p; ++i) {
      for (std::int32_t j = 0; j <= i; ++j) out.packed[at++] += x[sizes::Index(i)] * x[sizes::Index(j)];
    }
  }
  if (reader.failed()) {
    request.read_status = reader.host_status();
    return -1;
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const double diagonal = out.packed[sizes::Index(j) * sizes::Index(j + 3) / 2];
    if (diagonal > 0) out.scale[sizes::Index(j)] = 1 / std::sqrt(diagonal);
  }
  std::size_t at = 0;
  for (std::int32_t i = 0; i < p; ++i) {
    for (std::int32_t j = 0; j <= i; ++j)
      out.packed[at++] *= out.scale[sizes::Index(i)] * out.scale[sizes::Index(j)];
  }
  return count;
}

}  // namespace

NumericStatus DurbinWatsonPValues(DwPValueRequest& request) {
  if ((!request.compute_statistics && !request.compute_pvalues) || request.max_order < 1)
    return NumericStatus::kSuccess;
  if (!request.rows_in_file && request.RowLength() > request.row_stride) return NumericStatus::kNotComputable;
  const std::size_t m = sizes::Index(request.max_order);
  if ((request.compute_statistics && request.statistics.size() < m) || request.pvalues.size() < m ||
      request.statistics.size() < m) {
    return NumericStatus::kMissingOutput;
  }
  request.clamped_orders = 0;
  request.read_status = 0;
  if (request.compute_statistics) {
    for (std::size_t j = 0; j < m; ++j) request.statistics[j] = kDistributionMissingValue;
  }
  const bool upper_wanted = request.upper_pvalues.size() >= m;
  if (request.compute_pvalues) {
    for (std::size_t j = 0; j < m; ++j) request.pvalues[j] = kDistributionMissingValue;
    if (upper_wanted) {
      for (std::size_t j = 0; j < m; ++j) request.upper_pvalues[j] = kDistributionMissingValue;
    }
  }
  if (std::isnan(request.tolerance) || !(request.tolerance > 0)) request.tolerance = kDwDefaultTolerance;

  if (request.compute_statistics) {
    request.rows_used = 0;
    const NumericStatus status = DwResidualProjection(request);
    if (status == NumericStatus::kReadFailed) return status;
    if (status != NumericStatus::kSuccess) return NumericStatus::kNotComputable;
    if (!request.compute_pvalues) return NumericStatus::kSuccess;
  }

  CrossProducts cross_products;
  const std::int32_t counted = AccumulateCrossProducts(request, cross_products);
  if (counted < 0) return NumericStatus::kReadFailed;
  if (request.compute_statistics && counted != request.rows_used) return NumericStatus::kNotComputable;
  if (!request.compute_statistics) request.rows_used = counted;
  if (counted < request.RowLength()) return NumericStatus::kNotComputable;

  DwInversionWork work;
  DwOrderProblem problem;
  problem.n = request.rows_used;
  problem.cross_products = cross_products.packed;
  problem.column_shift = cross_products.shift;
  problem.column_scale = cross_products.scale;
  problem.moved = request.column_count - 1;
  problem.intercept = request.skip_first_column ? 0 : 1;
  std::int32_t failed = 0;
  for (std::int32_t j = 1; j <= request.max_order; ++j) {
    const double d = request.statistics[sizes::Index(j - 1)];
    if (std::isnan(d) || d < kSmallestStatistic) {
      ++failed;
      continue;
    }
    problem.order = j;
    problem.statistic = d;
    double probability = 0;
    const NumericStatus status = DwImhofProbability(request, problem, work, probability);
    if (status == NumericStatus::kReadFailed) return NumericStatus::kReadFailed;
    if (status != NumericStatus::kSuccess || std::isnan(probability)) {
      ++failed;
      continue;
    }
    // A tail below the sum's absolute accuracy (0 included, when the
    // eigenvalue bounds decided it) is computed again to relative accuracy.
    double upper_probability = kDistributionMissingValue;
    if (probability < kDwTailRefinement || probability > 1 - kDwTailRefinement) {
      const bool upper = probability > 0.5;
      double tail = 0;
      const NumericStatus tail_status = DwTailProbability(request, problem, work, upper, tail);
      if (tail_status == NumericStatus::kReadFailed) return NumericStatus::kReadFailed;
      if (tail_status == NumericStatus::kSuccess) {
        probability = upper ? 1 - tail : tail;
        if (upper) upper_probability = tail;
      }
    }
    // The midpoint sum is exact only within its accuracy: a value that
    // lands outside [0, 1] is clamped and counted for the caller's note.
    if (probability < 0 || probability > 1) {
      ++request.clamped_orders;
      probability = probability < 0 ? 0.0 : 1.0;
    }
    request.pvalues[sizes::Index(j - 1)] = probability;
    if (upper_wanted) {
      request.upper_pvalues[sizes::Index(j - 1)] = std::isnan(upper_probability) ? 1 - probability
                                                                                 : upper_probability;
    }
  }
  return failed >= request.max_order ? NumericStatus::kNotComputable : NumericStatus::kSuccess;
}

}  // namespace kestrel
