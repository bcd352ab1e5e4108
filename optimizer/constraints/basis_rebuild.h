#pragma once
// Turns the feasible start's working set (bound states with
// activeBoundCount, and the rows listed in constraintWorkList with their
// number in activeLinearCount) into the full active set, and moves x onto
// it: bound-held parameters onto their bounds, the free parameters onto the
// affine set of the active rows (the nearest point of it with `keepPoint`,
// its particular point otherwise).
#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// Returns 0, or kInconsistent when the factor of the re-added rows has a
// zero pivot. Work: direction, diffVector, rowWork.
[[nodiscard]] int BuildNullSpaceBasis(const ActiveSetChangeParts& run, bool keepPoint);

// True when x violates the active set by more than d = min(0.001,
// feasibilityTol): a held bound, a fixed parameter (|x - l| > d|l|) or an
// equality row.
bool WorkingSetViolated(const ActiveSetChangeParts& run);

// When the active set is violated (inconsistent equality rows, say):
// classifies the point afresh, rebuilds the active set and moves x to the
// nearest point of it. True when the active set then holds.
bool CorrectWorkingSet(const SolverParts& run);

}  // namespace kestrel::optimizer
