// The parameter-estimates table through the real output service: rows and
// cells of a least-squares fit checked against LAPACK and Boost.Math, the
// special missing values, NOINT, CLASS levels, the rows after the
// regressors and the restriction rows.
#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>

#include "tables/parameter_row_names.h"
#include "tests/tables/estimates_fixture.h"

namespace kestrel::tables_test {
namespace {

// The complement computes the upper tail directly, which keeps small p-values accurate where 1 -
// cdf would cancel. Taking the absolute value makes the sign of t irrelevant.
double TwoSidedT(double t, double df) {
  const boost::math::students_t dist(df);
  return 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
}

TEST_F(EstimatesTest, LeastSquaresRowsMatchAnIndependentFit) {
  SetUpOls();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  EXPECT_EQ(table.template_path, "fyn.kestrel.ParameterEstimates");
  EXPECT_EQ(table.label.group, 0);
  EXPECT_EQ(table.label.number, 612);
  std::vector<std::string> columns;
  for (const auto& c : table.columns) columns.push_back(c.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"Variable", "DF", "Estimate", "StdErr", "tValue", "Probt"}));
  ASSERT_EQ(table.rows.size(), 3u);
  const char* names[] = {"Intercept", "x1", "x2"};
  // The fit has 5 error degrees of freedom, the same 5 used for the p-values below.
  const double mse = fit_.sse / 5;
  for (std::size_t i = 0; i < 3; ++i) {
    const int p = static_cast<int>(i);
    // The standard error of parameter p is the square root of MSE times the p-th diagonal of the
    // inverse cross-product matrix.
    const double se = std::sqrt(mse * fit_.Inverse(p, p));
    const double t = fit_.coefficients[i] / se;
    EXPECT_EQ(Cell(table, i, "Variable").text, names[i]);
    EXPECT_EQ(Cell(table, i, "DF").number, 1);
    EXPECT_NEAR(Cell(table, i, "Estimate").number, fit_.coefficients[i], 1e-12);
    EXPECT_NEAR(Cell(table, i, "StdErr").number, se, 1e-12);
    EXPECT_NEAR(Cell(table, i, "tValue").number, t, 1e-9);
    EXPECT_NEAR(Cell(table, i, "Probt").number, TwoSidedT(t, 5), 1e-8);
    EXPECT_NEAR(std_errors_[i], se, 1e-12);  // kept for the later writers
  }
  // A plain least-squares fit must leave this flag off; the GARCH test below expects it on.
  EXPECT_FALSE(run().report.likelihood_form);
}

