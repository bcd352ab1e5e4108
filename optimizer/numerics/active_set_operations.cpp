#include "optimizer/numerics/active_set_operations.h"

#include <cmath>

#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/start_placement.h"

namespace kestrel::optimizer {

namespace {

double Tolerance(const TechniqueSettings& settings, int k) {
  double tol = settings.feasibilityTol;
  for (int e = 0; e < k; ++e) tol *= 10.0;
  return tol;
}

// freeIndexList: free parameters in increasing order, then the others.
void OrderFreeFirst(const ProblemShape& shape, ActiveSetState& activeSet) {
  const int n = shape.paramCount;
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] == bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
  const int free_count = position;
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] != bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
  activeSet.activeBoundCount = n - free_count;
  activeSet.activeLinearCount = 0;
}

int CountBoundViolations(OptimizerContext& ctx, int mark, int k) {
  if (ctx.hasBounds == 0) return 0;
  const double tol = Tolerance(ctx, k);
  int violations = 0;
  for (int i = 0; i < ctx.paramCount; ++i) {
    const double lo = ctx.lowerBounds[i];
    const double up = ctx.upperBounds[i];
    const double xi = ctx.x[i];
    const double t_lo = tol * (std::fabs(lo) + 1.0);
    const double t_up = tol * (std::fabs(up) + 1.0);
    if ((lo > -DBL_MAX && xi < lo - t_lo) || (up < DBL_MAX && xi > up + t_up)) ++violations;
    if (mark != 0) {
      int state = bound_state::kFree;
      if (lo > -DBL_MAX && up < DBL_MAX && up - lo <= t_lo) {
        state = bound_state::kFixed;
      } else if (lo > -DBL_MAX && std::fabs(xi - lo) <= t_lo) {
        state = bound_state::kAtLower;
      } else if (up < DBL_MAX && std::fabs(up - xi) <= t_up) {
        state = bound_state::kAtUpper;
      }
      ctx.boundState[i] = state;
    }
  }
  return violations;
}

int MakeBoundsFeasible(OptimizerContext& ctx, int /*mode*/) {
  const int before = CountBoundViolations(ctx, 0, ctx.tolRetry);
  if (PlaceStartInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(),
                         kProjectOnly) == kContradictoryBounds)
    return -1;
  return before > 0 ? 1 : 0;
}

int SetupBoundActiveSet(OptimizerContext& ctx, int factor) {
  if (ctx.hasBounds != 0) {
    CountBoundViolations(ctx, 1, ctx.tolRetry);
    // A bound the gradient pulls away from (negative multiplier) is not
    // held: otherwise a start on such bounds would leave nothing free.
    for (int i = 0; i < ctx.paramCount; ++i) {
      const int state = ctx.boundState[i];
      if ((state == bound_state::kAtLower || state == bound_state::kAtUpper) &&
          state * ctx.gradient[i] < 0.0) {
        ctx.boundState[i] = bound_state::kFree;
      }
    }
  } else {
    for (int i = 0; i < ctx.paramCount; ++i) ctx.boundState[i] = bound_state::kFree;
  }
  OrderFreeFirst(ctx.Shape(), ctx.ActiveSet());
  if (factor == 0) return 0;
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  FormReducedHessian(
      ctx.Shape(), ctx.Settings(), ctx.ActiveSet(), HessianView(ctx.Shape(), ctx.Settings(), ctx.Iterate()),
      ArrayView(ctx.packedWork, PackedSize(ctx.paramCount)), ArrayView(ctx.diffVector, ctx.paramCount));
  double log_det = 0.0;
  return FactorPackedCholesky(nz, ctx.singularityTol, log_det, {ctx.packedWork, PackedSize(nz)},
                              {ctx.packedWork, PackedSize(nz)}) == 0
             ? 0
             : -1;
}

int ActivateBounds(OptimizerContext& ctx, int /*updateKind*/) {
  const double tol = Tolerance(ctx, ctx.tolRetry);
  int activated = 0;
  for (int k = 0; k < ctx.paramCount - ctx.activeBoundCount; ++k) {
    const int i = ctx.freeIndexList[k];
    const double lo = ctx.lowerBounds[i];
    const double up = ctx.upperBounds[i];
    if (lo > -DBL_MAX && ctx.x[i] - lo <= tol * (std::fabs(lo) + 1.0)) {
      ctx.x[i] = lo;
      ctx.boundState[i] = bound_state::kAtLower;
      ++activated;
    } else if (up < DBL_MAX && up - ctx.x[i] <= tol * (std::fabs(up) + 1.0)) {
      ctx.x[i] = up;
      ctx.boundState[i] = bound_state::kAtUpper;
      ++activated;
    }
  }
  if (activated > 0) OrderFreeFirst(ctx.Shape(), ctx.ActiveSet());
  ctx.skipTests = activated;
  return activated;
}

int ReleaseWrongSignBound(OptimizerContext& ctx, int /*updateKind*/) {
  const int n = ctx.paramCount;
  int release = -1;
  double most_negative = 0.0;
  for (int k = n - ctx.activeBoundCount; k < n; ++k) {
    const int p = ctx.freeIndexList[k];
    const int state = ctx.boundState[p];
    if (state == bound_state::kFixed) continue;
    // Multiplier of a lower bound is g_p, of an upper bound -g_p.
    const double multiplier = state * ctx.gradient[p];
    if (multiplier < most_negative) {
      most_negative = multiplier;
      release = p;
    }
  }
  if (release < 0) return 0;
  ctx.boundState[release] = bound_state::kFree;
  OrderFreeFirst(ctx.Shape(), ctx.ActiveSet());
  ctx.skipTests = 1;
  ctx.activeSetChange = release + 1;
  return -1;
}

const ActiveSetOperations kBoundOperations{&CountBoundViolations, &MakeBoundsFeasible, &SetupBoundActiveSet,
                                           &ActivateBounds, &ReleaseWrongSignBound};

}  // namespace

const ActiveSetOperations& BoundActiveSetOperations() { return kBoundOperations; }

}  // namespace kestrel::optimizer
