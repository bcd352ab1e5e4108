#pragma once
// Phase 1 of the feasible start: an active-set descent on the sum of the
// violations of the bounds and the linear inequality rows, from the
// working set of the last projection attempt.
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

namespace phase_one {
inline constexpr int kFeasible = 0;
inline constexpr int kNoDirection = 1;  // the direction vanished, violations remain
inline constexpr int kSumZeroYetViolated = -1;
inline constexpr int kStuck = -2;  // no direction, no release
inline constexpr int kWorkingSetViolated = -3;
inline constexpr int kTooManyActive = -4;
inline constexpr int kIterationLimit = -10;  // 100 outer iterations, or an add/release cycle
}  // namespace phase_one

// Returns one of the phase_one codes or kInconsistent. Uses gradient (the
// gradient of the sum), reducedGradient, direction, diffVector, multipliers.
int RunFeasibilityPhase(OptimizerContext& ctx, bool keepPoint);

// The sum of the violations at x beyond the tolerance (free parameters'
// bounds, inactive inequality rows) into sum, with its gradient into g (n
// values) unless g is empty; the rows pass through activeSet.rowWork.
// Returns 1 when anything is violated, else 0.
int SumViolations(const RoutineSlots& slots, const ProblemShape& shape, const TechniqueSettings& settings,
                  const IterateState& iterate, const ConstraintData& constraints,
                  const ActiveSetState& activeSet, double& sum, std::span<double> g);

}  // namespace kestrel::optimizer
