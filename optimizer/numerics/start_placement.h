#pragma once
// Places a start inside the box of its bounds and classifies every
// parameter: fixed (bounds equal within tolerance), at its lower bound, at
// its upper bound, or free. A value is within tolerance of a bound b when it
// lies within feasibilityTol x 10^tolRetry x (|b| + 1) of it.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kProjectOnly = 0;
inline constexpr int kMoveInsideSlightly = 1;  // fraction 0.001
inline constexpr int kMoveInside = 2;          // fraction 0.1 (any other non-zero mode)
inline constexpr int kContradictoryBounds = -1;

// Mode 0 projects onto violated or nearly reached bounds; the moving modes
// push a value on or beyond a bound into the interior. Returns the number of
// parameters left with a non-zero boundState (0 without bounds), or
// kContradictoryBounds when some upper bound lies below its lower bound by
// more than the tolerance (nothing is changed then).
int PlaceStartInBounds(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const ConstraintData& constraintData,
                       const ActiveSetState& activeSet, int mode);

}  // namespace kestrel::optimizer
