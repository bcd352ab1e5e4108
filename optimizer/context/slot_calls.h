#pragma once
// Calls of the context's routine slots with the protocol every caller
// follows: set the purpose first, then treat a non-zero result or a set
// error flag as a failed evaluation.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Evaluates the objective at ctx.x. True on success.
inline bool EvaluateObjectiveSlot(OptimizerContext& ctx) {
  ctx.evalPurpose = purpose::kObjective;
  const int result = ctx.objectiveRoutine(ctx);
  return result == 0 && ctx.evalError == 0;
}

// Evaluates the gradient at ctx.x into ctx.gradient. True on success.
inline bool EvaluateGradientSlot(OptimizerContext& ctx) {
  ctx.evalPurpose = purpose::kGradient;
  const int result = ctx.gradientRoutine(ctx);
  return result == 0 && ctx.evalError == 0;
}

// Evaluates the nonlinear constraints at ctx.x; the objective slot stands in
// when no constraint slot is installed. True on success.
inline bool EvaluateConstraintSlot(OptimizerContext& ctx) {
  ctx.evalPurpose = purpose::kObjective;
  const ObjectiveRoutine routine = ctx.constraintRoutine != nullptr ? ctx.constraintRoutine
                                                                    : ctx.objectiveRoutine;
  const int result = routine(ctx);
  return result == 0 && ctx.evalError == 0;
}

}  // namespace kestrel::optimizer
