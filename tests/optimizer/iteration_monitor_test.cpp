// The iteration monitor's codes on crafted runs: each test scripts the
// quantities a driver would leave in the context and checks the code the
// monitor's rules give for them.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/iteration_monitor.h"

namespace kestrel::optimizer {
namespace {

// Feeds the iteration monitor with hand-set context values and compares the code it returns: zero
// to go on, otherwise a reason to stop or restart. ScriptedRun sets up a two-parameter run that
// meets no stopping rule, so each test changes only the quantities its rule reads. Iterate() plays
// one step of a driver by shifting the objective, raising the iteration count and calling the
// monitor. Counters and context persist between calls, which the tests on successive passes,
// repeated warnings and restarts depend on. The context refers to the members beside it, so a run
// is not meant to be copied.
struct ScriptedRun {
  ScriptedRun() {
    ctx.paramCount = 2;
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.convergenceCounters = &counters;
    ctx.monitorServices = &services;
    ctx.technique = 11;
    ctx.maxIter = 100;
    ctx.maxFunc = 1000;
    ctx.absGConv = 1e-5;
    ctx.gConv = 1e-8;
    ctx.fConv = 2.220446049250303e-16;
    ctx.f = 10.0;
    ctx.fPrevious = 11.0;
    ctx.maxProjGradient = 1.0;
    ctx.slope = 1.0;
  }
  // One iteration that moved f from `from` to `to`.
  int Iterate(double from, double to) {
    ctx.fPrevious = from;
    ctx.f = to;
    // Raised before the monitor is called, so a run set to 99 is judged at 100, the value of
    // maxIter.
    ctx.iterationCount += 1;
    return MonitorIteration(ctx, ctx.Tables(), hook::kAfterIteration);
  }
  OptimizerContext ctx;
  ConvergenceCounters counters;
  MonitorServices services;
  std::vector<double> x = {1.0, 2.0}, saved = {0.5, 2.5};
};

// The gradient 1e-6 is below the limit of 1e-5, so the run can end before its first iteration, and
// the code is also stored in the context. With minIter = 1 the stop is held back, yet the passed
// test is still counted.
TEST(MonitorIteration, GradientBelowAbsGConvAtStart) {
  ScriptedRun run;
  run.ctx.maxProjGradient = 1e-6;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kBeforeFirstIteration), termination::kAbsGConv);
  EXPECT_EQ(run.ctx.returnCode, termination::kAbsGConv);
  ScriptedRun later;
  later.ctx.maxProjGradient = 1e-6;
  later.ctx.minIter = 1;
  EXPECT_EQ(MonitorIteration(later.ctx, later.ctx.Tables(), hook::kBeforeFirstIteration), 0);
  EXPECT_EQ(later.counters.Running(termination::kAbsGConv), 1);
}

// A rise from 10 to 10.5 ends the run at iteration 1, although minIter asks for 50.
TEST(MonitorIteration, ObjectiveRiseStopsEvenBeforeMinIter) {
  ScriptedRun run;
  run.ctx.minIter = 50;
  EXPECT_EQ(run.Iterate(10.0, 10.5), termination::kObjectiveRose);
}

// Reaching the limit exactly is enough. When maximising, the context holds -f, so a stored value
// of -3 counts as the user's 3.
TEST(MonitorIteration, ObjectiveAtAbsConvStops) {
  ScriptedRun run;
  run.ctx.absConv = 3.0;
  EXPECT_EQ(run.Iterate(4.0, 3.0), termination::kAbsConv);
  ScriptedRun maximising;
  maximising.ctx.objectiveSense = 1;
  maximising.ctx.absConv = 3.0;  // the user's value -f reaches 3
  EXPECT_EQ(maximising.Iterate(-2.0, -3.0), termination::kAbsConv);
}

