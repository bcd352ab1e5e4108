#include "variance/likelihood_solve.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "optimizer/framework/termination.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_run_end.h"

namespace kestrel::variance {

namespace {

// Two converged ends of one likelihood closer than this (relative to log L)
// are the same maximum reached to the accuracy of the convergence tests:
// the engine's end is kept, so that a second run changes no answer there.
constexpr double kSeparateMaximumGap = 1e-6;

// An engine end the own optimiser is asked to better: the run stopped
// without showing a maximum, by no limit the statement set (a limit
// reached, MAXTIME= included, is the user's own stop; a set-up failure of
// the bridge has its own message).
bool EngineStoppedShort(const optimizer::OptimizerOutcome& outcome, const ConvergenceReport& report) {
  if (outcome.termination == optimizer::Termination::kTimeLimit) return false;
  return report.reason == RunEndReason::kQuestionable || report.reason == RunEndReason::kFailed;
}

bool ClearlyHigher(double own_objective, double engine_objective) {
  // The objectives are -log L.
  const double gap = engine_objective - own_objective;
  return gap > kSeparateMaximumGap * std::max(1.0, std::abs(engine_objective));
}

}  // namespace

LikelihoodSolve SolveLikelihood(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                double iteration_limit, double call_limit, LikelihoodShape shape) {
  LikelihoodSolve solve;
  if (engine == nullptr) {
    solve.outcome = optimizer::RunOptimizer(run);
    solve.technique_traced = solve.outcome.technique_traced;
    return solve;
  }
  solve.engine = engine;
  solve.outcome = engine->Solve(run);
  const ConvergenceReport engine_end = ReportLikelihoodRunEnd(
      RunEndOf(solve.outcome, iteration_limit, call_limit, engine));
  const bool stopped_short = EngineStoppedShort(solve.outcome, engine_end);
  const bool engine_converged = ConvergedRunEnd(engine_end);
  // A kinked likelihood is searched by both methods only where the engine
  // converged: a run it ended at a limit the statement set stays as it is.
  const bool second_maximum_search = shape == LikelihoodShape::kKinked && engine_converged;
  if (!stopped_short && !second_maximum_search) return solve;

  optimizer::OptimizerOutcome own = optimizer::RunOptimizer(run);
  solve.technique_traced = own.technique_traced;
  const ConvergenceReport own_end = ReportLikelihoodRunEnd(
      RunEndOf(own, iteration_limit, call_limit, nullptr));
  if (!ConvergedRunEnd(own_end) || IsNonFinite(own.objective)) return solve;
  // The engine's objective is -log L where it stopped; missing when it
  // could not be evaluated there.
  const bool engine_objective_known = !IsNonFinite(solve.outcome.objective);
  if (stopped_short) {
    if (engine_objective_known && own.objective > solve.outcome.objective) return solve;
    solve.own_optimiser_replaced_engine = true;
  } else {
    if (!engine_objective_known || !ClearlyHigher(own.objective, solve.outcome.objective)) return solve;
    solve.own_optimiser_found_higher_maximum = true;
    solve.engine_log_likelihood = -solve.outcome.objective;
    solve.own_log_likelihood = -own.objective;
  }
  solve.outcome = std::move(own);
  solve.engine = nullptr;
  return solve;
}

}  // namespace kestrel::variance
