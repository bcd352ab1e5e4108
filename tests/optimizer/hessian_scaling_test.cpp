// HESCAL factors, the scaled Newton system and the unscaled step, by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_scaling.h"

namespace kestrel::optimizer {
namespace {

// One scaling update for a single parameter: old_factor is the value before the call, diagonal the
// Hessian entry, expected the factor afterwards. driver_iteration sets itersSinceRestart, where 0
// means there is no earlier factor to respect.
struct ScalingUpdateCase {
  const char* name;
  int mode;
  int driver_iteration;
  double old_factor;
  double diagonal;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ScalingUpdateCase& test_case, std::ostream* out) { *out << test_case.name; }

class ScalingUpdate : public ::testing::TestWithParam<ScalingUpdateCase> {};

TEST_P(ScalingUpdate, FactorFollowsTheMode) {
  const ScalingUpdateCase& c = GetParam();
  OptimizerContext ctx;
  double factor = c.old_factor;
  // The context only views this local, so the update is read back from factor directly.
  ctx.scalingVector = std::span(&factor, 1);
  ctx.scalingMode = c.mode;
  ctx.itersSinceRestart = c.driver_iteration;
  const double h = c.diagonal;
  EXPECT_EQ(UpdateHessianScaling(ctx.Shape(), ctx.Settings(), ctx.Work(), ctx.ActiveSet(), ctx.Counters(),
                                 storage::kPacked, 1, std::span<const double>(&h, 1)),
            2);
  EXPECT_DOUBLE_EQ(factor, c.expected);
}

// The new candidate is the square root of the diagonal, here sqrt(4) = 2. Mode 3 takes it, mode 2
// lets 10 fall only to 6, and mode 1 keeps 10. At iteration 0 the old factor is ignored, so mode 1
// also gives 2; mode 0 gives 1 whatever the input.
INSTANTIATE_TEST_SUITE_P(
    Modes, ScalingUpdate,
    ::testing::Values(ScalingUpdateCase{"CurrentValue", 3, 2, 7.0, 4.0, 2.0},
                      ScalingUpdateCase{"ZeroDiagonalFloored", 3, 2, 7.0, 0.0, kScaleFloor},
                      ScalingUpdateCase{"DampedDecrease", 2, 2, 10.0, 4.0, 6.0},
                      ScalingUpdateCase{"NeverDecreases", 1, 2, 10.0, 4.0, 10.0},
                      ScalingUpdateCase{"FirstUpdateTakesNewValue", 1, 0, 10.0, 4.0, 2.0},
                      ScalingUpdateCase{"ScalingOff", 0, 2, 10.0, 4.0, 1.0}),
    [](const ::testing::TestParamInfo<ScalingUpdateCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(ScaleNewtonSystem, UnitDiagonalAndScaledGradient) {
  OptimizerContext ctx;
  std::vector<double> h = {4, 1, 9}, g = {3, 6}, d(2), rhs(2);
  ctx.paramCount = 2;
  ctx.packedHessian = h;
  ctx.gradient = g;
  ctx.scalingVector = d;
  ctx.scalingMode = 3;
  // Must come before ScaleNewtonSystem, which divides by the factors stored here: sqrt(4) = 2 and
  // sqrt(9) = 3.
  UpdateHessianScaling(ctx.Shape(), ctx.Settings(), ctx.Work(), ctx.ActiveSet(), ctx.Counters(),
                       storage::kPacked, 2, std::span<const double>(h));
  EXPECT_EQ(d, (std::vector<double>{2, 3}));
  const double norm = ScaleNewtonSystem(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Work(),
                                        ctx.ActiveSet(), storage::kPacked, std::span<double>(rhs));
  // H is scaled in place through the context's view: h(i,j) / (d(i) d(j)), so the off-diagonal
  // becomes 1 / (2 * 3).
  EXPECT_DOUBLE_EQ(h[0], 1.0);
  EXPECT_DOUBLE_EQ(h[1], 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(h[2], 1.0);
  // The right-hand side is -g(i) / d(i), or -3 / 2 and -6 / 3; the returned norm is sqrt(2.25 + 4)
  // = 2.5.
  EXPECT_DOUBLE_EQ(rhs[0], -1.5);
  EXPECT_DOUBLE_EQ(rhs[1], -2.0);
  EXPECT_DOUBLE_EQ(norm, 2.5);
  std::vector<double> step = {2.0, 3.0};
  // A step solved in scaled variables is divided by d once more, giving 2 / 2 and 3 / 3.
  UnscaleStep(ctx.Shape(), ctx.Settings(), ctx.Work(), ctx.ActiveSet(), std::span<double>(step));
  EXPECT_EQ(step, (std::vector<double>{1.0, 1.0}));
}

// scalingMode keeps its default. H and the step stay exactly as they were, but the right-hand side
// must still be filled with the negated gradient.
TEST(ScaleNewtonSystem, OffLeavesSystemAndStep) {
  OptimizerContext ctx;
  std::vector<double> h = {4, 1, 9}, g = {3, 6}, d = {1, 1}, rhs(2);
  ctx.paramCount = 2;
  ctx.packedHessian = h;
  ctx.gradient = g;
  ctx.scalingVector = d;
  ScaleNewtonSystem(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Work(), ctx.ActiveSet(), storage::kPacked,
                    std::span<double>(rhs));
  EXPECT_EQ(h, (std::vector<double>{4, 1, 9}));
  EXPECT_EQ(rhs, (std::vector<double>{-3, -6}));
  std::vector<double> step = {2.0, 3.0};
  UnscaleStep(ctx.Shape(), ctx.Settings(), ctx.Work(), ctx.ActiveSet(), std::span<double>(step));
  EXPECT_EQ(step, (std::vector<double>{2.0, 3.0}));
}

}  // namespace
}  // namespace kestrel::optimizer
