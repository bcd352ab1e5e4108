#pragma once
// Classifies every bound and constraint at the iterate's x against the feasibility
// tolerance feasibilityTol x 10^k: a bound value v is reached within
// tol(|v| + 1), a linear row a'x = b or a'x >= b within max(tol, tol(|b| + 1)),
// a nonlinear constraint (values read from nonlinearValues, evaluated by the
// caller) within tol.
#include <cstdint>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

enum class [[nodiscard]] ViolationState : std::int32_t{
    kNoViolation = 0,  // everything holds within its tolerance
    kViolated = -1,    // some bound or constraint is violated beyond it
};

// Returns whether some bound or constraint is violated beyond its
// tolerance. With `record` it also sets the bound states (2 fixed exactly when u <= l + feasibilityTol(|l| +
// 1), whatever state a subproblem left; 1 or -1 when within tolerance of, or beyond, a bound; the upper test
// wins), rebuilds the active list (linear equalities, nonlinear equalities, active linear inequalities,
// active nonlinear inequalities; no dependent section), the active counts and maxViolation (largest
// violation, never below 0, into `progress`). Without `record` nothing changes. `withNonlinear` includes the
// nonlinear constraints when the problem has them.
ViolationState CountViolations(const ActiveSetChangeParts& run, ProgressMeasures& progress, bool record,
                               bool withNonlinear, int k);

}  // namespace kestrel::optimizer
