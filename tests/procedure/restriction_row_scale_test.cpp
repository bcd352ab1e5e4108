// The multiplier of a restriction is measured in the units of the
// restriction's row: writing the row times c divides the multiplier and its
// standard error by c, and leaves the restricted fit, t and its p-value as
// they are. Through the real host, for rows scaled far past the sweep's
// tolerance both ways (KESTREL on both roads, MERLIN RESTRICT), and for the
// end restriction of a degree-80 distributed lag, whose row in the
// orthonormal basis has entries near 1e23. The multiplier and its standard
// error are checked against restricted least squares solved here with
// LAPACK, t and p against the unscaled row's and the closed form
// t^2 / df = (SSE_r - SSE) / SSE_r with its beta p-value (Boost.Math).
#include <gtest/gtest.h>

#include <boost/math/special_functions/beta.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/estimation/restricted_least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::Matrix;
using estimation_test::RestrictedAnswer;
using estimation_test::SolveLeastSquares;
using estimation_test::SolveRestricted;
using estimation_test::Zeros;
using testing_support::ExactNumber;

constexpr double kRelative = 1e-8;
constexpr double kSmallUnits = 1e-8;
constexpr double kLargeUnits = 1e8;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

double Near(double expected) { return kRelative * std::fabs(expected); }

// The two-sided p-value of the multiplier's t on df error degrees of
// freedom: t^2 / df follows beta(1/2, (df - 1) / 2).
double BetaPValue(double t, double df) { return boost::math::ibetac(0.5, (df - 1) / 2, t * t / df); }

struct ScaledRowCase {
  const char* name;
  const char* procedure;  // the PROC statement
  double scale;           // the row is written times this
  const char* scale_text;
  const char* label_column;
  const char* label;
};

void PrintTo(const ScaledRowCase& c, std::ostream* out) { *out << c.name; }

class RestrictionRowScale : public testing_support::ProgramTest,
                            public ::testing::WithParamInterface<ScaledRowCase> {
 protected:
  static constexpr int kRows = 80;

  RestrictionRowScale() : ProgramTest("restriction_row_scale") {
    std::mt19937 generator(31);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "d.csv");
    // small and large: x2 in other units; c: a CLASS variable of three
    // levels; g: two BY groups, and x1x2: x2 in the first, x1 in the second.
    csv << "x1,x2,y,small,large,c,g,x1x2\n";
    design_.columns = 3;
    for (int t = 0; t < kRows; ++t) {
      const double x1 = normal(generator);
      const double x2 = 2 + normal(generator);
      const double y = 1 + 0.7 * x1 + 0.3 * x2 + normal(generator);
      const int group = t < kRows / 2 ? 1 : 2;
      csv << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y) << ','
          << ExactNumber(x2 * kSmallUnits) << ',' << ExactNumber(x2 * kLargeUnits) << ',' << "ABC"[t % 3]
          << ',' << group << ',' << ExactNumber(group == 1 ? x2 : x1) << '\n';
      design_.x.insert(design_.x.end(), {1.0, x1, x2});
      design_.y.push_back(y);
      ++design_.rows;
    }
  }

  const nuvhost::OutputItem* RestrictTable(const nuvhost::StepRecord& step) {
    const auto tables = Named(step, "Restrict");
    EXPECT_EQ(tables.size(), 1u);
    return tables.size() == 1 ? tables[0] : nullptr;
  }

  Design design_;
};

