// The regression tests of the series test engine against independent
// computations: every statistic is rebuilt here from least-squares fits by
// LAPACK (dgels) on explicitly formed design matrices, and every p-value
// from Boost.Math's distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "tests/diagnostics/regression_oracle.h"
#include "tests/diagnostics/regression_test_data.h"

namespace kestrel::diagnostics_test {
namespace {

namespace status = series_test_status;

constexpr double kRelative = 1e-9;

void ExpectClose(double actual, double expected, double relative = kRelative) {
  EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected)));
}

// ---- Chow and predictive Chow ----------------------------------------------

struct ChowOracle {
  double f = 0;
  double p = 0;
  int df1 = 0;
  int df2 = 0;
};

// Chow's F from the fits of rows before b (1-based), from b on, and of all.
ChowOracle ChowFromSplitFits(const Regression& data, std::size_t b) {
  const std::size_t k = data.columns();
  const LeastSquares all = FitByLapack(data);
  const LeastSquares before = FitByLapack(Slice(data, 0, b - 2));
  const LeastSquares after = FitByLapack(Slice(data, b - 1, data.rows() - 1));
  ChowOracle out;
  out.df1 = static_cast<int>(k);
  out.df2 = static_cast<int>(data.rows() - 2 * k);
  const double split = before.sse + after.sse;
  out.f = ((all.sse - split) / out.df1) / (split / out.df2);
  out.p = FUpper(out.f, out.df1, out.df2);
  return out;
}

// The predictive Chow F when the rows before b are fitted and the rest are
// predicted.
ChowOracle PredictiveChowFromFirstPart(const Regression& data, std::size_t b) {
  const std::size_t k = data.columns();
  const LeastSquares all = FitByLapack(data);
  const LeastSquares first = FitByLapack(Slice(data, 0, b - 2));
  ChowOracle out;
  out.df1 = static_cast<int>(data.rows() - (b - 1));
  out.df2 = static_cast<int>(b - 1 - k);
  out.f = ((all.sse - first.sse) / out.df1) / (first.sse / out.df2);
  out.p = FUpper(out.f, out.df1, out.df2);
  return out;
}

struct ChowRun {
  std::vector<std::int32_t> breaks;
  std::vector<double> statistics, pvalues, df1, df2;
  std::string log_note;
};

std::int32_t RunChow(ModelRows& rows, std::int32_t variant, ChowRun& run) {
  RecordedRequest r(SeriesTestKind::kChow, rows);
  const std::size_t count = run.breaks.size();
  run.statistics.assign(count, 0.0);
  run.pvalues.assign(count, 0.0);
  run.df1.assign(count, 0.0);
  run.df2.assign(count, 0.0);
  r.request.variant = variant;
  r.request.lag_list_given = 1;
  r.request.lag_count = static_cast<std::int32_t>(count);
  r.request.lags = run.breaks;
  r.request.result_capacity = static_cast<std::int32_t>(count);
  r.request.result_count = static_cast<std::int32_t>(count);
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  r.request.extra1 = run.df1;
  r.request.extra2 = run.df2;
  const std::int32_t outcome = RunSeriesTest(r.request);
  if (r.request.log_note != nullptr) run.log_note = r.request.log_note;
  return outcome;
}

TEST(ChowTest, FMatchesTheSplitRegressionsAtEveryBreakPoint) {
  ModelRows rows = MakeModelRows({.n = 60, .k = 3, .break_at = 35});
  ChowRun run;
  run.breaks = {20, 35, 45};
  ASSERT_EQ(RunChow(rows, 1, run), status::kSuccess);
  for (std::size_t i = 0; i < run.breaks.size(); ++i) {
    const ChowOracle oracle = ChowFromSplitFits(rows.all, static_cast<std::size_t>(run.breaks[i]));
    SCOPED_TRACE(run.breaks[i]);
    ExpectClose(run.statistics[i], oracle.f);
    ExpectClose(run.pvalues[i], oracle.p, 1e-7);
    EXPECT_EQ(run.df1[i], oracle.df1);
    EXPECT_EQ(run.df2[i], oracle.df2);
  }
  // The true break gives the largest statistic, far in the tail.
  EXPECT_GT(run.statistics[1], run.statistics[0]);
  EXPECT_LT(run.pvalues[1], 1e-6);
}

