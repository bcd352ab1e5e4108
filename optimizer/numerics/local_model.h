#pragma once
// Brings the local model of the iterate's x up to date in one call: objective,
// gradient and Hessian (the Hessian slot, or a difference Hessian chosen by
// fdCode, which also leaves the gradient), the largest violation of the
// linear and nonlinear constraints, optionally the active set, and the
// reduced Hessian.
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/difference_gradient.h"

namespace kestrel::optimizer {

using ActiveSetSetup = int (*)(const SolverParts& run);

// Objective and Hessian only. Returns the objective slot's failure code (or
// 1 for a failure shown only by evalError), else the Hessian step's result.
[[nodiscard]] int EvaluateObjectiveAndHessian(const DifferenceParts& run);

// The whole model. With constraints, the violation goes to maxViolation
// (DBL_MAX when the constraint routine fails); setupActiveSet, when given,
// rebuilds the active set before the reduced Hessian of packedHessian is
// formed in reducedHessian (work: n doubles). Returns the objective or
// Hessian failure code, a negative setup result, or 0.
[[nodiscard]] int EvaluateLocalModel(const SolverParts& run, ActiveSetSetup setupActiveSet,
                                     std::span<double> work);

}  // namespace kestrel::optimizer
