// MERLIN's RESTRICT and TEST statements: the compiled equations of a
// statement's tokens, and end to end through the real host the restricted
// fit, its Restrict table and the F and Wald tests against restricted least
// squares solved here with LAPACK (Boost.Math p-values).
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/special_functions/beta.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "procedure/restrictions/merlin_statements.h"
#include "tests/estimation/restricted_least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::Matrix;
using estimation_test::RestrictedAnswer;
using estimation_test::SolveRestricted;
using estimation_test::Zeros;
using testing_support::ExactNumber;

// ---- compiled equations ------------------------------------------------

constexpr std::int32_t kPlus = -1, kMinus = -2, kConstant = -3, kEquals = -4, kEnd = -5;
constexpr std::int32_t kX1 = 11, kX2 = 12, kX3 = 13;

struct CompileCase {
  const char* name;
  std::vector<std::int32_t> tokens;
  std::vector<double> numbers;
  // per equation: variable -> coefficient, and the right-hand side
  std::vector<std::pair<std::map<std::int32_t, double>, double>> expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const CompileCase& test_case, std::ostream* out) { *out << test_case.name; }

class CompiledEquations : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompiledEquations, MatchTheStatement) {
  const CompileCase& c = GetParam();
  const std::vector<kestrel::EquationTerms> equations = kestrel::CompileEquations(c.tokens, c.numbers);
  ASSERT_EQ(equations.size(), c.expected.size());
  for (std::size_t e = 0; e < equations.size(); ++e) {
    std::map<std::int32_t, double> terms;
    for (std::size_t t = 0; t < equations[e].variables.size(); ++t) {
      EXPECT_EQ(terms.count(equations[e].variables[t]), 0u) << "a variable has one term";
      terms[equations[e].variables[t]] = equations[e].coefficients[t];
    }
    EXPECT_EQ(terms, c.expected[e].first) << "equation " << e;
    EXPECT_DOUBLE_EQ(equations[e].rhs, c.expected[e].second) << "equation " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CompiledEquations,
    ::testing::Values(
        // x1 = x2
        CompileCase{
            "EqualPair", {kPlus, kX1, kEquals, kPlus, kX2, kEnd}, {1, 1}, {{{{kX1, 1}, {kX2, -1}}, 0}}},
        // 2*x1 + 1 = 3
        CompileCase{"ProductAndConstants",
                    {kPlus, kX1, kPlus, kConstant, kEquals, kPlus, kConstant, kEnd},
                    {2, 1, 3},
                    {{{{kX1, 2}}, 2}}},
        // x1
        CompileCase{"WithoutEquals", {kPlus, kX1, kEnd}, {1}, {{{{kX1, 1}}, 0}}},
        // x1 + 1 = 2, x2
        CompileCase{"ConstantStaysInItsEquation",
                    {kPlus, kX1, kPlus, kConstant, kEquals, kPlus, kConstant, kEnd, kPlus, kX2, kEnd},
                    {1, 1, 2, 1, 1},
                    {{{{kX1, 1}}, 1}, {{{kX2, 1}}, 0}}},
        // x1 = x2 = x3
        CompileCase{"Chain",
                    {kPlus, kX1, kEquals, kPlus, kX2, kEquals, kPlus, kX3, kEnd},
                    {1, 1, 1},
                    {{{{kX1, 1}, {kX2, -1}}, 0}, {{{kX2, 1}, {kX3, -1}}, 0}}},
        // x1 + x1 = 0
        CompileCase{"RepeatedVariable",
                    {kPlus, kX1, kPlus, kX1, kEquals, kPlus, kConstant, kEnd},
                    {1, 1, 0},
                    {{{{kX1, 2}}, 0}}},
        // - x1 - 2 = - x2 + 0.5
        CompileCase{"Minus",
                    {kMinus, kX1, kMinus, kConstant, kEquals, kMinus, kX2, kPlus, kConstant, kEnd},
                    {1, 2, 1, 0.5},
                    {{{{kX1, -1}, {kX2, 1}}, 2.5}}},
        // - - x1 = 1 (two minus signs cancel)
        CompileCase{"DoubleMinus",
                    {kMinus, kMinus, kX1, kEquals, kPlus, kConstant, kEnd},
                    {1, 1},
                    {{{{kX1, 1}}, 1}}}),
    [](const ::testing::TestParamInfo<CompileCase>& param) { return std::string(param.param.name); });

// ---- end to end ------------------------------------------------------

constexpr int kRows = 80;
constexpr int kLag = 4;
constexpr double kTolerance = 1e-8;

double Relative(double expected) { return kTolerance * std::max(1.0, std::fabs(expected)); }

class MerlinRestrict : public testing_support::ProgramTest {
 protected:
  MerlinRestrict() : ProgramTest("merlin_restrict") {
    std::mt19937 generator(11);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y\n";
    for (int t = 0; t < kRows; ++t) {
      x1_.push_back(std::sin(0.3 * t) + 0.5 * normal(generator));
      x2_.push_back(1 + normal(generator));
      const double lagged = t >= 2 ? x1_[static_cast<std::size_t>(t - 2)] : 0.0;
      y_.push_back(1.0 + 0.7 * x1_.back() - 0.4 * x2_.back() + 0.3 * lagged + 0.3 * normal(generator));
      csv << ExactNumber(x1_.back()) << ',' << ExactNumber(x2_.back()) << ',' << ExactNumber(y_.back())
          << '\n';
    }
  }