TEST_F(EstimatesTest, SpecialMissingValuesAndNegligibleEstimates) {
  SetUpOls();
  // Six made-up parameters, one for each special situation. With MSE 4 the first has standard
  // error sqrt(4 x 0.25) = 1 and t = 2. The second is negligible, the third and fourth have zero
  // variance with opposite signs, the fifth is dropped and the sixth is linearly dependent.
  estimates_ = {2.0, 1e-17, 3.0, -3.0, 5.0, 4.0};
  std_errors_.assign(6, 0.0);
  // A packed lower triangle of order 6 has 6 x 7 / 2 = 21 elements.
  packed_.assign(21, 0.0);
  // The fifth variance is deliberately not zero: its empty cells must come from the status 0 and
  // not from the variance.
  const double diagonal[] = {0.25, 0.04, 0, 0, 0.09, 0.16};
  // Row i of the packed triangle starts at i(i+1)/2, so its diagonal is i places further: 0, 2, 5,
  // 9, 14, 20.
  for (int i = 0; i < 6; ++i) packed_[static_cast<std::size_t>(i * (i + 1) / 2 + i)] = diagonal[i];
  pivot_.assign(6, 1.0);
  // One character per parameter. The adjacent literals join into 11110B: four ordinary parameters,
  // one dropped, one in a dependence.
  status_ =
      "1111"
      "0"
      "B";
  regressors_ = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}};
  input_.d = input_.m = 6;
  input_.df = 10;
  input_.design_columns = 7;
  run().fitted_model.statistics.mse = 4;
  // Called again because the vectors were reassigned. The tests here do so after replacing or
  // extending fixture data, while a test that only overwrites one element goes without.
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  ASSERT_EQ(table.rows.size(), 6u);
  EXPECT_NEAR(Cell(table, 0, "Probt").number, TwoSidedT(2, 10), 1e-8);
  // 1e-17 prints as 0; the table only reads the fit's vector, which keeps it.
  EXPECT_EQ(Cell(table, 1, "Estimate").number, 0);
  EXPECT_EQ(estimates_[1], 1e-17);
  // Zero standard error with error df: .I for a positive, .M for a negative estimate.
  EXPECT_EQ(Cell(table, 2, "StdErr").number, 0);
  EXPECT_TRUE(IsMissingCell(Cell(table, 2, "tValue"), 'I'));
  // The .I for t comes with a p-value of exactly 0, not with a missing one.
  EXPECT_EQ(Cell(table, 2, "Probt").number, 0);
  EXPECT_TRUE(IsMissingCell(Cell(table, 3, "tValue"), 'M'));
  // Dropped by the sweep: DF 0, estimate 0, nothing else.
  EXPECT_EQ(Cell(table, 4, "DF").number, 0);
  EXPECT_EQ(Cell(table, 4, "Estimate").number, 0);
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "StdErr")));
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "tValue")));
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "Probt")));
  // The writer stores standard errors back into the fixture's vector. This entry started at 0, so
  // a missing value here shows that the dropped row was written back too.
  EXPECT_TRUE(nuv::IsMissing(std_errors_[4]));
  // In a linear dependence: DF .B with the full statistics.
  EXPECT_TRUE(IsMissingCell(Cell(table, 5, "DF"), 'B'));
  EXPECT_EQ(Cell(table, 5, "Estimate").number, 4.0);
  // sqrt(4 x 0.16) = 0.8: dependence changes the DF cell but not the scaling.
  EXPECT_NEAR(Cell(table, 5, "StdErr").number, 0.8, 1e-15);

  // Checks the same cells in the JSON output. Within a row, index 1 is DF, 3 is StdErr and 4 is
  // tValue. A special missing value becomes an object with its code, an ordinary one becomes null.
  const JsonValue json = Json();
  const JsonValue& object = json["steps"][0]["objects"][0];
  EXPECT_EQ(object["name"].string, "ParameterEstimates");
  EXPECT_EQ(object["template"].string, "fyn.kestrel.ParameterEstimates");
  EXPECT_EQ(object["columns"][3]["name"].string, "StdErr");
  const JsonValue& rows = object["rows"];
  EXPECT_EQ(rows[2][4]["missing"].string, ".I");
  EXPECT_EQ(rows[3][4]["missing"].string, ".M");
  EXPECT_EQ(rows[5][1]["missing"].string, ".B");
  EXPECT_TRUE(rows[4][3].is_null());
}

TEST_F(EstimatesTest, VariableCellIsBlankPaddedAndCutAtItsColumnLength) {
  SetUpOls();
  // Longer than the 12 characters of the column, so only the leading a_very_long_ is left. The
  // short name in the next row then shows whether the cell buffer is blanked between rows.
  regressors_[1].name = "a_very_long_regressor_name";
  regressors_[2].name = "x";
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  EXPECT_EQ(table.columns[0].length, 12);  // the name print width
  EXPECT_EQ(Cell(table, 1, "Variable").text, "a_very_long_");
  EXPECT_EQ(Cell(table, 2, "Variable").text, "x");  // no leftover of the longer name
}

TEST_F(EstimatesTest, ZeroStandardErrorWithoutErrorDfShowsNothing) {
  SetUpOls();
  // For row 2 of the packed triangle the diagonal is at 2 x 3 / 2 + 2 = 5.
  packed_[5] = 0;  // x2's diagonal
  // This is the difference from the earlier zero-variance rows: with error df they show 0 and .I
  // or .M, without error df the cells are plain missing.
  input_.df = 0;
  run().fitted_model.statistics.mse = 1;
  run().report.bridge_covariance_delivered = true;  // the MSE still scales
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  EXPECT_TRUE(IsMissingCell(Cell(table, 2, "StdErr")));
  EXPECT_TRUE(IsMissingCell(Cell(table, 2, "tValue")));
  // With df below 1 the t p-value cannot be had: missing, never the routine's -2.
  EXPECT_TRUE(IsMissingCell(Cell(table, 0, "Probt")));
}