TEST_P(RestrictionRowScale, MultiplierScalesInverselyAndTIsUnchanged) {
  const ScaledRowCase& c = GetParam();
  const std::string model = "; model y = x1 x2; restrict ";
  const auto& plain = Run(std::string(c.procedure) + model + "x1 = x2; run;");
  ASSERT_EQ(plain.completion, 0);
  const nuvhost::OutputItem* plain_table = RestrictTable(plain);
  ASSERT_NE(plain_table, nullptr);
  const std::vector<nuvhost::OutputCell> unscaled = plain_table->rows.at(0);

  const auto& step = Run(std::string(c.procedure) + model + c.scale_text + " * x1 = " + c.scale_text +
                         " * x2; run;");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* table = RestrictTable(step);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 1u);
  const auto& row = table->rows[0];
  EXPECT_EQ(row[Column(*table, c.label_column)].text, c.label);
  EXPECT_EQ(row[Column(*table, "DF")].number, -1.0);

  Matrix r = Zeros(1, 3);
  r(0, 1) = c.scale;
  r(0, 2) = -c.scale;
  const RestrictedAnswer oracle = SolveRestricted(design_, r, {0.0});
  const double lambda = oracle.multipliers[0];
  const double se = oracle.multiplier_se[0];
  EXPECT_NEAR(row[Column(*table, "LValue")].number, lambda, Near(lambda));
  EXPECT_NEAR(row[Column(*table, "StdErr")].number, se, Near(se));
  const double t = lambda / se;
  EXPECT_NEAR(row[Column(*table, "tValue")].number, t, Near(t));
  EXPECT_NEAR(row[Column(*table, "tValue")].number, unscaled[Column(*plain_table, "tValue")].number, Near(t));
  const double p = BetaPValue(t, oracle.error_df);
  EXPECT_NEAR(row[Column(*table, "Probt")].number, p, Near(p));
  EXPECT_NEAR(row[Column(*table, "Probt")].number, unscaled[Column(*plain_table, "Probt")].number, Near(p));
  EXPECT_NEAR(row[Column(*table, "LValue")].number * c.scale, unscaled[Column(*plain_table, "LValue")].number,
              Near(lambda * c.scale));

  // The restriction is imposed: the estimates are the restricted fit's.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_FALSE(estimates.empty());
  const nuvhost::OutputItem& e = *estimates[0];
  for (int j = 0; j < 3; ++j) {
    const double b = oracle.b[At(j)];
    EXPECT_NEAR(e.rows[At(j)][Column(e, "Estimate")].number, b, Near(b)) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RestrictionRowScale,
    ::testing::Values(ScaledRowCase{"kestrel_nlp_times_1e20", "proc kestrel data=d optimizer=nlp", 1e20,
                                    "1e20", "Restriction", "RESTRICT"},
                      ScaledRowCase{"kestrel_nlp_times_1e_minus20", "proc kestrel data=d optimizer=nlp",
                                    1e-20, "1e-20", "Restriction", "RESTRICT"},
                      ScaledRowCase{"merlin_times_1e20", "proc merlin data=d", 1e20, "1e20", "Restriction",
                                    "RESTRICT"},
                      ScaledRowCase{"merlin_times_1e_minus20", "proc merlin data=d", 1e-20, "1e-20",
                                    "Restriction", "RESTRICT"}),
    [](const ::testing::TestParamInfo<ScaledRowCase>& row_case) { return std::string(row_case.param.name); });

// The default road shows the restriction as a row of the estimates table.
class RestrictionRowScaleDefaultRoad : public RestrictionRowScale {};

