#pragma once
// Small steps the regression tests share: the coefficients of the fit in
// the work matrix, a residual, a slot set to a probability.
#include <cmath>
#include <cstdint>
#include <span>

#include "diagnostics/series_test_request.h"
#include "diagnostics/triangular_multi_solve.h"
#include "distributions/missing_value.h"
#include "module/sizes.h"

namespace kestrel::regression_test {

using sizes::Count;

// The first `count` coefficients of the regression of the factor's column
// `rhs` on its leading `count` columns, into `out`. Returns the zero pivots
// met (0: a full-rank solve).
inline std::int32_t SolveLeadingCoefficients(SeriesTestCommon& request, std::int32_t count, std::int32_t rhs,
                                             std::span<double> out) {
  if (count < 1) return 0;
  double* matrix = request.work_matrix.data();
  return TriangularMultiSolve(TriangularMode::kBackSubstitute, count, 1, request.work_dim, request.work_dim,
                              1, matrix, matrix + rhs, out.data());
}

// y - x'beta of a row (x the first beta.size() values, y the value at `y_at`).
inline double RowResidual(std::span<const double> row, std::span<const double> beta, std::size_t y_at) {
  double fitted = 0;
  for (std::size_t j = 0; j < beta.size(); ++j) fitted += row[j] * beta[j];
  return row[y_at] - fitted;
}

// A probability routine's failure value (negative) shows as missing.
inline double ProbabilityOrMissing(double p) { return p >= 0 && p <= 1 ? p : kDistributionMissingValue; }

}  // namespace kestrel::regression_test
