// The hypotheses of a parsed restriction set matched to a model's
// parameters: coefficient rows and right-hand sides worked out by hand, the
// equation text, and the matching made anew for every fit.
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "procedure/restrictions/restriction_equations.h"
#include "tests/procedure/statements/parse_hooks_support.h"

namespace kestrel::testing {
namespace {

struct Row {
  std::vector<double> coefficients;
  double rhs = 0;
};

Row RowOf(const RestrictionItem& item, std::size_t parameters) {
  Row row{std::vector<double>(parameters, 0.0), 0.0};
  RestrictionCoefficients(item, row.coefficients, row.rhs);
  return row;
}

const std::vector<std::string> kNames = {"Intercept", "x1", "x2"};

TEST_F(ParseHooksTest, CoefficientRowsOfEqualitiesAndInequalities) {
  ASSERT_EQ(
      Parse("proc kestrel data=a; model y = x1 x2; restrict 2 * x1 - x2 = 3, x1 <= 5, x2 * 4 + 1 >= x1;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_NE(set, nullptr);
  const RestrictionMatch match = MatchRestrictionNames(*set, kNames);
  EXPECT_TRUE(match.restrictions_valid);
  EXPECT_EQ(match.equality_count, 1);
  EXPECT_EQ(match.inequality_count, 2);
  const Row first = RowOf(set->restrict_items[0], 3);
  EXPECT_EQ(first.coefficients, (std::vector<double>{0, 2, -1}));
  EXPECT_EQ(first.rhs, 3);
  // x1 <= 5 is -x1 >= -5.
  const Row second = RowOf(set->restrict_items[1], 3);
  EXPECT_EQ(second.coefficients, (std::vector<double>{0, -1, 0}));
  EXPECT_EQ(second.rhs, -5);
  // 4 x2 + 1 >= x1 is -x1 + 4 x2 >= -1.
  const Row third = RowOf(set->restrict_items[2], 3);
  EXPECT_EQ(third.coefficients, (std::vector<double>{0, -1, 4}));
  EXPECT_EQ(third.rhs, -1);
}

TEST_F(ParseHooksTest, InterceptIsMatchedInAnyCase) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; restrict intercept + X1 = 0;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(MatchRestrictionNames(*set, kNames).restrictions_valid);
  EXPECT_EQ(RowOf(set->restrict_items[0], 3).coefficients, (std::vector<double>{1, 1, 0}));
}

TEST_F(ParseHooksTest, ProductOfTwoParametersAndUnknownNamesAreRejected) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; restrict x1 * x2 = 0;"), 0);
  EXPECT_FALSE(MatchRestrictionNames(*SetOfModel(0), kNames).restrictions_valid);
  EXPECT_TRUE(Logged(720, 70));
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; restrict ar1 = 0;"), 0);
  EXPECT_FALSE(MatchRestrictionNames(*SetOfModel(0), kNames).restrictions_valid);
  EXPECT_TRUE(Logged(720, 71));
}

// A TEST that names no parameter of one model is flagged for that fit only:
// matched against parameters that include the name, it is valid again, and
// its neighbours are never affected.
TEST_F(ParseHooksTest, TestErrorsAreJudgedAnewForEveryFit) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; test x3 = 0; test x1 = x2;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->test_count, 2);
  EXPECT_TRUE(MatchRestrictionNames(*set, kNames).restrictions_valid);
  EXPECT_EQ(set->test_items[0].results.error, 1);
  EXPECT_EQ(set->test_items[1].results.error, 0);
  const std::vector<std::string> wider = {"Intercept", "x1", "x2", "x3"};
  MatchRestrictionNames(*set, wider);
  EXPECT_EQ(set->test_items[0].results.error, 0);
  EXPECT_EQ(RowOf(set->test_items[0], 4).coefficients, (std::vector<double>{0, 0, 0, 1}));
  MatchRestrictionNames(*set, kNames);
  EXPECT_EQ(set->test_items[0].results.error, 1);
}

TEST_F(ParseHooksTest, TestTypesAndEquationText) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; test x1 = 0, -x2 + 2 = x1; test x1 / wald;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_NE(set, nullptr);
  const RestrictionMatch match = MatchRestrictionNames(*set, kNames);
  EXPECT_EQ(match.largest_test_equations, 2);
  EXPECT_EQ(set->test_items[0].results.equation_count, 2);
  // No type: the default-test bit is added; WALD keeps its own bits.
  EXPECT_EQ(set->test_items[0].test_types, 0x80);
  EXPECT_EQ(set->test_items[1].test_types, 0x88);
  EXPECT_EQ(CompactEquationText(set->test_items[0]), "x1=0,-x2+2=x1");
  EXPECT_EQ(FormatRestrictionEquation(set->test_items[0]), " x1  =  0 , - x2 + 2  =  x1 ");
  // An empty right side prints as 0.
  EXPECT_EQ(CompactEquationText(set->test_items[1]), "x1=0");
}

}  // namespace
}  // namespace kestrel::testing

namespace kestrel::testing {
namespace {

// The optimiser's rows: n coefficients, type 0, right-hand side; a row
// that asks for the sparse form gets missing values for its zeros.
TEST_F(ParseHooksTest, OptimizerConstraintRows) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1 x2; restrict x1 = 1, x1 + 2 * x2 >= 3;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_NE(set, nullptr);
  MatchRestrictionNames(*set, kNames);
  std::vector<double> rows(2 * 5, 0.0);
  rows[5] = nuv::kOrdinaryMissing;  // the second row asks for the sparse form
  const ConstraintRowCounts counts = BuildRestrictionRows(*set, 3, rows);
  EXPECT_EQ(counts.one_coefficient, 1);
  EXPECT_EQ(counts.several_coefficients, 1);
  EXPECT_EQ(counts.several_nonzero, 2);
  EXPECT_EQ(std::vector<double>(rows.begin(), rows.begin() + 5), (std::vector<double>{0, 1, 0, 0, 1}));
  EXPECT_TRUE(nuv::IsMissing(rows[5]));
  EXPECT_EQ(rows[6], 1);
  EXPECT_EQ(rows[7], 2);
  EXPECT_EQ(rows[8], 0);  // an inequality is written as an equality row
  EXPECT_EQ(rows[9], 3);
}

}  // namespace
}  // namespace kestrel::testing