TEST_F(RestrictionRowScaleDefaultRoad, RowsTimes1e20And1eMinus20KeepTAndP) {
  for (const double scale : {1e20, 1e-20}) {
    const std::string text = scale > 1 ? "1e20" : "1e-20";
    const auto& step = Run("proc kestrel data=d; model y = x1 x2; restrict " + text + " * x1 = " + text +
                           " * x2; run;");
    ASSERT_EQ(step.completion, 0);
    const auto estimates = Named(step, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    const nuvhost::OutputItem& e = *estimates[0];
    ASSERT_EQ(e.rows.size(), 4u);
    const auto& row = e.rows[3];
    EXPECT_EQ(row[Column(e, "Variable")].text, "Restrict1");
    Matrix r = Zeros(1, 3);
    r(0, 1) = scale;
    r(0, 2) = -scale;
    const RestrictedAnswer oracle = SolveRestricted(design_, r, {0.0});
    const double lambda = oracle.multipliers[0];
    const double se = oracle.multiplier_se[0];
    const double t = lambda / se;
    EXPECT_NEAR(row[Column(e, "Estimate")].number, lambda, Near(lambda)) << text;
    EXPECT_NEAR(row[Column(e, "StdErr")].number, se, Near(se)) << text;
    EXPECT_NEAR(row[Column(e, "tValue")].number, t, Near(t)) << text;
    EXPECT_NEAR(row[Column(e, "Probt")].number, BetaPValue(t, oracle.error_df),
                Near(BetaPValue(t, oracle.error_df)))
        << text;
    EXPECT_NEAR(e.rows[1][Column(e, "Estimate")].number, oracle.b[1], Near(oracle.b[1])) << text;
  }
}

// x(L,L,,first) on white noise: the lag coefficients w_0 .. w_L of a
// degree-L polynomial are free, and the restriction is its value at lag
// -1, sum_j (-1)^j C(L + 1, j + 1) w_j = 0. Its row in the orthonormal
// basis grows with L (1e10 and more from L = 30 on, 1e23 at L = 80). From the unrestricted regression
// on the 81 lags (SSE, b, (X'X)^-1) with a = that row:
//   SSE_r = SSE + (a'b)^2 / (a' (X'X)^-1 a),  t^2 = df (SSE_r - SSE) / SSE_r,
// whatever multiple of a the module's basis writes.
// A regressor in other units, with a restriction on another regressor: it
// stays in the fit, and its estimate and standard error are the restricted
// fit's in its units.
class RestrictionRegressorUnits : public RestrictionRowScale {};

TEST_F(RestrictionRegressorUnits, RegressorOfAnyUnitsIsEstimated) {
  Matrix r = Zeros(1, 3);
  r(0, 1) = 1;
  const RestrictedAnswer oracle = SolveRestricted(design_, r, {0.5});
  for (const auto& [column, units] : {std::pair{"small", kSmallUnits}, std::pair{"large", kLargeUnits}}) {
    const auto& step = Run(std::string("proc kestrel data=d; model y = x1 ") + column +
                           "; restrict x1 = 0.5; run;");
    ASSERT_EQ(step.completion, 0);
    const auto estimates = Named(step, "ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    const nuvhost::OutputItem& e = *estimates[0];
    ASSERT_EQ(e.rows.size(), 4u);
    const auto& row = e.rows[2];
    EXPECT_EQ(row[Column(e, "Variable")].text, column);
    EXPECT_EQ(row[Column(e, "DF")].number, 1.0) << column;
    const double b = oracle.b[2] / units;
    const double se = oracle.std_errors[2] / units;
    EXPECT_NEAR(row[Column(e, "Estimate")].number, b, Near(b)) << column;
    EXPECT_NEAR(row[Column(e, "StdErr")].number, se, Near(se)) << column;
    EXPECT_NEAR(row[Column(e, "tValue")].number, b / se, Near(b / se)) << column;
    const double lambda = oracle.multipliers[0];
    EXPECT_NEAR(e.rows[3][Column(e, "Estimate")].number, lambda, Near(lambda)) << column;
    EXPECT_NEAR(e.rows[3][Column(e, "StdErr")].number, oracle.multiplier_se[0], Near(oracle.multiplier_se[0]))
        << column;
  }
}

// A response in units of 1e140 and the restricted regressor in units of
// 1e15 multiply the multiplier and its standard error by 1e155 and leave t
// and p as they are; the multiplier's variance (near 1e310) is beyond
// double, its standard error is not. On the default road the restriction is
// a row of the estimates table, with OPTIMIZER=NLP a row of the Restrict
// table.
class RestrictionHugeUnits : public RestrictionRowScale {};

TEST_F(RestrictionHugeUnits, StandardErrorBeyondTheVarianceRangeIsShown) {
  constexpr double kResponseUnits = 1e140;
  constexpr double kRegressorUnits = 1e15;
  {
    std::ofstream csv(directory_ / "huge.csv");
    csv << "x1,x2,y\n";
    for (int t = 0; t < design_.rows; ++t) {
      const double* row = &design_.x[At(3 * t)];
      csv << ExactNumber(row[1]) << ',' << ExactNumber(row[2] * kRegressorUnits) << ','
          << ExactNumber(design_.y[At(t)] * kResponseUnits) << '\n';
    }
  }
  Matrix r = Zeros(1, 3);
  r(0, 2) = 1;
  const RestrictedAnswer oracle = SolveRestricted(design_, r, {0.0});
  const double lambda = oracle.multipliers[0] * kResponseUnits * kRegressorUnits;
  const double se = oracle.multiplier_se[0] * kResponseUnits * kRegressorUnits;
  const double t = oracle.multipliers[0] / oracle.multiplier_se[0];
  const double p = BetaPValue(t, oracle.error_df);

  struct Road {
    const char* procedure;
    const char* table;
    const char* value_column;
  };
  for (const Road& road : {Road{"proc kestrel data=huge", "ParameterEstimates", "Estimate"},
                           Road{"proc kestrel data=huge optimizer=nlp", "Restrict", "LValue"}}) {
    const auto& step = Run(std::string(road.procedure) + "; model y = x1 x2; restrict x2 = 0; run;");
    ASSERT_EQ(step.completion, 0) << road.procedure;
    const auto tables = Named(step, road.table);
    ASSERT_EQ(tables.size(), 1u) << road.procedure;
    const nuvhost::OutputItem& table = *tables[0];
    const auto& row = table.rows.back();
    EXPECT_EQ(row[Column(table, "DF")].number, -1.0) << road.procedure;
    EXPECT_NEAR(row[Column(table, road.value_column)].number, lambda, Near(lambda)) << road.procedure;
    EXPECT_NEAR(row[Column(table, "StdErr")].number, se, Near(se)) << road.procedure;
    EXPECT_NEAR(row[Column(table, "tValue")].number, t, Near(t)) << road.procedure;
    EXPECT_NEAR(row[Column(table, "Probt")].number, p, Near(p)) << road.procedure;
  }
}

// The same program with the restriction written times a scale and without:
// every estimates table (one per BY group) has the same rows, DF,
// estimates and standard errors, and the restriction's row the same t and
// p with the multiplier and its standard error divided by the scale.
struct ScaledProgramCase {
  const char* name;
  const char* program;  // {r} stands for the restriction's scale factor
  const char* scale_text;
  double scale;
};

void PrintTo(const ScaledProgramCase& c, std::ostream* out) { *out << c.name; }

class ScaledRestrictionPrograms : public testing_support::ProgramTest,
                                  public ::testing::WithParamInterface<ScaledProgramCase> {
 protected:
  ScaledRestrictionPrograms() : ProgramTest("scaled_restriction_programs") {}
};

std::string WithScale(std::string program, const std::string& scale) {
  for (std::size_t at = program.find("{r}"); at != std::string::npos; at = program.find("{r}")) {
    program.replace(at, 3, scale);
  }
  return program;
}

TEST_P(ScaledRestrictionPrograms, FitAndTAreThoseOfTheUnscaledRow) {
  const ScaledProgramCase& c = GetParam();
  // Data as in the fixture above, from the same generator.
  std::mt19937 generator(31);
  std::normal_distribution<double> normal;
  {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y,c,g,x1x2\n";
    for (int t = 0; t < 80; ++t) {
      const double x1 = normal(generator);
      const double x2 = 2 + normal(generator);
      const double y = 1 + 0.7 * x1 + 0.3 * x2 + normal(generator);
      const int group = t < 40 ? 1 : 2;
      csv << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y) << ',' << "ABC"[t % 3] << ','
          << group << ',' << ExactNumber(group == 1 ? x2 : x1) << '\n';
    }
  }
  const auto& plain = Run(WithScale(c.program, "1"));
  ASSERT_EQ(plain.completion, 0);
  const auto reference = Named(plain, "ParameterEstimates");
  const auto& step = Run(WithScale(c.program, c.scale_text));
  ASSERT_EQ(step.completion, 0);
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), reference.size());
  ASSERT_FALSE(tables.empty());
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const nuvhost::OutputItem& a = *reference[k];
    const nuvhost::OutputItem& b = *tables[k];
    ASSERT_EQ(a.rows.size(), b.rows.size()) << "table " << k;
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
      const std::string name = a.rows[i][Column(a, "Variable")].text;
      EXPECT_EQ(b.rows[i][Column(b, "Variable")].text, name);
      EXPECT_EQ(b.rows[i][Column(b, "DF")].number, a.rows[i][Column(a, "DF")].number) << k << " " << name;
      const bool restriction = name.rfind("Restrict", 0) == 0;
      const double factor = restriction ? c.scale : 1.0;
      for (const char* cell : {"Estimate", "StdErr", "tValue", "Probt"}) {
        const auto& expected = a.rows[i][Column(a, cell)];
        const auto& shown = b.rows[i][Column(b, cell)];
        EXPECT_EQ(shown.kind, expected.kind) << k << " " << name << " " << cell;
        if (expected.kind != nuvhost::CellKind::Number) continue;
        const bool scales = std::string(cell) == "Estimate" || std::string(cell) == "StdErr";
        const double want = expected.number;
        EXPECT_NEAR(shown.number * (scales ? factor : 1.0), want, Near(want) + 1e-300)
            << k << " " << name << " " << cell;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScaledRestrictionPrograms,
    ::testing::Values(
        ScaledProgramCase{
            "class_times_1e20",
            "proc kestrel data=d; class c; model y = x1 x2 c; restrict {r} * x1 = {r} * x2; run;", "1e20",
            1e20},
        ScaledProgramCase{
            "class_noint_times_1e_minus20",
            "proc kestrel data=d; class c; model y = x1 x2 c / noint; restrict {r} * x1 = {r} * x2; run;",
            "1e-20", 1e-20},
        ScaledProgramCase{
            "by_group_redundant_times_1e_minus20",
            "proc kestrel data=d; by g; model y = x1 x1x2; restrict {r} * x1 = {r} * x1x2; run;", "1e-20",
            1e-20},
        ScaledProgramCase{"merlin_by_group_redundant_times_1e20",
                          "proc merlin data=d; by g; model y = x1 x1x2; restrict {r} * x1 = {r} * x1x2; run;",
                          "1e20", 1e20},
        ScaledProgramCase{
            "ar_ml_times_1e20",
            "proc kestrel data=d; model y = x1 x2 / nlag=1 method=ml; restrict {r} * x1 = {r} * x2; run;",
            "1e20", 1e20},
        ScaledProgramCase{
            "ar_uls_times_1e_minus20",
            "proc kestrel data=d; model y = x1 x2 / nlag=1 method=uls; restrict {r} * x1 = {r} * x2; run;",
            "1e-20", 1e-20}),
    [](const ::testing::TestParamInfo<ScaledProgramCase>& program_case) {
      return std::string(program_case.param.name);
    });

