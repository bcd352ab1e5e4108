/*
 * Evaluates the objective and its gradient once at the start and stores that same point as the
 * solution, with every multiplier 0. The outcome is set to the iteration limit first and becomes
 * an evaluation failure if either step fails.
 */
#include "host/extensions/nuvnlobr/start_point_run.h"

#include <vector>

#include "host/extensions/nuvnlobr/bridge_solution.h"

namespace nuvhost::nuvnlobr {

EngineOutcome EvaluateAtStart(BridgeEvaluator& evaluator, std::span<const double> start) {
  const auto n = static_cast<std::size_t>(evaluator.shape().parameters);
  const auto m = static_cast<std::size_t>(evaluator.shape().constraints());
  EngineOutcome outcome;
  outcome.code = nuv::BridgeRunResult::kIterationLimit;
  outcome.reason = "The iteration limit (MAXITER=0) was reached.";
  std::vector<double> x(start.begin(), start.end());
  std::vector<double> gradient(n, 0.0);
  IterationRecord first;
  first.x = x;
  // A failure here returns with an empty history and no stored solution.
  if (!evaluator.ObjectiveGradient(x, first.objective, gradient)) {
    outcome.code = nuv::BridgeRunResult::kEvaluationFailed;
    outcome.reason = "The objective could not be evaluated at the start.";
    return outcome;
  }
  // Read after the evaluation, so that the count includes it.
  first.calls = evaluator.objective_calls();
  outcome.history.push_back(std::move(first));
  // No multiplier has been estimated: every one is 0.
  const std::vector<double> rows(m, 0.0);
  const std::vector<double> bounds(n, 0.0);
  // A failure here changes the code and reason but keeps the history record already added.
  if (!StoreSolution(evaluator, x, SolverMultipliers{rows, bounds, bounds})) {
    outcome.code = nuv::BridgeRunResult::kEvaluationFailed;
    outcome.reason = "The objective could not be evaluated at the start.";
  }
  return outcome;
}

}  // namespace nuvhost::nuvnlobr
