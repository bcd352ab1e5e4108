#pragma once
// The sets of context parts that the routine slots receive. Each set names
// what a slot's routine may read and write; the context hands a set out by
// conversion (optimizer_context.h), so a caller that holds the context
// passes it as it stands, and a routine that takes a set reaches the parts
// by the context's own accessor names (Shape(), Iterate(), ...).
//
//   set             parts                                          taken by
//   EvaluationParts shape, slots, iterate, constraints, counters   the problem's evaluations (slot_calls.h)
//   SearchParts     + settings, stopping, active set, progress     LineSearchRoutine
//   SolverParts     + work areas: every part but the tables        ActiveSetOperations, the monitor's
//                                                                  services, the derivative checks
//   IterationParts  every part but constraints and tables, const   IterationHooks::AtIteration
//   OutputParts     every part read only, the tables and progress  the printed tables
//                   writable
//
// The factor update (UpdateRoutine, update_slot.h) takes its vectors and
// the run counters only.
#include "optimizer/context/context_parts.h"

namespace kestrel::optimizer {

// What an evaluation of the problem reads and writes: the point and the
// outputs (iterate, constraints), the counts and the error flag (counters).
class EvaluationParts {
 public:
  EvaluationParts(const ProblemShape& shape, const RoutineSlots& slots, IterateState& iterate,
                  ConstraintData& constraints, RunCounters& counters)
      : shape_(shape), slots_(slots), iterate_(iterate), constraints_(constraints), counters_(counters) {}

  const ProblemShape& Shape() const { return shape_; }
  const RoutineSlots& Slots() const { return slots_; }
  IterateState& Iterate() const { return iterate_; }
  ConstraintData& Constraints() const { return constraints_; }
  RunCounters& Counters() const { return counters_; }

 private:
  const ProblemShape& shape_;
  const RoutineSlots& slots_;
  IterateState& iterate_;
  ConstraintData& constraints_;
  RunCounters& counters_;
};

// What a line search reads and writes: the evaluations, the settings it
// adjusts (first-step cap), the stopping tolerances it scales its slopes
// by, the active set over whose free space it measures slopes, and the
// progress measures (step length, projected gradient, ratio-test limit).
class SearchParts : public EvaluationParts {
 public:
  SearchParts(const EvaluationParts& evaluation, TechniqueSettings& settings, const StoppingRules& stopping,
              ActiveSetState& activeSet, ProgressMeasures& progress)
      : EvaluationParts(evaluation),
        settings_(settings),
        stopping_(stopping),
        activeSet_(activeSet),
        progress_(progress) {}

  TechniqueSettings& Settings() const { return settings_; }
  const StoppingRules& Stopping() const { return stopping_; }
  ActiveSetState& ActiveSet() const { return activeSet_; }
  ProgressMeasures& Progress() const { return progress_; }

 private:
  TechniqueSettings& settings_;
  const StoppingRules& stopping_;
  ActiveSetState& activeSet_;
  ProgressMeasures& progress_;
};

// What the solver's own steps read and write (an active-set operation, the
// monitor's probes and start repair, the derivative checks): everything a
// search does and the work areas (factor storage, rotation and row work).
// Never the tables.
class SolverParts : public SearchParts {
 public:
  SolverParts(const SearchParts& search, WorkAreas& work) : SearchParts(search), work_(work) {}

  WorkAreas& Work() const { return work_; }

 private:
  WorkAreas& work_;
};

// What an iteration hook sees: the run as it stands after the iteration,
// read only (a hook answers; it does not steer by writing). The standard
// monitor, which does write, is bound to its own context
// (framework/iteration_monitor.h).
class IterationParts {
 public:
  IterationParts(const ProblemShape& shape, const TechniqueSettings& settings, const StoppingRules& stopping,
                 const RoutineSlots& slots, const IterateState& iterate, const WorkAreas& work,
                 const ActiveSetState& activeSet, const RunCounters& counters,
                 const ProgressMeasures& progress)
      : shape_(shape),
        settings_(settings),
        stopping_(stopping),
        slots_(slots),
        iterate_(iterate),
        work_(work),
        activeSet_(activeSet),
        counters_(counters),
        progress_(progress) {}

  const ProblemShape& Shape() const { return shape_; }
  const TechniqueSettings& Settings() const { return settings_; }
  const StoppingRules& Stopping() const { return stopping_; }
  const RoutineSlots& Slots() const { return slots_; }
  const IterateState& Iterate() const { return iterate_; }
  const WorkAreas& Work() const { return work_; }
  const ActiveSetState& ActiveSet() const { return activeSet_; }
  const RunCounters& Counters() const { return counters_; }
  const ProgressMeasures& Progress() const { return progress_; }

 private:
  const ProblemShape& shape_;
  const TechniqueSettings& settings_;
  const StoppingRules& stopping_;
  const RoutineSlots& slots_;
  const IterateState& iterate_;
  const WorkAreas& work_;
  const ActiveSetState& activeSet_;
  const RunCounters& counters_;
  const ProgressMeasures& progress_;
};

// What a printed table reads: every part, read only, but the tables it
// writes to (cells, handles) and the progress measures (the results
// refresh the projected-gradient measure of the final point).
class OutputParts : public IterationParts {
 public:
  OutputParts(const IterationParts& iteration, const ConstraintData& constraints, ProgressMeasures& progress,
              TableOutputs& tables)
      : IterationParts(iteration), constraints_(constraints), progress_(progress), tables_(tables) {}

  const ConstraintData& Constraints() const { return constraints_; }
  ProgressMeasures& Progress() const { return progress_; }
  TableOutputs& Tables() const { return tables_; }

 private:
  const ConstraintData& constraints_;
  ProgressMeasures& progress_;
  TableOutputs& tables_;
};

// The output set of a solver's run and its tables.
inline OutputParts OutputOf(const SolverParts& run, TableOutputs& tables) {
  return {IterationParts(run.Shape(), run.Settings(), run.Stopping(), run.Slots(), run.Iterate(), run.Work(),
                         run.ActiveSet(), run.Counters(), run.Progress()),
          run.Constraints(), run.Progress(), tables};
}

}  // namespace kestrel::optimizer
