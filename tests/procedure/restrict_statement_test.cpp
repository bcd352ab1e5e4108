// KESTREL's RESTRICT and TEST statements end to end through the real host:
// restricted estimates, multipliers and their standard errors against the
// closed form of restricted least squares solved here with LAPACK, Wald and
// F statistics against the same algebra with Boost.Math p-values, and the
// tables each road prints (the default engine: Restrict rows in the
// estimates and TestResults; OPTIMIZER=NLP: the Restrict and WaldTest
// tables).
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/special_functions/beta.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/core/catalogue.h"
#include "tests/estimation/restricted_least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::Matrix;
using estimation_test::RestrictedAnswer;
using estimation_test::SolveRestricted;
using estimation_test::Zeros;
using testing_support::ExactNumber;

constexpr int kRows = 60;
constexpr int kParameters = 5;  // intercept, x1 .. x4
constexpr double kTolerance = 1e-8;

double Relative(double expected) { return kTolerance * std::max(1.0, std::fabs(expected)); }

class RestrictStatement : public testing_support::ProgramTest {
 protected:
  RestrictStatement() : ProgramTest("restrict_statement") {
    std::mt19937 generator(7);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,x3,x4,y\n";
    design_.columns = kParameters;
    for (int t = 0; t < kRows; ++t) {
      const double x1 = normal(generator);
      const double x2 = 1 + 2 * normal(generator);
      const double x3 = normal(generator) + 0.3 * x1;
      const double x4 = 2 + normal(generator);
      const double y = 0.5 + 0.4 * x1 + 0.6 * x2 + 0.1 * x3 - 0.05 * x4 + 0.5 * normal(generator);
      csv << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(x3) << ',' << ExactNumber(x4)
          << ',' << ExactNumber(y) << '\n';
      design_.x.insert(design_.x.end(), {1.0, x1, x2, x3, x4});
      design_.y.push_back(y);
      ++design_.rows;
    }
  }

  // Rows of R over (intercept, x1, .. x4).
  static Matrix Rows(std::initializer_list<std::vector<double>> rows) {
    Matrix m = Zeros(static_cast<int>(rows.size()), kParameters);
    int i = 0;
    for (const auto& row : rows) {
      for (int j = 0; j < kParameters; ++j) m(i, j) = row[static_cast<std::size_t>(j)];
      ++i;
    }
    return m;
  }

  static const nuvhost::OutputItem* Single(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.size() == 1 ? found[0] : nullptr;
  }

  static const std::vector<nuvhost::OutputCell>* RowNamed(const nuvhost::OutputItem& table,
                                                          const std::string& column,
                                                          const std::string& name) {
    const std::size_t c = Column(table, column);
    for (const auto& row : table.rows) {
      if (row[c].text == name) return &row;
    }
    ADD_FAILURE() << "no row " << name;
    return nullptr;
  }

  static int LogCount(const nuvhost::StepRecord& step, int group, int number) {
    int count = 0;
    for (const auto& entry : step.log) count += entry.group == group && entry.number == number ? 1 : 0;
    return count;
  }

  void ExpectEstimates(const nuvhost::OutputItem& table, const RestrictedAnswer& oracle) {
    const char* names[kParameters] = {"Intercept", "x1", "x2", "x3", "x4"};
    for (int j = 0; j < kParameters; ++j) {
      const auto* row = RowNamed(table, "Variable", names[j]);
      ASSERT_NE(row, nullptr);
      const double b = oracle.b[static_cast<std::size_t>(j)];
      const double se = oracle.std_errors[static_cast<std::size_t>(j)];
      EXPECT_NEAR((*row)[Column(table, "Estimate")].number, b, Relative(b)) << names[j];
      EXPECT_NEAR((*row)[Column(table, "StdErr")].number, se, Relative(se)) << names[j];
    }
  }

  Design design_;
};

// Both roads impose the restrictions; each shows the multipliers its way.
class RestrictedFitOnEachRoad : public RestrictStatement, public ::testing::WithParamInterface<bool> {};