TEST_F(EstimatesTest, NointStartsAtTheFirstRegressorInTableAndMatrices) {
  SetUpOls();
  // The intercept stays in the fit's vectors at position 0 and is only skipped for display, so
  // table row 0 pairs with coefficient 1.
  run().report.noint = true;
  run().report.covb = true;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(Cell(table, 0, "Variable").text, "x1");
  EXPECT_NEAR(Cell(table, 0, "Estimate").number, fit_.coefficients[1], 1e-12);
  const auto& covb = *Named("CovB").at(0);
  EXPECT_EQ(covb.row_names, (std::vector<std::string>{"x1", "x2"}));
  // Row 1, column 0 of the displayed matrix is x2 against x1, which is element (2, 1) of the full
  // inverse because the intercept has been skipped.
  EXPECT_NEAR(covb.rows[1][0].number, fit_.sse / 5 * fit_.Inverse(2, 1), 1e-12);
}

TEST_F(EstimatesTest, NothingToShowWritesTheNoteAndNoTable) {
  SetUpOls();
  run().report.noint = true;
  // The single remaining parameter is the intercept, which NOINT hides, so no row is left.
  input_.d = input_.m = 1;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  EXPECT_TRUE(Named("ParameterEstimates").empty());
  // The note must be the only item in the output, so no empty table may come with it.
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].kind, nuvhost::OutputKind::Note);
}

TEST_F(EstimatesTest, GivenArTableIsNamedAndWritesNoNote) {
  SetUpOls();
  run().report.given_ar = true;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table("ParameterEstimatesGivenAR");
  EXPECT_EQ(table.template_path, "fyn.kestrel.ParameterEstimatesGivenAR");
  EXPECT_EQ(table.label.number, 613);
  EXPECT_EQ(table.rows.size(), 3u);

  run().report.noint = true;
  input_.d = input_.m = 1;
  // Repeats the nothing-to-show case for the given-AR form. The first table is already in the
  // output, so an unchanged count proves that neither a table nor a note was added.
  const std::size_t before = Items().size();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  EXPECT_EQ(Items().size(), before);
}

TEST_F(EstimatesTest, StandardizedEstimatesScaleByCorrectedSumsOfSquares) {
  SetUpOls();
  run().report.stb = true;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  // The estimate times sqrt(SSx / SSy), both sums taken about the mean; the argument -1 selects
  // the sum in the denominator, the place of the response.
  EXPECT_NEAR(Cell(table, 1, "StandardizedEst").number,
              fit_.coefficients[1] * std::sqrt(CentredSS(1) / CentredSS(-1)), 1e-12);
  EXPECT_EQ(Cell(table, 0, "StandardizedEst").number, 0);  // the intercept's corrected SS is 0
}

