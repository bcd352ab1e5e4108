#pragma once
// The state of one nonlinear-optimisation problem, shared by the routines of
// the optimiser: its sizes, technique and settings, the limits of the
// termination tests, the iterate, the work areas, the constraints with their
// active set, the routine slots through which the optimiser reaches its
// problem, the counts of the run, the measures kept between iterations and
// the output of its tables. The estimation drivers fill the record (through
// optimizer/entry/optimizer_entry.h), give its arrays storage they own, and
// install the slots.
//
// The context is the composition of the typed parts of context_parts.h; a
// routine takes the parts it reads and writes (ctx.Shape(), ctx.Iterate(),
// ...), and a routine slot takes the set of parts its routines may use
// (part_sets.h), which the context hands out by conversion. The parts are
// bases, so every field keeps its name on the context (ctx.paramCount) for
// the callers that fill it.
#include "module/host/debug_assert.h"
#include "optimizer/context/context_parts.h"
#include "optimizer/context/part_sets.h"

namespace kestrel::optimizer {

// The record. Its arrays are spans over storage owned by whoever fills the
// context (an OptimizerWorkspace sizes them once per problem); the optimiser
// reads and writes through them and allocates none of them. An array the
// problem does not use is empty.
struct OptimizerContext : ProblemShape,
                          TechniqueSettings,
                          StoppingRules,
                          IterateState,
                          WorkAreas,
                          ConstraintData,
                          ActiveSetState,
                          RoutineSlots,
                          RunCounters,
                          ProgressMeasures,
                          TableOutputs {
  ProblemShape& Shape() { return *this; }
  const ProblemShape& Shape() const { return *this; }
  TechniqueSettings& Settings() { return *this; }
  const TechniqueSettings& Settings() const { return *this; }
  StoppingRules& Stopping() { return *this; }
  const StoppingRules& Stopping() const { return *this; }
  IterateState& Iterate() { return *this; }
  const IterateState& Iterate() const { return *this; }
  WorkAreas& Work() { return *this; }
  const WorkAreas& Work() const { return *this; }
  ConstraintData& Constraints() { return *this; }
  const ConstraintData& Constraints() const { return *this; }
  ActiveSetState& ActiveSet() { return *this; }
  const ActiveSetState& ActiveSet() const { return *this; }
  RoutineSlots& Slots() { return *this; }
  const RoutineSlots& Slots() const { return *this; }
  RunCounters& Counters() { return *this; }
  const RunCounters& Counters() const { return *this; }
  ProgressMeasures& Progress() { return *this; }
  const ProgressMeasures& Progress() const { return *this; }
  TableOutputs& Tables() { return *this; }
  const TableOutputs& Tables() const { return *this; }

  // The sets of parts the routine slots take (part_sets.h).
  EvaluationParts Evaluation() { return {Shape(), Slots(), Iterate(), Constraints(), Counters()}; }
  SearchParts Search() { return {Evaluation(), Settings(), Stopping(), ActiveSet(), Progress()}; }
  SolverParts Solver() { return {Search(), Work()}; }
  IterationParts Iteration() const {
    return {Shape(), Settings(), Stopping(), Slots(), Iterate(), Work(), ActiveSet(), Counters(), Progress()};
  }
  // A caller that holds the context passes it where a set is taken.
  operator EvaluationParts() { return Evaluation(); }
  operator SearchParts() { return Search(); }
  operator SolverParts() { return Solver(); }
  OutputParts Output() { return {Iteration(), Constraints(), Progress(), Tables()}; }
  operator IterationParts() const { return Iteration(); }
  operator OutputParts() { return Output(); }

  double EffectiveFeasibilityTol() const { return optimizer::EffectiveFeasibilityTol(*this, *this); }
};

// Tells the run's hooks of an iteration (hook::k... or a technique's end
// code) and returns their answer.
inline int CallIterationHooks(const IterationParts& run, int code) {
  KESTREL_ASSERT(run.Slots().hooks != nullptr);
  return run.Slots().hooks->AtIteration(run, code);
}

}  // namespace kestrel::optimizer