  static const nuvhost::OutputItem* Single(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.size() == 1 ? found[0] : nullptr;
  }

  // The row of `name` in a table's Variable column.
  static const std::vector<nuvhost::OutputCell>* VariableRow(const nuvhost::OutputItem& table,
                                                             const std::string& name) {
    const std::size_t c = Column(table, "Variable");
    for (const auto& row : table.rows) {
      if (row[c].text == name) return &row;
    }
    ADD_FAILURE() << "no row " << name;
    return nullptr;
  }

  // The multiplier row of a Restrict table against lambda and its standard
  // error, with t = lambda / se and the p-value of t^2 / df ~ beta(1/2,
  // (df - 1) / 2).
  static void ExpectMultiplierRow(const nuvhost::OutputItem& table, std::size_t row, const std::string& label,
                                  double lambda, double se, int error_df) {
    ASSERT_LT(row, table.rows.size());
    const auto& cells = table.rows[row];
    EXPECT_EQ(cells[Column(table, "Restriction")].text, label);
    EXPECT_EQ(cells[Column(table, "DF")].number, -1.0);
    EXPECT_NEAR(cells[Column(table, "LValue")].number, lambda, 1e-7 * std::max(1.0, std::fabs(lambda)));
    EXPECT_NEAR(cells[Column(table, "StdErr")].number, se, 1e-7 * std::max(1.0, se));
    const double t = lambda / se;
    EXPECT_NEAR(cells[Column(table, "tValue")].number, t, 1e-7 * std::max(1.0, std::fabs(t)));
    const double df = error_df;
    EXPECT_NEAR(cells[Column(table, "Probt")].number, boost::math::ibetac(0.5, (df - 1) / 2, t * t / df),
                1e-7);
  }

  // The AR1 estimate of a final-fit ParameterEstimates table (NaN without
  // the row, which VariableRow reports).
  static double Ar1Estimate(const nuvhost::OutputItem& estimates) {
    const auto* row = VariableRow(estimates, "AR1");
    return row != nullptr ? (*row)[Column(estimates, "Estimate")].number
                          : std::numeric_limits<double>::quiet_NaN();
  }

  // The rows of y = b0 + b1 x1 + b2 x2 as the data set holds them.
  Design PlainDesign() const {
    Design d;
    d.columns = 3;
    for (int t = 0; t < kRows; ++t) {
      const auto at = static_cast<std::size_t>(t);
      d.x.insert(d.x.end(), {1.0, x1_[at], x2_[at]});
      d.y.push_back(y_[at]);
      ++d.rows;
    }
    return d;
  }

  // x1(4,2,...) written in powers of the lag, z_j = sum_k k^j x1(t-k), then
  // x2; the first kLag rows have no full lag window.
  Design PowerBasisDesign() const {
    Design d;
    d.columns = 5;
    for (int t = kLag; t < kRows; ++t) {
      const auto at = static_cast<std::size_t>(t);
      d.x.push_back(1.0);
      for (int j = 0; j <= 2; ++j) {
        double z = 0;
        for (int k = 0; k <= kLag; ++k) z += std::pow(k, j) * x1_[at - static_cast<std::size_t>(k)];
        d.x.push_back(z);
      }
      d.x.push_back(x2_[at]);
      d.y.push_back(y_[at]);
      ++d.rows;
    }
    return d;
  }

