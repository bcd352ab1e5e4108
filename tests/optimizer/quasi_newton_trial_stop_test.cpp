// Quasi-Newton GCONV stops that no Hessian checks: the trial step along
// the next direction decides whether the stop stands.
//
// Where the matrix holds far more curvature along a flat direction than f
// has (a shallow valley floor, a saddle on a plateau), the first stops
// come far from the minimum. The hook answers GCONV after every iteration,
// so that the test shows what the run does with a stop whichever measure
// the monitor reads: the runs must go on to the minimum. On a well-scaled
// bowl, with the monitor's own GCONV test, the matrix holds and the stop
// stands where it was, at the price of one objective call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/technique_codes.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/function_hooks.h"

namespace kestrel::optimizer::test {
namespace {

constexpr double kTrialStopConverge = 1e-3;

// The monitor's GCONV test after each iteration, and a limit.
int GconvAsTheMonitorTests(const IterationParts& run, int code) {
  if (code != hook::kAfterIteration) return 0;
  if (std::fabs(run.Progress().slope) <= kTrialStopConverge * std::max(std::fabs(run.Iterate().f), 1.0))
    return Code(Termination::kGConv);
  return run.Counters().iterationCount >= 200 ? Code(Termination::kIterationOrCallLimit) : 0;
}

// A saddle on a plateau: f = 1 + x1^2 - 0.01 x0^2 + 0.001 x0^4 from
// (1e-3, 1). The first step settles x1; at x0 = 1e-3 the gradient along
// x0 is -2e-5 and the matrix holds the start's curvature 0.4 along x0,
// where f has -0.02: the measure is 1e-9 while f is 0.025 above the
// minima (+-sqrt(5), 0), f = 0.975.
ClassicProblem PlateauSaddle() {
  ClassicProblem p;
  p.name = "PlateauSaddle";
  p.n = 2;
  p.f = [](const double* x) {
    const double s = x[0] * x[0];
    return 1.0 + x[1] * x[1] - 0.01 * s + 0.001 * s * s;
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = -0.02 * x[0] + 0.004 * x[0] * x[0] * x[0];
    g[1] = 2.0 * x[1];
  };
  p.start = {1e-3, 1.0};
  p.solution = {std::sqrt(5.0), 0.0};
  p.optimum = 0.975;
  return p;
}

// f = 1 + 1e-6 (x0 - 100)^2 + x1^2 from (0, 1): the first step, from
// the start matrix 0.4 I, settles x1 and moves x0 by 1e-4; the matrix
// keeps 0.4 along x0, where f has 2e-6. Minimum (100, 0), f = 1, 0.01
// below the first stop.
ClassicProblem ShallowFloorValley() {
  ClassicProblem p;
  p.name = "ShallowFloorValley";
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
  p.solution = {100.0, 0.0};
  p.optimum = 1.0;
  return p;
}

ClassicProblem WithWideBounds(ClassicProblem p) {
  p.name += "Bounded";
  p.lower = {-1000.0, -1000.0};
  p.upper = {1000.0, 1000.0};
  return p;
}

struct ValleyCase {
  std::string name;
  ClassicProblem problem;
  Technique technique;
};

void PrintTo(const ValleyCase& c, std::ostream* os) { *os << c.name; }

class QuasiNewtonTrialStop : public ::testing::TestWithParam<ValleyCase> {};

TEST_P(QuasiNewtonTrialStop, GoesOnWhereTheMatrixOverstatesTheCurvature) {
  const ValleyCase& c = GetParam();
  ProblemRun run(c.problem);
  FunctionHooks stop(&GconvAfterEveryIteration);
  run.ctx.hooks = &stop;
  run.ctx.gConv = kTrialStopConverge;
  const int result = run.Run(c.technique);
  EXPECT_EQ(result, Code(Termination::kGConv));
  const Vec x = run.X();
  const double f = run.problem().f(x.data());
  // Within CONVERGE= of the minimum's value; the first stops were 0.01
  // and 0.025 above it.
  EXPECT_LT(f - c.problem.optimum, kTrialStopConverge * c.problem.optimum)
      << "x = (" << x[0] << ", " << x[1] << ")";
  EXPECT_NEAR(std::fabs(x[0]), c.problem.solution[0], 0.01 * c.problem.solution[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Valleys, QuasiNewtonTrialStop,
    ::testing::Values(
        ValleyCase{"ShallowFloorBfgs", ShallowFloorValley(), Technique::kBfgs},
        ValleyCase{"ShallowFloorDfp", ShallowFloorValley(), Technique::kDfp},
        ValleyCase{"ShallowFloorBoundedBfgs", WithWideBounds(ShallowFloorValley()), Technique::kBfgs},
        ValleyCase{"PlateauSaddleBfgs", PlateauSaddle(), Technique::kBfgs},
        ValleyCase{"PlateauSaddleDfp", PlateauSaddle(), Technique::kDfp},
        ValleyCase{"PlateauSaddleBoundedBfgs", WithWideBounds(PlateauSaddle()), Technique::kBfgs}),
    [](const ::testing::TestParamInfo<ValleyCase>& case_info) { return case_info.param.name; });

// The monitor checks the iteration and call limits only on an iteration it
// lets go on, not where it grants a stop: a stop the run declines at its
// limit must end the run with the limit's own code, as the monitor would
// (the edge runs of a PGARCH fit, whose GCONV stops the projected gradient
// refuted after every iteration, went on from a limit of 5 iterations to
// 116). The hook grants GCONV after every iteration and never checks a
// limit itself.
struct LimitCase {
  std::string name;
  ClassicProblem problem;
  Technique technique;
  std::int32_t maxIter;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DeclinedStopAtLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DeclinedStopAtLimit, EndsWithTheLimitsCode) {
  const LimitCase& c = GetParam();
  ProblemRun run(c.problem);
  FunctionHooks stop(&GconvAfterEveryIteration);
  run.ctx.hooks = &stop;
  run.ctx.gConv = kTrialStopConverge;
  run.ctx.maxIter = c.maxIter;
  const int result = run.Run(c.technique);
  EXPECT_EQ(result, termination::kIterationOrCallLimit);
  EXPECT_LE(run.ctx.iterationCount, c.maxIter);
  EXPECT_EQ(run.ctx.iterationCount, c.maxIter);
  // The run ends at the point of its last iteration, below the start.
  const Vec x = run.X();
  EXPECT_LT(run.problem().f(x.data()), run.problem().f(c.problem.start.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DeclinedStopAtLimit,
    ::testing::Values(
        LimitCase{"ShallowFloorBfgsOneIteration", ShallowFloorValley(), Technique::kBfgs, 1},
        LimitCase{"ShallowFloorDfpOneIteration", ShallowFloorValley(), Technique::kDfp, 1},
        LimitCase{"ShallowFloorBoundedBfgsOneIteration", WithWideBounds(ShallowFloorValley()),
                  Technique::kBfgs, 1},
        LimitCase{"PlateauSaddleBfgsTwoIterations", PlateauSaddle(), Technique::kBfgs, 2},
        LimitCase{"PlateauSaddleBoundedBfgsTwoIterations", WithWideBounds(PlateauSaddle()), Technique::kBfgs,
                  2},
        LimitCase{"ShallowFloorTrustRegionOneIteration", ShallowFloorValley(), Technique::kTrustRegion, 1},
        LimitCase{"PlateauSaddleTrustRegionOneIteration", PlateauSaddle(), Technique::kTrustRegion, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& case_info) { return case_info.param.name; });

// The SQP run declines such stops too (kGradientLeft, or kWrongSign after
// its restarts), and went on past the limit (2 and 4 iterations at a limit
// of 1).
INSTANTIATE_TEST_SUITE_P(
    SqpLimits, DeclinedStopAtLimit,
    ::testing::Values(LimitCase{"ShallowFloorSqpOneIteration", ShallowFloorValley(), Technique::kSqp, 1},
                      LimitCase{"PlateauSaddleSqpOneIteration", PlateauSaddle(), Technique::kSqp, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& case_info) { return case_info.param.name; });

// f = 1 + (x0 - 1)^2 + 2 (x1 + 1)^2 + x0 x1 / 2 from (0, 0): the matrix
// holds the curvature along its direction where the monitor stops, so the
// stop stands at the point and value of the iteration that made it, and
// the trial costs one objective call and no gradient.
TEST(QuasiNewtonTrialStop, StandsWhereTheMatrixHoldsForOneObjectiveCall) {
  ClassicProblem bowl;
  bowl.name = "Bowl";
  bowl.n = 2;
  bowl.f = [](const double* x) {
    return 1.0 + (x[0] - 1.0) * (x[0] - 1.0) + 2.0 * (x[1] + 1.0) * (x[1] + 1.0) + 0.5 * x[0] * x[1];
  };
  bowl.gradient = [](const double* x, double* g) {
    g[0] = 2.0 * (x[0] - 1.0) + 0.5 * x[1];
    g[1] = 4.0 * (x[1] + 1.0) + 0.5 * x[0];
  };
  bowl.start = {0.0, 0.0};
  ProblemRun run(bowl);
  struct AtStop {
    Vec x;
    double f = 0;
    int objective_calls = 0;
    int gradient_calls = 0;
  } at_stop;
  FunctionHooks monitor([&at_stop](const IterationParts& r, int code) {
    const int answer = GconvAsTheMonitorTests(r, code);
    if (answer == Code(Termination::kGConv)) {
      at_stop.x.assign(r.Iterate().x.begin(), r.Iterate().x.begin() + 2);
      at_stop.f = r.Iterate().f;
      at_stop.objective_calls = r.Counters().funcCallCount;
      at_stop.gradient_calls = r.Counters().gradCallCount;
    }
    return answer;
  });
  run.ctx.hooks = &monitor;
  run.ctx.gConv = kTrialStopConverge;
  ASSERT_EQ(run.Run(Technique::kBfgs), Code(Termination::kGConv));
  ASSERT_EQ(at_stop.x.size(), 2u);
  EXPECT_EQ(run.X(), at_stop.x);
  EXPECT_EQ(run.ctx.f, at_stop.f);
  EXPECT_EQ(run.ctx.Counters().funcCallCount, at_stop.objective_calls + 1);
  EXPECT_EQ(run.ctx.Counters().gradCallCount, at_stop.gradient_calls);
}

}  // namespace
}  // namespace kestrel::optimizer::test