TEST(ChowTest, ABreakWithTooFewCompleteRowsBeforeItIsMissingAndTheOthersRun) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 3});
  rows.DropRow(1);
  rows.DropRow(2);  // rows 1 to 4 keep 2 complete rows, fewer than k
  ChowRun run;
  run.breaks = {5, 21};
  ASSERT_EQ(RunChow(rows, 1, run), status::kSuccess);
  EXPECT_TRUE(std::isnan(run.statistics[0]));
  EXPECT_TRUE(std::isnan(run.pvalues[0]));
  EXPECT_TRUE(std::isnan(run.df1[0]));
  EXPECT_TRUE(std::isnan(run.df2[0]));
  // The second break point over the complete rows: 18 before, 20 from it on.
  const Regression complete = rows.Complete();
  const ChowOracle oracle = ChowFromSplitFits(complete, 21 - 2);
  ExpectClose(run.statistics[1], oracle.f);
  EXPECT_EQ(run.df2[1], 18 + 20 - 6);
}

TEST(PredictiveChowTest, FMatchesTheFitOfTheFirstPart) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 2, .break_at = 30});
  ChowRun run;
  run.breaks = {30};
  ASSERT_EQ(RunChow(rows, 2, run), status::kSuccess);
  const ChowOracle oracle = PredictiveChowFromFirstPart(rows.all, 30);
  EXPECT_EQ(run.df1[0], 11);
  EXPECT_EQ(run.df2[0], 27);
  ExpectClose(run.statistics[0], oracle.f);
  ExpectClose(run.pvalues[0], oracle.p, 1e-7);
}

TEST(PredictiveChowTest, AnEarlyBreakFitsTheRowsFromTheBreakOn) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 2});
  ChowRun run;
  run.breaks = {3};
  ASSERT_EQ(RunChow(rows, 2, run), status::kSuccess);
  // b - 1 = 2 is not above k: rows 3 to 40 are fitted, rows 1 and 2 predicted.
  const LeastSquares all = FitByLapack(rows.all);
  const LeastSquares later = FitByLapack(Slice(rows.all, 2, 39));
  const double f = ((all.sse - later.sse) / 2) / (later.sse / (38 - 2));
  EXPECT_EQ(run.df1[0], 2);
  EXPECT_EQ(run.df2[0], 36);
  ExpectClose(run.statistics[0], f);
  ExpectClose(run.pvalues[0], FUpper(f, 2, 36), 1e-7);
}

TEST(PredictiveChowTest, AnExactFitOfTheFittedSideStopsTheTestWithALogNote) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 2});
  for (std::size_t i = 0; i < 29; ++i) rows.flat[i * 3 + 2] = 1.0 + 2.0 * rows.flat[i * 3 + 1];
  ChowRun run;
  run.breaks = {30};
  EXPECT_EQ(RunChow(rows, 2, run), status::kNotComputable);
  EXPECT_EQ(run.log_note, "Error in compute_pchow: sse == 0");
  EXPECT_TRUE(std::isnan(run.statistics[0]));
  EXPECT_TRUE(std::isnan(run.pvalues[0]));
  EXPECT_TRUE(std::isnan(run.df1[0]));
  EXPECT_TRUE(std::isnan(run.df2[0]));
}

// ---- Jarque-Bera -----------------------------------------------------------

struct Moments {
  double skewness = 0;
  double kurtosis = 0;  // excess
  double jb = 0;
};

Moments MomentsOf(const std::vector<double>& e) {
  const double n = static_cast<double>(e.size());
  double m2 = 0, m3 = 0, m4 = 0;
  for (double v : e) {
    m2 += v * v / n;
    m3 += v * v * v / n;
    m4 += v * v * v * v / n;
  }
  Moments out;
  out.skewness = m3 / std::pow(m2, 1.5);
  out.kurtosis = m4 / (m2 * m2) - 3.0;
  out.jb = n * (out.skewness * out.skewness / 6.0 + out.kurtosis * out.kurtosis / 24.0);
  return out;
}

