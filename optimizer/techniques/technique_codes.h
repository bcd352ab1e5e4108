#pragma once
// What the techniques share about their ends: a technique reports how it
// ends to the iteration hook as a Termination code (and returns it when the
// hook passes it on): kObjectiveFailedAtStart or kDerivativesFailedAtStart
// while (re)starting, kObjectiveFailedAtSolution or
// kDerivativesFailedAtSolution at the final point, kNoProgress when no step
// is possible from the current point, kNotFeasible when the point cannot be
// made feasible and kFlaggedEvaluation when a routine reported success but
// set evalError. Also the hook answer that restarts a technique.
#include "optimizer/context/termination.h"

namespace kestrel::optimizer {

// A stop granted on the quadratic model's own measures (GCONV and its kin)
// stands only when the relative gradient at the point is within the larger
// of GCONV and this: the model's measures can be small at the bend of a
// curved valley while the gradient is not.
inline constexpr double kSmallestStopGradientTolerance = 1e-6;

inline constexpr int kHookRestart = 100;

// Ridge added to the initial Hessian after a failed factor or a direction
// that is not downhill: 1e-4, then times 4, given up at 2^30. The
// quasi-Newton start's own ridge, apart from the one of ridge_modification.h
// (same namespace, a different limit: one name each keeps them distinct).
inline constexpr double kFirstHessianRidge = 1e-4;
inline constexpr double kHessianRidgeGrowth = 4.0;
inline constexpr double kHessianRidgeLimit = 1073741824.0;

}  // namespace kestrel::optimizer