TEST_F(EstimatesTest, ClassLevelsFillTheRegressorRowsOnly) {
  SetUpOls();
  nuv::VariableAttributes group_var{};
  group_var.type = nuv::kVariableCharacter;
  nuv::VariableAttributes size_var{};
  size_var.type = nuv::kVariableNumeric;
  // The trailing blanks of the second level must not count: the level column's length is expected
  // to be 2.
  const std::string_view group_levels[] = {"a", "bb  "};
  const double size_levels[] = {10, 20};
  const std::string_view size_texts[] = {"10", "20"};
  // The character variable passes level texts and no numbers. The numeric one passes both, and its
  // cells come back as numbers.
  const ClassColumnInput classes[] = {{&group_var, "group", group_levels, {}},
                                      {&size_var, "size", size_texts, size_levels}};
  // One entry per CLASS variable, giving the index of its level or -1 where the effect does not
  // involve it. So {-1, 1} means no group level and the second size, 20.
  const std::int32_t level_a[] = {0, -1};
  const std::int32_t level_bb[] = {1, -1};
  const std::int32_t level_20[] = {-1, 1};
  // Present gives a row with a parameter, NoParameter a row without one, Absent no row at all.
  // That leaves Intercept, group a, group bb and size 20, followed by AR1.
  regressors_ = {{"Intercept"},
                 {"group a", ParameterMark::Present, level_a},
                 {"group bb", ParameterMark::NoParameter, level_bb},
                 {"size 10", ParameterMark::Absent, {}},
                 {"size 20", ParameterMark::Present, level_20}};
  // The fourth estimate belongs to AR1. The vector has elements only for parameters that exist:
  // Intercept, group a, size 20, AR1.
  estimates_.push_back(-0.5);
  std_errors_.assign(4, 0.0);
  // Packed lower triangle of order 4, row by row, with the diagonal 1, 1, 1, 0.01.
  packed_ = {1, 0, 1, 0, 0, 1, 0, 0, 0, 0.01};
  pivot_ = {1, 1, 1, 1};
  status_ = "1111";
  const std::int32_t ar_lags[] = {1};
  input_.ar_lags = ar_lags;
  input_.d = input_.m = 4;
  input_.design_columns = 4;
  input_.class_columns = classes;
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  std::vector<std::string> columns;
  for (const auto& c : table.columns) columns.push_back(c.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"Variable", "group", "size", "DF", "Estimate", "StdErr",
                                               "tValue", "Probt"}));
  EXPECT_EQ(table.columns[1].template_column, "Level");
  EXPECT_EQ(table.columns[1].length, 2);  // longest trimmed level text
  EXPECT_EQ(table.columns[2].decimals, 99);
  // The character level column tells the host the variable's shown width:
  // its name's length when it has no format.
  ASSERT_EQ(table.columns[1].settings.size(), 1u);
  EXPECT_EQ(table.columns[1].settings[0].first, "width");
  // The name group has five letters, and the variable was given no format.
  EXPECT_EQ(table.columns[1].settings[0].second.integer, 5);
  ASSERT_EQ(table.rows.size(), 5u);  // the absent level has no row
  EXPECT_EQ(Cell(table, 1, "group").text, "a");
  // A numeric level cell that does not apply to the row holds the special missing value ._ instead
  // of a plain missing one.
  EXPECT_TRUE(IsMissingCell(Cell(table, 1, "size"), '_'));
  // The reference level: a row without a parameter of its own.
  EXPECT_EQ(Cell(table, 2, "group").text, "bb");
  EXPECT_EQ(Cell(table, 2, "DF").number, 0);
  EXPECT_TRUE(IsMissingCell(Cell(table, 2, "StdErr")));
  EXPECT_EQ(Cell(table, 3, "size").number, 20);
  // size 20 is row 3 but reads estimate 2, because the reference level before it has a row and no
  // element in the vector.
  EXPECT_EQ(Cell(table, 3, "Estimate").number, fit_.coefficients[2]);
  // The AR row shows no levels.
  EXPECT_EQ(Cell(table, 4, "Variable").text, "AR1");
  // For a character level column, not applicable is an empty text.
  EXPECT_EQ(Cell(table, 4, "group").text, "");
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "size"), '_'));
  EXPECT_EQ(Cell(table, 4, "Estimate").number, -0.5);
}

TEST_F(EstimatesTest, GarchModelRowsInTheLikelihoodForm) {
  SetUpOls();
  run().report.has_garch = true;
  const std::int32_t ar_lags[] = {1, 2};
  const std::int32_t arch_lags[] = {1};
  const std::int32_t garch_lags[] = {1};
  input_.ar_lags = ar_lags;
  input_.variance.present = true;
  input_.variance.arch_lags = arch_lags;
  input_.variance.garch_lags = garch_lags;
  // The order is fixed and must agree with the names expected below: regressors, AR lags, the ARCH
  // constant, ARCH lags, GARCH lags.
  estimates_ = {1.5, 0.7, -0.4, 0.2, 0.05, 0.1, 0.85};
  std_errors_.assign(7, 0.0);
  packed_.assign(28, 0.0);
  const double variances[] = {0.04, 0.01, 0.0025, 0.0016, 0.0001, 0.0009, 0.0004};
  for (int i = 0; i < 7; ++i) packed_[static_cast<std::size_t>(i * (i + 1) / 2 + i)] = variances[i];
  status_ = "1111111";
  pivot_.assign(7, 1.0);
  regressors_ = {{"Intercept"}, {"x1"}};
  input_.d = input_.m = 7;
  input_.design_columns = 3;
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  // Set by the report itself; the test only asked for a GARCH model.
  EXPECT_TRUE(run().report.likelihood_form);
  const auto& table = Table();
  std::vector<std::string> names;
  for (std::size_t r = 0; r < table.rows.size(); ++r) names.push_back(Cell(table, r, "Variable").text);
  EXPECT_EQ(names, (std::vector<std::string>{"Intercept", "x1", "AR1", "AR2", "ARCH0", "ARCH1", "GARCH1"}));
  // Standard errors from the likelihood covariance, normal p-values.
  const boost::math::normal normal;
  for (std::size_t r = 0; r < 7; ++r) {
    // No MSE factor here, unlike the least-squares rows. The intercept's standard error is
    // sqrt(0.04) = 0.2 and its z is 1.5 / 0.2 = 7.5.
    const double se = std::sqrt(variances[r]);
    EXPECT_NEAR(Cell(table, r, "StdErr").number, se, 1e-15);
    const double z = estimates_[r] / se;
    EXPECT_NEAR(Cell(table, r, "Probt").number,
                2 * boost::math::cdf(boost::math::complement(normal, std::fabs(z))), 1e-7);
  }
}

