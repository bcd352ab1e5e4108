// The rows that restrict, as the host's engine is given them: a RESTRICT
// equation given twice (once scaled), or one that follows from others and
// from parameters fixed by equal bounds, is left out; a dependent equation
// that contradicts the others, and every independent row, stay. Handed a
// row twice, the engine's multipliers were undetermined and it ended at
// another point (relative differences up to 2e-4 in the estimates).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/context/context_records.h"
#include "variance/independent_rows.h"

namespace kestrel::variance {
namespace {

constexpr std::size_t kRowParameters = 3;

struct RestrictingRowsCase {
  const char* name;
  std::vector<double> coefficients;  // 3 per row, equalities first
  std::vector<double> rhs;
  int equality_rows;
  bool first_fixed;  // parameter 0 fixed at 0.2 by equal bounds
  std::vector<int> kept;
};

void PrintTo(const RestrictingRowsCase& c, std::ostream* out) { *out << c.name; }

class RestrictingRowsTest : public ::testing::TestWithParam<RestrictingRowsCase> {};

TEST_P(RestrictingRowsTest, KeepsTheRowsThatRestrict) {
  const RestrictingRowsCase& c = GetParam();
  std::vector<double> lower(kRowParameters, optimizer::kNoLowerBound),
      upper(kRowParameters, optimizer::kNoUpperBound);
  if (c.first_fixed) lower[0] = upper[0] = 0.2;
  optimizer::LinearConstraintSet set;
  set.coefficients = c.coefficients;
  set.rhs = c.rhs;
  set.equalityRows = c.equality_rows;
  set.lower = lower;
  set.upper = upper;
  EXPECT_EQ(RestrictingRows(set, kRowParameters), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestrictingRowsTest,
    ::testing::Values(
        RestrictingRowsCase{"EqualityTwice", {0, 1, 1, 0, 2, 2}, {0.95, 1.9}, 2, false, {0}},
        RestrictingRowsCase{
            "CombinationOfTwo", {1, 1, 0, 0, 1, 1, 1, 2, 1}, {0.5, 0.95, 1.45}, 3, false, {0, 1}},
        RestrictingRowsCase{"ContradictionStays", {0, 1, 1, 0, 2, 2}, {0.95, 1.8}, 2, false, {0, 1}},
        RestrictingRowsCase{"RowOnAFixedParameter", {1, 0, 0, 0, 1, 1}, {0.2, 0.95}, 2, true, {1}},
        RestrictingRowsCase{
            "RowOnAFixedParameterContradicting", {1, 0, 0, 0, 1, 1}, {0.3, 0.95}, 2, true, {0, 1}},
        RestrictingRowsCase{
            "InequalityTwice", {0, 1, 1, 1, 0, 0, 1, 0, 0}, {0.95, 0.1, 0.1}, 1, false, {0, 1}},
        RestrictingRowsCase{
            "IndependentRowsStay", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.1, 0.2, 0.3}, 3, false, {0, 1, 2}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// One elimination tells both whether a row restricts and what the rows so
// far fix: x0 + x1 = 0.5 fixes nothing; with x1 = 0.2 both are fixed
// (x0 = 0.3 from the reduced first row); twice the first row repeats; x0 =
// 0.4 contradicts.
TEST(ReducedRows, TellsTheRowsThatRestrictAndTheParametersTheyFix) {
  ReducedRows reduced(kRowParameters);
  EXPECT_EQ(reduced.Take(std::vector<double>{1, 1, 0}, 0.5), ReducedRows::Fit::kIndependent);
  EXPECT_TRUE(reduced.FixedParameters().empty());
  EXPECT_EQ(reduced.Take(std::vector<double>{0, 1, 0}, 0.2), ReducedRows::Fit::kIndependent);
  const std::vector<ReducedRows::Fixed> fixed = reduced.FixedParameters();
  ASSERT_EQ(fixed.size(), 2U);
  EXPECT_EQ(fixed[0].parameter, 0U);
  EXPECT_DOUBLE_EQ(fixed[0].value, 0.3);
  EXPECT_EQ(fixed[1].parameter, 1U);
  EXPECT_DOUBLE_EQ(fixed[1].value, 0.2);
  EXPECT_EQ(reduced.Take(std::vector<double>{2, 2, 0}, 1.0), ReducedRows::Fit::kRepeat);
  EXPECT_EQ(reduced.Take(std::vector<double>{1, 0, 0}, 0.4), ReducedRows::Fit::kContradicts);
  EXPECT_EQ(reduced.Take(std::vector<double>{0, 0, 0}, 0.0), ReducedRows::Fit::kRepeat);
  EXPECT_EQ(reduced.FixedParameters().size(), 2U);
}

}  // namespace
}  // namespace kestrel::variance
