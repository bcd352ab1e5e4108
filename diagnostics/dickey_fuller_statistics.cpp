/*
 * Turns a series into Dickey-Fuller statistics and p-values for a list of lags, either from the
 * response itself or from the residuals of a cointegrating regression. Both routes build a series
 * as long as the row list, with missing values where a row is incomplete, and pass it to one
 * UnitRootWorkspace run that fills three blocks of results, one entry per lag in each. The ADF
 * route picks the block of the requested deterministic case and rewrites p-values that sit on a
 * floor. The Engle-Granger route reads just the first block and takes its tau p-value from the
 * small tables here.
 */
#include "diagnostics/dickey_fuller_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "diagnostics/row_least_squares.h"
#include "diagnostics/series_test_request.h"
#include "diagnostics/unit_root_regression.h"
#include "interface/missing_values.h"

namespace kestrel {

namespace {

// The floors are compared for exact equality, so each must be the very double that a clamped
// p-value holds; a p-value of 0.00010001 passes through unchanged.
constexpr double kSurfaceFloor = 0.0001;
constexpr double kSurfaceFloorWritten = 0.00009999;
constexpr double kFTableFloor = 0.001;
constexpr double kFTableFloorWritten = 0.00099999;

// Gives the missing value unless both numbers are finite, so a p-value is not reported beside a
// statistic that could not be computed.
double Present(double statistic, double pvalue) {
  return std::isfinite(statistic) && std::isfinite(pvalue) ? pvalue : nuv::kOrdinaryMissing;
}

// Engle-Granger critical values by m = 1 .. 5 at the probabilities below
// (single mean: table S; trend: table T).
constexpr std::array<double, 5> kEgProbabilities = {0.975, 0.1, 0.05, 0.025, 0.001};
constexpr int kEgLargestM = 5;
// Row m - 1 holds the values for m, falling from left to right in step with kEgProbabilities. The
// lookup relies on that order.
constexpr std::array<std::array<double, 5>, 5> kEgSingleMean = {{{-0.30, -3.04, -3.34, -3.59, -3.90},
                                                                 {-0.85, -3.45, -3.74, -4.00, -4.29},
                                                                 {-1.30, -3.81, -4.10, -4.35, -4.64},
                                                                 {-1.68, -4.13, -4.42, -4.66, -4.96},
                                                                 {-2.01, -4.42, -4.71, -4.96, -5.25}}};
constexpr std::array<std::array<double, 5>, 5> kEgTrend = {{{-1.03, -3.50, -3.78, -4.03, -4.32},
                                                            {-1.39, -3.84, -4.12, -4.37, -4.66},
                                                            {-1.74, -4.15, -4.43, -4.68, -4.97},
                                                            {-2.04, -4.43, -4.72, -4.96, -5.25},
                                                            {-2.32, -4.70, -4.98, -5.23, -5.52}}};
// Comes to 0.00099999, just under the smallest tabulated probability, marking a tau at or beyond
// the last critical value.
constexpr double kEgBelowTable = 0.001 - 1e-8;

}  // namespace

double EngleGrangerTauPValue(double tau, int deterministic_type, int stochastic_regressors) {
  if (!std::isfinite(tau) || stochastic_regressors > kEgLargestM) return nuv::kOrdinaryMissing;
  // With no stochastic regressor the lookup uses the m = 1 row. Any deterministic type other than
  // single mean reads the trend table.
  const int m = std::max(1, stochastic_regressors);
  const auto& c = (deterministic_type == kSingleMeanCase ? kEgSingleMean
                                                         : kEgTrend)[static_cast<std::size_t>(m - 1)];
  for (std::size_t j = 0; j < c.size(); ++j) {
    // The first critical value below tau closes the bracket. For m = 1, single mean and tau =
    // -3.19, the bracket is -3.04 to -3.34, so p = 0.1 + 0.5 * (0.05 - 0.1) = 0.075. A tau above
    // the first value stays at 0.975.
    if (c[j] < tau) {
      if (j == 0) return kEgProbabilities[0];
      return kEgProbabilities[j - 1] +
             (tau - c[j - 1]) / (c[j] - c[j - 1]) * (kEgProbabilities[j] - kEgProbabilities[j - 1]);
    }
  }
  return kEgBelowTable;
}

std::int32_t ComputeAdfStatistics(const AdfTestInput& input, std::span<double> statistics,
                                  std::span<double> pvalues) {
  const int n = input.rows.Count();
  std::vector<double> series(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Incomplete rows stay in place as missing values; dropping them would make observations
    // across a gap look adjacent and corrupt the lags.
    series[static_cast<std::size_t>(i)] = input.rows.Complete(i) ? input.rows.Response(i)
                                                                 : nuv::kOrdinaryMissing;
  }
  const std::size_t lag_count = input.lags.size();
  UnitRootWorkspace workspace(LargestLag(input.lags), n);
  std::vector<UnitRootResult> results(3 * lag_count);
  const std::span<UnitRootResult> all(results);
  if (workspace.RunAdfSeries(series, input.lags, all.subspan(0, lag_count), all.subspan(lag_count, lag_count),
                             all.subspan(2 * lag_count, lag_count)) != NumericStatus::kSuccess) {
    return series_test_status::kNotComputable;
  }
  // The type becomes a block index below, so one outside the three cases must not reach it; such a
  // type gets failed results while the call still returns success.
  const bool known_case = input.deterministic_type >= kZeroMeanCase && input.deterministic_type <= kTrendCase;
  for (std::size_t i = 0; i < lag_count; ++i) {
    const UnitRootResult r = known_case
                                 ? results[static_cast<std::size_t>(input.deterministic_type) * lag_count + i]
                                 : FailedUnitRootResult();
    statistics[3 * i] = r.rho;
    statistics[3 * i + 1] = r.tau;
    statistics[3 * i + 2] = r.f_stat;
    if (input.keep_pvalues) continue;
    auto floor_written = [](double p, double floor, double written) { return p == floor ? written : p; };
    pvalues[3 * i] = floor_written(Present(r.rho, r.rho_pvalue), kSurfaceFloor, kSurfaceFloorWritten);
    pvalues[3 * i + 1] = floor_written(Present(r.tau, r.tau_pvalue), kSurfaceFloor, kSurfaceFloorWritten);
    pvalues[3 * i + 2] = floor_written(Present(r.f_stat, r.f_table_pvalue), kFTableFloor,
                                       kFTableFloorWritten);
  }
  return series_test_status::kSuccess;
}

std::int32_t ComputeEngleGrangerStatistics(const AdfTestInput& input, std::span<double> statistics,
                                           std::span<double> pvalues) {
  const TestRows& rows = input.rows;
  const int n = rows.Count();
  const int k = rows.regressor_count;
  const bool with_trend = input.deterministic_type == kTrendCase;
  // Counts the coefficients. With k = 2 and a trend, p = 3 and a design row is {i + 1, x1, x2, y},
  // so the response always sits at index p.
  const int p = k + (with_trend ? 1 : 0);
  const double tolerance = input.tolerance > 0 ? input.tolerance : kTestRegressionTolerance;
  std::vector<double> design(static_cast<std::size_t>(p + 1));
  auto build_row = [&](int i) {
    int c = 0;
    // The trend follows the row's position, so incomplete rows still advance it.
    if (with_trend) design[static_cast<std::size_t>(c++)] = i + 1;
    for (double v : rows.Row(i)) design[static_cast<std::size_t>(c++)] = v;
  };
  RowLeastSquares factor(p + 1);
  factor.Reset();
  for (int i = 0; i < n; ++i) {
    if (!rows.Complete(i)) continue;
    build_row(i);
    factor.AddRow(design);
  }
  // An exact fit would leave only rounding noise as residuals, so it ends the test before solving.
  if (factor.ExactFit(tolerance)) return series_test_status::kNotComputable;
  std::vector<double> beta(static_cast<std::size_t>(p));
  if (factor.Solve(p, beta, tolerance) != 0) return series_test_status::kNotComputable;

  std::vector<double> residuals(static_cast<std::size_t>(n));
  // The factor keeps no individual rows, so a second pass rebuilds each one to get its residual.
  for (int i = 0; i < n; ++i) {
    if (!rows.Complete(i)) {
      residuals[static_cast<std::size_t>(i)] = nuv::kOrdinaryMissing;
      continue;
    }
    build_row(i);
    double fitted = 0.0;
    for (int j = 0; j < p; ++j)
      fitted += design[static_cast<std::size_t>(j)] * beta[static_cast<std::size_t>(j)];
    residuals[static_cast<std::size_t>(i)] = design[static_cast<std::size_t>(p)] - fitted;
  }
  const std::size_t lag_count = input.lags.size();
  UnitRootWorkspace workspace(LargestLag(input.lags), n);
  std::vector<UnitRootResult> results(3 * lag_count);
  const std::span<UnitRootResult> all(results);
  if (workspace.RunAdfSeries(residuals, input.lags, all.subspan(0, lag_count),
                             all.subspan(lag_count, lag_count),
                             all.subspan(2 * lag_count, lag_count)) != NumericStatus::kSuccess) {
    return series_test_status::kNotComputable;
  }
  for (std::size_t i = 0; i < lag_count; ++i) {
    // Indexing without an offset selects the first block, the regressions without deterministic
    // terms.
    const UnitRootResult& r = results[i];
    statistics[2 * i] = r.rho;
    statistics[2 * i + 1] = r.tau;
    // One regressor is taken off the count: k = 3 looks up m = 2, and k = 7 gives 6, past the
    // tables, hence a missing p-value.
    if (!input.keep_pvalues)
      pvalues[2 * i + 1] = EngleGrangerTauPValue(r.tau, input.deterministic_type, k - 1);
  }
  return series_test_status::kSuccess;
}

}  // namespace kestrel
