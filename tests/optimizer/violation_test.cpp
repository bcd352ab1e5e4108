// Violation measures and the local model on small hand-checked cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/local_model.h"
#include "optimizer/numerics/violation.h"
#include "tests/optimizer/context_slots.h"
#include "tests/optimizer/test_problems.h"

namespace kestrel::optimizer {
namespace {

// Two parameters with rows: equality x1 + x2 = b0, inequality x1 - x2 >= b1.
struct Constrained {
  // The body runs after all members are initialised, so the vectors declared below ctx already
  // exist when the views are taken.
  Constrained() {
    ctx.paramCount = 2;
    ctx.x = x;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.rowWork = row;
    ctx.linearRhs = rhs;
    ctx.nonlinearValues = c;
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int code,
                              std::span<double> out) {
      // Code 0 yields the equality row (1, 1); any other code yields the inequality row (1, -1).
      out[0] = 1.0;
      out[1] = code == 0 ? 1.0 : -1.0;
    };
  }
  OptimizerContext ctx;
  ContextSlots slots{ctx};
  // At x = (1, 2) the two rows evaluate to 3 and -1, the figures behind the residuals in the
  // tests.
  std::vector<double> x = {1.0, 2.0}, lower = {kNoLowerBound, kNoLowerBound},
                      upper = {kNoUpperBound, kNoUpperBound};
  std::vector<std::int32_t> state = {0, 0};
  std::vector<double> row = {0, 0}, rhs = {0, 0}, c = {0, 0};
};

TEST(MeasureViolation, NothingToViolateGivesZero) {
  Constrained p;
  EXPECT_EQ(MeasureMaxViolation(p.ctx, p.ctx.ActiveSet()), 0.0);
  EXPECT_EQ(MeasureGeneralViolation(p.ctx, p.ctx.ActiveSet()), 0.0);
}

TEST(MeasureViolation, EqualityAndInequalityRows) {
  Constrained p;
  p.ctx.hasLinear = 1;
  p.ctx.linearRowCount = 2;
  p.ctx.linearEqualityRowCount = 1;
  // Assigning two values to a two-element vector keeps the length that the context's view was
  // taken with.
  p.rhs = {6.0, -3.0};  // equality residual 3 - 6 = -3; inequality residual -1 + 3 = 2
  EXPECT_EQ(MeasureGeneralViolation(p.ctx, p.ctx.ActiveSet()), 3.0);
  p.rhs = {3.0, 1.0};  // inequality row short by 2
  // The equality now holds exactly, 3 - 3 = 0, so the result comes from the inequality alone: -1 -
  // 1 = -2.
  EXPECT_EQ(MeasureGeneralViolation(p.ctx, p.ctx.ActiveSet()), 2.0);
}

TEST(MeasureViolation, FixedParameterMeasuredAgainstLowerBoundOnly) {
  Constrained p;
  p.ctx.hasBounds = 1;
  p.lower[0] = 0.7;
  p.upper[0] = 5.0;
  p.state[0] = bound_state::kFixed;
  // x1 = 1 lies inside [0.7, 5], yet a fixed parameter counts its distance from the lower bound, 1
  // - 0.7. The tolerance is there because 0.7 is not exact in binary.
  EXPECT_NEAR(MeasureMaxViolation(p.ctx, p.ctx.ActiveSet()), 0.3, 1e-15);
  // No longer fixed, x1 is within its bounds and adds nothing, leaving x2 to decide the maximum.
  p.state[0] = 0;
  p.upper[1] = -3.0;  // x2 = 2 above its upper bound by 5
  EXPECT_EQ(MeasureMaxViolation(p.ctx, p.ctx.ActiveSet()), 5.0);
  // The general measure leaves bounds out, so the same point scores 0.
  EXPECT_EQ(MeasureGeneralViolation(p.ctx, p.ctx.ActiveSet()), 0.0);
}

TEST(MeasureViolation, FailingConstraintRoutineGivesDblMax) {
  Constrained p;
  p.ctx.hasNonlinear = 1;
  p.ctx.nonlinearCount = 2;
  p.ctx.nonlinearEqualityCount = 1;
  p.c = {-0.5, -2.0};
  // The equality is off by 0.5 and the inequality short by 2; the largest counts, as a sum would
  // give 2.5.
  EXPECT_EQ(MeasureGeneralViolation(p.ctx, p.ctx.ActiveSet()), 2.0);  // stored values used without a routine
  p.slots.constraints = [](OptimizerContext& c) {
    // evalError stays 0, so the nonzero return alone has to be taken as the failure.
    c.evalError = 0;
    return 1;
  };
  EXPECT_EQ(MeasureMaxViolation(p.ctx, p.ctx.ActiveSet()), DBL_MAX);
}

TEST(EvaluateLocalModel, DifferenceHessianAndViolationAndReducedHessian) {
  test::Harness h(test::Quadratic());
  // Three parameters need 3 * 4 / 2 = 6 packed entries, and a row buffer of 3 for the routine
  // below.
  std::vector<double> reduced(6), work(3), row(3), rhs = {10.0};
  h.ctx.reducedHessian = reduced;
  h.ctx.rowWork = row;
  h.ctx.linearRhs = rhs;
  h.ctx.hasLinear = 1;
  h.ctx.linearRowCount = 1;
  h.ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int,
                              std::span<double> out) { out[0] = out[1] = out[2] = 1.0; };
  h.ctx.fdCode = 3001;  // Hessian from forward gradient differences
  h.ctx.derivativeLevel = 1;
  ASSERT_EQ(EvaluateLocalModel(h.ctx, nullptr, std::span<double>(work)), 0);
  EXPECT_NEAR(h.ctx.maxViolation, 10.0 - 1.0, 1e-15);  // a'x = 0.5 - 1.5 + 2 = 1
  const double expected[] = {4, 1, 3, -2, 0.5, 5};
  for (int k = 0; k < 6; ++k) {
    // The gradient is linear in x, so forward differences carry rounding error but no truncation
    // error.
    EXPECT_NEAR(h.ctx.packedHessian[k], expected[k], 1e-6);
    EXPECT_EQ(reduced[k], h.ctx.packedHessian[k]);  // no active set: the whole Hessian
  }
}

TEST(EvaluateLocalModel, UnconstrainedLeavesViolationAlone) {
  test::Harness h(test::Quadratic());
  // A marker value: with no constraints switched on, the call must not overwrite it.
  h.ctx.maxViolation = 42.0;
  h.slots.hessian = [](OptimizerContext& c) {
    c.evalError = 0;
    // Ones differ from the problem's own Hessian, whose entry 3 is -2, so the check below shows
    // that the slot supplied the matrix.
    for (int k = 0; k < 6; ++k) c.packedHessian[k] = 1.0;
    return 0;
  };
  ASSERT_EQ(EvaluateLocalModel(h.ctx, nullptr, {}), 0);
  EXPECT_EQ(h.ctx.maxViolation, 42.0);
  EXPECT_EQ(h.ctx.packedHessian[3], 1.0);
  EXPECT_EQ(h.ctx.evalPurpose, purpose::kHessian);
}

}  // namespace
}  // namespace kestrel::optimizer
