#pragma once
// The SQP technique's trace (named VMCWD in it), written to the log when the
// print level is above 10 or the workspace asks for it (the procedure's
// constraint debugging option, which leaves the print level and so every
// other printed table alone): after each iteration the
// current values of f, the merit function, x and c and, when they differ,
// those of the best point; at the end the return code. The vectors are laid
// out by the matrix printer, whose lines go to the log with the rest.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

inline constexpr double kSqpTracePrintLevel = 10.0;  // traces above this level

// Whether the technique writes its trace.
bool SqpTraceWanted(const TechniqueSettings& settings, const SqpWorkspace& ws);

struct SqpBestPoint {
  double iteration = 0.0;
  double f = 0.0;
  double merit = 0.0;
};

// The per-iteration block; nothing unless the trace is wanted.
void TraceSqpIteration(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const RunCounters& counters,
                       const ProgressMeasures& progress, SqpWorkspace& ws, const SqpBestPoint& best);

// The closing block with the technique's result.
void TraceSqpEnd(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const RunCounters& counters, const ProgressMeasures& progress, SqpWorkspace& ws, int result);

}  // namespace kestrel::optimizer
