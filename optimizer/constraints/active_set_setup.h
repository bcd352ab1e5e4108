#pragma once
// Rebuilds the whole active set at the current point from the bound states
// and the active list that CountViolations has just recorded: the basis and
// the constraint factor start again from the identity, then the fixed
// parameters, the equalities, the other held bounds and the other active
// constraints are added one by one (dependent ones land aside). Optionally
// the release step follows, or the multipliers are computed and a wrong sign
// marked for the iteration history; the projected gradient is refreshed.
#include <cstdint>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// The multipliers the set-up computes once the active set is rebuilt.
enum class MultiplierMode : std::int32_t {
  kNone = 0,
  kLagrange = 1,
  kNewtonThenLagrange = 2,  // Newton multipliers first, then the Lagrange ones
};

// `reduced`: with a matrix, it is the caller's reduced Hessian (kHessian) or
// its factor (kCholeskyFactor) over all n parameters in index order on entry; the
// adds reduce it, and *order receives the final order. `hessian` extends the
// factor in the release step. Returns 0, or kInconsistent for
// constraintMode 2 or lists out of step. Without a matrix the free list of
// a bounds-only problem lists the free parameters, then the held ones, each
// in index order.
[[nodiscard]] int SetupActiveSet(const SolverParts& run, bool withRelease, MultiplierMode multiplierMode,
                                 const ReducedProblem& reduced, std::span<const double> hessian);

}  // namespace kestrel::optimizer
