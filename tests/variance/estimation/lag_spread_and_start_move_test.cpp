// Two helpers of the starts after or instead of a GARCH-family run: the
// grid that spreads the first lag's coefficient over a further lag held at
// 0 (lag_spread_grid.h), and the start moved onto the bounds and equality
// rows by the least change (equality_rows_start.h). The points are worked
// by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "optimizer/constraints/linear_constraint_install.h"
#include "tests/variance/intercept_variance_shape.h"
#include "variance/equality_rows_start.h"
#include "variance/lag_spread_grid.h"
#include "variance/second_starts.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;

// PGARCH(2,1): Intercept, PARCHA0, PARCHA1, PARCHA2, PARCHB1, PARCHB2,
// PGARCH1, LAMBDA; PARCHA2 ended at its bound 0.
TEST(LagSpreadGridTest, APowerLagHeldAtZeroTakesSharesOfTheFirstWithEachAsymmetry) {
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(Lags{1, 2}, Lags{1},
                                                                         VarianceFamily::kPgarch);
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