TEST(JarqueBeraTest, StatisticComesFromTheResidualMomentsOverCompleteRows) {
  ModelRows rows = MakeModelRows({.n = 70, .k = 3, .square_effect = 0.8});
  rows.DropRow(10);
  rows.DropRow(11);
  rows.DropRow(40);
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  const Moments oracle = MomentsOf(FitByLapack(rows.Complete()).residuals);
  EXPECT_EQ(r.request.regression_result.rows_used, 67);
  ExpectClose(r.request.jarque_bera.skewness, oracle.skewness);
  ExpectClose(r.request.jarque_bera.kurtosis, oracle.kurtosis);
  ExpectClose(r.request.statistic, oracle.jb);
  ExpectClose(r.request.pvalue, ChiSquareUpper(oracle.jb, 2), 1e-7);
}

// The statistic does not depend on the unit of the response: residuals of
// order 1e100 or 1e140, whose fourth powers overflow, give the moments of
// the same residuals at unit size.
class JarqueBeraScale : public ::testing::TestWithParam<double> {};

TEST_P(JarqueBeraScale, StatisticDoesNotDependOnTheUnitOfTheResponse) {
  ModelRows unit_rows = MakeModelRows({.n = 70, .k = 3, .square_effect = 0.8});
  RecordedRequest unit(SeriesTestKind::kJarqueBera, unit_rows);
  ASSERT_EQ(RunSeriesTest(unit.request), status::kSuccess);
  ModelRows rows = unit_rows;
  const auto width = static_cast<std::size_t>(rows.k + 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows.n()); ++i) {
    rows.flat[i * width + static_cast<std::size_t>(rows.k)] *= GetParam();
  }
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  ExpectClose(r.request.jarque_bera.skewness, unit.request.jarque_bera.skewness, 1e-8);
  ExpectClose(r.request.jarque_bera.kurtosis, unit.request.jarque_bera.kurtosis, 1e-8);
  ExpectClose(r.request.statistic, unit.request.statistic, 1e-8);
  ExpectClose(r.request.pvalue, unit.request.pvalue, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Units, JarqueBeraScale, ::testing::Values(1e100, 1e140), [](const auto& case_info) {
  return "TenTo" + std::to_string(std::lround(std::log10(case_info.param)));
});

TEST(JarqueBeraTest, AnExactFitIsNotComputableAndLeavesTheMomentsMissing) {
  ModelRows rows = MakeModelRows({.n = 20, .k = 2});
  for (std::size_t i = 0; i < 20; ++i) rows.flat[i * 3 + 2] = 1.0 + 2.0 * rows.flat[i * 3 + 1];
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  EXPECT_TRUE(std::isnan(r.request.jarque_bera.skewness));
  EXPECT_TRUE(std::isnan(r.request.jarque_bera.kurtosis));
  EXPECT_TRUE(std::isnan(r.request.statistic));
}

// ---- Godfrey ---------------------------------------------------------------

// N R^2 of the regression of `target` on `columns` (uncentered R^2 against
// the sum of squares of the target), for the first `used` columns.
double LagrangeMultiplier(const std::vector<std::vector<double>>& columns,
                          const std::vector<double>& target) {
  Regression aux;
  aux.y = target;
  for (std::size_t t = 0; t < target.size(); ++t) aux.x.push_back(columns[t]);
  const LeastSquares fit = FitByLapack(aux);
  double tss = 0;
  for (double v : target) tss += v * v;
  return static_cast<double>(target.size()) * (1.0 - fit.sse / tss);
}

// Godfrey's auxiliary regression after least squares: e_t on x_t and
// e_{t-1} .. e_{t-q}, zeros before the sample.
std::vector<double> GodfreyAfterOls(const Regression& data, int order) {
  const std::vector<double> e = FitByLapack(data).residuals;
  std::vector<double> out;
  for (int q = 1; q <= order; ++q) {
    std::vector<std::vector<double>> columns;
    for (std::size_t t = 0; t < e.size(); ++t) {
      std::vector<double> row = data.x[t];
      for (int j = 1; j <= q; ++j)
        row.push_back(t >= static_cast<std::size_t>(j) ? e[t - static_cast<std::size_t>(j)] : 0.0);
      columns.push_back(row);
    }
    out.push_back(LagrangeMultiplier(columns, e));
  }
  return out;
}

