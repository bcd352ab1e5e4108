// Repair of infeasible starts on cases worked out by hand (one bound, one
// equality with a singular Gauss-Newton matrix), a nonlinear circle, a
// failing constraint routine, the capped step, and the Gill-Murray
// factorisation against LAPACK's Cholesky on a matrix it need not modify.
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/constraints/start_repair.h"
#include "optimizer/numerics/modified_cholesky.h"
#include "tests/optimizer/active_set_fixture.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

struct RepairRun {
  explicit RepairRun(const ConstrainedProblem& p) : s(p) { s.ctx.singularityTol = 1e-8; }
  ActiveSetContext s;
};

ConstrainedProblem OneBound(double lower, double upper) {
  ConstrainedProblem p;
  p.n = 1;
  p.lower = {lower};
  p.upper = {upper};
  return p;
}

TEST(RepairInfeasibleStart, NothingToRepairWithoutConstraints) {
  ConstrainedProblem p;
  p.n = 1;
  RepairRun run(p);
  run.s.x = {7};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kFeasible);
  EXPECT_EQ(run.s.x[0], 7.0);
}

TEST(RepairInfeasibleStart, UnitStepReachesTheLowerBound) {
  RepairRun run(OneBound(0, DBL_MAX));
  run.s.x = {-1};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kFeasible);
  EXPECT_NEAR(run.s.x[0], 0.0, 1e-15);
}

TEST(RepairInfeasibleStart, UnitStepReachesTheUpperBound) {
  RepairRun run(OneBound(-DBL_MAX, 1));
  run.s.x = {3};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kFeasible);
  EXPECT_NEAR(run.s.x[0], 1.0, 1e-15);
}

TEST(RepairInfeasibleStart, SingularGaussNewtonMatrixOnAnEquality) {
  // x1 + x2 = 1 at (1, 1): H = [[1, 1], [1, 1]], pivots 1 and 1e-8, so
  // d = (-1, 0) and the unit step lands on (0, 1).
  ConstrainedProblem p;
  p.n = 2;
  p.rows = {{1, 1}};
  p.rhs = {1};
  p.equalityRows = 1;
  RepairRun run(p);
  run.s.x = {1, 1};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kFeasible);
  EXPECT_NEAR(run.s.x[0], 0.0, 1e-12);
  EXPECT_NEAR(run.s.x[1], 1.0, 1e-12);
}

struct Circle {
  static int Values(OptimizerContext& c) {
    c.evalError = 0;
    c.nonlinearValues[0] = c.x[0] * c.x[0] + c.x[1] * c.x[1] - 1.0;
    return 0;
  }
  static int Jacobian(OptimizerContext& c) {
    c.nonlinearJacobian[0] = 2 * c.x[0];
    c.nonlinearJacobian[1] = 2 * c.x[1];
    return 0;
  }
  static int Fails(OptimizerContext& c) {
    c.evalError = 1;
    return 1;
  }
};

TEST(RepairInfeasibleStart, GaussNewtonOnACircle) {
  ConstrainedProblem p;
  p.n = 2;
  RepairRun run(p);
  Vec values(1), jacobian(2);
  run.s.ctx.hasNonlinear = 1;
  run.s.ctx.nonlinearCount = 1;
  run.s.ctx.nonlinearEqualityCount = 1;
  run.s.ctx.nonlinearValues = values;
  run.s.ctx.nonlinearJacobian = jacobian;
  run.s.slots.constraints = &Circle::Values;
  run.s.slots.jacobian = &Circle::Jacobian;
  run.s.ctx.evalMode = EvalMode::kRun;
  run.s.x = {2, 0.5};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kFeasible);
  EXPECT_NEAR(std::hypot(run.s.x[0], run.s.x[1]), 1.0, 1e-8);
  EXPECT_EQ(run.s.ctx.evalMode, EvalMode::kRun) << "the evaluation mode is given back";

  run.s.x = {2, 0.5};
  run.s.slots.constraints = &Circle::Fails;
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kCannotMeasure);
  EXPECT_EQ(run.s.x, (Vec{2, 0.5}));
  EXPECT_EQ(run.s.ctx.evalMode, EvalMode::kRun);
}

TEST(RepairInfeasibleStart, StepsAreCappedFarFromTheFeasibleRegion) {
  // x >= 1e9 from 0: every direction is cut to length 10 and each search
  // doubles it at most to 512 times that, so 21 steps cannot get there.
  RepairRun run(OneBound(1e9, DBL_MAX));
  run.s.x = {0};
  EXPECT_EQ(RepairInfeasibleStart(run.s.ctx, true), RepairOutcome::kImproved);
  EXPECT_TRUE(std::isfinite(run.s.x[0]));
  EXPECT_GT(run.s.x[0], 0.0);
  EXPECT_LE(run.s.x[0], 21 * 5120.0 + 1e-6);
}

TEST(ModifiedCholesky, EqualsCholeskyWhenNothingNeedsAdding) {
  const int n = 4;
  const Vec a = test::RandomSpdPacked(n, 17u);
  Vec factor = a;
  EXPECT_EQ(ModifiedCholesky(n, 1e-8, std::span<double>(factor)), 0.0);
  int info = 0;
  const Vec lapack = test::LapackCholeskyPacked(a, n, &info);
  ASSERT_EQ(info, 0);
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(factor[k], lapack[k], 1e-12);
}

TEST(ModifiedCholesky, IndefiniteMatrixGetsAPositiveFactor) {
  // [[1, 2], [2, 1]] has eigenvalues 3 and -1: the factor is of A + E
  // with E >= 0 diagonal and every pivot at least delta.
  Vec factor = {1, 2, 1};
  const double added = ModifiedCholesky(2, 1e-8, std::span<double>(factor));
  EXPECT_GT(added, 0.0);
  const Vec product = test::FactorProduct(factor, 2);
  EXPECT_NEAR(product[1], 2.0, 1e-12) << "off-diagonal kept";
  EXPECT_GE(product[0], 1.0 - 1e-12);
  EXPECT_GE(product[2], 1.0 - 1e-12);
  EXPECT_GT(product[0] * product[2] - product[1] * product[1], 0.0);
}

}  // namespace
}  // namespace kestrel::optimizer
