#pragma once
// Rebuilds the whole active set at the current point from the bound states
// and the active list that CountViolations has just recorded: the basis and
// the constraint factor start again from the identity, then the fixed
// parameters, the equalities, the other held bounds and the other active
// constraints are added one by one (dependent ones land aside). Optionally
// the release step follows, or the multipliers are computed and a wrong sign
// marked for the iteration history; the projected gradient is refreshed.
#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

namespace multiplier_mode {
inline constexpr int kNone = 0;
inline constexpr int kLagrange = 1;
inline constexpr int kNewtonThenLagrange = 2;
}  // namespace multiplier_mode

// `reduced`: with a matrix, it is the caller's reduced Hessian (mode 0) or
// its factor (mode 1) over all n parameters in index order on entry; the
// adds reduce it, and *order receives the final order. `hessian` extends the
// factor in the release step. Returns 0, or kInconsistent for
// constraintMode 2 or lists out of step. Without a matrix the free list of
// a bounds-only problem lists the free parameters, then the held ones, each
// in index order.
int SetupActiveSet(OptimizerContext& ctx, bool withRelease, int multiplierMode, const ReducedProblem& reduced,
                   std::span<const double> hessian);

}  // namespace kestrel::optimizer
