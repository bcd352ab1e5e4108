// The trust region when its step is cut short by a bound. f = (x0 - 3)^2 +
// 100 (x1 + 1)^2 with x1 >= 0, started at (0, 1e-6): the Newton step
// (3, -1 - 1e-6) meets the bound after a millionth of its length. The cut
// step lowers f by about what the model predicts for the cut step, but by a
// millionth of what it predicts for the whole step; judged against the
// whole step, every cut step looked like a failure, the radius shrank to
// nothing and the run stopped with "no further progress" at the start. The
// minimum is (3, 0) with x1 on its bound, multiplier df/dx1 = 200.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/optimizer/classic_harness.h"

namespace kestrel::optimizer::test {
namespace {

ClassicProblem SteepWallNearBound() {
  ClassicProblem p;
  p.name = "SteepWallNearBound";
  p.n = 2;
  p.f = [](const double* x) {
    const double a = x[0] - 3.0;
    const double b = x[1] + 1.0;
    return a * a + 100.0 * b * b;
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2.0 * (x[0] - 3.0);
    g[1] = 200.0 * (x[1] + 1.0);
  };
  p.start = {0.0, 1e-6};
  p.lower = {-DBL_MAX, 0.0};
  p.upper = {DBL_MAX, DBL_MAX};
  p.solution = {3.0, 0.0};
  p.optimum = 100.0;
  return p;
}

TEST(TrustRegionBlockedStep, ReachesTheMinimumPastTheCutStep) {
  ProblemRun run(SteepWallNearBound());
  const int result = run.Run(Technique::kTrustRegion);
  // The harness stops at a vanishing projected gradient or a change of f
  // within rounding (positive codes), never on "no further progress".
  EXPECT_GT(result, 0) << "after " << run.ctx.iterationCount << " iterations";
  EXPECT_TRUE(run.finalCodes.empty());
  EXPECT_NEAR(run.ctx.x[0], 3.0, 1e-6);
  EXPECT_EQ(run.ctx.x[1], 0.0);
  // Optimality: the free gradient vanishes, the bound's multiplier is
  // positive.
  const Vec g = run.GradientAtX();
  EXPECT_NEAR(g[0], 0.0, 1e-6);
  EXPECT_NEAR(g[1], 200.0, 1e-6);
}

}  // namespace
}  // namespace kestrel::optimizer::test
