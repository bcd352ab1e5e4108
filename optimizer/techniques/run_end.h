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

// A stop at an iteration, call or time limit, or by a rise of the
// objective, while a criterion was counting towards the count it requires
// reports 100 + k (k the criterion); any other stop keeps `code`.
inline int PendingCriterionOr(const StoppingRules& stopping, int code) {
  if (stopping.convergenceCounters != nullptr &&
      (code == termination::kTimeLimit || code == termination::kIterationOrCallLimit ||
       code == termination::kObjectiveRose)) {
    for (int k = termination::kAbsFConv; k <= termination::kGConv2; ++k) {
      if (stopping.convergenceCounters->value[k - 1] != 0 && stopping.convergenceCounters->Running(k) != 0) {
        return termination::kPendingCriterionOffset + k;
      }
    }
  }
  return code;
}

// The iteration monitor checks the iteration and call limits only after an
// iteration it lets go on, not after one where it grants a stop. A technique
// that declines a granted stop (its own checks refute it), or starts again
// without the monitor, checks them here: without it a run whose stops were
// all refuted went on far past MAXITER= (a PGARCH fit next to the edge of
// its power term, 116 iterations at a limit of 5). Returns the code the
// monitor ends such a run with, or 0 while neither limit is reached.
inline int IterationOrCallLimitEnd(const StoppingRules& stopping, const RunCounters& counters) {
  if (counters.iterationCount < stopping.maxIter && counters.funcCallCount < stopping.maxFunc) return 0;
  return PendingCriterionOr(stopping, termination::kIterationOrCallLimit);
}

// After the monitor's answer `granted` to an iteration: where it granted a
// stop that the technique then declined (`answer` back to 0), the code of
// the limit the run has reached (see IterationOrCallLimitEnd), else 0.
inline int LimitEndOfDeclinedStop(int granted, int answer, const StoppingRules& stopping,
                                  const RunCounters& counters) {
  if (granted == 0 || answer != 0) return 0;
  return IterationOrCallLimitEnd(stopping, counters);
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