// Each step changes f by 0.0001 on a size of about 10, a relative change near 1e-5 and well within
// 1e-3. The stop comes only with the third pass in a row. In the second run a limit code arrives
// after two of the three passes, and the code expected then is 105.
TEST(MonitorIteration, RequiredCountNeedsSuccessiveIterations) {
  ScriptedRun run;
  run.counters.Required(termination::kFConv) = 3;
  run.ctx.fConv = 1e-3;
  EXPECT_EQ(run.Iterate(10.0, 9.9999), 0);
  EXPECT_EQ(run.Iterate(9.9999, 9.9998), 0);
  EXPECT_EQ(run.Iterate(9.9998, 9.9997), termination::kFConv);
  ScriptedRun interrupted;
  interrupted.counters.Required(termination::kFConv) = 3;
  interrupted.ctx.fConv = 1e-3;
  EXPECT_EQ(interrupted.Iterate(10.0, 9.9999), 0);
  EXPECT_EQ(interrupted.Iterate(9.9999, 9.9998), 0);
  EXPECT_EQ(MonitorIteration(interrupted.ctx, interrupted.ctx.Tables(), termination::kIterationOrCallLimit),
            105);
}

// The first step passes and raises the count to 1. The drop from 9.9999 to 5 is a relative change
// of about a half, so the test fails and the count returns to 0.
TEST(MonitorIteration, FailingTestResetsItsCount) {
  ScriptedRun run;
  run.counters.Required(termination::kFConv) = 2;
  run.ctx.fConv = 1e-3;
  EXPECT_EQ(run.Iterate(10.0, 9.9999), 0);
  EXPECT_EQ(run.Iterate(9.9999, 5.0), 0);
  EXPECT_EQ(run.counters.Running(termination::kFConv), 0);
}

TEST(MonitorIteration, LimitCodeWithoutRequiredCountsPassesThrough) {
  ScriptedRun run;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), termination::kIterationOrCallLimit),
            termination::kIterationOrCallLimit);
  // A negative code handed in by the caller comes back unchanged.
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), -7), -7);
}

// With 1000 calls used out of 1000, an evaluation error is put down to the limit, whether it shows
// in evalError or arrives as a failure code. With only 10 calls used, the same evalError is a true
// evaluation failure.
TEST(MonitorIteration, FunctionCallLimitEndsWithLimitCode) {
  ScriptedRun run;
  run.ctx.funcCallCount = 1000;
  run.ctx.evalError = 1;  // the objective refused the call at the limit
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kAfterIteration),
            termination::kIterationOrCallLimit);
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), termination::kEvaluationFailure),
            termination::kIterationOrCallLimit);
  run.ctx.funcCallCount = 10;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kAfterIteration),
            termination::kEvaluationFailure);
}

// Two active bounds for two parameters leave nothing free to move. The start call still returns 0,
// so the stop comes with the first iteration, and a failure code takes precedence over it.
TEST(MonitorIteration, AllFixedStopsAfterStartButPassesFailuresThrough) {
  ScriptedRun run;
  run.ctx.activeBoundCount = 2;
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), hook::kBeforeFirstIteration), 0);
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kAllFixed);
  EXPECT_EQ(MonitorIteration(run.ctx, run.ctx.Tables(), -4), -4);
}

// A probe that always finds a better point.
int BetterPoint(const SolverParts& run, int) {
  // Alters the evaluation mode on purpose: the caller of the probe must put the old mode back,
  // which the test checks after the restart.
  run.Counters().evalMode = static_cast<EvalMode>(static_cast<int>(run.Counters().evalMode) +
                                                  100);  // visible only while the probe runs
  return 1;
}

