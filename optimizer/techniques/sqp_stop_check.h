#pragma once
// The check an SQP run makes before it accepts a stop that the iteration
// monitor grants on the measures of the quadratic model. Those measures
// (|g'd| + sum |lambda c|, and the Lagrangian gradient with the
// subproblem's multipliers, which equals -B d) are only as good as the
// quasi-Newton approximation B: where B overstates the curvature, or
// couples a bound to the free parameters in a way the likelihood does not,
// the step d and with it |g'd| are small although the point is far from a
// maximum, and the subproblem may keep a bound or constraint active whose
// multiplier at x alone has the wrong sign. The check reads the
// first-order conditions at x without B:
//  - the constraints and bounds that hold at x or that the subproblem held
//    active get multipliers by least squares on the gradient at x;
//  - an inequality among them whose multiplier is below
//    -1e-8 max(1, |f|) pulls the wrong way (the point is not a maximum on
//    that face);
//  - a constraint row the subproblem held active must hold at x
//    (|c| <= 1e-8 (1 + |c|)), so that the point sits on the face the
//    multipliers describe;
//  - the remaining gradient r, relative as max_j |r_j| max(|x_j|, 1) /
//    max(|f|, 1), must be within the relative gradient tolerance GCONV
//    (at least 1e-6, the accuracy a stop on the model's measures reaches
//    anyway).
#include "optimizer/context/context_parts.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

enum class SqpStopCheck {
  kConfirmed,     // the first-order conditions hold at x
  kWrongSign,     // an active inequality's multiplier at x has the wrong sign
  kGradientLeft,  // off the active face, or a relative gradient above the tolerance
};

// ws holds the last subproblem's multipliers, the row values and
// gradients at x; its normals, normalMatrix, solution and work arrays and
// the subproblem's constraintWorkList serve as work.
SqpStopCheck CheckSqpStop(const ProblemShape& shape, const StoppingRules& stopping,
                          const IterateState& iterate, const ActiveSetState& activeSet, SqpWorkspace& ws);

}  // namespace kestrel::optimizer
