// The quasi-Newton technique keeps its factor when a bound becomes active
// or is released during a run with bounds only. f = (x0 - 3)^2 + 10 (x1 -
// 0.1 x0)^2 with x1 >= 0, started at (0, 1): the first steps run x1 onto
// its bound, where the gradient (20 (x1 - 0.1 x0) < 0 once x0 > 0) pulls
// it back off; the minimum (3, 0.3) is interior, f = 0. The run must reach
// it without a restart (a restart rebuilds the factor as a diagonal; the
// run restarted once when every change of the active set did).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/optimizer/classic_harness.h"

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

}  // namespace
}  // namespace kestrel::optimizer::test