// The tiny gradient would end the run, but a successful probe turns the stop into a restart. At
// iteration 100 of 100 there is no room to restart, so the limit code is returned instead. Without
// a probeStep the probe has no say, even though the service is installed.
TEST(MonitorIteration, SuccessfulProbeRestartsUnlessLimitExhausted) {
  ScriptedRun run;
  run.ctx.probeStep = 0.1;
  run.ctx.maxProjGradient = 1e-9;
  run.ctx.evalMode = eval_mode::kRun;
  run.services.probeByPerturbation = &BetterPoint;
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kRestart);
  EXPECT_EQ(run.ctx.evalMode, eval_mode::kRun);
  run.ctx.iterationCount = 99;
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kIterationOrCallLimit);
  ScriptedRun off;  // probes off: the stop stands
  off.ctx.maxProjGradient = 1e-9;
  off.services.probeByPerturbation = &BetterPoint;
  EXPECT_EQ(off.Iterate(10.0, 9.0), termination::kAbsGConv);
}

// A fixed clock: with the start at 100, the elapsed time is 10, past the limit of 5.
double LateClock() { return 110.0; }

TEST(MonitorIteration, TimeLimitOnlyOnContinuingCalls) {
  ScriptedRun run;
  run.services.clock = &LateClock;
  run.ctx.startTime = 100.0;
  run.ctx.maxTime = 5.0;
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kTimeLimit);
  run.ctx.maxProjGradient = 1e-9;  // a convergence stop is not overruled
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kAbsGConv);
}

TEST(MonitorIteration, IterationLimit) {
  ScriptedRun run;
  run.ctx.iterationCount = 99;
  EXPECT_EQ(run.Iterate(10.0, 9.0), termination::kIterationOrCallLimit);
}

// The gradient 5e-5 lies between ABSGCONV, 1e-5, and ten times that, 1e-4. It is close enough to
// switch to central differences but not to stop. In these codes each nonzero digit goes up by one
// and zeros stay: 3001 becomes 4002.
TEST(MonitorIteration, CentralSwitchNearConvergence) {
  ScriptedRun run;
  run.ctx.fdCode = 3001;
  run.ctx.fdSwitchToCentral = 10.0;
  run.ctx.maxProjGradient = 5e-5;  // below 10 x ABSGCONV
  EXPECT_EQ(run.Iterate(10.0, 9.0), 0);
  EXPECT_EQ(run.ctx.fdCode, 4002);
  EXPECT_EQ(SwitchToCentralDifferences(1), 2);
  EXPECT_EQ(SwitchToCentralDifferences(1111), 2222);
}

// The second iteration must count again, so the warning counter is not a one-time flag.
TEST(MonitorIteration, LargeStepIsCountedEveryIteration) {
  ScriptedRun run;
  run.ctx.stepLength = 1e20;
  run.Iterate(10.0, 9.0);
  run.Iterate(9.0, 8.0);
  EXPECT_EQ(run.ctx.largeStepWarnings, 2);
}

TEST(MonitorIteration, RelativeGradientAndParameterChange) {
  ScriptedRun run;
  run.ctx.gConv = 1e-3;
  run.ctx.slope = -0.005;  // |g'd| = 0.005 <= 1e-3 x max(|11|, 0)
  EXPECT_EQ(run.Iterate(11.0, 10.0), termination::kGConv);
  // x = (1, 2), previous (0.5, 2.5): changes 0.5 / 1 and 0.5 / 2.5.
  EXPECT_DOUBLE_EQ(RelativeParameterChange(run.ctx.Shape(), run.ctx.Stopping(), run.ctx.Iterate()), 0.5);
  // xSize is a floor for the divisor: both changes are now 0.5 / 10 = 0.05, where before the
  // larger was 0.5 / 1.
  run.ctx.xSize = 10.0;
  EXPECT_DOUBLE_EQ(RelativeParameterChange(run.ctx.Shape(), run.ctx.Stopping(), run.ctx.Iterate()), 0.05);
}

// The history turns this field into its Ac2 marker, so a value left in place when the run goes on
// would mark the next row as well.
TEST(MonitorIteration, ReleasedConstraintClearedWhenGoingOn) {
  ScriptedRun run;
  run.ctx.activeSetChange = 3;
  EXPECT_EQ(run.Iterate(10.0, 9.0), 0);
  EXPECT_EQ(run.ctx.activeSetChange, 0);
}

}  // namespace
}  // namespace kestrel::optimizer
