/*
 * Maps each listed termination code to a fixed English text through one switch: criteria 1 to 9
 * give their upper-case keyword, the other codes a short phrase.
 */
#include "optimizer/context/termination.h"

namespace kestrel::optimizer {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a value added to the enum but not here. The texts are literals with static lifetime: a caller
// may keep the pointer and must not free it.
const char* TerminationName(Termination t) {
  switch (t) {
    case Termination::kSuccess:
      return "success";
    case Termination::kAbsConv:
      return "ABSCONV";
    case Termination::kAbsFConv:
      return "ABSFCONV";
    case Termination::kAbsGConv:
      return "ABSGCONV";
    case Termination::kAbsXConv:
      return "ABSXCONV";
    case Termination::kFConv:
      return "FCONV";
    case Termination::kGConv:
      return "GCONV";
    case Termination::kXConv:
      return "XCONV";
    case Termination::kFConv2:
      return "FCONV2";
    case Termination::kGConv2:
      return "GCONV2";
    case Termination::kAllFixed:
      return "all parameters fixed";
    case Termination::kObjectiveFailedAtStart:
      return "objective failed at the start";
    case Termination::kDerivativesFailedAtStart:
      return "derivatives failed at the start";
    case Termination::kObjectiveFailedAtSolution:
      return "objective failed at the solution";
    case Termination::kDerivativesFailedAtSolution:
      return "derivatives failed at the solution";
    case Termination::kNoProgress:
      return "no further progress";
    case Termination::kNotFeasible:
      return "point not feasible";
    case Termination::kFlaggedEvaluation:
      return "evaluation flagged an error";
    case Termination::kIterationOrCallLimit:
      return "iteration or function-call limit";
    case Termination::kTimeLimit:
      return "time limit";
    case Termination::kInfeasibleStart:
      return "infeasible start";
    case Termination::kTechniqueUnsuitable:
      return "technique unsuitable for the problem";
    case Termination::kInconsistent:
      return "internal inconsistency";
  }
  // Reached for a code without an enumerator: TerminationOf(-11), for example, matches no case,
  // because the enum goes from -10 to -12.
  return "other";
}

}  // namespace kestrel::optimizer
