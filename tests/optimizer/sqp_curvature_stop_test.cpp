// An SQP stop on GCONV where the Hessian has negative curvature. f = x0^2 +
// (x1^2 - 1)^2 under the inactive constraint 10 - x0^2 - x1^2 >= 0, started
// at (0.5, 0): the gradient's x1 component is 0 all along x1 = 0, so the
// run comes to rest at the saddle (0, 0), f = 1, where the gradient
// vanishes and every first-order test holds. The Hessian there is
// diag(2, -4): the stop must not stand. The minima are (0, +-1), f = 0. The
// hook answers GCONV after every iteration, so the test shows what the run
// does with a stop, whichever measure the monitor reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/function_hooks.h"

namespace kestrel::optimizer::test {
namespace {

ClassicProblem SaddleOnALine() {
  ClassicProblem p = classic::SaddleOnALine();
  p.nonlinearCount = 1;
  p.constraints = [](const double* x, double* c) { c[0] = 10.0 - x[0] * x[0] - x[1] * x[1]; };
  p.jacobian = [](const double* x, double* j) {
    j[0] = -2.0 * x[0];
    j[1] = -2.0 * x[1];
  };
  return p;
}

TEST(SqpCurvatureStop, LeavesASaddleAlongItsNegativeCurvature) {
  ProblemRun run(SaddleOnALine());
  FunctionHooks stop(&GconvAfterEveryIteration);
  run.ctx.hooks = &stop;
  run.ctx.gConv = 1e-8;
  const int result = run.Run(Technique::kSqp);
  // The probe's search may land on a minimum itself, where the restarted
  // run can make no step: "no further progress" there, never GCONV at the
  // saddle.
  EXPECT_TRUE(result == Code(Termination::kGConv) || result == Code(Termination::kNoProgress)) << result;
  const Vec x = run.X();
  EXPECT_NEAR(std::fabs(x[1]), 1.0, 1e-3) << "x = (" << x[0] << ", " << x[1] << ")";
  EXPECT_LT(run.problem().f(x.data()), 1e-5);
}

}  // namespace
}  // namespace kestrel::optimizer::test
