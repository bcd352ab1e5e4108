// The quasi-Newton technique keeps its factor when a bound becomes active
// or is released during a run with bounds only. f = (x0 - 3)^2 + 10 (x1 -
// 0.1 x0)^2 with x1 >= 0, started at (0, 1): the first steps run x1 onto
// its bound, where the gradient (20 (x1 - 0.1 x0) < 0 once x0 > 0) pulls
// it back off; the minimum (3, 0.3) is interior, f = 0. The run must reach
// it without a restart (a restart rebuilds the factor as a diagonal; the
// run restarted once when every change of the active set did).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/function_hooks.h"

namespace kestrel::optimizer::test {
namespace {

ClassicProblem TiltedValley() {
  ClassicProblem p;
  p.name = "TiltedValley";
  p.n = 2;
  p.f = [](const double* x) {
    const double a = x[0] - 3.0;
    const double b = x[1] - 0.1 * x[0];
    return a * a + 10.0 * b * b;
  };
  p.gradient = [](const double* x, double* g) {
    const double a = x[0] - 3.0;
    const double b = x[1] - 0.1 * x[0];
    g[0] = 2.0 * a - 2.0 * b;
    g[1] = 20.0 * b;
  };
  p.start = {0.0, 1.0};
  p.lower = {-DBL_MAX, 0.0};
  p.upper = {DBL_MAX, DBL_MAX};
  p.solution = {3.0, 0.3};
  p.optimum = 0.0;
  return p;
}

TEST(QuasiNewtonBoundChange, CarriesTheFactorAcrossTheBound) {
  ProblemRun run(TiltedValley());
  const int result = run.Run(Technique::kBfgs);
  ASSERT_GT(result, 0);
  EXPECT_NEAR(run.ctx.x[0], 3.0, 1e-6);
  EXPECT_NEAR(run.ctx.x[1], 0.3, 1e-6);
  EXPECT_EQ(run.ctx.restartCount, 0);
}

// The same valley with a third parameter and the general row x1 + x2 >= 1
// in place of the bound: f = (x0 - 3)^2 + 10 (x1 - 0.1 x0)^2 + (x2 - 0.5)^2,
// started at (0, 1, 0.5). The unconstrained minimum (3, 0.3, 0.5) violates
// the row, so the run meets it on the way (a change of the active set that
// turns the null-space basis) and ends on it. The run must carry its factor
// through the rotations of the basis, with no restart.
ClassicProblem TiltedValleyWithRow() {
  ClassicProblem p;
  p.name = "TiltedValleyWithRow";
  p.n = 3;
  p.f = [](const double* x) {
    const double a = x[0] - 3.0;
    const double b = x[1] - 0.1 * x[0];
    const double c = x[2] - 0.5;
    return a * a + 10.0 * b * b + c * c;
  };
  p.gradient = [](const double* x, double* g) {
    const double a = x[0] - 3.0;
    const double b = x[1] - 0.1 * x[0];
    g[0] = 2.0 * a - 2.0 * b;
    g[1] = 20.0 * b;
    g[2] = 2.0 * (x[2] - 0.5);
  };
  p.start = {0.0, 1.0, 0.5};
  p.rows = {LinearConstraint{{0.0, 1.0, 1.0}, 1.0, false}};
  return p;
}

// The minimum of TiltedValleyWithRow: unconstrained it is (3, 0.3, 0.5),
// where x1 + x2 = 0.8 < 1, so the row is active at the solution; on it,
// grad f = lambda (0, 1, 1) with lambda >= 0. Solved here from the KKT
// system (linear, as f is quadratic): 2 (x0 - 3) - 2 b = 0, 20 b = lambda,
// 2 (x2 - 0.5) = lambda, x1 + x2 = 1, b = x1 - 0.1 x0.
Vec TiltedValleyWithRowSolution() {
  // Unknowns x0, x1, x2, lambda. From the first: x0 = 3 + b; lambda = 20 b;
  // x2 = 0.5 + 10 b; x1 = 1 - x2 = 0.5 - 10 b; b = x1 - 0.1 x0 = 0.2 - 10.1 b,
  // so b = 0.2 / 11.1.
  const double b = 0.2 / 11.1;
  return {3.0 + b, 0.5 - 10.0 * b, 0.5 + 10.0 * b, 20.0 * b};
}

TEST(QuasiNewtonBoundChange, CarriesTheFactorAcrossALinearRow) {
  ProblemRun run(TiltedValleyWithRow());
  const int result = run.Run(Technique::kBfgs);
  ASSERT_GT(result, 0);
  const Vec want = TiltedValleyWithRowSolution();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(run.ctx.x[i], want[static_cast<std::size_t>(i)], 1e-6) << i;
  // The gradient is lambda times the row's normal, lambda >= 0.
  const Vec g = run.GradientAtX();
  EXPECT_NEAR(g[0], 0.0, 1e-6);
  EXPECT_NEAR(g[1], want[3], 1e-6);
  EXPECT_NEAR(g[2], want[3], 1e-6);
  EXPECT_EQ(run.ctx.restartCount, 0);
}

// A GCONV answer of the hook with linear rows stands only where the
// gradient projected on the null space of the active rows is small: a hook
// that answers GCONV after every iteration must not end the run before the
// relative projected gradient is within max(GCONV, 1e-6).
int AlwaysGconv(const IterationParts& /*run*/, int code) {
  return code == hook::kAfterIteration ? Code(Termination::kGConv) : 0;
}

TEST(QuasiNewtonBoundChange, GconvWithLinearRowsNeedsASmallProjectedGradient) {
  ProblemRun run(TiltedValleyWithRow());
  FunctionHooks stop(&AlwaysGconv);
  run.ctx.hooks = &stop;
  run.ctx.gConv = 1e-8;
  const int result = run.Run(Technique::kBfgs);
  EXPECT_EQ(result, Code(Termination::kGConv));
  // The projected gradient at the end, formed here: with the row active,
  // g minus its component along the row's normal (0, 1, 1)/sqrt(2); else g.
  const Vec x = run.X();
  const Vec g = run.GradientAtX();
  Vec p = g;
  if (std::fabs(x[1] + x[2] - 1.0) <= 1e-8) {
    const double along = (g[1] + g[2]) / 2.0;
    p[1] -= along;
    p[2] -= along;
  }
  const double f = std::max(std::fabs(run.problem().f(x.data())), 1.0);
  double relative = 0.0;
  for (int i = 0; i < 3; ++i)
    relative = std::max(relative, std::fabs(p[static_cast<std::size_t>(i)]) *
                                      std::max(std::fabs(x[static_cast<std::size_t>(i)]), 1.0));
  EXPECT_LE(relative / f, 1e-6);
  EXPECT_GT(run.ctx.iterationCount, 1);
}

}  // namespace
}  // namespace kestrel::optimizer::test
