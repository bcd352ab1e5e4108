// Quasi-Newton stops on GCONV that the Hessian at the point refutes.
//
// A saddle point, where the Hessian has negative curvature.
// f = x0^2 + (x1^2 - 1)^2, started at (0.5, 0): the gradient's x1
// component is 0 all along x1 = 0, so the run comes to rest at the saddle
// (0, 0), f = 1, where the gradient vanishes and the projected gradient
// test holds. The Hessian there is diag(2, -4): the stop must not stand.
// The minima are (0, +-1), f = 0. The hook answers GCONV after every
// iteration, so the test shows what the run does with a stop, whichever
// measure the monitor reads. A run with bounds (inactive at the minima)
// takes the active-set road through the same check.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/function_hooks.h"

namespace kestrel::optimizer::test {
namespace {

ClassicProblem SaddleOnALine(bool bounded) {
  ClassicProblem p = classic::SaddleOnALine();
  if (bounded) {
    p.name = "SaddleOnALineBounded";
    p.lower = {-3.0, -3.0};
    p.upper = {3.0, 3.0};
  }
  return p;
}

struct SaddleCase {
  std::string name;
  Technique technique;
  bool bounded;
};

void PrintTo(const SaddleCase& c, std::ostream* os) { *os << c.name; }

class QuasiNewtonCurvatureStop : public ::testing::TestWithParam<SaddleCase> {};

TEST_P(QuasiNewtonCurvatureStop, LeavesASaddleAlongItsNegativeCurvature) {
  ProblemRun run(SaddleOnALine(GetParam().bounded));
  FunctionHooks stop(&GconvAfterEveryIteration);
  run.ctx.hooks = &stop;
  run.ctx.confirmStopByCurvature = 1;
  run.ctx.gConv = 1e-8;
  const int result = run.Run(GetParam().technique);
  // The probe's search may land on a minimum itself, where the restarted
  // run can make no step: "no further progress" there, never GCONV at the
  // saddle.
  EXPECT_TRUE(result == Code(Termination::kGConv) || result == Code(Termination::kNoProgress)) << result;
  const Vec x = run.X();
  EXPECT_NEAR(std::fabs(x[1]), 1.0, 1e-3) << "x = (" << x[0] << ", " << x[1] << ")";
  EXPECT_LT(run.problem().f(x.data()), 1e-5);
}

// A stop where B, not the Hessian, makes the GCONV measure small, on a
// flat valley: f = 1 + 1e-6 (x0 - 100)^2 + x1^2 from (0, 1). The first
// quasi-Newton step, from B = I, moves x0 by about 2e-4; there the hook
// answers GCONV, and at CONVERGE=1e-3 the relative gradient (about 2e-4)
// lets the stop pass. The Hessian diag(2e-6, 2) gives the measure
// g'H^-1 g = 0.02 there, above 1e-3 f: the run must go on to the minimum
// (100, 0), f = 1.
ClassicProblem FlatValley() {
  ClassicProblem p;
  p.name = "FlatValley";
  p.n = 2;
  p.f = [](const double* x) {
    const double a = x[0] - 100.0;
    return 1.0 + 1e-6 * a * a + x[1] * x[1];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2e-6 * (x[0] - 100.0);
    g[1] = 2.0 * x[1];
  };
  p.start = {0.0, 1.0};
  return p;
}

TEST(QuasiNewtonHessianStop, GoesOnWhereTheHessiansDirectionMissesGconv) {
  ProblemRun run(FlatValley());
  FunctionHooks stop(&GconvAfterEveryIteration);
  run.ctx.hooks = &stop;
  run.ctx.confirmStopByCurvature = 1;
  run.ctx.gConv = 1e-3;
  const int result = run.Run(Technique::kBfgs);
  EXPECT_EQ(result, Code(Termination::kGConv));
  const Vec x = run.X();
  EXPECT_NEAR(x[0], 100.0, 1.0) << "x = (" << x[0] << ", " << x[1] << ")";
  EXPECT_LT(run.problem().f(x.data()) - 1.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Techniques, QuasiNewtonCurvatureStop,
                         ::testing::Values(SaddleCase{"Bfgs", Technique::kBfgs, false},
                                           SaddleCase{"Dfp", Technique::kDfp, false},
                                           SaddleCase{"BfgsBounded", Technique::kBfgs, true}),
                         [](const ::testing::TestParamInfo<SaddleCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::optimizer::test
