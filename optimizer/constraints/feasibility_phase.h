#pragma once
// Phase 1 of the feasible start: an active-set descent on the sum of the
// violations of the bounds and the linear inequality rows, from the
// working set of the last projection attempt.
#include <cstdint>
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

enum class [[nodiscard]] PhaseOneOutcome : std::int32_t{
    kFeasible = 0,
    kNoDirection = 1,  // the direction vanished, violations remain
    kSumZeroYetViolated = -1,
    kStuck = -2,  // no direction, no release
    kWorkingSetViolated = -3,
    kTooManyActive = -4,
    kIterationLimit = -10,  // 100 outer iterations, or an add/release cycle
    kInconsistent = optimizer::kInconsistent,
};

// Returns how the phase ended. Uses gradient (the
// gradient of the sum), reducedGradient, direction, diffVector, multipliers.
PhaseOneOutcome RunFeasibilityPhase(const SolverParts& run, bool keepPoint);

// The sum of the violations at x beyond the tolerance (free parameters'
// bounds, inactive inequality rows) into sum, with its gradient into g (n
// values) unless g is empty; the rows pass through activeSet.rowWork.
// Returns 1 when anything is violated, else 0.
[[nodiscard]] int SumViolations(const RoutineSlots& slots, const ProblemShape& shape,
                                const TechniqueSettings& settings, const IterateState& iterate,
                                const ConstraintData& constraints, const ActiveSetState& activeSet,
                                double& sum, std::span<double> g);

}  // namespace kestrel::optimizer
