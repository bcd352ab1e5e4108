#pragma once
// The start and end of a technique's run: the counts a quasi-Newton or SQP
// run starts from; the hook call with an end code and the final evaluation
// that precedes it, shared by the quasi-Newton and trust-region techniques.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/iteration_parts.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

inline int CallHook(const IterationParts& run, int code) { return CallIterationHooks(run, code); }

// The counts a quasi-Newton or SQP run starts from: its restarts, line
// searches, updates, calls and iterations are its own.
inline void ResetRunCounts(RunCounters& counters) {
  counters.restartCount = 0;
  counters.lineSearchCount = 0;
  counters.updateCount = 0;
  counters.gradCallCount = 0;
  counters.funcCallCount = 0;
  counters.iterationCount = 0;
}

// After at least one iteration, evaluates the objective and then, through
// `evaluateDerivatives` (a callable returning false on failure), the
// derivatives at the final point, so that the hook and the caller see the
// values of the point the run ends at; a failure replaces `code` by
// kObjectiveFailedAtSolution or kDerivativesFailedAtSolution. The code handed to the
// hook is never the after-iteration code 1 nor any other non-negative
// value: a routine that flagged an error while reporting success ends with
// kFlaggedEvaluation. Returns the hook's answer (kHookRestart asks the
// technique to start again from the current point).
template <typename EvaluateDerivatives>
int ReportRunEnd(const SolverParts& run, Termination code, EvaluateDerivatives&& evaluateDerivatives) {
  Termination end = code;
  if (run.Counters().iterationCount != 0) {
    if (!EvaluateObjectiveSlot(run)) {
      end = Termination::kObjectiveFailedAtSolution;
    } else if (!evaluateDerivatives()) {
      end = Termination::kDerivativesFailedAtSolution;
    }
  }
  if (Code(end) >= 0) end = Termination::kFlaggedEvaluation;
  return CallHook(IterationPartsOf(run), Code(end));
}

}  // namespace kestrel::optimizer
