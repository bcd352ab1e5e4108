#pragma once
// The SQP technique's trace (named VMCWD in it), written line by line to
// the workspace's trace sink when the print level is above 10: after each
// iteration the current values of f, the merit function, x and c and,
// when they differ, those of the best point; at the end the return code.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

inline constexpr double kSqpTracePrintLevel = 10.0;  // traces above this level

struct SqpBestPoint {
  double iteration = 0.0;
  double f = 0.0;
  double merit = 0.0;
};

// The per-iteration block; nothing below the trace level or without sink.
void TraceSqpIteration(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const RunCounters& counters,
                       const ProgressMeasures& progress, const SqpWorkspace& ws, const SqpBestPoint& best);

// The closing block with the technique's result.
void TraceSqpEnd(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const RunCounters& counters, const ProgressMeasures& progress, const SqpWorkspace& ws,
                 int result);

}  // namespace kestrel::optimizer