  // BOTH end restrictions of x1(4,2,2) on the power basis: w(-1) = 0, w(5) = 0.
  static Matrix EndRestrictions() {
    Matrix r = Zeros(2, 5);
    r(0, 1) = 1, r(0, 2) = -1, r(0, 3) = 1;                              // w(-1)
    r(1, 1) = 1, r(1, 2) = kLag + 1, r(1, 3) = (kLag + 1) * (kLag + 1);  // w(5)
    return r;
  }

  // RESTRICT x1 = -2 * x2 + 0.1, that is x1 + 2 x2 = 0.1.
  static Matrix RestrictionOfX1OnX2() {
    Matrix r = Zeros(1, 3);
    r(0, 1) = 1;
    r(0, 2) = 2;
    return r;
  }

  std::vector<double> x1_, x2_, y_;
};

TEST_F(MerlinRestrict, RestrictAndTestsMatchRestrictedLeastSquares) {
  const auto& step = Run(
      "proc merlin data=d; model y = x1 x2; restrict x1 = -2 * x2 + 0.1; test intercept = 1, x2 = 0;"
      " t2: test x1 + x2 = 1 / type=wald; run;");
  ASSERT_EQ(step.completion, 0);
  const Design d = PlainDesign();
  const Matrix r = RestrictionOfX1OnX2();
  const RestrictedAnswer oracle = SolveRestricted(d, r, {0.1});
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(estimates->rows[j][Column(*estimates, "Estimate")].number, oracle.b[j],
                Relative(oracle.b[j]));
    EXPECT_NEAR(estimates->rows[j][Column(*estimates, "StdErr")].number, oracle.std_errors[j],
                Relative(oracle.std_errors[j]));
  }
  const auto* restrict_table = Single(step, "Restrict");
  ASSERT_NE(restrict_table, nullptr);
  ASSERT_EQ(restrict_table->rows.size(), 1u);
  const auto& row = restrict_table->rows[0];
  EXPECT_EQ(row[Column(*restrict_table, "Restriction")].text, "RESTRICT");
  EXPECT_NEAR(row[Column(*restrict_table, "LValue")].number, oracle.multipliers[0],
              Relative(oracle.multipliers[0]));
  EXPECT_NEAR(row[Column(*restrict_table, "StdErr")].number, oracle.multiplier_se[0],
              Relative(oracle.multiplier_se[0]));

  Matrix both = Zeros(2, 3);
  both(0, 0) = 1;
  both(1, 2) = 1;
  const double f = estimation_test::QuadraticFormOf(both, {1, 0}, oracle.b, oracle.covariance) / oracle.mse /
                   2;
  const auto* f_table = Single(step, "FTest");
  ASSERT_NE(f_table, nullptr);
  EXPECT_NEAR(f_table->rows[0][Column(*f_table, "FValue")].number, f, Relative(f));
  EXPECT_NEAR(f_table->rows[0][Column(*f_table, "ProbF")].number,
              boost::math::cdf(boost::math::complement(boost::math::fisher_f(2, oracle.error_df), f)), 1e-8);
  EXPECT_EQ(f_table->rows[0][Column(*f_table, "Test")].text, "Test 1");

  Matrix sum = Zeros(1, 3);
  sum(0, 1) = 1;
  sum(0, 2) = 1;
  const double wald = estimation_test::QuadraticFormOf(sum, {1}, oracle.b, oracle.covariance) / oracle.mse;
  const auto* w = Single(step, "WaldTest");
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w->rows[0][Column(*w, "WaldStat")].number, wald, Relative(wald));
  EXPECT_NEAR(w->rows[0][Column(*w, "Prob")].number,
              boost::math::cdf(boost::math::complement(boost::math::chi_squared(1), wald)), 1e-8);
  EXPECT_EQ(w->rows[0][Column(*w, "Test")].text, "t2");
}