class RestrictionRowScaleLongLag : public testing_support::ProgramTest,
                                   public ::testing::WithParamInterface<int> {
 protected:
  RestrictionRowScaleLongLag() : ProgramTest("restriction_row_scale_lag") {}
};

TEST_P(RestrictionRowScaleLongLag, EndRestrictionOfAFullDegreeLagHasItsT) {
  const int kLag = GetParam();
  constexpr int kRows = 600;
  std::mt19937 generator(97);
  std::normal_distribution<double> normal;
  std::vector<double> x, y;
  {
    std::ofstream csv(directory_ / "noise.csv");
    csv << "x,y\n";
    for (int t = 0; t < kRows; ++t) {
      x.push_back(normal(generator));
      y.push_back(normal(generator));
      csv << ExactNumber(x.back()) << ',' << ExactNumber(y.back()) << '\n';
    }
  }
  const std::string lag = std::to_string(kLag);
  const auto& step = Run("proc merlin data=noise; model y = x(" + lag + "," + lag + ",,first); run;");
  ASSERT_EQ(step.completion, 0);

  Design d;
  d.columns = kLag + 2;
  for (int t = kLag; t < kRows; ++t) {
    d.x.push_back(1.0);
    for (int j = 0; j <= kLag; ++j) d.x.push_back(x[At(t - j)]);
    d.y.push_back(y[At(t)]);
    ++d.rows;
  }
  const LeastSquaresAnswer u = SolveLeastSquares(d);
  std::vector<double> a(At(kLag + 2), 0.0);
  double binomial = 1.0;  // C(L + 1, j + 1), built up from C(L + 1, 0)
  for (int j = 0; j <= kLag; ++j) {
    binomial = binomial * (kLag + 1 - j) / (j + 1);
    a[At(j + 1)] = (j % 2 == 0 ? 1.0 : -1.0) * binomial;
  }
  double ab = 0.0, a_inverse_a = 0.0;
  for (int i = 0; i < d.columns; ++i) {
    ab += a[At(i)] * u.b[At(i)];
    for (int j = 0; j < d.columns; ++j) a_inverse_a += a[At(i)] * u.inverse[At(i * d.columns + j)] * a[At(j)];
  }
  const double sse_r = u.sse + ab * ab / a_inverse_a;
  const int df = d.rows - d.columns + 1;
  const double t = std::sqrt(df * (sse_r - u.sse) / sse_r);

  const auto tables = Named(step, "Restrict");
  ASSERT_EQ(tables.size(), 1u);
  const nuvhost::OutputItem& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 1u);
  const auto& row = table.rows[0];
  EXPECT_EQ(row[Column(table, "Restriction")].text, "x(-1)");
  EXPECT_EQ(row[Column(table, "DF")].number, -1.0);
  const double shown_t = row[Column(table, "tValue")].number;
  EXPECT_NEAR(std::fabs(shown_t), t, 1e-6 * t);
  EXPECT_NEAR(row[Column(table, "Probt")].number, BetaPValue(t, df), 1e-6 * BetaPValue(t, df));
  const double lambda = row[Column(table, "LValue")].number;
  const double se = row[Column(table, "StdErr")].number;
  EXPECT_GT(se, 0.0);
  EXPECT_NEAR(lambda / se, shown_t, 1e-8 * std::fabs(shown_t));
}