// After an AR fit with lags `lags` (module sign: eps_t = u_t + sum phi_l u_{t-l}):
// eps_t on x~_t, u_{t-l} for each AR lag and u_{t-M-1} .. u_{t-M-q}.
std::vector<double> GodfreyAfterAr(const Regression& data, const std::vector<double>& b,
                                   const std::vector<int>& lags, const std::vector<double>& phi, int order) {
  const std::size_t n = data.rows();
  const std::size_t k = data.columns();
  const int largest = lags.back();
  std::vector<double> u(n);
  for (std::size_t t = 0; t < n; ++t) {
    double fitted = 0;
    for (std::size_t j = 0; j < k; ++j) fitted += data.x[t][j] * b[j];
    u[t] = data.y[t] - fitted;
  }
  const auto back = [&](std::size_t t, int lag) {
    return t >= static_cast<std::size_t>(lag) ? u[t - static_cast<std::size_t>(lag)] : 0.0;
  };
  std::vector<double> eps(n);
  std::vector<std::vector<double>> x_tilde(n);
  for (std::size_t t = 0; t < n; ++t) {
    eps[t] = u[t];
    x_tilde[t] = data.x[t];
    for (std::size_t l = 0; l < lags.size(); ++l) {
      eps[t] += phi[l] * back(t, lags[l]);
      if (t >= static_cast<std::size_t>(lags[l])) {
        for (std::size_t j = 0; j < k; ++j)
          x_tilde[t][j] += phi[l] * data.x[t - static_cast<std::size_t>(lags[l])][j];
      }
    }
  }
  std::vector<double> out;
  for (int q = 1; q <= order; ++q) {
    std::vector<std::vector<double>> columns;
    for (std::size_t t = 0; t < n; ++t) {
      std::vector<double> row = x_tilde[t];
      for (int lag : lags) row.push_back(back(t, lag));
      for (int j = 1; j <= q; ++j) row.push_back(back(t, largest + j));
      columns.push_back(row);
    }
    out.push_back(LagrangeMultiplier(columns, eps));
  }
  return out;
}

struct GodfreyRun {
  std::vector<double> statistics, pvalues;
};

// The base fit and the auxiliary regression of 80 rows (one row at a time)
// and of 700 (two full blocks of rows and a remainder).
struct GodfreyAfterLeastSquaresCase {
  const char* name;
  ModelShape shape;
};

void PrintTo(const GodfreyAfterLeastSquaresCase& test_case, std::ostream* out) { *out << test_case.name; }

class GodfreyAfterLeastSquares : public ::testing::TestWithParam<GodfreyAfterLeastSquaresCase> {};

TEST_P(GodfreyAfterLeastSquares, MatchesTheAuxiliaryRegressionWithZeroPresample) {
  ModelRows rows = MakeModelRows(GetParam().shape);
  constexpr int kOrder = 4;
  GodfreyRun run{std::vector<double>(kOrder), std::vector<double>(kOrder)};
  RecordedRequest r(SeriesTestKind::kGodfrey, rows);
  r.request.variant = 1;
  r.request.godfrey.order = kOrder;
  r.request.result_capacity = kOrder;
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  const std::vector<double> oracle = GodfreyAfterOls(rows.all, kOrder);
  for (int q = 1; q <= kOrder; ++q) {
    SCOPED_TRACE(q);
    ExpectClose(run.statistics[static_cast<std::size_t>(q - 1)], oracle[static_cast<std::size_t>(q - 1)]);
    ExpectClose(run.pvalues[static_cast<std::size_t>(q - 1)],
                ChiSquareUpper(oracle[static_cast<std::size_t>(q - 1)], q), 1e-7);
  }
  EXPECT_LT(run.pvalues[0], 0.01);  // AR(1) errors with 0.5 are found
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GodfreyAfterLeastSquares,
    ::testing::Values(GodfreyAfterLeastSquaresCase{"EightyRows", {.n = 80, .k = 3, .ar = 0.5}},
                      GodfreyAfterLeastSquaresCase{"SeveralBlocksOfRows", {.n = 700, .k = 4, .ar = 0.5}}),
    [](const ::testing::TestParamInfo<GodfreyAfterLeastSquaresCase>& case_info) {
      return std::string(case_info.param.name);
    });

