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

namespace kestrel::optimizer {

// How the start was made feasible: positive when x moved, negative on
// failure (the numbers are those the active-set operations pass on).
enum class [[nodiscard]] StartFeasibility : std::int32_t{
    kAlreadyFeasible = 0,  // or no bounds and no linear rows
    kPlacedInBounds = 1,
    kProjected = 2,     // after an attempt or phase 1
    kWidened = 3,       // only with a widened tolerance (tolRetry raised)
    kNoWorkspace = -1,  // the basis arrays are missing
    kInfeasible = -2,   // x put back to the start point
    kInconsistent = optimizer::kInconsistent,
};
constexpr std::int32_t Code(StartFeasibility result) { return static_cast<std::int32_t>(result); }

// How one projection attempt ended.
enum class [[nodiscard]] ProjectionOutcome : std::int32_t{
    kHandled = 0,              // every constraint was handled
    kEnforcementFailed = -2,   // too many active, or an enforcement failed
    kWorkingSetViolated = -3,  // the working set cannot be satisfied
    kInconsistent = optimizer::kInconsistent,
};

// mode: 2 moves values on or beyond a bound into the interior (0.1 of the
// range), -1 puts them on the bound. The start point is kept in xSaved; a
// failure restores it. tolRetry holds the retry count in force afterwards,
// and the bound states and active list classify the returned point.
// kInconsistent for constraintMode 2.
StartFeasibility MakeStartFeasible(const SolverParts& run, int mode);

// One attempt on the working set already built: projection onto it, then
// every bound and row in code order added when reached or enforced when
// violated.
ProjectionOutcome ProjectStartOntoConstraints(const SolverParts& run, bool keepPoint);

}  // namespace kestrel::optimizer