TEST_P(RestrictedFitOnEachRoad, EstimatesAndMultipliersMatchTheClosedForm) {
  const bool nlp = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d ") + (nlp ? "optimizer=nlp" : "") +
                         "; model y = x1 x2 x3 x4; restrict x1 + x2 = 1, x3 = 2 * x4; run;");
  ASSERT_EQ(step.completion, 0);
  const RestrictedAnswer oracle = SolveRestricted(design_, Rows({{0, 1, 1, 0, 0}, {0, 0, 0, 1, -2}}), {1, 0});
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  ExpectEstimates(*estimates, oracle);
  const auto* summary = Single(step, "FitSummary");
  ASSERT_NE(summary, nullptr);

  // The table shows the multiplier lambda of the Lagrangian
  // SSE / 2 + lambda' (R b - r), and t = lambda / se(lambda) with se from
  // the restricted fit's MSE. Then t^2 / df = (SSE_r - SSE) / SSE_r, whose
  // null distribution is beta(1/2, (df - 1) / 2): the p-value is exact.
  const nuvhost::OutputItem* table = estimates;
  std::string label_column = "Variable";
  std::string value_column = "Estimate";
  std::vector<std::string> labels = {"Restrict1", "Restrict2"};
  if (nlp) {
    table = Single(step, "Restrict");
    ASSERT_NE(table, nullptr);
    label_column = "Restriction";
    value_column = "LValue";
    labels = {"RESTRICT", "RESTRICT"};
    EXPECT_EQ(table->rows.size(), 2u);
  } else {
    EXPECT_TRUE(Named(step, "Restrict").empty());
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& row = nlp ? table->rows[i] : *RowNamed(*table, label_column, labels[i]);
    EXPECT_EQ(row[Column(*table, label_column)].text, labels[i]);
    EXPECT_EQ(row[Column(*table, "DF")].number + static_cast<double>(row[Column(*table, "DF")].integer),
              -1.0);
    const double value = oracle.multipliers[i];
    const double se = oracle.multiplier_se[i];
    EXPECT_NEAR(row[Column(*table, value_column)].number, value, Relative(value));
    EXPECT_NEAR(row[Column(*table, "StdErr")].number, se, Relative(se));
    EXPECT_NEAR(row[Column(*table, "tValue")].number, value / se, Relative(value / se));
    const double t = value / se;
    const double df = oracle.error_df;
    const double p = boost::math::ibetac(0.5, (df - 1) / 2, t * t / df);
    EXPECT_NEAR(row[Column(*table, "Probt")].number, p, 1e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, RestrictedFitOnEachRoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Nlp" : "DefaultEngine");
                         });

// The statement of the task: restricted estimates with both tests, the F
// test of two equations and the Wald test of one, on the restricted fit.
class TestsOnEachRoad : public RestrictStatement, public ::testing::WithParamInterface<bool> {};