// With as many auxiliary columns as rows the regression fits any residuals
// exactly: R^2 would be 1 and N R^2 = N whatever the data. Three rows, the
// intercept, one regressor and one lag: the order stays missing; with a
// fourth row it is computed.
TEST(GodfreyTest, AnOrderWithoutRowsToSpareInItsAuxiliaryRegressionStaysMissing) {
  for (const std::int32_t n : {3, 4}) {
    SCOPED_TRACE(n);
    ModelRows rows = MakeModelRows({.n = n, .k = 2});
    GodfreyRun run{std::vector<double>(1), std::vector<double>(1)};
    RecordedRequest r(SeriesTestKind::kGodfrey, rows);
    r.request.variant = 1;
    r.request.godfrey.order = 1;
    r.request.result_capacity = 1;
    r.request.statistics = run.statistics;
    r.request.pvalues = run.pvalues;
    ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
    EXPECT_EQ(std::isnan(run.statistics[0]), n == 3);
    EXPECT_EQ(std::isnan(run.pvalues[0]), n == 3);
    if (n == 4) {
      EXPECT_LT(run.statistics[0], n);
    }
  }
}

TEST(GodfreyTest, MissingRowsAreSkippedSoTheLagsRunOverCompleteRows) {
  ModelRows rows = MakeModelRows({.n = 60, .k = 2, .ar = 0.3});
  rows.DropRow(0);
  rows.DropRow(17);
  rows.DropRow(18);
  rows.DropRow(42);
  constexpr int kOrder = 2;
  GodfreyRun run{std::vector<double>(kOrder), std::vector<double>(kOrder)};
  RecordedRequest r(SeriesTestKind::kGodfrey, rows);
  r.request.variant = 1;
  r.request.godfrey.order = kOrder;
  r.request.result_capacity = kOrder;
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  EXPECT_EQ(r.request.regression_result.rows_used, 56);
  const std::vector<double> oracle = GodfreyAfterOls(rows.Complete(), kOrder);
  ExpectClose(run.statistics[0], oracle[0]);
  ExpectClose(run.statistics[1], oracle[1]);
}

// Godfrey's test after an AR fit: the auxiliary regression of the
// innovations, whose lags of the residuals follow the largest AR lag.
struct GodfreyAfterArCase {
  const char* name;
  ModelShape shape;
  std::vector<double> regression;    // the AR fit's regression estimates
  std::vector<double> ar;            // its AR estimates (module sign), one per distinct lag
  std::vector<std::int32_t> lags;    // the AR lags as the caller gives them
  std::vector<std::int32_t> sorted;  // the same, sorted without repeats
  int order;
};

void PrintTo(const GodfreyAfterArCase& test_case, std::ostream* out) { *out << test_case.name; }

class GodfreyAfterAnArFit : public ::testing::TestWithParam<GodfreyAfterArCase> {};

