/*
 * Removes a constant or a linear trend from a series, estimating it on quasi-differenced data but
 * subtracting it from the original levels. DetrendByGls runs QuasiDifferencedFit twice, at
 * alpha_bar for the coefficients and the first residual sum, then at 1 for the second sum alone.
 */
#include "diagnostics/gls_detrending.h"

#include "diagnostics/row_least_squares.h"
#include "diagnostics/series_test_request.h"

namespace kestrel {

namespace {

// Quasi-differences at alpha of [Z, y]; fills beta (D values) and returns
// the residual sum of squares, or a negative value when Z is not of full
// rank.
double QuasiDifferencedFit(std::span<const double> y, int d, double alpha, double tolerance, double* beta) {
  RowLeastSquares factor(d + 1);
  factor.Reset();
  double row[3];
  for (std::size_t t = 0; t < y.size(); ++t) {
    const double time = static_cast<double>(t + 1);
    // A scale of 0 leaves the first row in levels. At alpha = 1 it is the only row with a nonzero
    // constant column, so the rank depends on it.
    const double scale = t == 0 ? 0.0 : alpha;  // the first row is not differenced
    row[0] = 1.0 - scale;
    // With alpha = 0.93 and time = 3 the row holds 0.07 and 3 - 0.93 * 2 = 1.14.
    if (d == 2) row[1] = time - scale * (time - 1.0);
    row[d] = y[t] - (t == 0 ? 0.0 : alpha * y[t - 1]);
    factor.AddRow(std::span<const double>(row, static_cast<std::size_t>(d + 1)));
  }
  // A sum of squares cannot be negative, so -1 is free to signal failure.
  if (factor.Solve(d, std::span<double>(beta, static_cast<std::size_t>(d)), tolerance) != 0) return -1.0;
  return factor.ResidualSquareSum(d);
}

}  // namespace

std::int32_t DetrendByGls(std::span<const double> y, int deterministic_type, double tolerance,
                          GlsDetrending& result) {
  const int d = deterministic_type == 1 ? 1 : 2;
  const double big_t = static_cast<double>(y.size());
  const double tol = tolerance > 0 ? tolerance : kTestRegressionTolerance;
  result.c_bar = d == 1 ? kGlsMeanCBar : kGlsTrendCBar;
  // For T = 100 this gives 0.93 for the mean and 0.865 for the trend.
  result.alpha_bar = 1.0 + result.c_bar / big_t;
  double beta[2] = {0.0, 0.0};
  result.sse_at_alpha = QuasiDifferencedFit(y, d, result.alpha_bar, tol, beta);
  if (result.sse_at_alpha < 0.0) return series_test_status::kNotComputable;
  result.detrended.resize(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) {
    result.detrended[t] = y[t] - beta[0] - (d == 2 ? beta[1] * static_cast<double>(t + 1) : 0.0);
  }
  double beta_one[2] = {0.0, 0.0};
  result.sse_at_one = QuasiDifferencedFit(y, d, 1.0, tol, beta_one);
  if (result.sse_at_one < 0.0) return series_test_status::kNotComputable;
  return series_test_status::kSuccess;
}

}  // namespace kestrel
