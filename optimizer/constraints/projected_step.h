#pragma once
// Releases active bounds and inequalities whose multipliers have the wrong
// sign, so that the projected steepest-descent direction can lower the
// objective. Bounds only: the worst bound (largest -state x g_i above the
// multiplier tolerance) is released. With general constraints: candidates
// are released one at a time, most negative multiplier first, and a release
// stands when the projected steepest-descent direction -Z Z'g is not
// blocked at once by the ratio test; when no single release stands, the
// candidates are released together and the blocking constraints added back
// one by one. The caller's reduced gradient (reducedGradient) and reduced
// problem follow every change.
#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// Results, bounds only: 0 nothing released; p + 1 the bound of parameter p
// was released (it trades places with the first entry of the bound section
// of freeIndexList and becomes the last free parameter); -1 released, but
// the diagonal Hessian entry (hessianStorage 2) was not positive, -2
// released, but the new factor pivot was not positive: the factor got a
// unit row either way. With general constraints: 0 nothing released; 1
// activeSetChange ended positive (a release kept: parameter + 1 or n + 1 +
// code; INT_MAX after a group release whose direction is free); 2 it ended
// negative (minus the number released in a group, blocking constraints
// added back); -1, -2, -3 as 1, 2, 0 when a release or factor extension
// reported a problem. kInconsistent for constraintMode 2, derivativeLevel 0
// or lists out of step.
//
// `hessian` (packed n(n+1)/2, or the diagonal with hessianStorage 2) extends
// the factor on a release; may be null. `useNewton` asks for Newton
// multipliers first. Sets skipTests (-1 - previous value after a net
// release, else unchanged) and activeSetChange.
[[nodiscard]] int ComputeProjectedStep(const SolverParts& run, const ReducedProblem& reduced, bool useNewton,
                                       std::span<const double> hessian);

}  // namespace kestrel::optimizer