TEST_P(TestsOnEachRoad, WaldAndFMatchAnIndependentComputation) {
  const bool nlp = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d ") + (nlp ? "optimizer=nlp" : "") +
                         "; model y = x1 x2 x3 x4; restrict x1 + x2 = 1; test x3 = 0, x4 = 0;"
                         " test 2 * x3 - x4 = 0.5 / wald; run;");
  ASSERT_EQ(step.completion, 0);
  const RestrictedAnswer oracle = SolveRestricted(design_, Rows({{0, 1, 1, 0, 0}}), {1});
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  ExpectEstimates(*estimates, oracle);

  const double q_f = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}), {0, 0},
                                                      oracle.b, oracle.covariance);
  const double f = q_f / oracle.mse / 2;
  const double q_w = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 2, -1}}), {0.5}, oracle.b,
                                                      oracle.covariance);
  const double wald = q_w / oracle.mse;

  const auto* f_table = Single(step, "FTest");
  ASSERT_NE(f_table, nullptr);
  ASSERT_EQ(f_table->rows.size(), 2u);
  const auto& numerator = f_table->rows[0];
  EXPECT_EQ(numerator[Column(*f_table, "DF")].integer, 2);
  EXPECT_EQ(f_table->rows[1][Column(*f_table, "DF")].integer, oracle.error_df);
  EXPECT_NEAR(numerator[Column(*f_table, "FValue")].number, f, Relative(f));
  EXPECT_NEAR(numerator[Column(*f_table, "MS")].number, q_f / 2, Relative(q_f / 2));
  EXPECT_NEAR(f_table->rows[1][Column(*f_table, "MS")].number, oracle.mse, Relative(oracle.mse));
  boost::math::fisher_f f_distribution(2, oracle.error_df);
  EXPECT_NEAR(numerator[Column(*f_table, "ProbF")].number,
              boost::math::cdf(boost::math::complement(f_distribution, f)), 1e-8);
  EXPECT_EQ(numerator[Column(*f_table, "Test")].text, "Test 1");

  const double wald_p = boost::math::cdf(boost::math::complement(boost::math::chi_squared(1), wald));
  if (nlp) {
    const auto* w = Single(step, "WaldTest");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->rows[0][Column(*w, "WaldStat")].number, wald, Relative(wald));
    EXPECT_NEAR(w->rows[0][Column(*w, "Prob")].number, wald_p, 1e-8);
    EXPECT_EQ(w->rows[0][Column(*w, "DF")].integer, 1);
    EXPECT_EQ(w->rows[0][Column(*w, "Test")].text, "Test 2");
    EXPECT_TRUE(Named(step, "TestResults").empty());
  } else {
    const auto* results = Single(step, "TestResults");
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->rows.size(), 1u);
    const auto& row = results->rows[0];
    EXPECT_EQ(row[Column(*results, "Test")].text, "Test 2");
    EXPECT_EQ(row[Column(*results, "Type")].text, "Wald");
    EXPECT_NEAR(row[Column(*results, "Statistic")].number, wald, Relative(wald));
    EXPECT_NEAR(row[Column(*results, "ProbChiSq")].number, wald_p, 1e-8);
    EXPECT_EQ(row[Column(*results, "Label")].text, "2*x3-x4=0.5");
    EXPECT_TRUE(Named(step, "WaldTest").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, TestsOnEachRoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Nlp" : "DefaultEngine");
                         });

// An unrestricted model's F test of all slopes is the regression F.
TEST_F(RestrictStatement, SeveralTestStatementsInOneStep) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4; test x1 = 0; test x2 = 0.6; "
      "test x3 = 0, x4 = 0 / wald; run;");
  ASSERT_EQ(step.completion, 0);
  const RestrictedAnswer oracle = SolveRestricted(design_, Zeros(0, kParameters), {});
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);
  const double tests[2][2] = {{1, 0}, {2, 0.6}};
  for (std::size_t i = 0; i < 2; ++i) {
    const int column = static_cast<int>(tests[i][0]);
    const double b = oracle.b[static_cast<std::size_t>(column)];
    const double f = (b - tests[i][1]) * (b - tests[i][1]) / (oracle.mse * oracle.covariance(column, column));
    EXPECT_NEAR(f_tables[i]->rows[0][Column(*f_tables[i], "FValue")].number, f, Relative(f));
  }
  const auto* w = Single(step, "WaldTest");
  ASSERT_NE(w, nullptr);
  const double q = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}), {0, 0},
                                                    oracle.b, oracle.covariance);
  EXPECT_NEAR(w->rows[0][Column(*w, "WaldStat")].number, q / oracle.mse, Relative(q / oracle.mse));
  EXPECT_EQ(w->rows[0][Column(*w, "DF")].integer, 2);
}

// A hypothesis on a name that is not a parameter gets missing statistics;
// the hypotheses after it are computed all the same.
TEST_F(RestrictStatement, FailingTestDoesNotDisableTheNextOne) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4; test nosuch = 0; test x1 = 0; run;");
  EXPECT_EQ(LogCount(step, 720, 71), 1);
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);
  EXPECT_EQ(f_tables[0]->rows[0][Column(*f_tables[0], "FValue")].kind, nuvhost::CellKind::Missing);
  const RestrictedAnswer oracle = SolveRestricted(design_, Zeros(0, kParameters), {});
  const double f = oracle.b[1] * oracle.b[1] / (oracle.mse * oracle.covariance(1, 1));
  EXPECT_NEAR(f_tables[1]->rows[0][Column(*f_tables[1], "FValue")].number, f, Relative(f));
}

