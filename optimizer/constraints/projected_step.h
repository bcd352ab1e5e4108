#pragma once
// Releases active bounds and inequalities whose multipliers have the wrong
// sign, so that the projected steepest-descent direction can lower the
// objective. Bounds only: the worst bound (largest -state x g_i above the
// multiplier tolerance) is released. With general constraints: candidates
// are released one at a time, most negative multiplier first, and a release
// stands when the projected steepest-descent direction -Z Z'g is not
// blocked at once by the ratio test; when no single release stands, the
// candidates are released together and the blocking constraints added back
// one by one. The caller's reduced gradient (reducedGradient) and reduced
// problem follow every change.
#include <cstdint>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// What ComputeProjectedStep did; activeSetChange says what was released.
enum class [[nodiscard]] ProjectedStepResult : std::int32_t{
    kNothingReleased = 0,
    // Bounds only: activeSetChange = p + 1 for the bound of parameter p,
    // which trades places with the first entry of the bound section of
    // freeIndexList and becomes the last free parameter. With general
    // constraints: activeSetChange ended positive (a release kept: parameter
    // + 1 or n + 1 + code; INT_MAX after a group release whose direction is
    // free).
    kReleased = 1,
    // General constraints: activeSetChange ended negative (minus the number
    // released in a group, the blocking constraints added back).
    kGroupReleasedBlockersAdded = 2,
    // Bounds only: released, but the diagonal Hessian entry (hessianStorage
    // 2) or the new factor pivot was not positive: the factor got a unit row.
    kReleasedWithoutDiagonalCurvature = -1,
    kReleasedWithoutFactorCurvature = -2,
    // General constraints: as kNothingReleased, kReleased and
    // kGroupReleasedBlockersAdded when a release or a factor extension
    // reported a problem.
    kNothingReleasedAfterProblem = -3,
    kReleasedAfterProblem = -4,
    kGroupReleasedAfterProblem = -5,
    // constraintMode 2, derivativeLevel 0 or lists out of step.
    kInconsistent = optimizer::kInconsistent,
};

// `hessian` (packed n(n+1)/2, or the diagonal with hessianStorage 2) extends
// the factor on a release; may be null. `useNewton` asks for Newton
// multipliers first. Sets skipTests (-1 - previous value after a net
// release, else unchanged) and activeSetChange.
ProjectedStepResult ComputeProjectedStep(const SolverParts& run, const ReducedProblem& reduced,
                                         bool useNewton, std::span<const double> hessian);

}  // namespace kestrel::optimizer
