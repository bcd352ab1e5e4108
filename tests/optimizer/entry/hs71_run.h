#pragma once
// Hock and Schittkowski's problem 71 ("Test Examples for Nonlinear
// Programming Codes", 1981) with one extra linear row that is inactive at
// the solution, set up as an estimation driver would before it calls the
// optimiser run: bounds, a linear row and two nonlinear constraints,
// analytic derivatives, the iteration monitor behind the iteration hook,
// every table going to a recording output, and the derivative checks and
// difference intervals asked for.
//   min x1 x4 (x1 + x2 + x3) + x3
//   s.t. x1^2 + x2^2 + x3^2 + x4^2 = 40, x1 x2 x3 x4 >= 25,
//        -x1 - x2 - x3 - x4 >= -20, 1 <= xi <= 5,
// from the user's start (0.5, 5, 5, 1), x1 below its bound.
// The objective is handed over as the sum of two functions,
// F1 = x1 x4 (x1 + x2 + x3) and F2 = x3, so that a start listing shows
// their values.
#include <cmath>
#include <cstdint>
#include <vector>

#include "module/host/findings.h"
#include "optimizer/entry/optimizer_run.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/framework/iteration_monitor.h"
#include "optimizer/numerics/probes.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"
#include "tests/optimizer/recording_table_output.h"

namespace kestrel::optimizer::test {

using optimizer::OptimizerContext;
using Vec = std::vector<double>;

inline constexpr int kFunctions = 2;

// HS71 with the extra linear row -sum x >= -20 (inactive at the solution:
// the sum there is about 10.94).
inline optimizer::test::ClassicProblem Hs71WithLinearRow() {
  optimizer::test::ClassicProblem p = optimizer::test::classic::Hs71();
  p.rows.push_back(optimizer::test::LinearConstraint{Vec(4, -1.0), -20.0, false});
  p.start = {0.5, 5.0, 5.0, 1.0};
  return p;
}

inline double FirstFunction(const double* x) { return x[0] * x[3] * (x[0] + x[1] + x[2]); }

// A clock that moves 2.5 seconds at every reading.
inline double SteppingClock() {
  static double now = 100.0;
  now += 2.5;
  return now;
}
inline constexpr double kClockStep = 2.5;

struct RecordingOutputHolder {
  optimizer::test::RecordingTableOutput out;
};

struct Hs71Run : RecordingOutputHolder {
  explicit Hs71Run(const optimizer::test::ClassicProblem& problem = Hs71WithLinearRow())
      : run(problem), workspace(4, static_cast<int>(problem.rows.size()), 2) {
    OptimizerContext& ctx = run.ctx;
    forward.assign(4, 0.0);
    central.assign(4, 0.0);
    constant_flags.assign(4, 0);
    ctx.fdForwardIntervals = forward;
    ctx.fdCentralIntervals = central;
    ctx.constantGradientFlags = constant_flags;
    ctx.functionCount = kFunctions;
    run.slots.objective = &Objective;
    ctx.hooks = &monitor;
    services.printHistory = &optimizer::PrintIterationHistory;
    services.probeByPerturbation = &optimizer::ProbeByPerturbation;
    services.probeByNegativeCurvature = &optimizer::ProbeByNegativeCurvature;
    services.clock = &SteppingClock;
    ctx.monitorServices = &services;
    ctx.tableOutput = &out;
    ctx.printLevel = 4.0;
    ctx.technique = 11;
    ctx.sqpWorkspace = &workspace;
    ctx.derivativeCheck = 2;
    ctx.fdIntervalOption = 1;
    ctx.gConv = 1e-14;
    ctx.absGConv = 1e-10;

    request.print_detail = 3;
    request.check_kind = derivative_check_kind::kGradient;
    request.jacobian_check = 1;
    request.start_values_given = true;
  }

  OptimizerRunOutcome Prepare() {
    request.mode = optimizer_run_mode::kPrepare;
    OptimizerRunOutcome outcome = RunOptimizer(run.ctx, request);
    for (const Finding& finding : outcome.findings.Items()) messages.push_back(finding.number);
    return outcome;
  }
  OptimizerRunOutcome Run() {
    request.mode = optimizer_run_mode::kRun;
    return RunOptimizer(run.ctx, request);
  }

  // The objective as the sum of its two functions; counts the calls.
  static int Objective(OptimizerContext& c) {
    c.evalError = 0;
    ++c.funcCallCount;
    c.functionValues[0] = FirstFunction(c.x.data());
    c.functionValues[1] = c.x[2];
    c.f = c.functionValues[0] + c.functionValues[1];
    if (!std::isfinite(c.f)) {
      c.evalError = 1;
      return 1;
    }
    return 0;
  }

  optimizer::test::ProblemRun run;
  optimizer::StandardIterationHooks monitor{run.ctx, run.ctx.Tables()};
  optimizer::SqpWorkspace workspace;
  optimizer::MonitorServices services;
  Vec forward, central;
  std::vector<std::int16_t> constant_flags;
  OptimizerRunRequest request;
  std::vector<int> messages;  // numbers of the group-549 messages the preparation found
};

}  // namespace kestrel::optimizer::test
