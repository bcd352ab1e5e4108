// The null-space Newton step: nearest points of affine sets and the
// minimiser of a quadratic on a line, by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/null_space_step.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// Fixture for a quadratic over an affine set. By default x is 0, nothing is active and the bounds
// are infinite, so each test switches on just the constraints it needs. The context refers to
// these vectors by span, so assigned lists must keep length n.
struct AffineSet {
  explicit AffineSet(int n)
      : x(n, 0.0),
        lower(n, kNoLowerBound),
        upper(n, kNoUpperBound),
        state(n, 0),
        order(n),
        list(n, 0),
        basis(n * n, 0.0),
        factor(n * (n + 1) / 2, 0.0),
        y(n),
        t(n),
        rot(2 * n),
        row(n),
        rhs(1, 1.0),
        multipliers(n, 9.0),
        reduced_gradient(n),
        pivots(n),
        reduced(n * (n + 1) / 2) {
    for (int i = 0; i < n; ++i) order[i] = i;
    ctx.paramCount = n;
    ctx.x = x;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.freeIndexList = order;
    ctx.activeConstraintList = list;
    ctx.nullSpaceBasis = basis;
    ctx.constraintFactor = factor;
    ctx.diffVector = y;
    ctx.direction = t;
    ctx.rotationWork = rot;
    ctx.rowWork = row;
    ctx.linearRhs = rhs;
    // The starting value 9 differs from the multiplier expected below, so a call that failed to
    // store one would be noticed.
    ctx.multipliers = multipliers;
    ctx.reducedGradient = reduced_gradient;
    ctx.pivotOrder = pivots;
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int,
                              std::span<double> out) {
      for (double& v : out) v = 1.0;
    };
  }
  // The active row x1 + x2 = 1 over two free parameters.
  void ActivateSumRow() {
    ctx.hasLinear = 1;
    ctx.linearRowCount = 1;
    ctx.constraintMode = 1;
    ctx.activeLinearCount = 1;
    const int n = ctx.paramCount;
    // Column 0 of the row-major basis spans the null space of the row and column 1 its range;
    // factor[0] is the product of the row with column 1, (1 + 1)/sqrt2 = sqrt2.
    basis[0 * n + 0] = 1 / std::numbers::sqrt2;
    basis[1 * n + 0] = -1 / std::numbers::sqrt2;
    basis[0 * n + 1] = 1 / std::numbers::sqrt2;
    basis[1 * n + 1] = 1 / std::numbers::sqrt2;
    factor[0] = std::numbers::sqrt2;
  }
  OptimizerContext ctx;
  Vec x, lower, upper;
  std::vector<std::int32_t> state, order, list;
  Vec basis, factor, y, t, rot, row, rhs, multipliers, reduced_gradient;
  std::vector<std::int32_t> pivots;
  Vec reduced;
};

TEST(ComputeNullSpaceNewtonStep, NothingActiveReturnsTheCentre) {
  AffineSet a(2);
  const Vec g = {-2 * 0.3, -2 * -1.7};
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 2.0, std::span<const double>(g), {}, {}), 0);
  EXPECT_DOUBLE_EQ(a.x[0], 0.3);
  EXPECT_DOUBLE_EQ(a.x[1], -1.7);
}

TEST(ComputeNullSpaceNewtonStep, NearestPointOfALine) {
  AffineSet a(2);
  a.ActivateSumRow();
  const Vec origin = {0.0, 0.0};
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 2.0, std::span<const double>(origin), {}, {}), 0);
  EXPECT_NEAR(a.x[0], 0.5, 1e-15);
  EXPECT_NEAR(a.x[1], 0.5, 1e-15);
  // The range part of the answer is (0.5, 0.5), fixed by the row. The null-space part of (2, 1) is
  // (0.5, -0.5), and their sum is (1, 0). x still holds the first call's result, which must not
  // affect this one.
  const Vec g = {-2.0 * 2.0, -2.0 * 1.0};  // from (2, 1): nearest point (1, 0)
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 2.0, std::span<const double>(g), {}, {}), 0);
  EXPECT_NEAR(a.x[0], 1.0, 1e-15);
  EXPECT_NEAR(a.x[1], 0.0, 1e-15);
}

TEST(ComputeNullSpaceNewtonStep, QuadraticOnALineWithMultiplier) {
  // min x1^2 + 2 x2^2 on x1 + x2 = 1: (2/3, 1/3), gradient (4/3)(1, 1).
  AffineSet a(2);
  a.ActivateSumRow();
  const Vec h = {2.0, 0.0, 4.0};
  // Here the Hessian comes from h instead of sigma, and the empty gradient stands for no linear
  // term. From (0.5, 0.5) the reduced gradient is -1/sqrt2 and the reduced Hessian 3, so the step
  // is (1/6, -1/6).
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 0, 1, 0.0, {}, std::span<const double>(h),
                                       std::span<double>(a.reduced)),
            0);
  EXPECT_NEAR(a.x[0], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(a.x[1], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(a.multipliers[0], 4.0 / 3.0, 1e-14);
}

TEST(ComputeNullSpaceNewtonStep, BoundParameterKeepsItsBound) {
  AffineSet a(3);
  a.ctx.hasBounds = 1;
  a.upper[1] = 2.5;
  a.state[1] = bound_state::kAtUpper;
  a.ctx.activeBoundCount = 1;
  // Free parameters x1 and x3 come first, the bound x2 last.
  a.order = {0, 2, 1};
  // The centre's second component, 2, is overridden by the bound 2.5, while the free components
  // reach 1 and 3 exactly.
  const Vec g = {-2.0, -4.0, -6.0};  // centre (1, 2, 3)
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 2.0, std::span<const double>(g), {}, {}), 0);
  EXPECT_EQ(a.x, (Vec{1.0, 2.5, 3.0}));
}

TEST(ComputeNullSpaceNewtonStep, UnusableSigmaChangesNothing) {
  AffineSet a(2);
  a.ctx.singularityTol = 1e-8;
  a.x = {4.0, 5.0};
  // Sigma 1e-9 lies below the tolerance 1e-8, so the call returns -1 and must leave x as it was.
  EXPECT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 1e-9, {}, {}, {}), -1);
  EXPECT_EQ(a.x, (Vec{4.0, 5.0}));
}

TEST(ComputeNullSpaceNewtonStep, EverythingAtBounds) {
  AffineSet a(2);
  a.ctx.hasBounds = 1;
  a.lower = {1.0, -1.0};
  a.upper = {3.0, 2.0};
  a.state = {bound_state::kAtLower, bound_state::kAtUpper};
  a.ctx.activeBoundCount = 2;
  // With no free parameter left the gradient may be empty, and x is made up of the active bounds:
  // lower 1 for x1, upper 2 for x2.
  ASSERT_EQ(ComputeNullSpaceNewtonStep(a.ctx, 1, 1, 2.0, {}, {}, {}), 0);
  EXPECT_EQ(a.x, (Vec{1.0, 2.0}));
}

}  // namespace
}  // namespace kestrel::optimizer
