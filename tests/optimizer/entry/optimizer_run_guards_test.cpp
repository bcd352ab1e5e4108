// What the optimiser run refuses or must report truthfully: a technique
// that cannot treat the problem's constraints, the call counters of every
// technique after a run, and the update routine the SQP technique goes
// through. Counts are checked against counters kept by the test's own
// routines; optima against the published solution of Hock and
// Schittkowski's problem 71 (tests/optimizer/classic_problems.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/termination.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/step_length_search.h"
#include "tests/optimizer/entry/hs71_run.h"

namespace kestrel::optimizer {
namespace {

using optimizer::OptimizerContext;
using optimizer::Termination;
using optimizer::test::ClassicProblem;
using optimizer::test::ProblemRun;
using test::Hs71Run;

// ---- the trust region and nonlinear constraints ----

TEST(OptimizerRunGuards, TheTrustRegionIsRefusedANonlinearConstrainedProblem) {
  Hs71Run p;
  OptimizerContext& ctx = p.run.ctx;
  ctx.technique = 2;
  ctx.printLevel = 0.0;
  const std::vector<double> start(ctx.x.begin(), ctx.x.begin() + 4);
  const int refused = optimizer::Code(Termination::kTechniqueUnsuitable);
  EXPECT_EQ(p.Prepare().result, refused);
  EXPECT_EQ(ctx.returnCode, refused);
  EXPECT_EQ(p.Run().result, refused);
  EXPECT_EQ(ctx.returnCode, refused);
  // Refused before anything was evaluated or moved.
  EXPECT_EQ(ctx.funcCallCount, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.x[i], start[static_cast<std::size_t>(i)]) << i;
  EXPECT_TRUE(p.out.tables.empty());
  EXPECT_STREQ(optimizer::TerminationName(optimizer::TerminationOf(refused)),
               "technique unsuitable for the problem");
}

// ---- call counters after a run ----

// The gradient calls the test sees, apart from the context's counter.
int g_gradient_calls_seen = 0;

int CountingHs71Gradient(OptimizerContext& c) {
  ++g_gradient_calls_seen;
  ++c.gradCallCount;
  c.evalError = 0;
  optimizer::test::classic::Hs71().gradient(c.x.data(), c.gradient.data());
  return 0;
}

struct CounterCase {
  const char* name;
  ClassicProblem (*problem)();
  int technique;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class OptimizerRunCounters : public ::testing::TestWithParam<CounterCase> {};

// The gradient-call counter after a run holds the calls of that run (the
// technique's and the evaluation at the solution), whatever the
// preparation left in it.
TEST_P(OptimizerRunCounters, TheGradientCounterIsTheRunsOwn) {
  Hs71Run p(GetParam().problem());
  OptimizerContext& ctx = p.run.ctx;
  ctx.technique = GetParam().technique;
  ctx.printLevel = 0.0;
  ctx.derivativeCheck = 0;
  ctx.fdIntervalOption = 0;
  ctx.updateRoutine = &optimizer::UpdateFactorBfgs;
  ctx.lineSearchRoutine = &optimizer::SearchStepLength;
  p.run.slots.gradient = &CountingHs71Gradient;
  ASSERT_EQ(p.Prepare().result, 0);
  ASSERT_GT(ctx.gradCallCount, 0);  // the preparation evaluated the gradient
  g_gradient_calls_seen = 0;
  const int result = p.Run().result;
  EXPECT_TRUE(optimizer::IsConvergence(optimizer::TerminationOf(result))) << result;
  EXPECT_GT(g_gradient_calls_seen, 0);
  EXPECT_EQ(ctx.gradCallCount, g_gradient_calls_seen);
}

// HS71 without its nonlinear constraints (a bound-constrained problem every
// technique treats), and HS71 itself under SQP.
ClassicProblem Hs71BoundsOnly() {
  ClassicProblem problem = test::Hs71WithLinearRow();
  problem.nonlinearCount = 0;
  problem.nonlinearEqualities = 0;
  problem.constraints = nullptr;
  problem.jacobian = nullptr;
  return problem;
}

INSTANTIATE_TEST_SUITE_P(Techniques, OptimizerRunCounters,
                         ::testing::Values(CounterCase{"TrustRegion", &Hs71BoundsOnly, 2},
                                           CounterCase{"QuasiNewton", &Hs71BoundsOnly, 11},
                                           CounterCase{"Sqp", &test::Hs71WithLinearRow, 11}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- the SQP technique's factor update ----

int g_sqp_updates_seen = 0;

int RecordingBfgsUpdate(optimizer::FactorForm form, const optimizer::FactorUpdateVectors& vectors, bool scale,
                        double stepLength, optimizer::RunCounters& counters) {
  ++g_sqp_updates_seen;
  return optimizer::UpdateFactorBfgs(form, vectors, scale, stepLength, counters);
}

TEST(OptimizerRunGuards, SqpUpdatesItsFactorThroughTheContextsUpdateRoutine) {
  Hs71Run p;
  OptimizerContext& ctx = p.run.ctx;
  ctx.printLevel = 0.0;
  ctx.updateRoutine = &RecordingBfgsUpdate;
  ASSERT_EQ(p.Prepare().result, 0);
  g_sqp_updates_seen = 0;
  const int result = p.Run().result;
  EXPECT_TRUE(optimizer::IsConvergence(optimizer::TerminationOf(result))) << result;
  EXPECT_GT(g_sqp_updates_seen, 0);
  const ClassicProblem published = optimizer::test::classic::Hs71();
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(ctx.x[i], published.solution[static_cast<std::size_t>(i)], 1e-6) << i;
  }
  EXPECT_NEAR(ctx.f, published.optimum, 1e-8);
}

}  // namespace
}  // namespace kestrel::optimizer
