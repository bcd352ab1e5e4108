#pragma once
// After a step: makes active every free parameter within tolerance of a
// bound (the upper test wins when both are reached) and every inactive
// linear row within tolerance of its right-hand side, through
// AddActiveConstraint, so the caller's reduced problem follows.
#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// Returns 0, or with `countViolations` minus the number of bounds and rows
// violated beyond the tolerance (those are counted, not activated);
// kInconsistent for constraintMode 2 or lists out of step. Sets skipTests to
// the number of bounds and constraints activated.
[[nodiscard]] int ActivateReachedBounds(const ActiveSetChangeParts& run, const ReducedProblem& reduced,
                                        bool countViolations);

}  // namespace kestrel::optimizer
