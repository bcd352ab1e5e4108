#pragma once
// Routine slots that reach a problem through its typed ObjectiveFunctions
// (ctx.functions) and keep the slot protocol in one place:
//  - the error flag is cleared on entry and set on a failure (a false
//    answer or a value that is not finite), the slot then answering 1;
//  - a failed objective leaves f = DBL_MAX;
//  - the objective fails unevaluated once funcCallCount has reached maxFunc
//    (the iteration monitor then ends the run with the call-limit code);
//  - objective calls are counted unless limits->uncountedObjective is set,
//    gradient calls unless limits->uncountedGradient is set;
//  - a maximised objective is stored, with its gradient and Hessian, with
//    the sign turned, so that the optimiser always minimises;
//  - without an analytic Hessian, the Hessian slot differences the
//    gradient (the variant chosen by fdCode) with both counters held.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

int EvaluateObjectiveFunctions(OptimizerContext& ctx);
int EvaluateGradientFunctions(OptimizerContext& ctx);
int EvaluateHessianFunctions(OptimizerContext& ctx);
int EvaluateConstraintFunctions(OptimizerContext& ctx);
int EvaluateJacobianFunctions(OptimizerContext& ctx);

// Installs the five slots above; ctx.functions must be set.
void InstallObjectiveSlots(OptimizerContext& ctx);

}  // namespace kestrel::optimizer
