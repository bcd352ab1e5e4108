// The regression tests of the series test engine do not depend on the units
// of the data: multiplying a regressor or the response by a constant leaves
// every F, LM and Jarque-Bera statistic (and its p-value) as it was, since
// the column spaces of the fits do not change. A regressor in units of 1e-14
// has a norm below the default singularity tolerance; one in units of 1e20
// leaves a rounding residue far above it when it is collinear. Each test is
// run with one column in other units and compared with the run in the
// original units; short fits (taken in one row at a time) and long ones
// (taken in by blocks of rows) both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/block_row_factor.h"
#include "diagnostics/series_test_request.h"
#include "tests/diagnostics/regression_test_data.h"

namespace kestrel::diagnostics_test::column_units {
namespace {

namespace status = series_test_status;

// SINGULAR='s default, the tolerance the fit summary hands to the tests.
constexpr double kSingularDefault = 1e-12;
constexpr double kRelative = 1e-9;
constexpr std::int32_t kOrder = 3;

enum class Statistic { kChow, kPredictiveChow, kGodfrey, kGodfreyAfterArFit, kReset, kNormality };
enum class Column { kRegressor, kResponse };

// The regressor that changes units (column 0 is the intercept).
constexpr std::int32_t kScaledRegressor = 1;

// Coefficients of an AR(1) fit as the AR fit hands them on, in the units of
// the rows the shape below makes (module sign: -0.5 for errors 0.5 e_{t-1}).
const std::vector<double> kRegressionEstimates = {0.5, 1.5, 2.5};
constexpr double kArEstimate = -0.5;

ModelShape Shape(std::int32_t n) {
  return {.n = n, .k = 3, .ar = 0.5, .square_effect = 0.3, .break_at = n / 2};
}

void ScaleColumn(ModelRows& rows, Column column, double unit) {
  const auto width = static_cast<std::size_t>(rows.k + 1);
  const auto at = static_cast<std::size_t>(column == Column::kResponse ? rows.k : kScaledRegressor);
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows.n()); ++i) rows.flat[i * width + at] *= unit;
}

struct StatisticRun {
  std::int32_t outcome = 0;
  std::vector<double> values;  // the statistics, then the p-values (and the moments)
};

StatisticRun RunStatistic(Statistic statistic, ModelRows& rows, Column column, double unit) {
  ScaleColumn(rows, column, unit);
  const std::int32_t n = rows.n();
  std::vector<std::int32_t> breaks;
  SeriesTestKind kind = SeriesTestKind::kChow;
  switch (statistic) {
    case Statistic::kChow:
      breaks = {n / 3, n / 2};
      break;
    case Statistic::kPredictiveChow:
      breaks = {n * 2 / 3};
      break;
    case Statistic::kGodfrey:
    case Statistic::kGodfreyAfterArFit:
      kind = SeriesTestKind::kGodfrey;
      break;
    case Statistic::kReset:
      kind = SeriesTestKind::kReset;
      break;
    case Statistic::kNormality:
      kind = SeriesTestKind::kJarqueBera;
      break;
  }
  const std::size_t count = kind == SeriesTestKind::kChow ? breaks.size() : kOrder;
  std::vector<double> statistics(count), pvalues(count), df1(count), df2(count);
  std::vector<double> params;
  std::vector<std::int32_t> ar_lags = {1};
  RecordedRequest r(kind, rows);
  r.request.tolerance = kSingularDefault;
  if (kind != SeriesTestKind::kJarqueBera) {
    r.request.result_capacity = static_cast<std::int32_t>(count);
    r.request.statistics = statistics;
    r.request.pvalues = pvalues;
  }
  if (kind == SeriesTestKind::kChow) {
    r.request.variant = statistic == Statistic::kChow ? 1 : 2;
    r.request.lag_list_given = 1;
    r.request.lag_count = static_cast<std::int32_t>(count);
    r.request.lags = breaks;
    r.request.result_count = static_cast<std::int32_t>(count);
    r.request.extra1 = df1;
    r.request.extra2 = df2;
  }
  if (kind == SeriesTestKind::kGodfrey) {
    r.request.variant = statistic == Statistic::kGodfrey ? 1 : 2;
    r.request.godfrey.order = kOrder;
  }
  if (statistic == Statistic::kGodfreyAfterArFit) {
    // The estimates in the rows' units: b times the response's unit over
    // the regressor's.
    params = kRegressionEstimates;
    for (std::size_t j = 0; j < params.size(); ++j) {
      if (column == Column::kResponse) params[j] *= unit;
      if (column == Column::kRegressor && j == kScaledRegressor) params[j] /= unit;
    }
    params.push_back(kArEstimate);
    r.request.godfrey.ar_lags = ar_lags;
    r.request.godfrey.params = params;
  }
  if (kind == SeriesTestKind::kReset) r.request.reset.order = kOrder;

  StatisticRun run;
  run.outcome = RunSeriesTest(r.request);
  if (kind == SeriesTestKind::kJarqueBera) {
    run.values = {r.request.statistic, r.request.pvalue, r.request.jarque_bera.skewness,
                  r.request.jarque_bera.kurtosis};
    return run;
  }
  run.values = statistics;
  run.values.insert(run.values.end(), pvalues.begin(), pvalues.end());
  if (kind == SeriesTestKind::kChow) {
    run.values.insert(run.values.end(), df1.begin(), df1.end());
    run.values.insert(run.values.end(), df2.begin(), df2.end());
  }
  return run;
}

