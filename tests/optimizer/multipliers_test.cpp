// Multipliers and the Lagrangian on small problems solved by hand: the
// multipliers satisfy g = sum lambda_s a_s + sum mu_p e_p at the point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "optimizer/constraints/newton_multipliers.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/multipliers.h"

namespace kestrel::optimizer {
namespace {

const double kRoot2 = std::sqrt(2.0);

// n parameters with the active set given by the test; linear row 0 is
// x1 + ... + xn >= rhs.
struct ActiveSet {
  // Every buffer is sized for n parameters: basis is n x n, while factor, hessian and reduced are
  // packed triangles of n(n+1)/2 entries. Each x starts at 0.5, strictly between its bounds 0 and
  // 1, and out starts at 99 so that a test can recognise an entry that was not written.
  explicit ActiveSet(int n)
      : x(n, 0.5),
        g(n, 0.0),
        lower(n, 0.0),
        upper(n, 1.0),
        state(n, 0),
        order(n),
        list(n, 0),
        basis(n * n, 0.0),
        factor(n * (n + 1) / 2, 0.0),
        work(n),
        rot(2 * n),
        row(n),
        out(n, 99.0),
        rhs(1, 1.0),
        hessian(n * (n + 1) / 2),
        reduced(n * (n + 1) / 2),
        reduced_gradient(n),
        newton(n),
        pivots(n),
        factor_work(n) {
    // Tests list free parameters first and bound ones last. The identity order does this when the
    // last parameters are the bound ones; a test that binds only x1 must reorder.
    for (int i = 0; i < n; ++i) order[i] = i;
    ctx.paramCount = n;
    // The context holds spans over these vectors, not copies. A test may assign a list of the same
    // length, but a longer one could reallocate the vector and leave its span dangling. For the
    // same reason a fixture must be passed by reference, since a copy would still point at the
    // original's buffers.
    ctx.x = x;
    ctx.gradient = g;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.freeIndexList = order;
    ctx.activeConstraintList = list;
    ctx.nullSpaceBasis = basis;
    ctx.constraintFactor = factor;
    ctx.diffVector = work;
    ctx.rotationWork = rot;
    ctx.rowWork = row;
    ctx.linearRhs = rhs;
    ctx.packedHessian = hessian;
    ctx.reducedHessian = reduced;
    ctx.reducedGradient = reduced_gradient;
    ctx.newtonMultipliers = newton;
    ctx.pivotIndex = pivots;
    ctx.factorWork = factor_work;
    ctx.hasBounds = 1;
    ctx.hasLinear = 1;
    ctx.linearRowCount = 1;
    ctx.constraintMode = 1;
    // The row index is ignored and every coefficient is 1, so the same routine serves any n.
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int,
                              std::span<double> out_row) {
      for (double& v : out_row) v = 1.0;
    };
  }
  OptimizerContext ctx;
  std::vector<double> x, g, lower, upper;
  std::vector<std::int32_t> state, order, list;
  // out is not attached to ctx; the tests pass it as the output argument.
  std::vector<double> basis, factor, work, rot, row, out, rhs, hessian, reduced, reduced_gradient, newton;
  std::vector<std::int32_t> pivots;
  std::vector<double> factor_work;
};

TEST(ComputeLagrangeMultipliers, BoundsOnlySignByState) {
  ActiveSet s(3);
  s.ctx.activeBoundCount = 3;
  // All three components of v are 2, so only the state can change the result: the parameter at its
  // upper bound gets -2, the one at its lower bound 2, and the fixed one keeps the sign of v, also
  // 2.
  s.state = {bound_state::kAtUpper, bound_state::kAtLower, bound_state::kFixed};
  const double v[] = {2.0, 2.0, 2.0};
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(v),
                                       std::span<double>(s.out)),
            0);
  EXPECT_EQ(s.out[0], -2.0);
  EXPECT_EQ(s.out[1], 2.0);
  EXPECT_EQ(s.out[2], 2.0);
}

TEST(ComputeLagrangeMultipliers, NothingActiveLeavesOutputUntouched) {
  ActiveSet s(2);
  const double v[] = {1.0, 1.0};
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(v),
                                       std::span<double>(s.out)),
            0);
  EXPECT_EQ(s.out[0], 99.0);
  // The count now claims one active bound while state still marks no parameter, and the call must
  // report this instead of returning multipliers.
  s.ctx.hasLinear = 0;
  s.ctx.activeBoundCount = 1;
  EXPECT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(v),
                                       std::span<double>(s.out)),
            kInconsistent);
}

// Free (x1, x2) with the active row x1 + x2 >= 1: Z = (1, -1)/sqrt2 spans its
// null space, Y = (1, 1)/sqrt2 its range, T = a'Y = sqrt2.
void SetUpRowOverFirstTwo(ActiveSet& s) {
  // basis is stored by rows with stride n, so column 0 is Z and column 1 is Y. Taking n from the
  // context keeps the indices right for three parameters too, where the third row stays zero.
  const int n = s.ctx.paramCount;
  s.ctx.activeLinearCount = 1;
  s.list[0] = 0;
  s.basis[0 * n + 0] = 1 / kRoot2;
  s.basis[1 * n + 0] = -1 / kRoot2;
  s.basis[0 * n + 1] = 1 / kRoot2;
  s.basis[1 * n + 1] = 1 / kRoot2;
  // Only the leading entry of the packed factor is needed, as T is 1 x 1 for a single active row.
  s.factor[0] = kRoot2;
}

TEST(ComputeLagrangeMultipliers, OneLinearRow) {
  ActiveSet s(2);
  SetUpRowOverFirstTwo(s);
  // Y'v = 6/sqrt2 = 3 sqrt2, and dividing by T = sqrt2 gives 3. Z'v is 0, so v lies entirely in
  // the range of the row.
  const double v[] = {3.0, 3.0};
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(v),
                                       std::span<double>(s.out)),
            0);
  EXPECT_NEAR(s.out[0], 3.0, 1e-15);
}