// A least-squares model has no restricted likelihood fit: LR and LM are
// not computed (message 328/657), their rows missing.
TEST_F(RestrictStatement, LikelihoodTestsOfALeastSquaresModelAreMissing) {
  const auto& step = Run("proc kestrel data=d; model y = x1 x2 x3 x4; test x3 = 0 / lm lr; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_EQ(LogCount(step, 328, 657), 1);
  const auto* results = Single(step, "TestResults");
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->rows.size(), 2u);
  for (const auto& row : results->rows) {
    EXPECT_EQ(row[Column(*results, "Statistic")].kind, nuvhost::CellKind::Missing);
    EXPECT_EQ(row[Column(*results, "ProbChiSq")].kind, nuvhost::CellKind::Missing);
  }
  EXPECT_EQ(results->rows[0][Column(*results, "Type")].text, "LR");
  EXPECT_EQ(results->rows[1][Column(*results, "Type")].text, "LM");
  EXPECT_TRUE(Named(step, "FTest").empty());
}

TEST_F(RestrictStatement, RestrictionOnNoParameterEndsTheStep) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2; restrict nosuch = 1; run;");
  EXPECT_NE(step.completion, 0);
  EXPECT_EQ(LogCount(step, 720, 71), 1);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
}

TEST_F(RestrictStatement, ContradictoryRestrictionsAreNotFitted) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2; restrict x1 = 1, x1 = 2; run;");
  EXPECT_NE(step.completion, 0);
  EXPECT_EQ(LogCount(step, 328, 8193), 1);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
}

// A repeated restriction adds nothing: the fit is that of the first alone
// and the repeated one shows DF 0.
TEST_F(RestrictStatement, RepeatedRestrictionIsShownWithDfZero) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4; restrict x1 + x2 = 1, 2 * x1 + 2 * x2 = 2; "
      "run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_EQ(LogCount(step, 328, 8102), 1);
  const RestrictedAnswer oracle = SolveRestricted(design_, Rows({{0, 1, 1, 0, 0}}), {1});
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  ExpectEstimates(*estimates, oracle);
  const auto* table = Single(step, "Restrict");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_NEAR(table->rows[0][Column(*table, "LValue")].number, oracle.multipliers[0],
              Relative(oracle.multipliers[0]));
  EXPECT_EQ(table->rows[1][Column(*table, "DF")].number, 0.0);
  EXPECT_EQ(table->rows[1][Column(*table, "LValue")].kind, nuvhost::CellKind::Missing);
}

// Least squares imposes an inequality as an equality, and says so once a
// step.
TEST_F(RestrictStatement, InequalityIsImposedAsEquality) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4; restrict x3 >= 0.5; model y = x1 x2 x3 x4;"
      " restrict x4 <= -1; run;");
  ASSERT_EQ(step.completion, 0);
  EXPECT_EQ(LogCount(step, 328, 661), 1);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  ExpectEstimates(*tables[0], SolveRestricted(design_, Rows({{0, 0, 0, 1, 0}}), {0.5}));
  ExpectEstimates(*tables[1], SolveRestricted(design_, Rows({{0, 0, 0, 0, 1}}), {-1}));
}

// Under NOINT the intercept is no parameter: the restriction rows start at
// the first regressor.
TEST_F(RestrictStatement, NoInterceptModel) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4 / noint; restrict x1 = x2 - 0.25; run;");
  ASSERT_EQ(step.completion, 0);
  Design slopes;
  slopes.columns = kParameters - 1;
  for (int t = 0; t < design_.rows; ++t) {
    for (int j = 1; j < kParameters; ++j) slopes.x.push_back(design_.At(t, j));
    slopes.y.push_back(design_.y[static_cast<std::size_t>(t)]);
    ++slopes.rows;
  }
  Matrix r = Zeros(1, kParameters - 1);
  r(0, 0) = 1;
  r(0, 1) = -1;
  const RestrictedAnswer oracle = SolveRestricted(slopes, r, {-0.25});
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  const char* names[] = {"x1", "x2", "x3", "x4"};
  for (int j = 0; j < 4; ++j) {
    const auto* row = RowNamed(*estimates, "Variable", names[j]);
    ASSERT_NE(row, nullptr);
    const double b = oracle.b[static_cast<std::size_t>(j)];
    EXPECT_NEAR((*row)[Column(*estimates, "Estimate")].number, b, Relative(b)) << names[j];
  }
}

}  // namespace