struct UnitCase {
  const char* name;
  Statistic statistic;
  Column column;
  double unit;
  std::int32_t rows;
};

void PrintTo(const UnitCase& test_case, std::ostream* out) { *out << test_case.name; }

class RegressionTestUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(RegressionTestUnits, StatisticsDoNotDependOnTheUnitOfAColumn) {
  const UnitCase& c = GetParam();
  ModelRows unit_rows = MakeModelRows(Shape(c.rows));
  const StatisticRun expected = RunStatistic(c.statistic, unit_rows, c.column, 1.0);
  ASSERT_EQ(expected.outcome, status::kSuccess);
  ModelRows rows = MakeModelRows(Shape(c.rows));
  const StatisticRun actual = RunStatistic(c.statistic, rows, c.column, c.unit);
  EXPECT_EQ(actual.outcome, status::kSuccess);
  ASSERT_EQ(actual.values.size(), expected.values.size());
  for (std::size_t i = 0; i < expected.values.size(); ++i) {
    SCOPED_TRACE(i);
    // Every value of the unit run is there (a test whose fits lost the
    // column would leave some missing).
    ASSERT_FALSE(std::isnan(expected.values[i]));
    EXPECT_NEAR(actual.values[i], expected.values[i],
                kRelative * std::max(1.0, std::fabs(expected.values[i])));
  }
}

