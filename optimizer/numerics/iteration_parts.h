#pragma once
// What the iteration hooks see of a run that holds every part but the
// tables: the same parts, read only.
#include "optimizer/context/part_sets.h"

namespace kestrel::optimizer {

inline IterationParts IterationPartsOf(const SolverParts& run) {
  return {run.Shape(), run.Settings(),  run.Stopping(), run.Slots(),   run.Iterate(),
          run.Work(),  run.ActiveSet(), run.Counters(), run.Progress()};
}

}  // namespace kestrel::optimizer
