// Test kind 20 of the series test engine: exact Durbin-Watson p-values by
// Imhof's integral over explicit eigenvalues, checked against the test's
// own Imhof integral over LAPACK eigenvalues of M(A_c - dI)M, and against
// the streaming inversion route where both apply.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/series_test_request.h"
#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "distributions/missing_value.h"
#include "tests/support/dw_imhof_oracle.h"
#include "tests/support/dw_rows_request.h"
#include "tests/support/dw_test_data.h"

namespace kestrel::testing {
namespace {

// The integration's tolerance is 5e-5 (relative changes of the sum below
// its square root); the p-values agree with the oracle well within 1e-4.
constexpr double kPValueTolerance = 1e-4;
// The two exact routes, each within its own accuracy.
constexpr double kRoutesTolerance = 2e-4;

// The usable regressor rows, row-major, as the engine takes them.
std::vector<double> RowMajorRegressors(const Regressors& x) {
  std::vector<double> rows;
  for (int i = 0; i < x.n; ++i) {
    for (int j = 0; j < x.p; ++j) rows.push_back(x.At(i, j));
  }
  return rows;
}

struct Kind20Run {
  std::vector<double> rows;
  std::vector<double> statistics;
  std::vector<double> pvalues;
  SeriesTestRequest request;

  Kind20Run(const DwTestRows& data, bool intercept, std::vector<double> given)
      : rows(RowMajorRegressors(data.usable)),
        statistics(std::move(given)),
        pvalues(statistics.size(), -1.0) {
    request.test_kind = SeriesTestKind::kExactDurbinWatson;
    DwTestFields& dw = request.durbin_watson;
    dw.skip_first_column = !intercept;
    dw.column_count = data.column_count + 1;  // design columns: regressors and the response
    dw.max_order = static_cast<std::int32_t>(statistics.size());
    dw.row_count = data.usable.n;
    dw.rows = rows;
    dw.statistics = statistics;
    dw.pvalues = pvalues;
  }
};

struct Kind20Case {
  std::string name;
  int n = 0;
  int regressors = 0;
  bool intercept = true;
  int max_order = 1;
  double rho = 0;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const Kind20Case& test_case, std::ostream* out) { *out << test_case.name; }

class Kind20AgainstImhof : public ::testing::TestWithParam<Kind20Case> {};

TEST_P(Kind20AgainstImhof, PValuesMatchTheOracleAndTheInversionRoute) {
  const Kind20Case& c = GetParam();
  DwTestRows data = MakeDwRows(c.n, c.regressors, c.intercept, c.rho, 0);
  const std::vector<double> statistics = OracleStatistics(data, c.max_order);
  Kind20Run run(data, c.intercept, statistics);
  ASSERT_EQ(RunSeriesTest(run.request), series_test_status::kSuccess);
  EXPECT_EQ(run.request.status, series_test_status::kSuccess);
  EXPECT_EQ(run.request.durbin_watson_result.clamped_orders, 0);

  // The streaming inversion on the same rows (response included).
  std::vector<double> route_statistics = statistics, route_pvalues(statistics.size());
  DwPValueRequest route = RowsPValueRequest(data, c.intercept, c.max_order, route_statistics, route_pvalues);
  ASSERT_EQ(DurbinWatsonPValues(route), NumericStatus::kSuccess);

  for (int j = 1; j <= c.max_order; ++j) {
    SCOPED_TRACE("order " + std::to_string(j));
    const auto at = static_cast<std::size_t>(j - 1);
    const double expected = ImhofProbability(ResidualFormEigenvalues(data.usable, j), statistics[at]);
    EXPECT_NEAR(run.pvalues[at], expected, kPValueTolerance);
    EXPECT_NEAR(run.pvalues[at], route_pvalues[at], kRoutesTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SmallSamples, Kind20AgainstImhof,
    ::testing::Values(Kind20Case{"N10_Intercept_OneRegressor", 10, 1, true, 1, 0.3},
                      Kind20Case{"N14_NoIntercept_TwoRegressors_Orders2", 14, 2, false, 2, -0.2},
                      Kind20Case{"N20_Intercept_TwoRegressors_Orders4", 20, 2, true, 4, 0.4},
                      Kind20Case{"N32_Intercept_ThreeRegressors_Orders3", 32, 3, true, 3, 0.0},
                      Kind20Case{"N45_NoIntercept_FourRegressors_Orders4", 45, 4, false, 4, 0.6}),
    [](const ::testing::TestParamInfo<Kind20Case>& case_info) { return case_info.param.name; });

TEST(Kind20, ExtremeStatisticsGiveTheirTailsAndZeroGivesZero) {
  DwTestRows data = MakeDwRows(24, 2, true, 0.0, 0);
  Kind20Run run(data, true, {0.0, 0.25, 3.8});
  ASSERT_EQ(RunSeriesTest(run.request), series_test_status::kSuccess);
  EXPECT_EQ(run.pvalues[0], 0.0);  // d = 0: no integration
  EXPECT_NEAR(run.pvalues[1], ImhofProbability(ResidualFormEigenvalues(data.usable, 2), 0.25),
              kPValueTolerance);
  EXPECT_NEAR(run.pvalues[2], ImhofProbability(ResidualFormEigenvalues(data.usable, 3), 3.8),
              kPValueTolerance);
  for (double p : run.pvalues) {
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
  }
}

TEST(Kind20, AMissingStatisticFailsOnlyItsOrder) {
  DwTestRows data = MakeDwRows(18, 1, true, 0.0, 0);
  Kind20Run run(data, true, {1.4, kDistributionMissingValue});
  ASSERT_EQ(RunSeriesTest(run.request), series_test_status::kSuccess);
  EXPECT_NEAR(run.pvalues[0], ImhofProbability(ResidualFormEigenvalues(data.usable, 1), 1.4),
              kPValueTolerance);
  EXPECT_TRUE(IsOrdinaryMissing(run.pvalues[1]));

  Kind20Run all_missing(data, true, {kDistributionMissingValue, kDistributionMissingValue});
  EXPECT_EQ(RunSeriesTest(all_missing.request), series_test_status::kFailed);
}

TEST(Kind20, RefusesRowsItCannotUse) {
  DwTestRows data = MakeDwRows(12, 2, true, 0.0, 0);
  Kind20Run with_nan(data, true, {2.0});
  with_nan.rows[5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(RunSeriesTest(with_nan.request), series_test_status::kMissingValue);

  Kind20Run no_rows(data, true, {2.0});
  no_rows.request.durbin_watson.rows = {};
  EXPECT_EQ(RunSeriesTest(no_rows.request), series_test_status::kNoRows);

  // As many rows as regressors: no residual degrees of freedom.
  Kind20Run saturated(data, true, {2.0});
  saturated.request.durbin_watson.row_count = 3;
  EXPECT_EQ(RunSeriesTest(saturated.request), series_test_status::kNotComputable);

  // A regressor that is zero in every row: rank-deficient.
  Kind20Run deficient(data, true, {2.0});
  for (int i = 0; i < 12; ++i) deficient.rows[static_cast<std::size_t>(i * 3 + 2)] = 0.0;
  EXPECT_EQ(RunSeriesTest(deficient.request), series_test_status::kNotComputable);
}

}  // namespace
}  // namespace kestrel::testing