std::vector<UnitCase> UnitCases() {
  struct Named {
    const char* name;
    Statistic statistic;
  };
  static const Named kStatistics[] = {
      {"Chow", Statistic::kChow},       {"PredictiveChow", Statistic::kPredictiveChow},
      {"Godfrey", Statistic::kGodfrey}, {"GodfreyAfterArFit", Statistic::kGodfreyAfterArFit},
      {"Reset", Statistic::kReset},     {"Normality", Statistic::kNormality}};
  struct Unit {
    const char* name;
    double unit;
  };
  static const Unit kUnits[] = {{"TenToMinus14", 1e-14}, {"TenToMinus20", 1e-20}, {"TenTo20", 1e20}};
  // 60 rows are taken in one at a time, 600 by blocks.
  static const std::int32_t kRows[] = {60, 600};
  static std::vector<std::string> names;
  std::vector<UnitCase> cases;
  names.reserve(std::size(kStatistics) * 2 * std::size(kUnits) * std::size(kRows));
  for (const Named& statistic : kStatistics) {
    for (const Column column : {Column::kRegressor, Column::kResponse}) {
      for (const Unit& unit : kUnits) {
        for (const std::int32_t rows : kRows) {
          names.push_back(std::string(statistic.name) +
                          (column == Column::kRegressor ? "_Regressor_" : "_Response_") + unit.name + "_" +
                          std::to_string(rows) + "Rows");
          cases.push_back({names.back().c_str(), statistic.statistic, column, unit.unit, rows});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegressionTestUnits, ::testing::ValuesIn(UnitCases()),
                         [](const ::testing::TestParamInfo<UnitCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// ---- RESET of a response far from zero --------------------------------------

// With an intercept the RESET statistics do not change when a constant is
// added to the response: the fitted values move by it, and their powers
// span, with the regressors, what they spanned before. A response at a
// level far above its spread (the regressors move it by a few units around
// 1e6) raised to the fourth power as it is keeps no trace of its curvature.
class ResetAtALevel : public ::testing::TestWithParam<double> {};

TEST_P(ResetAtALevel, StatisticsEqualThoseOfTheResponseAtLevelZero) {
  const auto RunReset = [](double level, std::vector<double>& statistics, std::vector<double>& pvalues) {
    ModelRows rows = MakeModelRows(Shape(80));
    const auto width = static_cast<std::size_t>(rows.k + 1);
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows.n()); ++i)
      rows.flat[i * width + static_cast<std::size_t>(rows.k)] += level;
    statistics.assign(kOrder, 0.0);
    pvalues.assign(kOrder, 0.0);
    RecordedRequest r(SeriesTestKind::kReset, rows);
    r.request.tolerance = kSingularDefault;
    r.request.reset.order = kOrder;
    r.request.result_capacity = kOrder;
    r.request.statistics = statistics;
    r.request.pvalues = pvalues;
    return RunSeriesTest(r.request);
  };
  std::vector<double> expected, expected_p, actual, actual_p;
  ASSERT_EQ(RunReset(0.0, expected, expected_p), status::kSuccess);
  ASSERT_EQ(RunReset(GetParam(), actual, actual_p), status::kSuccess);
  for (std::size_t q = 0; q < kOrder; ++q) {
    SCOPED_TRACE(q + 1);
    ASSERT_FALSE(std::isnan(expected[q]));
    // The fitted values about 1e8 keep 1e-8 of their spread's precision.
    EXPECT_NEAR(actual[q], expected[q], 1e-6 * std::max(1.0, expected[q]));
    EXPECT_NEAR(actual_p[q], expected_p[q], 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ResetAtALevel, ::testing::Values(1e4, 1e6, 1e8),
                         [](const ::testing::TestParamInfo<double>& case_info) {
                           return "TenTo" + std::to_string(std::lround(std::log10(case_info.param)));
                         });

// ---- a collinear regressor is found at every unit ------------------------

struct CollinearCase {
  const char* name;
  double unit;
  std::int32_t rows;
};

void PrintTo(const CollinearCase& test_case, std::ostream* out) { *out << test_case.name; }

// Rows (1, x, 3x, y) with x and 3x in the case's unit: the third column is
// collinear with the second, whatever the unit.
std::vector<double> CollinearRows(const CollinearCase& c) {
  ModelRows rows = MakeModelRows({.n = c.rows, .k = 2});
  std::vector<double> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.rows); ++i) {
    const double x = rows.flat[i * 3 + 1] * c.unit;
    out.insert(out.end(), {1.0, x, 3.0 * x, rows.flat[i * 3 + 2]});
  }
  return out;
}

class CollinearRegressorUnits : public ::testing::TestWithParam<CollinearCase> {};

TEST_P(CollinearRegressorUnits, TheFactorGivesTheCollinearColumnNoPivotAndKeepsTheOthers) {
  const CollinearCase& c = GetParam();
  constexpr std::int32_t kColumns = 4;
  std::vector<double> matrix((kColumns + 1) * kColumns), diagonal(kColumns);
  BlockRowFactor factor(matrix, diagonal, kColumns, kColumns, kSingularDefault);
  factor.Clear();
  const std::vector<double> rows = CollinearRows(c);
  for (std::size_t i = 0; i < rows.size(); i += kColumns)
    factor.Push(std::span<const double>(rows).subspan(i, kColumns));
  factor.Finish();
  EXPECT_EQ(factor.At(2, 2), 0.0) << "the collinear column";
  for (const std::int32_t j : {0, 1, 3}) EXPECT_NE(factor.At(j, j), 0.0) << "column " << j;
}

TEST_P(CollinearRegressorUnits, TheNormalityTestMeetsTheZeroPivot) {
  const CollinearCase& c = GetParam();
  ModelRows rows = MakeModelRows({.n = c.rows, .k = 3});
  const std::vector<double> collinear = CollinearRows(c);
  rows.flat = collinear;
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  r.request.tolerance = kSingularDefault;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  EXPECT_TRUE(std::isnan(r.request.statistic));
}

INSTANTIATE_TEST_SUITE_P(Cases, CollinearRegressorUnits,
                         ::testing::Values(CollinearCase{"Unit_60Rows", 1.0, 60},
                                           CollinearCase{"TenToMinus14_60Rows", 1e-14, 60},
                                           CollinearCase{"TenToMinus20_60Rows", 1e-20, 60},
                                           CollinearCase{"TenTo20_60Rows", 1e20, 60},
                                           CollinearCase{"Unit_600Rows", 1.0, 600},
                                           CollinearCase{"TenToMinus14_600Rows", 1e-14, 600},
                                           CollinearCase{"TenToMinus20_600Rows", 1e-20, 600},
                                           CollinearCase{"TenTo20_600Rows", 1e20, 600}),
                         [](const ::testing::TestParamInfo<CollinearCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace kestrel::diagnostics_test::column_units
