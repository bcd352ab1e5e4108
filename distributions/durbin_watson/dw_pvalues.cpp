// DurbinWatsonPValues: the statistics pass and the p-value pass over the
// same rows, with the work sized once per call and reused by every order.
#include <cmath>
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

// Packed X'X of the regression columns, the intercept column moved last.
// Returns the usable row count, or -1 after a failed read.
std::int32_t AccumulateCrossProducts(DwPValueRequest& request, std::vector<double>& packed) {
  const std::int32_t p = request.RegressionColumns();
  const std::int32_t k = request.column_count;
  packed.assign(sizes::Index(p) * sizes::Index(p + 1) / 2, 0.0);
  std::vector<double> x(sizes::Index(p > 0 ? p : 1));
  DwRowReader reader(request);
  if (!reader.Rewind()) {
    request.read_status = reader.host_status();
    return -1;
  }
  std::int32_t count = 0;
  for (std::span<const double> row = reader.NextUsable(); !row.empty(); row = reader.NextUsable()) {
    ++count;
    for (std::int32_t j = 0; j < p; ++j) x[sizes::Index(j)] = row[sizes::Index(j < k - 1 ? j + 1 : 0)];
    std::size_t at = 0;
    for (std::int32_t i = 0; i < p; ++i) {
      for (std::int32_t j = 0; j <= i; ++j) packed[at++] += x[sizes::Index(i)] * x[sizes::Index(j)];
    }
  }
  if (reader.failed()) {
    request.read_status = reader.host_status();
    return -1;
  }
  return count;
}

}  // namespace

std::int32_t DurbinWatsonPValues(DwPValueRequest& request) {
  if ((!request.compute_statistics && !request.compute_pvalues) || request.max_order < 1)
    return dw_status::kSuccess;
  if (!request.rows_in_file && request.RowLength() > request.row_stride) return dw_status::kNotComputable;
  const std::size_t m = sizes::Index(request.max_order);
  if ((request.compute_statistics && request.statistics.size() < m) || request.pvalues.size() < m ||
      request.statistics.size() < m) {
    return dw_status::kMissingOutput;
  }
  request.clamped_orders = 0;
  request.read_status = 0;
  if (request.compute_statistics) {
    for (std::size_t j = 0; j < m; ++j) request.statistics[j] = kDistributionMissingValue;
  }
  if (request.compute_pvalues) {
    for (std::size_t j = 0; j < m; ++j) request.pvalues[j] = kDistributionMissingValue;
  }
  if (std::isnan(request.tolerance) || !(request.tolerance > 0)) request.tolerance = kDwDefaultTolerance;

  if (request.compute_statistics) {
    request.rows_used = 0;
    const std::int32_t status = DwResidualProjection(request);
    if (status == dw_status::kReadFailed) return status;
    if (status != dw_status::kSuccess) return dw_status::kNotComputable;
    if (!request.compute_pvalues) return dw_status::kSuccess;
  }

  std::vector<double> cross_products;
  const std::int32_t counted = AccumulateCrossProducts(request, cross_products);
  if (counted < 0) return dw_status::kReadFailed;
  if (request.compute_statistics && counted != request.rows_used) return dw_status::kNotComputable;
  if (!request.compute_statistics) request.rows_used = counted;
  if (counted < request.RowLength()) return dw_status::kNotComputable;

  DwInversionWork work;
  DwOrderProblem problem;
  problem.n = request.rows_used;
  problem.cross_products = cross_products;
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
    const std::int32_t status = DwImhofProbability(request, problem, work, probability);
    if (status == dw_inversion_status::kReadFailed) return dw_status::kReadFailed;
    if (status != 0 || std::isnan(probability)) {
      ++failed;
      continue;
    }
    // The midpoint sum is exact only within its accuracy: a value that
    // lands outside [0, 1] is clamped and counted for the caller's note.
    if (probability < 0 || probability > 1) {
      ++request.clamped_orders;
      probability = probability < 0 ? 0.0 : 1.0;
    }
    request.pvalues[sizes::Index(j - 1)] = probability;
  }
  return failed >= request.max_order ? dw_status::kNotComputable : dw_status::kSuccess;
}

}  // namespace kestrel