// The reports of x(40,40,38,first) for degrees 39 and 38 come from the
// degree-40 fit by taking columns out of it; each is the fit that
// x(40,39,,first) and x(40,38,,first) make directly, Restrict row included.
class RestrictionReducedDegrees : public testing_support::ProgramTest {
 protected:
  RestrictionReducedDegrees() : ProgramTest("restriction_reduced_degrees") {}
};

TEST_F(RestrictionReducedDegrees, ReducedFitsShowTheDirectFitsMultiplier) {
  std::mt19937 generator(97);
  std::normal_distribution<double> normal;
  {
    std::ofstream csv(directory_ / "noise.csv");
    csv << "x,y\n";
    for (int t = 0; t < 2000; ++t) {
      const double x = normal(generator);
      csv << ExactNumber(x) << ',' << ExactNumber(normal(generator)) << '\n';
    }
  }
  const auto& reduced = Run("proc merlin data=noise; model y = x(40,40,38,first); run;");
  ASSERT_EQ(reduced.completion, 0);
  const auto reports = Named(reduced, "Restrict");
  ASSERT_EQ(reports.size(), 3u);
  for (int degree : {39, 38}) {
    const auto& direct = Run("proc merlin data=noise; model y = x(40," + std::to_string(degree) +
                             ",,first); run;");
    ASSERT_EQ(direct.completion, 0);
    const auto tables = Named(direct, "Restrict");
    ASSERT_EQ(tables.size(), 1u);
    const auto& want = tables[0]->rows.at(0);
    const nuvhost::OutputItem& shown = *reports[static_cast<std::size_t>(40 - degree)];
    const auto& got = shown.rows.at(0);
    for (const char* cell : {"LValue", "StdErr", "tValue", "Probt"}) {
      const double expected = want[Column(*tables[0], cell)].number;
      EXPECT_EQ(got[Column(shown, cell)].kind, nuvhost::CellKind::Number) << degree << " " << cell;
      EXPECT_NEAR(got[Column(shown, cell)].number, expected, 1e-6 * std::fabs(expected))
          << degree << " " << cell;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lags, RestrictionRowScaleLongLag, ::testing::Values(30, 50, 80),
                         [](const ::testing::TestParamInfo<int>& lag) {
                           return "lag" + std::to_string(lag.param);
                         });

}  // namespace