namespace {

// The Label column shows the hypothesis without blanks: a negated first
// term keeps its "-" with no "+" before it, and the hypothesis is tested as
// written (-x3 + 2 - x4 = 0).
TEST_F(RestrictStatement, EquationLabelAndRowOfANegatedTerm) {
  const auto& step = Run("proc kestrel data=d; model y = x1 x2 x3 x4; test -x3 + 2 = x4 / wald; run;");
  ASSERT_EQ(step.completion, 0);
  const auto* results = Single(step, "TestResults");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->rows[0][Column(*results, "Label")].text, "-x3+2=x4");
  const RestrictedAnswer oracle = SolveRestricted(design_, Zeros(0, kParameters), {});
  const double q = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, -1, -1}}), {-2}, oracle.b,
                                                    oracle.covariance) /
                   oracle.mse;
  EXPECT_NEAR(results->rows[0][Column(*results, "Statistic")].number, q, Relative(q));
}

// Prais-Winsten with the module's AR1 (e(t) + AR1 e(t-1) = u(t)): the
// first row times sqrt(1 - AR1^2), the others plus AR1 times the row before.
estimation_test::Design Whitened(const estimation_test::Design& design, double ar1) {
  estimation_test::Design whitened = design;
  const int p = design.columns;
  const double first = std::sqrt(1 - ar1 * ar1);
  for (int c = 0; c < p; ++c) whitened.x[static_cast<std::size_t>(c)] *= first;
  whitened.y[0] *= first;
  for (int t = 1; t < design.rows; ++t) {
    for (int c = 0; c < p; ++c) whitened.x[static_cast<std::size_t>(t * p + c)] += ar1 * design.At(t - 1, c);
    whitened.y[static_cast<std::size_t>(t)] += ar1 * design.y[static_cast<std::size_t>(t - 1)];
  }
  return whitened;
}

// The TEST statistics of a Yule-Walker fit are those of the whitened
// regression: generalised least squares on the data transformed here by
// Prais-Winsten with the AR1 estimate the step printed (e(t) + AR1 e(t-1) =
// u(t)), with the fit's error degrees of freedom n - p - 1 (the AR lag
// counts in the rank). The least-squares fit keeps its own tests.
TEST_F(RestrictStatement, TestsOfAnArModelUseTheFinalFit) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4 / nlag=1;"
      " test x3 = 0, x4 = 0; test 2 * x3 - x4 = 0.5 / wald; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const auto* ar_row = RowNamed(*estimates[1], "Variable", "AR1");
  ASSERT_NE(ar_row, nullptr);
  const double ar1 = (*ar_row)[Column(*estimates[1], "Estimate")].number;
  ASSERT_TRUE(std::isfinite(ar1));
  ASSERT_LT(std::fabs(ar1), 1.0);

  RestrictedAnswer gls = SolveRestricted(Whitened(design_, ar1), Zeros(0, kParameters), {});
  const int error_df = kRows - kParameters - 1;
  const double s2 = gls.sse / error_df;
  for (double& se : gls.std_errors) se *= std::sqrt(s2 / gls.mse);
  ExpectEstimates(*estimates[1], gls);

  const double q_f = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}), {0, 0}, gls.b,
                                                      gls.covariance);
  const double f = q_f / s2 / 2;
  const double wald = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 2, -1}}), {0.5}, gls.b,
                                                       gls.covariance) /
                      s2;

  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);  // the least-squares fit's, then the final fit's
  const auto& f_table = *f_tables[1];
  ASSERT_EQ(f_table.rows.size(), 2u);
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "FValue")].number, f, Relative(f));
  EXPECT_EQ(f_table.rows[0][Column(f_table, "DF")].integer, 2);
  EXPECT_EQ(f_table.rows[1][Column(f_table, "DF")].integer, error_df);
  EXPECT_NEAR(f_table.rows[1][Column(f_table, "MS")].number, s2, Relative(s2));
  boost::math::fisher_f f_distribution(2, error_df);
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "ProbF")].number,
              boost::math::cdf(boost::math::complement(f_distribution, f)), 1e-8);

  const auto wald_tables = Named(step, "WaldTest");
  ASSERT_EQ(wald_tables.size(), 2u);
  const auto& w = *wald_tables[1];
  EXPECT_NEAR(w.rows[0][Column(w, "WaldStat")].number, wald, Relative(wald));
  EXPECT_NEAR(w.rows[0][Column(w, "Prob")].number,
              boost::math::cdf(boost::math::complement(boost::math::chi_squared(1), wald)), 1e-8);

  // The least-squares fit's F test is still the one of its own fit.
  const RestrictedAnswer ols = SolveRestricted(design_, Zeros(0, kParameters), {});
  const double f_ols = estimation_test::QuadraticFormOf(Rows({{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}), {0, 0},
                                                        ols.b, ols.covariance) /
                       ols.mse / 2;
  EXPECT_NEAR(f_tables[0]->rows[0][Column(*f_tables[0], "FValue")].number, f_ols, Relative(f_ols));
  for (const auto& entry : step.log) EXPECT_EQ(entry.text.find("not available yet"), std::string::npos);
}

