#pragma once
// End codes that the techniques report to the iteration hook (and return
// when the hook passes them on), and the hook answer that restarts a
// technique.
#include "optimizer/context/termination.h"

namespace kestrel::optimizer {

namespace technique_code {
inline constexpr int kObjectiveFailedAtStart = Code(
    Termination::kObjectiveFailedAtStart);  // objective failed while (re)starting
inline constexpr int kDerivativesFailedAtStart = Code(
    Termination::kDerivativesFailedAtStart);  // gradient or Hessian failed while (re)starting
inline constexpr int kFinalObjectiveFailed = Code(Termination::kObjectiveFailedAtSolution);
inline constexpr int kFinalGradientFailed = Code(Termination::kDerivativesFailedAtSolution);
inline constexpr int kNoProgress = Code(Termination::kNoProgress);  // no step possible from the current point
inline constexpr int kNotFeasible = Code(Termination::kNotFeasible);  // the point could not be made feasible
inline constexpr int kFlaggedEvaluation = Code(
    Termination::kFlaggedEvaluation);  // a routine reported success but set evalError
}  // namespace technique_code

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