// One least-squares restriction bordering the 3 x 3 inverse at position 3,
// with MSE 2 and the bordered diagonal -0.5, so the multiplier's standard
// error is sqrt(-(2 x -0.5)) = 1.
class OneRestrictionTest : public EstimatesTest {
 protected:
  // Runs the whole report for one multiplier, so the tests differ only in that value. The returned
  // table belongs to the fixture's output and stays readable after the call.
  const nuvhost::OutputItem& Report(double multiplier) {
    SetUpOls();
    packed_ = fit_.PackedInverse();
    // Room for three parameters and the one restriction row.
    std_errors_.assign(4, 0.0);
    status_ = "1111";
    multipliers_[0] = multiplier;
    input_.restriction_equations = 1;
    input_.restriction_multipliers = multipliers_;
    // The bordered diagonal comes in separately, so the packed matrix can stay the plain 3 x 3
    // inverse.
    input_.restriction_diagonal = diagonal_;
    run().fitted_model.statistics.mse = 2;
    Connect();
    ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
    return Table();
  }
  double multipliers_[1] = {};
  double diagonal_[1] = {-0.5};  // the bordered diagonal of the restriction row
};

TEST_F(OneRestrictionTest, UsesTheBorderedMatrix) {
  const auto& table = Report(1.5);
  ASSERT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(Cell(table, 3, "Variable").text, "Restrict1");
  // A DF of -1 marks a restriction row.
  EXPECT_EQ(Cell(table, 3, "DF").number, -1);
  // Least-squares multipliers are shown with the sign reversed: 1.5 goes in and -1.5 comes out.
  EXPECT_EQ(Cell(table, 3, "Estimate").number, -1.5);
  EXPECT_DOUBLE_EQ(Cell(table, 3, "StdErr").number, 1.0);
  EXPECT_DOUBLE_EQ(Cell(table, 3, "tValue").number, -1.5);
  // 1 - I_z(1/2, (df - 1)/2) with z = t^2/df.
  EXPECT_NEAR(Cell(table, 3, "Probt").number, boost::math::ibetac(0.5, 2.0, 2.25 / 5), 1e-7);
}

// A restriction that holds at the unrestricted estimate has multiplier 0;
// the table shows +0 and t = +0, not a negated zero ("-0.000").
TEST_F(OneRestrictionTest, ZeroMultiplierShowsWithoutSign) {
  const auto& table = Report(0.0);
  ASSERT_EQ(table.rows.size(), 4u);
  // The sign bit needs its own check, because -0.0 compares equal to 0.0 and the equality below
  // would accept it.
  EXPECT_FALSE(std::signbit(Cell(table, 3, "Estimate").number));
  EXPECT_FALSE(std::signbit(Cell(table, 3, "tValue").number));
  EXPECT_EQ(Cell(table, 3, "tValue").number, 0.0);
}

TEST_F(EstimatesTest, AnotherOptimiserShowsNoRestrictionRows) {
  SetUpOls();
  // Appends a fourth packed row, so the matrix has the bordered form and the absence of a
  // restriction row cannot be blamed on its size.
  packed_.insert(packed_.end(), {0.0, 0.0, 0.0, -0.5});
  std_errors_.assign(4, 0.0);
  const double multipliers[] = {1.5};
  input_.restriction_equations = 1;
  input_.restriction_multipliers = multipliers;
  // The input still announces one restriction equation; this choice alone must suppress its row
  // and leave the three parameter rows.
  run().engine_choice = 1;
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  EXPECT_EQ(Table().rows.size(), 3u);
}

