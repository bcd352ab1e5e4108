#pragma once
// The two line searches of the post-convergence probes. Contract: the
// caller leaves the base point x0 in xSaved, the direction d in
// direction, f(x0) in f and the largest feasible step in
// maxFeasibleStep; every trial point is written into x before the
// objective slot is called. Result 0: the accepted step factor is in
// stepLength (0 when no step was possible) and x = x0 + t d, f its
// value. Result 1: nothing acceptable; x, f (and the monitor quantities the
// search keeps) are as on entry and stepLength is 0.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr double kGoldenSmall = 0.3819660112501051;
inline constexpr double kGoldenLarge = 0.6180339887498949;

// Expansion while f falls, golden section once it rises, one parabolic
// interpolation once the decrease is large. Values only when
// derivativeLevel is 0; otherwise the slope from gradientSaved sets a
// sufficient-decrease line and the gradient is evaluated at the accepted
// point.
int SearchStepGolden(const SolverParts& run);

// Values only: a trial is acceptable when f does not rise above f(x0) and
// the violation of the linear and nonlinear constraints does not rise above
// maxViolation. Expands by growing increments, otherwise shrinks
// geometrically. On success maxViolation holds the accepted point's value.
int SearchStepBounded(const SolverParts& run);

}  // namespace kestrel::optimizer
