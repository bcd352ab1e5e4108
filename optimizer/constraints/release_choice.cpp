#include "optimizer/constraints/release_choice.h"

#include <algorithm>
#include <cmath>

#include "module/machine_constants.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/multipliers.h"

namespace kestrel::optimizer {

namespace {
constexpr double kRelativeNegative = machine::kUnitRoundoffTimes1e3Decimal;
}  // namespace

int SelectConstraintToRelease(OptimizerContext& ctx, double* reduced) {
  const int n = ctx.paramCount;
  const int nb = ctx.activeBoundCount;
  const int na = ctx.activeLinearCount;
  if (nb + na == 0) return kNothingToRelease;
  const int computed = reduced != nullptr
                           ? ComputeLagrangeMultipliers(ctx.Shape(), ctx.Work(), ctx.Slots(),
                                                        ctx.Constraints(), ctx.ActiveSet(), true,
                                                        ArrayView(reduced, n), ArrayView(ctx.multipliers, n))
                           : ComputeLagrangeMultipliers(
                                 ctx.Shape(), ctx.Work(), ctx.Slots(), ctx.Constraints(), ctx.ActiveSet(),
                                 false, ArrayView(ctx.gradient, n), ArrayView(ctx.multipliers, n));
  if (computed == kInconsistent) return kInconsistent;
  const int F = n - nb;
  int chosen = -1;
  double smallest = 0.0;
  double largest = 0.0;
  for (int e = 0; e < nb + na; ++e) {
    if (e < nb && ctx.boundState[ctx.freeIndexList[F + e]] == bound_state::kFixed) continue;
    if (e >= nb && IsEqualityCode(ctx, ctx.activeConstraintList[e - nb])) continue;
    const double m = ctx.multipliers[e];
    largest = std::max(largest, std::fabs(m));
    if (chosen < 0 || m < smallest) {
      smallest = m;
      chosen = e;
    }
  }
  if (chosen < 0 || !(smallest < -std::max(1.0, largest) * kRelativeNegative)) return kNothingToRelease;
  ReducedProblem carried;
  carried.vector = reduced;
  int released = 0;
  if (chosen < nb) {
    const int p = ctx.freeIndexList[F + chosen];
    released = ReleaseActiveConstraint(ctx, ctx.boundState[p], p, carried, {});
  } else {
    released = ReleaseActiveConstraint(ctx, kGeneralConstraint, ctx.activeConstraintList[chosen - nb],
                                       carried, {});
  }
  if (released == kInconsistent) return kInconsistent;
  if (ctx.dependentConstraintCount + ctx.dependentBoundCount != 0 &&
      ReaddActiveConstraints(ctx, reduced_matrix::kHessian) == kInconsistent)
    return kInconsistent;
  return kReleased;
}

}  // namespace kestrel::optimizer
