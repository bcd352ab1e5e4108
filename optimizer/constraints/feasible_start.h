#pragma once
// Moves x to a point that satisfies the bounds and the linear constraints
// within the feasibility tolerance, escalating from cheap to expensive
// means: placing x within the bounds; up to three attempts that satisfy a
// small working set exactly and enforce every other violated constraint
// one at a time (the tolerance widened tenfold after each); the phase-1
// descent on the sum of the violations; widening the tolerance until the
// point counts as feasible. Nonlinear constraints are not looked at.
#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

namespace feasible_start {
inline constexpr int kAlreadyFeasible = 0;  // or no bounds and no linear rows
inline constexpr int kPlacedInBounds = 1;
inline constexpr int kProjected = 2;     // after an attempt or phase 1
inline constexpr int kWidened = 3;       // only with a widened tolerance (tolRetry raised)
inline constexpr int kNoWorkspace = -1;  // the basis arrays are missing
inline constexpr int kInfeasible = -2;   // x put back to the start point
}  // namespace feasible_start

// mode: 2 moves values on or beyond a bound into the interior (0.1 of the
// range), -1 puts them on the bound. The start point is kept in xSaved; a
// failure restores it. tolRetry holds the retry count in force afterwards,
// and the bound states and active list classify the returned point.
// kInconsistent for constraintMode 2.
int MakeStartFeasible(OptimizerContext& ctx, int mode);

// One attempt on the working set already built: projection onto it, then
// every bound and row in code order added when reached or enforced when
// violated. 0 when every constraint was handled; -2 too many active or an
// enforcement failed; -3 the working set cannot be satisfied.
int ProjectStartOntoConstraints(OptimizerContext& ctx, bool keepPoint);

}  // namespace kestrel::optimizer