TEST_P(GodfreyAfterAnArFit, MatchesTheAuxiliaryRegressionOfTheInnovations) {
  const GodfreyAfterArCase& c = GetParam();
  ModelRows rows = MakeModelRows(c.shape);
  std::vector<double> params = c.regression;
  params.insert(params.end(), c.ar.begin(), c.ar.end());
  std::vector<std::int32_t> lags = c.lags;
  const auto order = static_cast<std::size_t>(c.order);
  GodfreyRun run{std::vector<double>(order), std::vector<double>(order)};
  RecordedRequest r(SeriesTestKind::kGodfrey, rows);
  r.request.variant = 2;
  r.request.godfrey.order = c.order;
  r.request.result_capacity = c.order;
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  r.request.godfrey.ar_lags = lags;
  r.request.godfrey.params = params;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  const auto distinct = static_cast<std::int32_t>(c.sorted.size());
  EXPECT_EQ(r.request.godfrey_result.ar_lags, c.sorted);
  EXPECT_EQ(r.request.godfrey_result.largest_ar_lag, c.sorted.back());
  // The test sorts its own copy: the caller's list, which orders the AR
  // coefficients in `params`, stays as given.
  EXPECT_EQ(lags, c.lags);
  // Columns: the filtered regressors, one per AR lag, one per order.
  EXPECT_EQ(r.request.work_regressors, c.shape.k + distinct + c.order);
  const std::vector<int> oracle_lags(c.sorted.begin(), c.sorted.end());
  const std::vector<double> oracle = GodfreyAfterAr(rows.all, c.regression, oracle_lags, c.ar, c.order);
  for (int q = 1; q <= c.order; ++q) {
    SCOPED_TRACE(q);
    const auto i = static_cast<std::size_t>(q - 1);
    ExpectClose(run.statistics[i], oracle[i]);
    ExpectClose(run.pvalues[i], ChiSquareUpper(oracle[i], q), 1e-7);
  }
}

// The estimates as an AR fit hands them on (the module's sign: phi = -0.6
// for errors 0.6 e_{t-1}); the first case's are those of an AR(1) fit of its
// rows, the second's any values (the oracle filters with the same ones).
INSTANTIATE_TEST_SUITE_P(
    Fits, GodfreyAfterAnArFit,
    ::testing::Values(
        GodfreyAfterArCase{"Ar1", {.n = 90, .k = 3, .ar = 0.6}, {0.45, 1.52, 2.49}, {-0.58}, {1}, {1}, 3},
        GodfreyAfterArCase{"Lags1And4UnsortedWithARepeat",
                           {.n = 70, .k = 2, .ar = 0.4},
                           {0.5, 1.5},
                           {-0.35, 0.1},
                           {4, 1, 4},
                           {1, 4},
                           2},
        // 700 rows of 8 auxiliary columns: the factor takes in two full
        // blocks of rows and a remainder.
        GodfreyAfterArCase{"Lags1And4OverSeveralBlocksOfRows",
                           {.n = 700, .k = 3, .ar = 0.4},
                           {0.5, 1.5, 2.5},
                           {-0.35, 0.1},
                           {1, 4},
                           {1, 4},
                           2}),
    [](const ::testing::TestParamInfo<GodfreyAfterArCase>& case_info) {
      return std::string(case_info.param.name);
    });

// ---- RESET -----------------------------------------------------------------

// Ramsey's F for the first q powers yhat^2 .. yhat^(q+1): restricted and
// unrestricted residual sums of squares.
std::vector<double> ResetFromPowerRegressions(const Regression& data, int order) {
  const LeastSquares base = FitByLapack(data);
  const std::size_t n = data.rows();
  const std::size_t k = data.columns();
  std::vector<double> out;
  for (int q = 1; q <= order; ++q) {
    Regression widened = data;
    for (std::size_t t = 0; t < n; ++t) {
      const double fitted = data.y[t] - base.residuals[t];
      for (int j = 2; j <= q + 1; ++j) widened.x[t].push_back(std::pow(fitted, j));
    }
    const LeastSquares full = FitByLapack(widened);
    const double df2 = static_cast<double>(n - k) - q;
    out.push_back(((base.sse - full.sse) / q) / (full.sse / df2));
  }
  return out;
}

// RESET of order `order` on `rows`: its status, with the F statistics and
// their p-values in `run`.
auto RunReset(ModelRows& rows, int order, GodfreyRun& run) {
  run.statistics.assign(static_cast<std::size_t>(order), 0.0);
  run.pvalues.assign(static_cast<std::size_t>(order), 0.0);
  RecordedRequest r(SeriesTestKind::kReset, rows);
  r.request.reset.order = order;
  r.request.result_capacity = order;
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  return RunSeriesTest(r.request);
}