class LikelihoodRestrictions : public EstimatesTest {
 protected:
  // A small model of three parameters (Intercept, x1, ARCH1) with one restriction equation. The
  // tests add the constraint data on top of it, or leave it out.
  void SetUpGarch() {
    SetUpOls();
    run().report.has_garch = true;
    const std::int32_t arch_lags[] = {1};
    input_.variance.present = true;
    // Removes the ARCH0 row, so the single ARCH lag is the third and last parameter.
    input_.variance.no_constant = true;
    // The local array ends with this function, so the lags are copied to a member that lives as
    // long as the input referring to them.
    arch_lags_.assign(std::begin(arch_lags), std::end(arch_lags));
    input_.variance.arch_lags = arch_lags_;
    estimates_ = {1.0, 0.5, 0.2};
    std_errors_.assign(3, 0.0);
    packed_ = {0.04, 0, 0.01, 0, 0, 0.0025};
    status_ = "111";
    regressors_ = {{"Intercept"}, {"x1"}};
    input_.design_columns = 3;
    input_.restriction_equations = 1;
    Connect();
  }
  // Callback that passes the standard errors to the report. It is static so that its address fits
  // a plain function pointer, and the test's array travels in the context. It hands out a pointer
  // without copying, so that array must outlive the report call.
  static int Answer(void* context, const double** std_errors) {
    *std_errors = static_cast<const double*>(context);
    return 0;
  }
  std::vector<std::int32_t> arch_lags_;
};

TEST_F(LikelihoodRestrictions, RowsTakeTheBridgeMultipliersAndStandardErrors) {
  SetUpGarch();
  // There are two constraints although SetUpGarch announced one equation: the constraint count
  // decides how many rows appear, giving 3 + 2 = 5.
  const double multipliers[] = {0.3, -0.2};
  double bridge_std_errors[] = {0.1, 1e-20};
  input_.likelihood_constraint_count = 2;
  input_.likelihood_multipliers = multipliers;
  input_.request_std_errors = &Answer;
  input_.bridge_context = bridge_std_errors;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(Cell(table, 2, "Variable").text, "ARCH1");
  EXPECT_EQ(Cell(table, 3, "Variable").text, "Restrict1");
  EXPECT_EQ(Cell(table, 3, "DF").number, -1);
  // The sign is kept, in contrast to the least-squares restriction rows, where it is reversed.
  EXPECT_EQ(Cell(table, 3, "Estimate").number, 0.3);
  EXPECT_EQ(Cell(table, 3, "StdErr").number, 0.1);
  EXPECT_NEAR(Cell(table, 3, "tValue").number, 3, 1e-14);
  const boost::math::normal normal;
  EXPECT_NEAR(Cell(table, 3, "Probt").number, 2 * boost::math::cdf(boost::math::complement(normal, 3.0)),
              1e-7);
  // A standard error below the smallest usable one shows no statistics.
  EXPECT_EQ(Cell(table, 4, "Variable").text, "Restrict2");
  EXPECT_EQ(Cell(table, 4, "Estimate").number, -0.2);
  // The multiplier is still shown as the estimate; the 1e-20 only blanks what would be computed
  // from it.
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "StdErr")));
  EXPECT_TRUE(IsMissingCell(Cell(table, 4, "Probt")));
}

// With no constraint count or multipliers supplied, the single equation still gets its Restrict1
// row, but with missing statistics.
TEST_F(LikelihoodRestrictions, WithoutBridgeConstraintsOneEmptyRowPerEquation) {
  SetUpGarch();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& table = Table();
  ASSERT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(Cell(table, 3, "Variable").text, "Restrict1");
  EXPECT_EQ(Cell(table, 3, "DF").number, -1);
  EXPECT_TRUE(IsMissingCell(Cell(table, 3, "Estimate")));
  EXPECT_TRUE(IsMissingCell(Cell(table, 3, "StdErr")));
}

// One variance model with its options and the full list of row names it should give, in order. The
// lags are the same for all cases and are set in the test body.
struct NamesCase {
  const char* title;
  variance::VarianceModelType type;
  bool no_constant, mean, dist_t;
  std::vector<std::string> expected;
};

// Test listings show the case by what it is about, not by its bytes.
void PrintTo(const NamesCase& test_case, std::ostream* out) { *out << test_case.title; }

