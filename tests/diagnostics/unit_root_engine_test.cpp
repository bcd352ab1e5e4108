// The unit-root and stationarity kinds through the series test engine:
// the rows of the request are read but never written, KPSS walks every row
// and skips the incomplete ones, and Engle-Granger beyond the tables gives
// a missing p-value with a note. Numbers against LAPACK fits built here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "interface/missing_values.h"
#include "tests/diagnostics/regression_test_data.h"
#include "tests/diagnostics/unit_root_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel::diagnostics_test {
namespace {

namespace status = series_test_status;
using unit_root_test::ArSeries;

// Rows [1, x_1 .. x_m, y] in memory.
ModelRows RowsOf(const std::vector<std::vector<double>>& xs, const std::vector<double>& y) {
  ModelRows rows;
  rows.k = static_cast<std::int32_t>(xs.size()) + 1;
  for (std::size_t t = 0; t < y.size(); ++t) {
    std::vector<double> row = {1.0};
    for (const auto& x : xs) row.push_back(x[t]);
    rows.flat.insert(rows.flat.end(), row.begin(), row.end());
    rows.flat.push_back(y[t]);
    rows.all.x.push_back(row);
    rows.all.y.push_back(y[t]);
  }
  return rows;
}

TEST(UnitRootEngine, KpssWalksEveryRowAndSkipsTheIncompleteOnes) {
  testing_support::TestHost host;
  std::vector<double> y = ArSeries(40, 0.5, 501, 1.0);
  ModelRows rows = RowsOf({}, y);
  // Two incomplete rows early on: a test reading only the first rows_used
  // rows would stop short of the end of the series.
  rows.flat[2 * 3 + 1] = nuv::kOrdinaryMissing;
  rows.flat[2 * 10 + 1] = nuv::kOrdinaryMissing;
  RecordedRequest r(SeriesTestKind::kKpss, rows);
  r.request.variant = 1;
  r.request.unit_root.deterministic_type = 1;
  r.request.unit_root.observations = 38;
  r.request.unit_root.bandwidth_lag = 2;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  // The 38 complete values, demeaned; Bartlett weights 2/3 and 1/3.
  std::vector<double> e;
  for (int t = 0; t < 40; ++t) {
    if (t != 3 && t != 10) e.push_back(y[static_cast<std::size_t>(t)]);
  }
  double mean = 0;
  for (double v : e) mean += v / static_cast<double>(e.size());
  for (double& v : e) v -= mean;
  const double lrv = unit_root_test::Autocovariance(e, 0) +
                     2.0 * (2.0 / 3.0) * unit_root_test::Autocovariance(e, 1) +
                     2.0 * (1.0 / 3.0) * unit_root_test::Autocovariance(e, 2);
  double partial = 0, sum = 0;
  for (double v : e) {
    partial += v;
    sum += partial * partial;
  }
  EXPECT_NEAR(r.request.statistic, sum / (38.0 * lrv), 1e-10);
  EXPECT_EQ(r.request.unit_root_result.bandwidth, 2);
  EXPECT_GT(r.request.pvalue, 0.0);
  EXPECT_LT(r.request.pvalue, 1.0);
}

TEST(UnitRootEngine, PhillipsOuliarisLeavesTheCallersRowsAsTheyWere) {
  const std::vector<double> x = ArSeries(60, 1.0, 511);
  std::vector<double> y = ArSeries(60, 0.6, 512);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] += 1.0 + 0.5 * x[t];
  ModelRows rows = RowsOf({x}, y);
  const std::vector<double> before = rows.flat;
  std::vector<double> statistics(2), pvalues(2, 0.25);
  RecordedRequest r(SeriesTestKind::kPhillipsPerron, rows);
  r.request.variant = 2;
  r.request.lag = 2;
  r.request.lag_count = 1;
  r.request.keep_pvalues = true;
  r.request.result_count = 2;
  r.request.result_capacity = 2;
  r.request.statistics = statistics;
  r.request.pvalues = pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  EXPECT_EQ(rows.flat, before);
  std::vector<double> design;
  for (double v : x) design.insert(design.end(), {1.0, v});
  const auto cointegrating = tables_test::FitOls(design, y, 2);
  const auto oracle = unit_root_test::PhillipsPerronByHand(cointegrating.residuals, 0, 2);
  EXPECT_NEAR(statistics[0], oracle.z_rho, 1e-8 * std::fabs(oracle.z_rho));
  EXPECT_NEAR(statistics[1], oracle.z_tau, 1e-8 * std::fabs(oracle.z_tau));
  EXPECT_EQ(pvalues[0], 0.25);
}

// The Phillips-Ouliaris test has at most a mean among its deterministic
// terms: asked for a trend it runs with the mean, and the caller's request
// keeps the trend it asked for (the next case of its series reads it).
TEST(UnitRootEngine, PhillipsOuliarisAskedForATrendRunsWithTheMeanAndKeepsTheCallersCase) {
  const std::vector<double> x = ArSeries(60, 1.0, 531);
  std::vector<double> y = ArSeries(60, 0.6, 532);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] += 1.0 + 0.5 * x[t];
  ModelRows rows = RowsOf({x}, y);
  const auto run = [&](std::int32_t deterministic_type, std::vector<double>& statistics) {
    statistics.assign(2, 0.0);
    std::vector<double> pvalues(2);
    RecordedRequest r(SeriesTestKind::kPhillipsPerron, rows);
    r.request.SetVariant(PhillipsVariant::kPhillipsOuliaris);
    r.request.unit_root.deterministic_type = deterministic_type;
    r.request.lag = 2;
    r.request.lag_count = 1;
    r.request.keep_pvalues = true;
    r.request.result_count = 2;
    r.request.result_capacity = 2;
    r.request.statistics = statistics;
    r.request.pvalues = pvalues;
    EXPECT_EQ(RunSeriesTest(r.request), status::kSuccess);
    EXPECT_EQ(r.request.unit_root.deterministic_type, deterministic_type);
  };
  std::vector<double> with_trend, with_mean;
  run(2, with_trend);
  run(1, with_mean);
  ASSERT_TRUE(std::isfinite(with_mean[0]));
  EXPECT_EQ(with_trend, with_mean);
}

TEST(UnitRootEngine, EngleGrangerBeyondFiveRegressorsNotesTheMissingPValue) {
  std::vector<std::vector<double>> xs;
  std::vector<double> y = ArSeries(70, 0.3, 520);
  for (std::uint64_t j = 0; j < 6; ++j) {
    xs.push_back(ArSeries(70, 1.0, 521 + j));
    for (std::size_t t = 0; t < y.size(); ++t) y[t] += 0.2 * static_cast<double>(j + 1) * xs.back()[t];
  }
  ModelRows rows = RowsOf(xs, y);
  std::vector<double> statistics(3), pvalues(3);
  RecordedRequest r(SeriesTestKind::kAugmentedDickeyFuller, rows);
  r.request.variant = 2;
  r.request.unit_root.deterministic_type = 1;
  r.request.unit_root.observations = 70;
  r.request.lag = 1;
  r.request.lag_count = 1;
  r.request.result_count = 2;
  r.request.result_capacity = 3;
  r.request.statistics = statistics;
  r.request.pvalues = pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  EXPECT_TRUE(std::isfinite(statistics[1]));
  EXPECT_TRUE(nuv::IsMissing(pvalues[1]));
  EXPECT_EQ(r.Numbers().count(5167), 1u);
}

}  // namespace
}  // namespace kestrel::diagnostics_test
