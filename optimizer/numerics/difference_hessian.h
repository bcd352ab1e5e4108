#pragma once
// The Hessian of the objective by finite differences, in four variants, each
// also leaving the gradient at the point in iterate.gradient. The Hessian goes to
// iterate.packedHessian: packed lower triangle, or n diagonal entries when
// hessianStorage is diagonal (then no mixed evaluations are made).
//
//   values, forward   steps etaC (or stored central intervals) x retry factor;
//                     (f_ij - f_i - f_j + f) / (h_i h_j)
//   values, central   five-point diagonal, four-point mixed differences
//   gradients, fwd    (g(x + h e_i) - g(x)) / h, symmetrised
//   gradients, cen    (g(x + h e_i) - g(x - h e_i)) / 2h, symmetrised
//
// Results (FdResult): kSuccess; value variants kStepOutFailed,
// kStepBackFailed, kMixedStepFailed or kMixedStepBackFailed for the failing
// evaluation (after retries with halved steps), gradient-forward
// kBaseFailed at the base point, kTrialGradientFailed or
// kTrialObjectiveFailed at a trial point, gradient-central kNoUsableStep
// when a column could not be differenced; kFinalObjective / kFinalGradient
// when the re-evaluation at a restored point failed. A
// differencing failure is reported even when the point had been moved
// inside the bounds and was re-evaluated successfully.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/difference_gradient.h"

namespace kestrel::optimizer {

[[nodiscard]] FdResult EstimateHessianFromValuesForward(const DifferenceParts& run);
[[nodiscard]] FdResult EstimateHessianFromValuesCentral(const DifferenceParts& run);
[[nodiscard]] FdResult EstimateHessianFromGradientsForward(const DifferenceParts& run);
[[nodiscard]] FdResult EstimateHessianFromGradientsCentral(const DifferenceParts& run);

// The variant chosen by the thousands digit of fdCode: 1 values forward,
// 2 values central, 3 gradients forward, any other gradients central.
[[nodiscard]] FdResult EstimateHessianByCode(const DifferenceParts& run);

}  // namespace kestrel::optimizer