// Needs no output service, since FurtherRowNames returns its rows directly.
class FurtherRowNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(FurtherRowNamesTest, FollowTheVarianceModel) {
  const NamesCase& c = GetParam();
  // Two ARCH lags and one GARCH lag, so the expected names show which part of a model follows
  // which list.
  const std::int32_t arch[] = {1, 2};
  const std::int32_t garch[] = {1};
  VarianceModelInput variance;
  variance.present = true;
  variance.type = c.type;
  variance.no_constant = c.no_constant;
  variance.arch_in_mean = c.mean;
  variance.arch_lags = arch;
  variance.garch_lags = garch;
  std::vector<std::string> names;
  // No AR lags and a default HeteroInput, so the names come from the variance model and the t
  // distribution flag alone.
  for (const FurtherRow& row : FurtherRowNames({}, variance, c.dist_t, HeteroInput{}))
    names.push_back(row.name);
  EXPECT_EQ(names, c.expected) << c.title;
}

// Without a constant the row numbered 0 disappears. The quadratic, threshold and power forms list
// an A and a B row per ARCH lag, but a constant only for A. THETA appears in both exponential
// cases, DELTA and TDFI follow their flags, and LAMBDA closes the power form.
INSTANTIATE_TEST_SUITE_P(
    Cases, FurtherRowNamesTest,
    ::testing::Values(NamesCase{"exp",
                                variance::VarianceModelType::kEgarch,
                                false,
                                true,
                                true,
                                {"EARCH0", "EARCH1", "EARCH2", "EGARCH1", "THETA", "DELTA", "TDFI"}},
                      NamesCase{"exp noint",
                                variance::VarianceModelType::kEgarch,
                                true,
                                false,
                                false,
                                {"EARCH1", "EARCH2", "EGARCH1", "THETA"}},
                      NamesCase{"qgarch",
                                variance::VarianceModelType::kQgarch,
                                false,
                                false,
                                false,
                                {"QARCHA0", "QARCHA1", "QARCHA2", "QARCHB1", "QARCHB2", "QGARCH1"}},
                      NamesCase{"tgarch",
                                variance::VarianceModelType::kTgarch,
                                false,
                                false,
                                false,
                                {"TARCHA0", "TARCHA1", "TARCHA2", "TARCHB1", "TARCHB2", "TGARCH1"}},
                      NamesCase{
                          "pgarch",
                          variance::VarianceModelType::kPgarch,
                          false,
                          false,
                          false,
                          {"PARCHA0", "PARCHA1", "PARCHA2", "PARCHB1", "PARCHB2", "PGARCH1", "LAMBDA"}}));

TEST(FurtherRowNames, HeteroRowsCountFromOneWithGarchAndFromZeroWithout) {
  HeteroInput hetero;
  hetero.variable_count = 3;
  VarianceModelInput garch;
  garch.present = true;
  // With no constant and no lags the variance model adds no rows of its own, so the lists contain
  // HET names alone.
  garch.no_constant = true;
  std::vector<std::string> with, without;
  for (const auto& row : FurtherRowNames({}, garch, false, hetero)) with.push_back(row.name);
  for (const auto& row : FurtherRowNames({}, VarianceModelInput{}, false, hetero))
    without.push_back(row.name);
  // The same three variables give two rows here, since number 0 is left out when a GARCH model is
  // present.
  EXPECT_EQ(with, (std::vector<std::string>{"HET1", "HET2"}));
  EXPECT_EQ(without, (std::vector<std::string>{"HET0", "HET1", "HET2"}));

  // One mark for each variable. The absent one gives no row and the last gives a row without a
  // parameter.
  const ParameterMark marks[] = {ParameterMark::Present, ParameterMark::Absent, ParameterMark::NoParameter};
  hetero.design_has_effects = true;
  hetero.variable_marks = marks;
  const auto rows = FurtherRowNames({}, VarianceModelInput{}, false, hetero);
  ASSERT_EQ(rows.size(), 2u);
  // The number follows the variable's place and not the row count: HET1 is skipped and the last
  // row is still HET2.
  EXPECT_EQ(rows[1].name, "HET2");
  // A row without a parameter must not advance the position in the estimate vector, or later rows
  // would read the wrong element.
  EXPECT_FALSE(rows[1].takes_position);
}

}  // namespace
}  // namespace kestrel::tables_test
