#include "variance/likelihood_solve.h"

#include "kernels/vector_kernels.h"
#include "optimizer/framework/termination.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_run_end.h"

namespace kestrel::variance {

namespace {

// An engine end the own optimiser is asked to better: the run stopped
// without showing a maximum, by no limit the statement set (a limit
// reached, MAXTIME= included, is the user's own stop; a set-up failure of
// the bridge has its own message).
bool EngineStoppedShort(const optimizer::OptimizerOutcome& outcome, const ConvergenceReport& report) {
  if (outcome.termination == optimizer::Termination::kTimeLimit) return false;
  return report.reason == RunEndReason::kQuestionable || report.reason == RunEndReason::kFailed;
}

}  // namespace

LikelihoodSolve SolveLikelihood(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                double iteration_limit, double call_limit) {
  LikelihoodSolve solve;
  if (engine == nullptr) {
    solve.outcome = optimizer::RunOptimizer(run);
    return solve;
  }
  solve.engine = engine;
  solve.outcome = engine->Solve(run);
  const ConvergenceReport engine_end = ReportLikelihoodRunEnd(
      RunEndOf(solve.outcome, iteration_limit, call_limit, engine));
  if (!EngineStoppedShort(solve.outcome, engine_end)) return solve;

  optimizer::OptimizerOutcome own = optimizer::RunOptimizer(run);
  const ConvergenceReport own_end = ReportLikelihoodRunEnd(
      RunEndOf(own, iteration_limit, call_limit, nullptr));
  // The engine's objective is -log L where it stopped; missing when it
  // could not be evaluated there.
  const bool engine_objective_known = !IsNonFinite(solve.outcome.objective);
  const bool better = !engine_objective_known || own.objective <= solve.outcome.objective;
  if (!ConvergedRunEnd(own_end) || IsNonFinite(own.objective) || !better) return solve;
  solve.outcome = std::move(own);
  solve.engine = nullptr;
  solve.own_optimiser_replaced_engine = true;
  return solve;
}

}  // namespace kestrel::variance