TEST(ComputeLagrangeMultipliers, LinearRowAndBoundTogether) {
  // x3 at its lower bound and x1 + x2 + x3 >= 1 active; g = 3 a + 2 e3.
  ActiveSet s(3);
  SetUpRowOverFirstTwo(s);
  s.ctx.activeBoundCount = 1;
  s.state[2] = bound_state::kAtLower;
  // The free part (3, 3) fixes the row multiplier at 3. The row also has coefficient 1 on x3, so
  // the bound multiplier is what remains there: 5 - 3 = 2.
  const double v[] = {3.0, 3.0, 5.0};
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), false, std::span<const double>(v),
                                       std::span<double>(s.out)),
            0);
  EXPECT_NEAR(s.out[0], 2.0, 1e-15);  // the bound first
  EXPECT_NEAR(s.out[1], 3.0, 1e-15);
  // The same in active-set coordinates: Q'v over the free parameters, then
  // the bound component.
  const double transformed[] = {0.0, 6.0 / kRoot2, 5.0};
  ASSERT_EQ(ComputeLagrangeMultipliers(s.ctx.Shape(), s.ctx.Work(), s.ctx.Slots(), s.ctx.Constraints(),
                                       s.ctx.ActiveSet(), true, std::span<const double>(transformed),
                                       std::span<double>(s.out)),
            0);
  EXPECT_NEAR(s.out[0], 2.0, 1e-15);
  EXPECT_NEAR(s.out[1], 3.0, 1e-15);
}

TEST(ComputeNewtonMultipliers, MultiplierOfTheReducedNewtonPoint) {
  // min x1^2 + 2 x2^2 subject to x1 + x2 = 1: x* = (2/3, 1/3), g(x*) = (4/3) a.
  ActiveSet s(2);
  SetUpRowOverFirstTwo(s);
  s.ctx.technique = 2;
  // Packed lower triangle of diag(2, 4), the Hessian of the objective. The gradient set below is
  // its product with x = (0.5, 0.5), a point that already satisfies the row.
  s.hessian = {2.0, 0.0, 4.0};
  s.x = {0.5, 0.5};
  s.g = {1.0, 2.0};
  // The reduced gradient is an input that the test must supply. With Z'HZ = (2 + 4)/2 = 3 the step
  // is (1/6, -1/6), which leads to (2/3, 1/3), where g + Hp = (4/3, 4/3) and the multiplier is
  // 4/3.
  s.reduced_gradient[0] = (1.0 - 2.0) / kRoot2;  // Z'g
  ASSERT_EQ(ComputeNewtonMultipliers(s.ctx), NewtonMultiplierResult::kComputed);
  EXPECT_NEAR(s.newton[0], 4.0 / 3.0, 1e-14);
  // With all other data unchanged, the technique code alone turns the result into kInconsistent.
  s.ctx.technique = 11;
  EXPECT_EQ(ComputeNewtonMultipliers(s.ctx), NewtonMultiplierResult::kInconsistent);
}

TEST(ComputeLagrangian, ValueAndGradientOfActiveConstraints) {
  // f = 7, g = (1, 2); active: x1 at lower bound 0.25 (x1 = 0.5, mu = 0.5)
  // and the nonlinear constraint c(x) = x1 x2 - 0.1 (value 0.15, lambda 2,
  // gradient (x2, x1)).
  ActiveSet s(2);
  // Multipliers are stored with bounds first: 0.5 belongs to the bound on x1 and 2 to the
  // nonlinear constraint.
  std::vector<double> values = {0.15}, jacobian = {0.5, 0.5}, lg(2), multipliers = {0.5, 2.0};
  s.ctx.hasNonlinear = 1;
  s.ctx.linearRowCount = 0;
  s.ctx.nonlinearValues = values;
  s.ctx.nonlinearJacobian = jacobian;
  s.ctx.lagrangianGradient = lg;
  s.ctx.multipliers = multipliers;
  s.ctx.f = 7.0;
  s.g = {1.0, 2.0};
  s.lower[0] = 0.25;
  s.state[0] = bound_state::kAtLower;
  // x2 is free and comes first; x1 is at its bound and comes last.
  s.order = {1, 0};
  s.ctx.activeBoundCount = 1;
  // activeLinearCount also counts active nonlinear constraints, which share the list with the
  // linear rows.
  s.ctx.activeLinearCount = 1;
  s.list[0] = 0;  // code 0 >= linearRowCount 0: nonlinear constraint 0
  ComputeLagrangian(s.ctx, true);
  // Each active constraint subtracts multiplier times slack: 7 - 0.125 - 0.3 = 6.575.
  EXPECT_DOUBLE_EQ(s.ctx.lagrangianValue, 7.0 - 0.25 * 0.5 - 0.15 * 2.0);
  EXPECT_DOUBLE_EQ(lg[0], 1.0 - 0.5 - 2.0 * 0.5);
  EXPECT_DOUBLE_EQ(lg[1], 2.0 - 2.0 * 0.5);
  // The gradient is (-0.5, 1), so the largest absolute entry is 1.
  EXPECT_DOUBLE_EQ(s.ctx.lagrangianGradientMax, 1.0);
  s.ctx.hasNonlinear = 0;
  // The marker -1 must survive: without nonlinear constraints the call leaves the stored value
  // alone.
  s.ctx.lagrangianValue = -1.0;
  ComputeLagrangian(s.ctx, true);
  EXPECT_EQ(s.ctx.lagrangianValue, -1.0);
}

}  // namespace
}  // namespace kestrel::optimizer