// x1(4,2,2,BOTH): the lag polynomial vanishes at lag -1 and at lag 5. Its
// multipliers are those of the constraints w(-1) = 0 and w(5) = 0 on the
// lag weights, whatever basis the polynomial is written in: the oracle
// writes it in powers of the lag, z_j = sum_k k^j x(t-k).
TEST_F(MerlinRestrict, EndRestrictedLagModelRestrictTable) {
  const auto& step = Run("proc merlin data=d; model y = x1(4,2,2,both) x2; run;");
  ASSERT_EQ(step.completion, 0);
  const Design d = PowerBasisDesign();
  const Matrix r = EndRestrictions();
  const RestrictedAnswer oracle = SolveRestricted(d, r, {0, 0});
  const auto* table = Single(step, "Restrict");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 2u);
  const char* labels[] = {"x1(-1)", "x1(5)"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& row = table->rows[i];
    EXPECT_EQ(row[Column(*table, "Restriction")].text, labels[i]);
    const double value = oracle.multipliers[i];
    const double se = oracle.multiplier_se[i];
    EXPECT_NEAR(row[Column(*table, "LValue")].number, value, 1e-7 * std::max(1.0, std::fabs(value)));
    EXPECT_NEAR(row[Column(*table, "StdErr")].number, se, 1e-7 * std::max(1.0, se));
    const double t = value / se;
    const double df = oracle.error_df;
    EXPECT_NEAR(row[Column(*table, "tValue")].number, t, 1e-7 * std::max(1.0, std::fabs(t)));
    EXPECT_NEAR(row[Column(*table, "Probt")].number, boost::math::ibetac(0.5, (df - 1) / 2, t * t / df),
                1e-7);
  }
  // The intercept and x2 do not depend on the basis of the polynomial.
  const auto* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  EXPECT_NEAR(estimates->rows[0][Column(*estimates, "Estimate")].number, oracle.b[0], Relative(oracle.b[0]));
  EXPECT_NEAR(estimates->rows.back()[Column(*estimates, "Estimate")].number, oracle.b[4],
              Relative(oracle.b[4]));
}

// ---- after the final fit with autoregressive errors --------------------

// The final fit of a Yule-Walker model is generalised least squares on the
// rows whitened with the AR1 estimate the step printed: its estimates, the
// multiplier of its restriction and its TEST statistics are those of
// restricted least squares on the Prais-Winsten rows, with the error
// variance on n - p + q - 1 degrees of freedom. Iterated Yule-Walker ends
// the same way with its last AR1.
class MerlinFinalFit : public MerlinRestrict, public ::testing::WithParamInterface<const char*> {};

TEST_P(MerlinFinalFit, TestsAndRestrictionMatchRestrictedGls) {
  const auto& step = Run(std::string("proc merlin data=d; model y = x1 x2 / nlag=1 method=") + GetParam() +
                         "; restrict x1 = -2 * x2 + 0.1; test intercept = 1, x2 = 0;"
                         " t2: test x1 + x2 = 1 / type=wald; run;");
  ASSERT_EQ(step.completion, 0);
  for (const auto& entry : step.log) EXPECT_EQ(entry.text.find("not available yet"), std::string::npos);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const double ar1 = Ar1Estimate(*estimates[1]);
  ASSERT_LT(std::fabs(ar1), 1.0);  // also fails when the row is missing (NaN)

  const Design d = PlainDesign();
  const Matrix r = RestrictionOfX1OnX2();
  const RestrictedAnswer gls = estimation_test::SolveRestrictedGivenAr1(d, r, {0.1}, ar1);
  const char* names[] = {"Intercept", "x1", "x2"};
  for (std::size_t j = 0; j < 3; ++j) {
    const auto* row = VariableRow(*estimates[1], names[j]);
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR((*row)[Column(*estimates[1], "Estimate")].number, gls.b[j], Relative(gls.b[j])) << names[j];
    EXPECT_NEAR((*row)[Column(*estimates[1], "StdErr")].number, gls.std_errors[j],
                Relative(gls.std_errors[j]))
        << names[j];
  }

  // One Restrict table after each fit; the final fit's in FinalModel.
  const auto restrict_tables = Named(step, "Restrict");
  ASSERT_EQ(restrict_tables.size(), 2u);
  ASSERT_EQ(restrict_tables[1]->rows.size(), 1u);
  EXPECT_EQ(restrict_tables[1]->path, (std::vector<std::string>{"Model1", "FinalModel", "Restrict"}));
  ExpectMultiplierRow(*restrict_tables[1], 0, "RESTRICT", gls.multipliers[0], gls.multiplier_se[0],
                      gls.error_df);

  Matrix both = Zeros(2, 3);
  both(0, 0) = 1;
  both(1, 2) = 1;
  const double q_f = estimation_test::QuadraticFormOf(both, {1, 0}, gls.b, gls.covariance);
  const double f = q_f / gls.mse / 2;
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);  // the least-squares fit's, then the final fit's
  const auto& f_table = *f_tables[1];
  EXPECT_EQ(f_table.path, (std::vector<std::string>{"Model1", "FinalModel", "FTest"}));
  ASSERT_EQ(f_table.rows.size(), 2u);
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "FValue")].number, f, Relative(f));
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "MS")].number, q_f / 2, Relative(q_f / 2));
  EXPECT_EQ(f_table.rows[0][Column(f_table, "DF")].integer, 2);
  EXPECT_EQ(f_table.rows[1][Column(f_table, "DF")].integer, gls.error_df);
  EXPECT_NEAR(f_table.rows[1][Column(f_table, "MS")].number, gls.mse, Relative(gls.mse));
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "ProbF")].number,
              boost::math::cdf(boost::math::complement(boost::math::fisher_f(2, gls.error_df), f)), 1e-8);
  EXPECT_EQ(f_table.rows[0][Column(f_table, "Test")].text, "Test 1");

  Matrix sum = Zeros(1, 3);
  sum(0, 1) = 1;
  sum(0, 2) = 1;
  const double wald = estimation_test::QuadraticFormOf(sum, {1}, gls.b, gls.covariance) / gls.mse;
  const auto wald_tables = Named(step, "WaldTest");
  ASSERT_EQ(wald_tables.size(), 2u);
  const auto& w = *wald_tables[1];
  EXPECT_NEAR(w.rows[0][Column(w, "WaldStat")].number, wald, Relative(wald));
  EXPECT_NEAR(w.rows[0][Column(w, "Prob")].number,
              boost::math::cdf(boost::math::complement(boost::math::chi_squared(1), wald)), 1e-8);
  EXPECT_EQ(w.rows[0][Column(w, "Test")].text, "t2");
}

