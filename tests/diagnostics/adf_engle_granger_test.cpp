// Augmented Dickey-Fuller and Engle-Granger tests on rows in memory,
// against Dickey-Fuller regressions (and the cointegrating regression)
// fitted independently by LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/dickey_fuller_statistics.h"
#include "diagnostics/unit_root_regression.h"
#include "distributions/df_response_surfaces.h"
#include "interface/missing_values.h"
#include "unit_root_oracle.h"

namespace kestrel {
namespace {

using unit_root_test::ArSeries;
using unit_root_test::DickeyFullerByLapack;

// Rows [1, x, y] from a series and a regressor.
std::vector<double> InterceptRows(const std::vector<double>& x, const std::vector<double>& y) {
  // Rows are stored end to end, three values each, with the response last. x must hold at least as
  // many values as y, since the length of y alone drives the loop.
  std::vector<double> rows;
  for (std::size_t i = 0; i < y.size(); ++i) rows.insert(rows.end(), {1.0, x[i], y[i]});
  return rows;
}

// Runs the three deterministic cases, each with three lags in one call. Results come in triples
// per lag, rho, tau and F, so lag 4 (i = 2) fills slots 6 to 8 of the nine.
TEST(AdfTest, EveryLagOfTheRequestedCaseMatchesTheIndependentRegression) {
  const std::vector<double> y = ArSeries(70, 0.97, 31, 0.3);
  // The oracle sees only y, so agreement also shows that a regressor column of zeros does not
  // affect the result.
  const std::vector<double> x(70, 0.0);
  const std::vector<double> rows = InterceptRows(x, y);
  const std::vector<int> lags = {0, 2, 4};
  for (int d = 0; d <= 2; ++d) {
    AdfTestInput input{TestRows{rows, 2}, d, lags};
    // Both arrays start as missing, so the F checks for d = 0 hold whether those slots are left
    // alone or written as missing.
    std::vector<double> statistics(9, nuv::kOrdinaryMissing), pvalues(9, nuv::kOrdinaryMissing);
    ASSERT_EQ(ComputeAdfStatistics(input, statistics, pvalues), 0);
    for (std::size_t i = 0; i < lags.size(); ++i) {
      const auto oracle = DickeyFullerByLapack(y, d, lags[i]);
      // Tolerances are relative. The fabs is needed because rho and tau are normally negative, and
      // a negative bound could never be met.
      EXPECT_NEAR(statistics[3 * i], oracle.rho, 1e-8 * std::fabs(oracle.rho));
      EXPECT_NEAR(statistics[3 * i + 1], oracle.tau, 1e-8 * std::fabs(oracle.tau));
      using Surface = int (*)(double, int, int, double*);
      // Indexed by d, so the order must stay zero mean, single mean, trend.
      const Surface tau_surfaces[] = {&DfTauPValueZeroMean, &DfTauPValueSingleMean, &DfTauPValueTrend};
      double expected = 0;
      ASSERT_EQ(tau_surfaces[d](oracle.tau, oracle.rows, 1, &expected), 0);
      // Reported p-values are capped: a surface value of 0.99995 is expected back as 0.9999.
      EXPECT_NEAR(pvalues[3 * i + 1], std::fmin(expected, 0.9999), 1e-9);
      if (d == 0) {
        EXPECT_TRUE(nuv::IsMissing(statistics[3 * i + 2]));
        EXPECT_TRUE(nuv::IsMissing(pvalues[3 * i + 2]));
      } else {
        EXPECT_NEAR(statistics[3 * i + 2], oracle.f, 1e-8 * oracle.f);
        // No independent F p-value is computed here, so only its range is checked.
        EXPECT_GE(pvalues[3 * i + 2], 0.00099999);
        EXPECT_LE(pvalues[3 * i + 2], 0.99);
      }
    }
  }
}

TEST(AdfTest, AMissingRegressorMakesThatObservationMissing) {
  std::vector<double> y = ArSeries(50, 1.0, 4);
  std::vector<double> x(50, 0.0);
  // Only the regressor is missing at position 25; y keeps a finite value there, so the gap can
  // come from x alone.
  x[25] = nuv::kOrdinaryMissing;
  const std::vector<double> rows = InterceptRows(x, y);
  const std::vector<int> lags = {1};
  AdfTestInput input{TestRows{rows, 2}, kSingleMeanCase, lags};
  std::vector<double> statistics(3), pvalues(3);
  ASSERT_EQ(ComputeAdfStatistics(input, statistics, pvalues), 0);
  // This must follow InterceptRows, which has already copied y. The NaN then reaches the oracle
  // alone, and a match shows that the missing x counted as a missing y.
  y[25] = NAN;
  const auto oracle = DickeyFullerByLapack(y, kSingleMeanCase, 1);
  EXPECT_NEAR(statistics[1], oracle.tau, 1e-9 * std::fabs(oracle.tau));
}

TEST(AdfTest, KeepPValuesLeavesThePValueArrayAlone) {
  const std::vector<double> y = ArSeries(40, 1.0, 8);
  const std::vector<double> rows = InterceptRows(std::vector<double>(40, 0.0), y);
  const std::vector<int> lags = {0, 1};
  // The fourth member, true, asks for the p-values to be kept.
  AdfTestInput input{TestRows{rows, 2}, kTrendCase, lags, true};
  // No p-value can be 42, so a write to any of the six slots would show.
  std::vector<double> statistics(6), pvalues(6, 42.0);
  ASSERT_EQ(ComputeAdfStatistics(input, statistics, pvalues), 0);
  for (double p : pvalues) EXPECT_EQ(p, 42.0);
}

TEST(AdfTest, AConstantSeriesCannotBeTested) {
  // The lagged level of a constant series is collinear with the intercept and all its differences
  // are zero, which leaves nothing to estimate.
  const std::vector<double> rows = InterceptRows(std::vector<double>(20, 0.0), std::vector<double>(20, 5.0));
  const std::vector<int> lags = {0};
  AdfTestInput input{TestRows{rows, 2}, kSingleMeanCase, lags};
  std::vector<double> statistics(3, -7.0), pvalues(3, -7.0);
  // Status 9 reports the failure, and the -7 left in the first slot shows that no statistic was
  // stored there.
  EXPECT_EQ(ComputeAdfStatistics(input, statistics, pvalues), 9);
  EXPECT_EQ(statistics[0], -7.0);
}

TEST(EngleGrangerTest, StatisticsAreTheZeroMeanRegressionOnTheCointegratingResiduals) {
  const std::vector<double> x = ArSeries(80, 1.0, 51);
  const std::vector<double> noise = ArSeries(80, 0.5, 52);
  std::vector<double> y(80);
  // y follows x up to the noise series, so the cointegrating residuals are that noise apart from
  // estimation error.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 2.0 + 0.7 * x[i] + noise[i];
  const std::vector<double> rows = InterceptRows(x, y);
  const std::vector<int> lags = {0, 2};
  // Here d selects the terms of the cointegrating regression and the p-value table. Results come
  // in pairs per lag, rho and tau, hence six slots for... two lags with room to spare.
  for (int d : {1, 2}) {
    AdfTestInput input{TestRows{rows, 2}, d, lags};
    std::vector<double> statistics(6, nuv::kOrdinaryMissing), pvalues(6, nuv::kOrdinaryMissing);
    ASSERT_EQ(ComputeEngleGrangerStatistics(input, statistics, pvalues), 0);
    // The cointegrating regression by LAPACK: y on [trend,] 1, x.
    std::vector<double> design;
    const int p = d == 2 ? 3 : 2;
    for (std::size_t i = 0; i < y.size(); ++i) {
      // The trend runs from 1 to 80. Its place among the columns does not matter, because only the
      // residuals are used.
      if (d == 2) design.push_back(static_cast<double>(i + 1));
      design.insert(design.end(), {1.0, x[i]});
    }
    const auto cointegrating = tables_test::FitOls(design, y, p);
    for (std::size_t i = 0; i < lags.size(); ++i) {
      // The residual regression has no deterministic terms whatever d is; those were already
      // removed by the first regression.
      const auto oracle = DickeyFullerByLapack(cointegrating.residuals, kZeroMeanCase, lags[i]);
      EXPECT_NEAR(statistics[2 * i], oracle.rho, 1e-7 * std::fabs(oracle.rho));
      EXPECT_NEAR(statistics[2 * i + 1], oracle.tau, 1e-7 * std::fabs(oracle.tau));
      EXPECT_TRUE(nuv::IsMissing(pvalues[2 * i]));  // never written
      // The last argument counts the stochastic regressors, here just x; the intercept and trend
      // are not included.
      EXPECT_NEAR(pvalues[2 * i + 1], EngleGrangerTauPValue(oracle.tau, d, 1), 1e-7);
    }
  }
}

// One lookup in the critical value tables. An expected value of NAN stands for a missing p-value.
struct EgCase {
  const char* name;
  double tau;
  int deterministic;
  int m;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const EgCase& c, std::ostream* out) { *out << c.name; }

class EngleGrangerTable : public ::testing::TestWithParam<EgCase> {};

TEST_P(EngleGrangerTable, InterpolatesTheCriticalValues) {
  const EgCase& c = GetParam();
  const double p = EngleGrangerTauPValue(c.tau, c.deterministic, c.m);
  // EXPECT_NEAR fails on any NaN, so the missing case needs its own check.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(nuv::IsMissing(p));
  } else {
    EXPECT_NEAR(p, c.expected, 1e-12);
  }
}

// Values at or beyond the table ends take the end p-value, and those between are interpolated
// linearly: -3.89 gives 0.025 - (0.30/0.31) * 0.024, about 0.0018. The names become part of the
// test names, so they must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngleGrangerTable,
    ::testing::Values(EgCase{"AboveC0", 0.5, 1, 1, 0.975}, EgCase{"AtC0", -0.30, 1, 1, 0.975},
                      EgCase{"AtC4", -3.90, 1, 1, 0.00099999},
                      // Just above c4 = -3.90: 0.025 + (0.01/0.31) * (0.001 - 0.025) above 0.001.
                      EgCase{"JustAboveC4", -3.89, 1, 1,
                             0.025 + (-3.89 + 3.59) / (-3.90 + 3.59) * (0.001 - 0.025)},
                      // Trend, m = 3: midway between -4.43 (0.05) and -4.68 (0.025).
                      EgCase{"TrendMidway", -4.555, 2, 3, 0.0375},
                      // m = 0 or 1 use the first row.
                      EgCase{"NoStochasticRegressorUsesRowOne", -3.34, 1, 0, 0.05},
                      // Beyond five stochastic regressors the tables have no row.
                      EgCase{"SixRegressorsHaveNoRow", -4.0, 1, 6, NAN}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EngleGrangerTest, SixStochasticRegressorsGiveAMissingPValue) {
  // TestRows takes the number of regressors including the intercept, so each row here is eight
  // values wide with y last.
  const int k = 7;  // intercept and six stochastic regressors
  std::vector<double> rows;
  std::vector<std::vector<double>> xs;
  // Each regressor gets its own third argument, 100 to 105, and e gets 99. Identical columns would
  // make the cointegrating regression singular.
  for (int j = 0; j < 6; ++j) xs.push_back(ArSeries(60, 1.0, 100 + static_cast<std::uint64_t>(j)));
  const std::vector<double> e = ArSeries(60, 0.3, 99);
  for (int i = 0; i < 60; ++i) {
    rows.push_back(1.0);
    double y = e[static_cast<std::size_t>(i)];
    for (int j = 0; j < 6; ++j) {
      rows.push_back(xs[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]);
      // The weights run from 0.1 to 0.6.
      y += 0.1 * (j + 1) * xs[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    }
    rows.push_back(y);
  }
  const std::vector<int> lags = {1};
  AdfTestInput input{TestRows{rows, k}, kSingleMeanCase, lags};
  std::vector<double> statistics(2, nuv::kOrdinaryMissing), pvalues(2, nuv::kOrdinaryMissing);
  // A missing table row is not an error: the status is 0 and tau is still computed, and only its
  // p-value is missing.
  ASSERT_EQ(ComputeEngleGrangerStatistics(input, statistics, pvalues), 0);
  EXPECT_TRUE(std::isfinite(statistics[1]));
  EXPECT_TRUE(nuv::IsMissing(pvalues[1]));
}

TEST(EngleGrangerTest, AnExactFitCannotBeTested) {
  const std::vector<double> x = ArSeries(30, 1.0, 61);
  std::vector<double> y(30);
  // y is an exact line in x, so the residuals are zero up to rounding and the call must refuse
  // them with the same status 9 as a constant series.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 1.0 + 2.0 * x[i];
  const std::vector<double> rows = InterceptRows(x, y);
  const std::vector<int> lags = {0};
  AdfTestInput input{TestRows{rows, 2}, kSingleMeanCase, lags};
  std::vector<double> statistics(2), pvalues(2);
  EXPECT_EQ(ComputeEngleGrangerStatistics(input, statistics, pvalues), 9);
}

}  // namespace
}  // namespace kestrel