TEST(ResetTest, FMatchesTheRegressionsWithPowersOfTheFittedValues) {
  ModelRows rows = MakeModelRows({.n = 50, .k = 2, .square_effect = 1.5});
  rows.DropRow(7);
  constexpr int kOrder = 3;
  GodfreyRun run;
  ASSERT_EQ(RunReset(rows, kOrder, run), status::kSuccess);
  const Regression complete = rows.Complete();
  const std::vector<double> oracle = ResetFromPowerRegressions(complete, kOrder);
  for (int q = 1; q <= kOrder; ++q) {
    SCOPED_TRACE(q);
    const double df2 = static_cast<double>(complete.rows()) - 2 - q;
    ExpectClose(run.statistics[static_cast<std::size_t>(q - 1)], oracle[static_cast<std::size_t>(q - 1)],
                1e-8);
    ExpectClose(run.pvalues[static_cast<std::size_t>(q - 1)],
                FUpper(oracle[static_cast<std::size_t>(q - 1)], q, df2), 1e-7);
  }
  EXPECT_LT(run.pvalues[0], 1e-6);  // the square left out of the model is found
}

// The F statistics do not depend on the unit of the response. Fitted
// values of order 1e-4 (daily returns, say) have fourth powers that the
// factorisation's tolerance took for zero columns: the third power's F came
// out wrong and the higher ones missing. Those of order 1e60 have powers
// beyond the range of a double.
class ResetScale : public ::testing::TestWithParam<double> {};

TEST_P(ResetScale, FDoesNotDependOnTheUnitOfTheResponse) {
  ModelRows rows = MakeModelRows({.n = 50, .k = 2, .square_effect = 0.3});
  constexpr int kOrder = 3;
  const std::vector<double> oracle = ResetFromPowerRegressions(rows.Complete(), kOrder);
  const auto width = static_cast<std::size_t>(rows.k + 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows.n()); ++i) {
    rows.flat[i * width + static_cast<std::size_t>(rows.k)] *= GetParam();
  }
  GodfreyRun run;
  ASSERT_EQ(RunReset(rows, kOrder, run), status::kSuccess);
  for (std::size_t q = 0; q < static_cast<std::size_t>(kOrder); ++q) {
    SCOPED_TRACE(q + 1);
    ExpectClose(run.statistics[q], oracle[q], 1e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ResetScale, ::testing::Values(1e-4, 1e-5, 1e60), [](const auto& case_info) {
  const int exponent = static_cast<int>(std::lround(std::log10(case_info.param)));
  return (exponent < 0 ? "TenToMinus" : "TenTo") + std::to_string(std::abs(exponent));
});

TEST(ResetTest, AnOrderWithAsManyColumnsAsRowsFitsExactlyAndStaysMissing) {
  ModelRows rows = MakeModelRows({.n = 7, .k = 4, .square_effect = 0.5});
  constexpr int kOrder = 3;
  GodfreyRun run{std::vector<double>(kOrder), std::vector<double>(kOrder)};
  RecordedRequest r(SeriesTestKind::kReset, rows);
  r.request.reset.order = kOrder;
  r.request.result_capacity = kOrder;
  r.request.statistics = run.statistics;
  r.request.pvalues = run.pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  EXPECT_EQ(r.request.reset_result.powers, kOrder);
  const std::vector<double> oracle = ResetFromPowerRegressions(rows.all, 1);
  ExpectClose(run.statistics[0], oracle[0], 1e-6);
  EXPECT_TRUE(std::isnan(run.statistics[2]));  // b = 7 = N
  EXPECT_TRUE(std::isnan(run.pvalues[2]));
}

TEST(ResetTest, AnInterceptOnlyModelHasCollinearPowersAndIsNotComputable) {
  ModelRows rows = MakeModelRows({.n = 30, .k = 1});
  RecordedRequest r(SeriesTestKind::kReset, rows);
  r.request.reset.order = 1;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  EXPECT_TRUE(std::isnan(r.request.statistic));
  EXPECT_TRUE(std::isnan(r.request.pvalue));
}

}  // namespace
}  // namespace kestrel::diagnostics_test
