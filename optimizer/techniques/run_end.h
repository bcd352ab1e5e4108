#pragma once
// The end of a technique's run, shared by the quasi-Newton and trust-region
// techniques: the hook call with an end code, and the final evaluation that
// precedes it.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/iteration_parts.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

inline int CallHook(const IterationParts& run, int code) { return CallIterationHooks(run, code); }

// After at least one iteration, evaluates the objective and then, through
// `evaluateDerivatives` (a callable returning false on failure), the
// derivatives at the final point, so that the hook and the caller see the
// values of the point the run ends at; a failure replaces `code` by
// kFinalObjectiveFailed or kFinalGradientFailed. The code handed to the
// hook is never the after-iteration code 1 nor any other non-negative
// value: a routine that flagged an error while reporting success ends with
// kFlaggedEvaluation. Returns the hook's answer (kHookRestart asks the
// technique to start again from the current point).
template <typename EvaluateDerivatives>
int ReportRunEnd(const SolverParts& run, int code, EvaluateDerivatives&& evaluateDerivatives) {
  int end_code = code;
  if (run.Counters().iterationCount != 0) {
    if (!EvaluateObjectiveSlot(run)) {
      end_code = technique_code::kFinalObjectiveFailed;
    } else if (!evaluateDerivatives()) {
      end_code = technique_code::kFinalGradientFailed;
    }
  }
  if (end_code >= 0) end_code = technique_code::kFlaggedEvaluation;
  return CallHook(IterationPartsOf(run), end_code);
}

}  // namespace kestrel::optimizer
