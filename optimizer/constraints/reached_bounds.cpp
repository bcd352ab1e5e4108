#include "optimizer/constraints/reached_bounds.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"

namespace kestrel::optimizer {

int ActivateReachedBounds(OptimizerContext& ctx, const ReducedProblem& reduced, bool countViolations) {
  if (ctx.hasLinear == 0 && ctx.hasBounds == 0) return 0;
  if (ctx.constraintMode == 2) return kInconsistent;
  const double tol = FeasibilityTolerance(ctx, ctx.tolRetry);
  const int nb0 = ctx.activeBoundCount;
  const int na0 = ctx.activeLinearCount;
  int count = 0;
  if (ctx.hasBounds != 0) {
    for (int i = 0; i < ctx.paramCount; ++i) {
      if (ctx.boundState[i] != bound_state::kFree) continue;
      const double x = ctx.x[i];
      const double l = ctx.lowerBounds[i];
      const double u = ctx.upperBounds[i];
      int kind = bound_state::kFree;
      if (HasLowerBound(l)) {
        const double t = BoundTolerance(tol, l);
        if (countViolations && x - l < -t) --count;
        if (std::fabs(x - l) <= t) kind = bound_state::kAtLower;
      }
      if (HasUpperBound(u)) {
        const double t = BoundTolerance(tol, u);
        if (countViolations && u - x < -t) --count;
        if (std::fabs(u - x) <= t) kind = bound_state::kAtUpper;
      }
      if (kind == bound_state::kFree) continue;
      if (AddActiveConstraint(ctx, false, false, kind, i, reduced) == kInconsistent) return kInconsistent;
    }
  }
  if (ctx.hasLinear != 0) {
    for (int j = 0; j < ctx.linearRowCount; ++j) {
      const int listed = ctx.activeLinearCount + ctx.dependentConstraintCount;
      if (FindInList(ArrayView(ctx.activeConstraintList, listed), 0, listed, j) >= 0) continue;
      ReadLinearRow(ctx, j, ctx.rowWork);
      double ax = 0.0;
      for (int i = 0; i < ctx.paramCount; ++i) ax += ctx.rowWork[i] * ctx.x[i];
      const double r = ax - ctx.linearRhs[j];
      const double t = RowTolerance(tol, ctx.linearRhs[j]);
      if (countViolations && r < -t) --count;
      if (std::fabs(r) > t) continue;
      if (AddActiveConstraint(ctx, false, false, kGeneralConstraint, j, reduced) == kInconsistent) {
        return kInconsistent;
      }
    }
  }
  ctx.skipTests = std::max(0, ctx.activeBoundCount - nb0) + std::max(0, ctx.activeLinearCount - na0);
  return countViolations ? count : 0;
}

}  // namespace kestrel::optimizer
