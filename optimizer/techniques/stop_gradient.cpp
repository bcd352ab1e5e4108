/*
 * Checks a quadratic-model stop against the gradient itself. The vector measured is the plain
 * gradient or, with linear rows, one rebuilt from reducedGradient, which must therefore be current
 * for the point in iterate.
 */
#include "optimizer/techniques/stop_gradient.h"

#include <algorithm>
#include <cmath>

#include "optimizer/context/array_views.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

bool ProjectedGradientWithinTolerance(const ProblemShape& shape, const TechniqueSettings& settings,
                                      const StoppingRules& stopping, const IterateState& iterate,
                                      const ActiveSetState& activeSet, const WorkAreas& work) {
  const int n = shape.paramCount;
  std::span<const double> p = iterate.gradient;
  if (shape.hasLinear != 0) {
    // With no free direction left there is nothing to measure, so the condition holds.
    if (FreeSpaceDimension(shape, activeSet) <= 0) return true;
    ScatterReduced(shape, settings, activeSet, Leading(activeSet.reducedGradient, shape.paramCount),
                   Leading(work.diffVector, shape.paramCount));
    p = work.diffVector;
  }
  const bool listed = HasBoundsOrLinearRows(shape);
  const int free = n - activeSet.activeBoundCount;
  double relative = 0.0;
  // With n = 5 and two active bounds, the first three entries of freeIndexList are read.
  for (int k = 0; k < free; ++k) {
    const int j = listed ? activeSet.freeIndexList[k] : k;
    relative = std::max(relative, std::fabs(p[j]) * std::max(std::fabs(iterate.x[j]), 1.0));
  }
  // An objective near 0 divides by 1, not by itself.
  return relative / std::max(std::fabs(iterate.f), 1.0) <=
         std::max(stopping.gConv, kSmallestStopGradientTolerance);
}

}  // namespace kestrel::optimizer
