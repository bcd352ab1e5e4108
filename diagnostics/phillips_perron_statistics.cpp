#include "diagnostics/phillips_perron_statistics.h"

#include <cmath>
#include <vector>

#include "diagnostics/row_least_squares.h"
#include "diagnostics/series_test_request.h"
#include "diagnostics/unit_root_pvalues.h"
#include "interface/missing_values.h"

namespace kestrel {

namespace {

// The complete rows' responses, in order: the series compressed over the
// incomplete rows.
std::vector<double> CompressedSeries(const TestRows& rows) {
  std::vector<double> y;
  y.reserve(static_cast<std::size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) {
    if (rows.Complete(i)) y.push_back(rows.Response(i));
  }
  return y;
}

// sqrt(v / sigma2). v is T^2 times the inverse of the lagged series' sum of
// squares and sigma2 a variance of the series, so the quotient is in the
// series' units to the power -4: for a series in units of 1e-116 or 1e116
// it leaves the range of double while the root does not.
double RootOfQuotient(double v, double sigma2) {
  const double quotient = v / sigma2;
  return std::isnormal(quotient) ? std::sqrt(quotient) : std::sqrt(v) / std::sqrt(sigma2);
}

}  // namespace

std::int32_t ComputePhillipsPerronStatistics(const PhillipsPerronInput& input, std::span<double> statistics,
                                             std::span<double> pvalues) {
  const int d = input.deterministic_type;
  const bool trend = d == 2;
  const int width = trend ? 4 : 3;  // y(t-1), 1[, t], y(t)
  const int used_columns = d + 1;
  const double tolerance = input.tolerance > 0 ? input.tolerance : kTestRegressionTolerance;
  const std::vector<double> y = CompressedSeries(input.rows);
  const int observations = static_cast<int>(y.size());
  if (observations <= d + 2) return series_test_status::kNotComputable;
  const int big_t = observations - 1;

  RowLeastSquares factor(width);
  factor.Reset();
  double design[4];
  for (int t = 1; t <= big_t; ++t) {
    int c = 0;
    design[c++] = y[static_cast<std::size_t>(t - 1)];
    design[c++] = 1.0;
    if (trend) design[c++] = t;
    design[c] = y[static_cast<std::size_t>(t)];
    factor.AddRow(std::span<const double>(design, static_cast<std::size_t>(width)));
  }
  double beta[3] = {0.0, 0.0, 0.0};
  if (factor.Solve(used_columns, std::span<double>(beta, 3), tolerance) != 0) {
    return series_test_status::kNotComputable;
  }
  const double w = factor.InverseLeadingElement(used_columns, tolerance);
  double ssr = factor.ResidualSquareSum(used_columns);
  // An exact fit leaves only rounding in the residual sum of squares.
  double y_squares = 0.0;
  for (int t = 1; t <= big_t; ++t)
    y_squares += y[static_cast<std::size_t>(t)] * y[static_cast<std::size_t>(t)];
  if (ssr <= tolerance * tolerance * y_squares) ssr = 0.0;
  const double s2 = ssr / (big_t - used_columns);
  const double gamma0 = ssr / big_t;
  const double rho_hat = beta[0];

  // Residuals of the regression on the first L columns.
  std::vector<double> e(static_cast<std::size_t>(big_t));
  for (int t = 1; t <= big_t; ++t) {
    double fitted = rho_hat * y[static_cast<std::size_t>(t - 1)];
    if (d >= 1) fitted += beta[1];
    if (d == 2) fitted += beta[2] * t;
    e[static_cast<std::size_t>(t - 1)] = y[static_cast<std::size_t>(t)] - fitted;
  }

  const int rows_in_series = input.rows.Count();
  for (std::size_t i = 0; i < input.lags.size(); ++i) {
    if (s2 == 0.0 || w == 0.0) continue;
    const int lag = input.lags[i];
    const double t_rho = (rho_hat - 1.0) / std::sqrt(s2 * w);
    const double v = static_cast<double>(big_t) * big_t * w;
    double lambda = 0.0;
    for (int j = 1; j <= lag; ++j) {
      double g = 0.0;
      for (int t = j; t < big_t; ++t)
        g += e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t - j)];
      lambda += 2.0 * (1.0 - static_cast<double>(j) / (lag + 1)) * g / big_t;
    }
    statistics[2 * i] = big_t * (rho_hat - 1.0) - 0.5 * v * lambda;
    const double sigma2 = gamma0 + lambda;
    if (sigma2 > 0.0 && gamma0 > 0.0 && v > 0.0) {
      statistics[2 * i + 1] = t_rho * std::sqrt(gamma0 / sigma2) - 0.5 * lambda * RootOfQuotient(v, sigma2);
    }
    if (input.keep_pvalues) continue;
    pvalues[2 * i] = DfRhoPValue(d, statistics[2 * i], rows_in_series, input.period);
    pvalues[2 * i + 1] = DfTauPValue(d, statistics[2 * i + 1], rows_in_series, input.period);
  }
  return series_test_status::kSuccess;
}

}  // namespace kestrel