INSTANTIATE_TEST_SUITE_P(Methods, MerlinFinalFit, ::testing::Values("yw", "yw iter"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "YuleWalker" : "IteratedYuleWalker");
                         });

// Under ULS the TEST statistics read the final fit's joint covariance: V
// the regression block of (J'J)^-1, with J the Gauss-Newton problem's
// derivatives at the printed estimates (the AR parameter's uncertainty is
// in it), and s2 = r'r / (n - p - 1).
TEST_F(MerlinRestrict, TestsOfUnconditionalLeastSquaresReadTheJointCovariance) {
  const auto& step = Run(
      "proc merlin data=d; model y = x1 x2 / nlag=1 method=uls converge=1e-10 maxiter=200;"
      " test x2 = 0, intercept = 1; t2: test x1 + x2 = 1 / type=wald; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_GE(estimates.size(), 2u);
  std::vector<double> b;
  for (const char* name : {"Intercept", "x1", "x2"}) {
    const auto* row = VariableRow(*estimates[1], name);
    ASSERT_NE(row, nullptr);
    b.push_back((*row)[Column(*estimates[1], "Estimate")].number);
  }
  const double ar1 = Ar1Estimate(*estimates[1]);
  ASSERT_LT(std::fabs(ar1), 1.0);  // also fails when the row is missing (NaN)

  const Design d = PlainDesign();
  const estimation_test::UlsAr1Problem problem = estimation_test::UlsAr1ProblemAt(d, b, ar1);
  const Matrix jt = estimation_test::Transpose(problem.jacobian);
  const Matrix joint = estimation_test::Inverse(estimation_test::Multiply(jt, problem.jacobian));
  Matrix v = Zeros(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v(i, j) = joint(i, j);
  const int error_df = kRows - 3 - 1;
  const double s2 = problem.sse / error_df;

  Matrix both = Zeros(2, 3);
  both(0, 2) = 1;
  both(1, 0) = 1;
  const double f = estimation_test::QuadraticFormOf(both, {0, 1}, b, v) / s2 / 2;
  const auto f_tables = Named(step, "FTest");
  ASSERT_EQ(f_tables.size(), 2u);
  const auto& f_table = *f_tables[1];
  ASSERT_EQ(f_table.rows.size(), 2u);
  EXPECT_NEAR(f_table.rows[0][Column(f_table, "FValue")].number, f, 1e-6 * std::max(1.0, f));
  EXPECT_EQ(f_table.rows[1][Column(f_table, "DF")].integer, error_df);

  Matrix sum = Zeros(1, 3);
  sum(0, 1) = 1;
  sum(0, 2) = 1;
  const double wald = estimation_test::QuadraticFormOf(sum, {1}, b, v) / s2;
  const auto wald_tables = Named(step, "WaldTest");
  ASSERT_EQ(wald_tables.size(), 2u);
  EXPECT_NEAR(wald_tables[1]->rows[0][Column(*wald_tables[1], "WaldStat")].number, wald,
              1e-6 * std::max(1.0, wald));
}

// x1(4,2,2,BOTH) with AR errors: the final fit's Restrict table holds the
// multipliers of w(-1) = 0 and w(5) = 0 on the whitened rows (the rows with
// a full lag window, whitened in their order).
TEST_F(MerlinRestrict, EndRestrictedLagModelWithArErrors) {
  const auto& step = Run("proc merlin data=d; model y = x1(4,2,2,both) x2 / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const double ar1 = Ar1Estimate(*estimates[1]);
  ASSERT_LT(std::fabs(ar1), 1.0);  // also fails when the row is missing (NaN)

  const Design d = PowerBasisDesign();
  const Matrix r = EndRestrictions();
  const RestrictedAnswer gls = estimation_test::SolveRestrictedGivenAr1(d, r, {0, 0}, ar1);
  const auto tables = Named(step, "Restrict");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(tables[1]->rows.size(), 2u);
  const char* labels[] = {"x1(-1)", "x1(5)"};
  for (std::size_t i = 0; i < 2; ++i) {
    ExpectMultiplierRow(*tables[1], i, labels[i], gls.multipliers[i], gls.multiplier_se[i], gls.error_df);
  }
  // The intercept and x2 do not depend on the basis of the polynomial.
  EXPECT_NEAR((*VariableRow(*estimates[1], "Intercept"))[Column(*estimates[1], "Estimate")].number, gls.b[0],
              Relative(gls.b[0]));
  EXPECT_NEAR((*VariableRow(*estimates[1], "x2"))[Column(*estimates[1], "Estimate")].number, gls.b[4],
              Relative(gls.b[4]));
}

TEST_F(MerlinRestrict, StatementNamingAnotherVariableEndsTheStep) {
  const auto& restricted = Run("proc merlin data=d; model y = x1; restrict x2 = 0; run;");
  EXPECT_NE(restricted.completion, 0);
  const auto& lagged = Run("proc merlin data=d; model y = x1(4,2); test x1 = 0; run;");
  EXPECT_NE(lagged.completion, 0);
}

// x1 = 1 and x1 = 2 have no common solution: the sweep would keep the
// first and drop the second as dependent, fitting a model the program did
// not ask for. The model is refused, as KESTREL refuses it, and the OUTPUT
// after it writes nothing.
TEST_F(MerlinRestrict, ContradictoryRestrictionsAreRefused) {
  const auto& step = Run(
      "proc merlin data=d; model y = x1(4,2) x2; restrict x2 = 1, x2 = 2; output out=fitted p=p; run;");
  EXPECT_EQ(step.completion, 1012);
  EXPECT_NE(Log(step).find("RESTRICT equation 2 contradicts the restrictions before it"), std::string::npos)
      << Log(step);
  EXPECT_TRUE(Named(step, "ParameterEstimates").empty());
  EXPECT_FALSE(std::filesystem::exists(directory_ / "fitted.csv"));
}

// The second equation of two RESTRICT statements (the count runs across
// them), and after the end restrictions of a distributed lag.
TEST_F(MerlinRestrict, ContradictionIsNamedByItsRestrictEquation) {
  const auto& step = Run(
      "proc merlin data=d; model y = x1(4,2,,both) x2; restrict x2 = 1; restrict x2 = 3; run;");
  EXPECT_EQ(step.completion, 1012);
  EXPECT_NE(Log(step).find("RESTRICT equation 2 contradicts"), std::string::npos) << Log(step);
}

// 2 x2 = 2 repeats x2 = 1: it is fitted with DF 0, and the log says why.
TEST_F(MerlinRestrict, RepeatedRestrictionIsFittedAndTold) {
  const auto& step = Run("proc merlin data=d; model y = x1(4,2) x2; restrict x2 = 1, 2*x2 = 2; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_NE(Log(step).find("RESTRICT equation 2 repeats the restrictions before it"), std::string::npos)
      << Log(step);
  const nuvhost::OutputItem* estimates = Single(step, "ParameterEstimates");
  ASSERT_NE(estimates, nullptr);
  const auto* row = VariableRow(*estimates, "x2");
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ((*row)[Column(*estimates, "Estimate")].number, 1.0);
}

}  // namespace
