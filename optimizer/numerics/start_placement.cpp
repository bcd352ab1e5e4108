/*
 * Puts each start value into its box and sets its bound state in a single pass, after an earlier
 * pass has checked the pairs of bounds, so a contradiction is reported before anything is written.
 * The lower side is treated first, and the upper side then tests the value already moved.
 */
#include "optimizer/numerics/start_placement.h"

#include <algorithm>
#include <cmath>

namespace kestrel::optimizer {

int PlaceStartInBounds(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const ConstraintData& constraintData,
                       const ActiveSetState& activeSet, int mode) {
  if (shape.hasBounds == 0) return 0;
  const int n = shape.paramCount;
  const double tol = EffectiveFeasibilityTol(settings, activeSet);
  const double fraction = mode == kMoveInsideSlightly ? 0.001 : 0.1;
  // Bounds that contradict each other describe no feasible point; fixing
  // the parameter at its lower bound would hide the error.
  for (int i = 0; i < n; ++i) {
    const double lo = constraintData.lowerBounds[i];
    const double up = constraintData.upperBounds[i];
    if (lo > -DBL_MAX && up < DBL_MAX && up < lo - tol * (std::fabs(lo) + 1.0)) return kContradictoryBounds;
  }
  int active = 0;
  for (int i = 0; i < n; ++i) {
    const double lo = constraintData.lowerBounds[i];
    double& up = constraintData.upperBounds[i];
    double& xi = iterate.x[i];
    int& state = activeSet.boundState[i];
    const bool has_lo = lo > -DBL_MAX;
    const bool has_up = up < DBL_MAX;
    if (has_lo && has_up && up <= lo + tol * (std::fabs(lo) + 1.0)) {
      state = bound_state::kFixed;
      // The caller's upper bound is overwritten, so the two bounds of a fixed parameter are
      // exactly equal afterwards.
      up = lo;
      xi = lo;
      ++active;
      continue;
    }
    state = bound_state::kFree;
    if (has_lo) {
      const double m = lo + tol * (std::fabs(lo) + 1.0);
      if (xi <= m) {
        double v = lo;
        if (mode != kProjectOnly) {
          // A start on bound 0 goes to the midpoint 1 when the upper bound is 2, and to 2 when it
          // is 20 and the fraction 0.1.
          v = has_up ? lo + (up - lo) * (up - lo < 4.0 ? 0.5 : fraction)
                     : lo + std::max(1.0, fraction * std::fabs(lo));
        }
        // Projection lands here with v = lo; a moved value does too when the box is so narrow that
        // its midpoint is within tolerance.
        if (v <= m) state = bound_state::kAtLower;
        xi = v;
      }
    }
    if (has_up) {
      const double o = up - tol * (std::fabs(up) + 1.0);
      if (xi >= o) {
        double v = up;
        if (mode != kProjectOnly) {
          v = has_lo ? up - (up - lo) * (up - lo < 4.0 ? 0.5 : fraction)
                     : up - std::max(1.0, fraction * std::fabs(up));
        }
        if (v >= o) state = bound_state::kAtUpper;
        xi = v;
      }
    }
    if (state != bound_state::kFree) ++active;
  }
  return active;
}

}  // namespace kestrel::optimizer