// RESTRICT with autoregressive errors under Yule-Walker: the final fit is
// restricted least squares on the rows whitened with the AR1 estimate the
// step printed; its error degrees of freedom are n - p + q - 1 (the
// restriction gives one back, the AR lag takes one).
TEST_F(RestrictStatement, RestrictionIsImposedInTheYuleWalkerFit) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4 / nlag=1; restrict x1 + x2 = 1;"
      " test x3 = 0; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const auto* ar_row = RowNamed(*estimates[1], "Variable", "AR1");
  ASSERT_NE(ar_row, nullptr);
  const double ar1 = (*ar_row)[Column(*estimates[1], "Estimate")].number;
  ASSERT_LT(std::fabs(ar1), 1.0);

  const Matrix r = Rows({{0, 1, 1, 0, 0}});
  RestrictedAnswer gls = SolveRestricted(Whitened(design_, ar1), r, {1});
  const int error_df = gls.error_df - 1;
  const double s2 = gls.sse / error_df;
  for (double& se : gls.std_errors) se *= std::sqrt(s2 / gls.mse);
  ExpectEstimates(*estimates[1], gls);
  EXPECT_NEAR(gls.b[1] + gls.b[2], 1.0, 1e-12);

  // The TEST on the final fit uses the restricted covariance.
  const double f = gls.b[3] * gls.b[3] / (s2 * gls.covariance(3, 3));
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);
  EXPECT_NEAR(f_tables[1]->rows[0][Column(*f_tables[1], "FValue")].number, f, Relative(f));
  EXPECT_EQ(f_tables[1]->rows[1][Column(*f_tables[1], "DF")].integer, error_df);
}

// The multiplier of a restriction after the final Yule-Walker fit is that
// of restricted least squares on the whitened rows, its standard error on
// the final fit's error variance (n - p + q - 1 degrees of freedom). With
// OPTIMIZER=NLP it is the final fit's Restrict table, on the default path
// the Restrict1 row of its parameter estimates.
class FinalFitMultiplierOnEachRoad : public RestrictStatement, public ::testing::WithParamInterface<bool> {};

