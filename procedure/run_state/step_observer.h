#pragma once
// What a running step lets an observer see (test programs look at the rows
// a fit will read and run the passes after a fit through it). The step
// takes its observer from the host at its start and keeps it in its run
// state, so nothing of it outlives the step.
#include "interface/step_observer.h"

namespace kestrel {

struct RunState;
struct ModelStatementSlot;

class ProcedureObserver : public nuv::StepObserver {
 public:
  // A model's rows are ready in a BY group: the rows the estimation reads.
  virtual void ModelRowsReady(RunState& /*run*/, ModelStatementSlot& /*slot*/) {}
  // The current model's fit has been kept in the BY group's run state.
  virtual void FittedModelKept(RunState& /*run*/) {}
};

// The step's observer: the host's, when it is one the procedure knows.
inline ProcedureObserver* AsProcedureObserver(nuv::StepObserver* observer) {
  return dynamic_cast<ProcedureObserver*>(observer);
}

}  // namespace kestrel
