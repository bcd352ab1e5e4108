#pragma once
// Moves x to a point that satisfies the bounds and the linear constraints
// within the feasibility tolerance, escalating from cheap to expensive
// means: placing x within the bounds; up to three attempts that satisfy a
// small working set exactly and enforce every other violated constraint
// one at a time (the tolerance widened tenfold after each); the phase-1
// descent on the sum of the violations; widening the tolerance until the
// point counts as feasible. Nonlinear constraints are not looked at.
#include <cstdint>

#include "optimizer/constraints/active_set.h"
#include "optimizer/numerics/active_set_operations.h"

namespace kestrel::optimizer {

// How one projection attempt ended.
enum class [[nodiscard]] ProjectionOutcome : std::int32_t{
    kHandled = 0,              // every constraint was handled
    kEnforcementFailed = -2,   // too many active, or an enforcement failed
    kWorkingSetViolated = -3,  // the working set cannot be satisfied
    kInconsistent = optimizer::kInconsistent,
};

// `placement` says where the values on or beyond a bound go. The start
// point is kept in xSaved; a failure restores it. tolRetry holds the retry
// count in force afterwards, and the bound states and active list classify
// the returned point. kInconsistent for constraintMode 2.
StartFeasibility MakeStartFeasible(const SolverParts& run, StartPlacement placement);

// One attempt on the working set already built: projection onto it, then
// every bound and row in code order added when reached or enforced when
// violated.
ProjectionOutcome ProjectStartOntoConstraints(const SolverParts& run, bool keepPoint);

}  // namespace kestrel::optimizer