TEST_P(FinalFitMultiplierOnEachRoad, MatchesRestrictedGlsOnTheWhitenedRows) {
  const bool nlp = GetParam();
  const auto& step = Run(std::string("proc kestrel data=d ") + (nlp ? "optimizer=nlp" : "") +
                         "; model y = x1 x2 x3 x4 / nlag=1; restrict x1 + x2 = 1, x3 = 2 * x4; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const auto* ar_row = RowNamed(*estimates[1], "Variable", "AR1");
  ASSERT_NE(ar_row, nullptr);
  const double ar1 = (*ar_row)[Column(*estimates[1], "Estimate")].number;
  ASSERT_LT(std::fabs(ar1), 1.0);
  const RestrictedAnswer gls = estimation_test::SolveRestrictedGivenAr1(
      design_, Rows({{0, 1, 1, 0, 0}, {0, 0, 0, 1, -2}}), {1, 0}, ar1);
  ExpectEstimates(*estimates[1], gls);

  const auto restrict_tables = Named(step, "Restrict");
  const nuvhost::OutputItem* table = estimates[1];
  std::string label_column = "Variable";
  std::string value_column = "Estimate";
  std::vector<std::string> labels = {"Restrict1", "Restrict2"};
  if (nlp) {
    ASSERT_EQ(restrict_tables.size(), 2u);  // after the least-squares fit and after the final fit
    table = restrict_tables[1];
    EXPECT_EQ(table->path, (std::vector<std::string>{"Model1", "FinalModel", "Restrict"}));
    ASSERT_EQ(table->rows.size(), 2u);
    label_column = "Restriction";
    value_column = "LValue";
    labels = {"RESTRICT", "RESTRICT"};
  } else {
    EXPECT_TRUE(restrict_tables.empty());
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& row = nlp ? table->rows[i] : *RowNamed(*table, label_column, labels[i]);
    EXPECT_EQ(row[Column(*table, label_column)].text, labels[i]);
    const double value = gls.multipliers[i];
    const double se = gls.multiplier_se[i];
    const double t = value / se;
    const double df = gls.error_df;
    EXPECT_NEAR(row[Column(*table, value_column)].number, value, Relative(value)) << labels[i];
    EXPECT_NEAR(row[Column(*table, "StdErr")].number, se, Relative(se)) << labels[i];
    EXPECT_NEAR(row[Column(*table, "tValue")].number, t, Relative(t)) << labels[i];
    EXPECT_NEAR(row[Column(*table, "Probt")].number, boost::math::ibetac(0.5, (df - 1) / 2, t * t / df), 1e-7)
        << labels[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, FinalFitMultiplierOnEachRoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Nlp" : "DefaultEngine");
                         });

// Under ULS the final multipliers are those of the Gauss-Newton problem at
// the restricted optimum: with r the Prais-Winsten residuals and J = [X~,
// -dr/dAR1] their derivatives at the printed estimates, A = J'J and R the
// restrictions (0 at AR1), lambda = (R A^-1 R')^-1 R A^-1 J'r, its
// standard error sqrt(s2 [(R A^-1 R')^-1]_ii) with s2 = r'r / (n - p + q -
// 1): the AR parameter's uncertainty is in A.
TEST_F(RestrictStatement, FinalMultipliersOfUnconditionalLeastSquares) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4 / nlag=1 method=uls converge=1e-10"
      " maxiter=200; restrict x1 + x2 = 1, x3 = 2 * x4; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_GE(estimates.size(), 2u);
  const auto& final_table = *estimates[1];
  const char* names[] = {"Intercept", "x1", "x2", "x3", "x4", "AR1"};
  std::vector<double> theta;
  for (const char* name : names) {
    const auto* row = RowNamed(final_table, "Variable", name);
    ASSERT_NE(row, nullptr);
    theta.push_back((*row)[Column(final_table, "Estimate")].number);
  }
  const double ar1 = theta[kParameters];
  ASSERT_LT(std::fabs(ar1), 1.0);

  // The residuals and their derivatives on the whitened rows.
  const int n = design_.rows;
  constexpr int kTheta = kParameters + 1;
  const std::vector<double> b(theta.begin(), theta.begin() + kParameters);
  const estimation_test::UlsAr1Problem problem = estimation_test::UlsAr1ProblemAt(design_, b, ar1);
  const Matrix& jacobian = problem.jacobian;
  const std::vector<double>& r = problem.residuals;
  const double sse = problem.sse;
  const Matrix jt = estimation_test::Transpose(jacobian);
  const Matrix a_inverse = estimation_test::Inverse(estimation_test::Multiply(jt, jacobian));
  const Matrix jr = estimation_test::Multiply(jt, estimation_test::ColumnOf(r));
  Matrix restriction = Zeros(2, kTheta);
  restriction(0, 1) = restriction(0, 2) = 1;
  restriction(1, 3) = 1;
  restriction(1, 4) = -2;
  const Matrix ra = estimation_test::Multiply(restriction, a_inverse);
  const Matrix m_inverse = estimation_test::Inverse(
      estimation_test::Multiply(ra, estimation_test::Transpose(restriction)));
  const Matrix lambda = estimation_test::Multiply(m_inverse, estimation_test::Multiply(ra, jr));
  const int error_df = n - kParameters + 2 - 1;
  const double s2 = sse / error_df;

  const auto tables = Named(step, "Restrict");
  ASSERT_EQ(tables.size(), 2u);
  const auto& table = *tables[1];
  ASSERT_EQ(table.rows.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& row = table.rows[static_cast<std::size_t>(i)];
    const double value = lambda(i, 0);
    const double se = std::sqrt(s2 * m_inverse(i, i));
    EXPECT_NEAR(row[Column(table, "LValue")].number, value, 1e-6 * std::max(1.0, std::fabs(value)));
    EXPECT_NEAR(row[Column(table, "StdErr")].number, se, 1e-6 * std::max(1.0, se));
  }
}

// The tables' labels and the FTest Source cells are catalogue texts: a
// labelled hypothesis titles its table "<label> Results", an unlabelled one
// "Test <n> Results"; the TestResults table sizes its name columns through
// the template variable maxnaml.
TEST_F(RestrictStatement, TestTableLabelsComeFromTheCatalogue) {
  const auto& nlp = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4; test x3 = 0 / wald;"
      " slopes: test x3 = 0, x4 = 0; run;");
  ASSERT_EQ(nlp.completion, 0);
  const auto* wald = Single(nlp, "WaldTest");
  ASSERT_NE(wald, nullptr);
  EXPECT_EQ(wald->label.text, "Test 1 Results");
  EXPECT_EQ(wald->label.group, 328);
  EXPECT_EQ(wald->label.number, 619);
  const auto* f_table = Single(nlp, "FTest");
  ASSERT_NE(f_table, nullptr);
  EXPECT_EQ(f_table->label.text, "slopes Results");
  EXPECT_EQ(f_table->label.number, 618);
  ASSERT_EQ(f_table->rows.size(), 2u);
  EXPECT_EQ(f_table->rows[0][Column(*f_table, "Source")].text, "Numerator");
  EXPECT_EQ(f_table->rows[1][Column(*f_table, "Source")].text, "Denominator");

  const auto& engine = Run("proc kestrel data=d; model y = x1 x2 x3 x4; test x3 = 0 / wald lr lm; run;");
  ASSERT_EQ(engine.completion, 0);
  const auto* results = Single(engine, "TestResults");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->label.text, "Test Results");
  EXPECT_EQ(results->label.number, 650);
  // The Type cells: catalogue texts 651 (Wald), 652 (LR) and 653 (LM).
  ASSERT_EQ(results->rows.size(), 3u);
  const char* types[] = {"Wald", "LR", "LM"};
  for (int k = 0; k < 3; ++k) {
    const nuvhost::CatalogueEntry* entry = nuvhost::FindMessage(328, 651 + k);
    ASSERT_NE(entry, nullptr) << types[k];
    EXPECT_EQ(entry->text, types[k]);
    EXPECT_EQ(results->rows[static_cast<std::size_t>(k)][Column(*results, "Type")].text, entry->text);
  }
  bool found = false;
  for (const auto& [name, cell] : results->variables) {
    if (name != "maxnaml") continue;
    found = true;
    EXPECT_EQ(cell.integer, 15);
  }
  EXPECT_TRUE(found);
}

