#pragma once
// What every likelihood driver reads off a finished run: the outcome's
// counts and the limits the run went by for the convergence report (an
// engine that chose its own limits names those, so the messages quote what
// actually stopped it; `time_limit` is the own optimiser's MAXTIME=), and
// the log-likelihood at the estimates.
#include <limits>

#include "kernels/vector_kernels.h"
#include "optimizer/entry/optimizer_engine.h"
#include "optimizer/entry/optimizer_entry.h"
#include "variance/likelihood_convergence.h"

namespace kestrel::variance {

inline LikelihoodRunEnd RunEndOf(const optimizer::OptimizerOutcome& outcome, double iteration_limit,
                                 double call_limit, const optimizer::OptimizerEngine* engine,
                                 double time_limit = std::numeric_limits<double>::infinity()) {
  LikelihoodRunEnd end;
  end.time_limit = time_limit;
  end.result = outcome.code();
  end.iterations = outcome.counts.iterations;
  end.iteration_limit = iteration_limit;
  end.calls = outcome.counts.function_calls;
  end.call_limit = call_limit;
  end.preparation = !outcome.prepared;
  if (engine != nullptr) {
    end.bridge_status = engine->BridgeStatus();
    if (engine->IterationLimit() >= 0) end.iteration_limit = engine->IterationLimit();
    if (engine->CallLimit() >= 0) end.call_limit = engine->CallLimit();
    end.time_limit = engine->TimeLimit();
  }
  return end;
}

// Whether a run that failed left a point that can stand as the estimates:
// it ran (past its preparation) and moved from the start, its end says
// nothing against the point itself (an infeasible point, or a run that
// never started, has none to keep), and the likelihood there is finite.
// A limit or a failure of the engine after some iterations, or derivatives
// that fail there, leave such a point; its estimates are kept rather than
// lost.
inline bool RunLeftUsablePoint(const optimizer::OptimizerOutcome& outcome, bool final_evaluation_ok,
                               double final_log_likelihood) {
  using optimizer::Termination;
  if (!outcome.prepared || outcome.solution.empty() || outcome.counts.iterations < 1) return false;
  switch (outcome.termination) {
    case Termination::kObjectiveFailedAtStart:
    case Termination::kDerivativesFailedAtStart:
    case Termination::kNotFeasible:
    case Termination::kInfeasibleStart:
    case Termination::kTechniqueUnsuitable:
    case Termination::kInconsistent:
      return false;
    default:
      break;
  }
  return final_evaluation_ok && !IsNonFinite(final_log_likelihood);
}

// The log-likelihood at the estimates: the final evaluation's, or, when
// that evaluation fails, minus the run's objective there (the optimiser
// minimises -log L); `missing` when neither is known.
inline double LogLikelihoodAtEstimates(bool final_evaluation_ok, double final_log_likelihood,
                                       const optimizer::OptimizerOutcome& outcome, double missing) {
  if (final_evaluation_ok) return final_log_likelihood;
  // Negating a missing value would clear the bits that mark it.
  return IsNonFinite(outcome.objective) ? missing : -outcome.objective;
}

}  // namespace kestrel::variance
