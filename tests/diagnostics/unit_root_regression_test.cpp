// The Dickey-Fuller regressions of the unit-root engine against the same
// regressions built from their definition and fitted by LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/unit_root_regression.h"
#include "interface/missing_values.h"
#include "unit_root_oracle.h"

namespace kestrel {
namespace {

using unit_root_test::ArSeries;
using unit_root_test::DickeyFullerByLapack;

// Runs UnitRootWorkspace on seeded series and compares its fits with DickeyFullerByLapack on the
// same data, first one regression at a time and then through RunAdfSeries over several lags. A
// workspace is built for a lag and a series length, asked to run, and read through fit() once the
// run reports success. Hand-made series then cover the paths a random series would not reach:
// refusals for constant or short input, and lag columns that are exactly collinear.
struct RegressionCase {
  const char* name;
  int deterministic;
  int lag;
  double phi;
  double drift;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const RegressionCase& c, std::ostream* out) { *out << c.name; }

class UnitRootRegressionAgainstLapack : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(UnitRootRegressionAgainstLapack, RhoTauAndFMatchTheIndependentRegression) {
  const RegressionCase& c = GetParam();
  const std::vector<double> y = ArSeries(80, c.phi, 7, c.drift);
  UnitRootWorkspace workspace(c.lag, 80);
  ASSERT_EQ(workspace.RunRegression(y, c.deterministic, c.lag), NumericStatus::kSuccess);
  const auto oracle = DickeyFullerByLapack(y, c.deterministic, c.lag);
  const UnitRootFit& fit = workspace.fit();
  EXPECT_EQ(fit.rows_used, oracle.rows);
  // Full rank is expected, so no column may be dropped. TrendLag4 has 2 + 1 + 4 = 7 columns over
  // 75 rows: t = 4..79 gives 76 candidates, and the first is lost because dy(0) does not exist.
  EXPECT_EQ(fit.rank, c.deterministic + 1 + c.lag);
  EXPECT_NEAR(fit.sse, oracle.fit.sse, 1e-9 * oracle.fit.sse);
  // Comparing by index works only while both designs order their columns alike: intercept, trend,
  // level, then lagged differences.
  for (int j = 0; j < fit.columns; ++j) {
    EXPECT_NEAR(fit.coefficients[j].estimate, oracle.fit.coefficients[j], 1e-9) << j;
  }
  EXPECT_NEAR(fit.result.rho, oracle.rho, 1e-8 * std::fabs(oracle.rho));
  EXPECT_NEAR(fit.result.tau, oracle.tau, 1e-9 * std::fabs(oracle.tau));
  // F tests the level jointly with the last deterministic column, so the zero-mean case has no F
  // and both fields must be NaN.
  if (c.deterministic == 0) {
    EXPECT_TRUE(std::isnan(fit.result.f_stat));
    EXPECT_TRUE(std::isnan(fit.result.f_table_pvalue));
  } else {
    EXPECT_NEAR(fit.result.f_stat, oracle.f, 1e-8 * oracle.f);
  }
}

// Unit roots (phi 1.0) are mixed with stationary series. The trend cases start at lag 1; a trend
// with lag 0 is covered by the RunAdfSeries test below.
INSTANTIATE_TEST_SUITE_P(Cases, UnitRootRegressionAgainstLapack,
                         ::testing::Values(RegressionCase{"ZeroMeanLag0", 0, 0, 1.0, 0.0},
                                           RegressionCase{"ZeroMeanLag2", 0, 2, 0.9, 0.0},
                                           RegressionCase{"SingleMeanLag0", 1, 0, 0.8, 0.5},
                                           RegressionCase{"SingleMeanLag3", 1, 3, 1.0, 0.2},
                                           RegressionCase{"TrendLag1", 2, 1, 0.7, 1.0},
                                           RegressionCase{"TrendLag4", 2, 4, 1.0, 0.3}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UnitRootAdfSeries, TheThreeCasesOfEveryLagMatchSeparateRegressions) {
  const std::vector<double> y = ArSeries(60, 0.95, 11, 0.4);
  const std::vector<int> lags = {0, 1, 3};
  UnitRootWorkspace workspace(3, 60);
  // Each vector holds one result per lag, in the order of lags.
  std::vector<UnitRootResult> zero(3), single(3), trend(3);
  ASSERT_EQ(workspace.RunAdfSeries(y, lags, zero, single, trend), NumericStatus::kSuccess);
  for (std::size_t i = 0; i < lags.size(); ++i) {
    const std::vector<UnitRootResult>* results[] = {&zero, &single, &trend};
    for (int d = 0; d <= 2; ++d) {
      // The oracle picks its rows for each lag separately: 59 rows for lag 0, 58 for lag 1 and 56
      // for lag 3. Matching it means RunAdfSeries must not trim the short lags to the sample of
      // the longest one.
      const auto oracle = DickeyFullerByLapack(y, d, lags[i]);
      const UnitRootResult& r = (*results[d])[i];
      EXPECT_NEAR(r.rho, oracle.rho, 1e-8 * std::fabs(oracle.rho)) << d << " lag " << lags[i];
      EXPECT_NEAR(r.tau, oracle.tau, 1e-8 * std::fabs(oracle.tau)) << d << " lag " << lags[i];
      if (d > 0) {
        EXPECT_NEAR(r.f_stat, oracle.f, 1e-8 * oracle.f) << d;
      }
    }
  }
}

TEST(UnitRootAdfSeries, AllCasesUseTheRowsOfTheTrendCase) {
  // With lag 0 every case has the same rows: t = 1 .. n-1.
  const std::vector<double> y = ArSeries(30, 1.0, 3);
  UnitRootWorkspace workspace(0, 30);
  const std::vector<int> lags = {0};
  std::vector<UnitRootResult> zero(1), single(1), trend(1);
  ASSERT_EQ(workspace.RunAdfSeries(y, lags, zero, single, trend), NumericStatus::kSuccess);
  // Thirty values give 29 differences. As the cases share this count, the check does not depend on
  // which case fit() describes after the series run.
  EXPECT_EQ(workspace.fit().rows_used, 29);
}

TEST(UnitRootRegression, LagZeroRhoIsRowsTimesTheLevelCoefficient) {
  const std::vector<double> y = ArSeries(40, 0.9, 5);
  UnitRootWorkspace workspace(0, 40);
  ASSERT_EQ(workspace.RunRegression(y, kSingleMeanCase, 0), NumericStatus::kSuccess);
  const UnitRootFit& fit = workspace.fit();
  // Column 0 is the intercept, so the level is column 1. With no lagged differences the divisor 1
  // - sum of lag coefficients is 1, which leaves rho as 39 rows times the estimate.
  EXPECT_DOUBLE_EQ(fit.result.rho, fit.rows_used * fit.coefficients[1].estimate);
}

TEST(UnitRootRegression, AMissingValueRemovesEveryRowThatUsesIt) {
  std::vector<double> y = ArSeries(50, 1.0, 9);
  y[20] = nuv::kOrdinaryMissing;
  UnitRootWorkspace workspace(2, 50);
  ASSERT_EQ(workspace.RunRegression(y, kTrendCase, 2), NumericStatus::kSuccess);
  const auto oracle = DickeyFullerByLapack(y, kTrendCase, 2);
  // Candidate rows t = 2..49 (48), the first lost to the missing dy(0);
  // y(20) enters as the dependent (t = 20, 21), the level (t = 21) and the
  // lagged differences (t = 21 .. 23).
  EXPECT_EQ(workspace.fit().rows_used, 48 - 1 - 4);
  EXPECT_EQ(oracle.rows, 43);
  // The oracle's trend numbers every candidate row, dropped ones included. An engine that
  // renumbered only the complete rows would close the gap at t = 20..23 and get a different tau.
  EXPECT_NEAR(workspace.fit().result.tau, oracle.tau, 1e-9 * std::fabs(oracle.tau));
}

// Each refusal has its own status, and the order of the checks matters: the line has constant
// differences, yet a bad case or a negative lag is reported as kBadArguments first.
TEST(UnitRootRegression, SeriesLevelRefusals) {
  UnitRootWorkspace workspace(1, 20);
  const std::vector<double> constant(20, 3.0);
  EXPECT_EQ(workspace.RunRegression(constant, kSingleMeanCase, 0), NumericStatus::kConstantSeries);
  std::vector<double> line(20);
  for (int i = 0; i < 20; ++i) line[static_cast<std::size_t>(i)] = 2.0 * i;
  EXPECT_EQ(workspace.RunRegression(line, kSingleMeanCase, 0), NumericStatus::kConstantDifferences);
  EXPECT_EQ(workspace.RunRegression(line, 3, 0), NumericStatus::kBadArguments);
  EXPECT_EQ(workspace.RunRegression(line, 1, -1), NumericStatus::kBadArguments);
  // Trend with lag 1 needs 4 coefficients, but the candidates are t = 1 and 2, and t = 1 is lost
  // to the missing dy(0), leaving one row.
  const std::vector<double> short_series = {1.0, 2.0, 4.0};
  EXPECT_EQ(workspace.RunRegression(short_series, kTrendCase, 1), NumericStatus::kTooFewRows);
}

TEST(UnitRootRegression, CollinearLagColumnsAreDroppedAtTheirOwnPositions) {
  // Differences alternating 1, -0.5: dy(t-3) repeats dy(t-1) and dy(t-4)
  // repeats dy(t-2), two separate exact collinearities; dy(t) = dy(t-2).
  std::vector<double> y(40, 0.0);
  for (int t = 1; t < 40; ++t)
    y[static_cast<std::size_t>(t)] = y[static_cast<std::size_t>(t - 1)] + (t % 2 ? 1.0 : -0.5);
  UnitRootWorkspace workspace(4, 40);
  ASSERT_EQ(workspace.RunRegression(y, kZeroMeanCase, 4), NumericStatus::kSuccess);
  const UnitRootFit& fit = workspace.fit();
  ASSERT_EQ(fit.columns, 5);
  EXPECT_EQ(fit.rank, 3);
  // The zero-mean case has no deterministic columns, so index 0 is the level and 1 to 4 are the
  // lags. The later duplicates, lags 3 and 4, are the ones dropped, and the results stay at their
  // original positions.
  const bool expected_kept[] = {true, true, true, false, false};
  for (int j = 0; j < fit.columns; ++j) {
    EXPECT_EQ(fit.coefficients[j].kept, expected_kept[j]) << j;
    // A dropped column reports an estimate of exactly 0 with NaN for its error and t value.
    // Readers should test kept, since a kept estimate can also be about zero, as the first two are
    // here.
    if (!expected_kept[j]) {
      EXPECT_EQ(fit.coefficients[j].estimate, 0.0);
      EXPECT_TRUE(std::isnan(fit.coefficients[j].std_error));
      EXPECT_TRUE(std::isnan(fit.coefficients[j].t_value));
    }
  }
  // The kept columns keep their own coefficients: dy(t) = 1 * dy(t-2).
  EXPECT_NEAR(fit.coefficients[0].estimate, 0.0, 1e-9);
  EXPECT_NEAR(fit.coefficients[1].estimate, 0.0, 1e-9);
  EXPECT_NEAR(fit.coefficients[2].estimate, 1.0, 1e-9);
}

// A zero divisor gives a missing value instead of infinity, and a missing numerator stays missing.
// 1e300 / 1e-200 would be 1e500, beyond the double range of about 1.8e308, so the sign picks the
// code: 'I' for positive, 'M' for negative.
TEST(GuardedQuotient, OverflowGivesTheSignedSpecialMissingValues) {
  EXPECT_DOUBLE_EQ(GuardedQuotient(6.0, 3.0), 2.0);
  EXPECT_EQ(GuardedQuotient(0.0, 1e-300), 0.0);
  EXPECT_TRUE(nuv::IsMissing(GuardedQuotient(1.0, 0.0)));
  EXPECT_EQ(nuv::MissingCode(GuardedQuotient(1e300, 1e-200)), 'I');
  EXPECT_EQ(nuv::MissingCode(GuardedQuotient(-1e300, 1e-200)), 'M');
  EXPECT_TRUE(nuv::IsMissing(GuardedQuotient(nuv::kOrdinaryMissing, 2.0)));
}

}  // namespace
}  // namespace kestrel