// Under ULS and ML the restriction holds in the joint Gauss-Newton fit, and
// the F test of one coefficient is the square of its t value in the final
// estimates: the test reads the final fit's covariance, AR parameters
// included.
class RestrictedGaussNewton : public RestrictStatement, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestrictedGaussNewton, RestrictionHoldsAndTestMatchesTheFinalEstimates) {
  const auto& step = Run(
      std::string("proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 x4 / nlag=1 method=") + GetParam() +
      "; restrict x1 + x2 = 1; test x3 = 0; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_GE(estimates.size(), 2u);
  const auto& final_table = *estimates[1];
  const auto value = [&](const char* name, const char* column) {
    const auto* row = RowNamed(final_table, "Variable", name);
    return row == nullptr ? std::nan("") : (*row)[Column(final_table, column)].number;
  };
  EXPECT_NEAR(value("x1", "Estimate") + value("x2", "Estimate"), 1.0, 1e-10);
  const double t = value("x3", "tValue");
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);
  const double f = f_tables[1]->rows[0][Column(*f_tables[1], "FValue")].number;
  EXPECT_NEAR(f, t * t, 1e-6 * std::max(1.0, t * t));
}

INSTANTIATE_TEST_SUITE_P(Methods, RestrictedGaussNewton, ::testing::Values("uls", "ml"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace
