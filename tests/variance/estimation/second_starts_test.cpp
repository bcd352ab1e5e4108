// The second starts a likelihood fit tries after its first end: the points
// chosen for coefficients at their bounds, the grid over a further lag held
// at zero, and the move of a start onto the constraints.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "optimizer/context/context_records.h"
#include "tests/variance/intercept_variance_shape.h"
#include "variance/equality_rows_start.h"
#include "variance/lag_spread_grid.h"
#include "variance/second_starts.h"
#include "variance/variance_constraint_set.h"

// The starts of the second runs after a GARCH-family end: which
// coefficients a start moves off a bound 0 and where to (the persistence
// and the unconditional variance worked by hand), and which the nested
// model holds.
namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;
constexpr double kNone = optimizer::kNoUpperBound;

// An intercept, then the variance block of the given lags and family.
VarianceModelShape Shape(const Lags& arch, const Lags& garch, VarianceFamily family) {
  return testing_shapes::InterceptThenVariance(arch, garch, family);
}

TEST(SecondStartsTest, AGarchCoefficientAtZeroMovesToThePersistenceOfNineTenths) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  // Intercept, ARCH0, ARCH1, GARCH1: the ARCH(1) model's end.
  const Vec end = {0.05, 0.6, 0.1, 0.0};
  const Vec start = StartOffZeroBound(layout, end, set.lower, set.upper);
  ASSERT_EQ(start.size(), 4u);
  // GARCH1 = 0.9 - 0.1; ARCH0 keeps 0.6 / (1 - 0.1) = omega / (1 - 0.9).
  EXPECT_DOUBLE_EQ(start[3], 0.8);
  EXPECT_NEAR(start[1] / (1.0 - 0.9), 0.6 / (1.0 - 0.1), 1e-12);
  EXPECT_EQ(start[0], 0.05);
  EXPECT_EQ(start[2], 0.1);
}

// ARCH1 held at 0 beside a GARCH1 far below its share: both move to the
// usual split, ARCH1 = 0.1 and GARCH1 = 0.8 (a BY group ended at ARCH1 = 0,
// GARCH1 = 0.0007, 1.5 below the maximum at ARCH1 = 0.04, GARCH1 = 0.84;
// ARCH1 alone at 0.9 led the second run nowhere better).
TEST(SecondStartsTest, AnArchCoefficientAtZeroBesideASmallGarchTakesTheUsualSplit) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const Vec end = {0.16, 0.87, 0.0, 0.0007};
  const Vec start = StartOffZeroBound(layout, end, set.lower, set.upper);
  ASSERT_EQ(start.size(), 4u);
  EXPECT_DOUBLE_EQ(start[2], 0.1);
  EXPECT_NEAR(start[3], 0.8, 1e-15);
  // The unconditional variance omega / (1 - persistence) stays.
  EXPECT_NEAR(start[1] / (1.0 - 0.9), 0.87 / (1.0 - 0.0007), 1e-12);
  EXPECT_EQ(start[0], 0.16);
  // A GARCH1 that already holds its share keeps it: ARCH1 takes the rest.
  const Vec persistent = StartOffZeroBound(layout, Vec{0.16, 0.1, 0.0, 0.85}, set.lower, set.upper);
  ASSERT_EQ(persistent.size(), 4u);
  EXPECT_EQ(persistent[3], 0.85);
  EXPECT_NEAR(persistent[2], 0.075, 1e-15);
}

TEST(SecondStartsTest, WhenTheOthersReachNineTenthsHalfTheRoomLeftIsTaken) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNonnegative);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const Vec start = StartOffZeroBound(layout, Vec{0.0, 0.2, 0.94, 0.0}, set.lower, set.upper);
  ASSERT_EQ(start.size(), 4u);
  EXPECT_NEAR(start[3], 0.03, 1e-15);
  EXPECT_NEAR(start[1], 0.2 * 0.03 / 0.06, 1e-15);
}

TEST(SecondStartsTest, AnInteriorEndOrOneWithoutRoomGivesNoStart) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_TRUE(StartOffZeroBound(layout, Vec{0.0, 0.05, 0.1, 0.85}, set.lower, set.upper).empty());
  EXPECT_TRUE(StartOffZeroBound(layout, Vec{0.0, 0.05, 1.0, 0.0}, set.lower, set.upper).empty());
  // EGARCH has no bounds: nothing is held.
  const VarianceModelShape egarch = Shape(one, one, FamilyOfProcess(VarianceModelType::kEgarch));
  const VarianceConstraintSet free = BuildVarianceConstraintSet(egarch, {});
  EXPECT_TRUE(
      StartOffZeroBound(SecondStartLayoutOf(egarch), Vec{0.0, -0.1, 0.0, 0.0, 0.0}, free.lower, free.upper)
          .empty());
}

TEST(SecondStartsTest, TheNestedModelHoldsTheFurtherLagsAndTheirSecondSet) {
  const Lags three = {1, 2, 3};
  const Lags two = {1, 2};
  // Intercept, ARCH0, ARCH1..3, PSI1..3 (TGARCH's second set), GARCH1..2.
  const VarianceModelShape shape = Shape(three, two, FamilyOfProcess(VarianceModelType::kTgarch));
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  EXPECT_EQ(layout.further_lags, (std::vector<int>{3, 6, 4, 7, 9}));
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const NestedBounds bounds = NestedModelBounds(layout, shape.parameter_count, set.lower, set.upper);
  for (int j : layout.further_lags) {
    EXPECT_EQ(bounds.lower[static_cast<std::size_t>(j)], 0.0) << j;
    EXPECT_EQ(bounds.upper[static_cast<std::size_t>(j)], 0.0) << j;
  }
  EXPECT_EQ(bounds.upper[2], set.upper.empty() ? kNone : set.upper[2]);
  const Vec nested_end = {0.1, 0.2, 0.15, 0.0, 0.0, 0.05, 0.0, 0.0, 0.7, 0.0};
  const Vec start = {0.0, 1.0, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
  const Vec full = StartFromNestedEnd(layout, nested_end, start);
  EXPECT_EQ(full, (Vec{0.1, 0.2, 0.15, 1e-6, 1e-6, 0.05, 1e-6, 1e-6, 0.7, 1e-6}));
}

TEST(SecondStartsTest, AnIntegratedModelHoldsItsFurtherLagsAtTheirPositiveBound) {
  const Lags two = {1, 2};
  const Lags one = {1};
  const VarianceModelShape shape = Shape(two, one, VarianceFamily::kIntegrated);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const NestedBounds bounds = NestedModelBounds(layout, shape.parameter_count, set.lower, set.upper);
  ASSERT_EQ(layout.further_lags, (std::vector<int>{3}));
  EXPECT_EQ(bounds.lower[3], kPositiveMargin);
  EXPECT_EQ(bounds.upper[3], kPositiveMargin);
}

TEST(SecondStartsTest, AModelWithoutArchOrGarchTermsHasNoSecondStart) {
  VarianceModelShape shape;
  shape.first_variance = 1;
  shape.family = VarianceFamily::kNoConstraint;
  shape.parameter_count = PositionsOf(shape).first_hetero;
  EXPECT_TRUE(SecondStartLayoutOf(shape).Empty());
}

// Which first coefficients an end holds just above their bound 0 (and so
// are tried at the bound): above kHeldAtBoundGap (below it the bound's own
// second start runs) and at most kNearZeroBoundGap.
struct NearBoundCase {
  const char* name;
  const char* what;
  Vec end;  // intercept, ARCH0, ARCH1, GARCH1
  std::vector<int> near;
};

void PrintTo(const NearBoundCase& c, std::ostream* os) { *os << c.name; }

class NearZeroBoundTest : public ::testing::TestWithParam<NearBoundCase> {};

TEST_P(NearZeroBoundTest, NamesTheCoefficientsJustAboveTheirBound) {
  const Lags one = {1};
  const VarianceModelShape shape = Shape(one, one, VarianceFamily::kNelsonCao);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(NearZeroBoundCoefficients(layout, GetParam().end, set.lower, set.upper), GetParam().near)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NearZeroBoundTest,
    ::testing::Values(NearBoundCase{"TinyGarchBesideSmallArch",
                                    "GARCH1 0.00007 (a BY group 2.7 below its maximum)",
                                    {0.14, 0.87, 0.0018, 0.00007},
                                    {3, 2}},
                      NearBoundCase{"SmallGarch", "GARCH1 0.0013", {0.13, 0.94, 0.093, 0.0013}, {3}},
                      NearBoundCase{
                          "BothSmall", "both small: GARCH1 first", {0.1, 0.9, 0.005, 0.002}, {3, 2}},
                      NearBoundCase{"AtTheBound", "at the bound: its own start", {0.1, 0.9, 0.05, 0.0}, {}},
                      NearBoundCase{"AtTheGap", "at the gap", {0.1, 0.9, 0.05, 1e-6}, {}},
                      NearBoundCase{"Interior", "interior", {0.1, 0.1, 0.05, 0.85}, {}},
                      NearBoundCase{"BeyondTheReach", "just beyond the reach", {0.1, 0.9, 0.05, 0.0101}, {}}),
    [](const ::testing::TestParamInfo<NearBoundCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace kestrel::variance

// Two helpers of the starts after or instead of a GARCH-family run: the
// grid that spreads the first lag's coefficient over a further lag held at
// 0 (lag_spread_grid.h), and the start moved onto the bounds and equality
// rows by the least change (equality_rows_start.h). The points are worked
// by hand.
namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;

// PGARCH(2,1): Intercept, PARCHA0, PARCHA1, PARCHA2, PARCHB1, PARCHB2,
// PGARCH1, LAMBDA; PARCHA2 ended at its bound 0.
TEST(LagSpreadGridTest, APowerLagHeldAtZeroTakesSharesOfTheFirstWithEachAsymmetry) {
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(
      Lags{1, 2}, Lags{1}, FamilyOfProcess(VarianceModelType::kPgarch));
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const optimizer::LinearConstraintSet linear = set.AsLinearConstraintSet();
  const Vec end = {0.03, 0.05, 0.2, 0.0, 0.09, 0.15, 0.84, 0.6};
  const std::vector<Vec> points = LagSpreadStarts(layout, end, linear);
  ASSERT_EQ(points.size(), 6u);
  // The first: a tenth of PARCHA1 moved to PARCHA2, PARCHB2 -0.9.
  EXPECT_DOUBLE_EQ(points[0][2], 0.18);
  EXPECT_DOUBLE_EQ(points[0][3], 0.02);
  EXPECT_EQ(points[0][5], -0.9);
  // The last: a quarter, PARCHB2 0.9; the rest as the end had them.
  EXPECT_DOUBLE_EQ(points[5][2], 0.15);
  EXPECT_DOUBLE_EQ(points[5][3], 0.05);
  EXPECT_EQ(points[5][5], 0.9);
  for (const Vec& p : points) {
    EXPECT_EQ(p[1], 0.05);
    EXPECT_EQ(p[4], 0.09);
    EXPECT_EQ(p[6], 0.84);
    EXPECT_EQ(p[7], 0.6);
  }
}

TEST(LagSpreadGridTest, NoPointsWhenNoFurtherLagIsHeldAtZero) {
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(Lags{1, 2}, Lags{1},
                                                                         VarianceFamily::kNonnegative);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const optimizer::LinearConstraintSet linear = set.AsLinearConstraintSet();
  // Intercept, ARCH0, ARCH1, ARCH2, GARCH1.
  EXPECT_TRUE(LagSpreadStarts(layout, Vec{0.0, 0.1, 0.1, 0.05, 0.8}, linear).empty());
  // ARCH2 at 0: a tenth and a quarter of ARCH1.
  const std::vector<Vec> points = LagSpreadStarts(layout, Vec{0.0, 0.1, 0.2, 0.0, 0.7}, linear);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[1][3], 0.05);
}

// One equality row x1 + x2 = 1 with bounds 0 <= x <= 10: the start (-1,
// 0.2, 0.3) goes to x0 = 0 (its bound), then moves by the least amount onto
// the row: x1 and x2 each gain 0.25.
TEST(StartMovedOntoConstraintsTest, BoundsFirstThenTheLeastChangeOntoTheRows) {
  const Vec lower = {0.0, 0.0, 0.0};
  const Vec upper = {10.0, 10.0, 10.0};
  const Vec coefficients = {0.0, 1.0, 1.0};
  const Vec rhs = {1.0};
  optimizer::LinearConstraintSet set;
  set.lower = lower;
  set.upper = upper;
  set.coefficients = coefficients;
  set.rhs = rhs;
  set.equalityRows = 1;
  const Vec moved = StartMovedOntoConstraints(set, Vec{-1.0, 0.2, 0.3});
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0], 0.0);
  EXPECT_DOUBLE_EQ(moved[1], 0.45);
  EXPECT_DOUBLE_EQ(moved[2], 0.55);
  // A row whose least change leaves a bound gives no start.
  const Vec far_rhs = {30.0};
  set.rhs = far_rhs;
  EXPECT_TRUE(StartMovedOntoConstraints(set, Vec{1.0, 0.2, 0.3}).empty());
}

}  // namespace
}  // namespace kestrel::variance
