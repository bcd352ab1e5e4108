#include "optimizer/constraints/basis_rebuild.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/active_set_setup.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/null_space_step.h"
#include "optimizer/numerics/reverse_triangular.h"

namespace kestrel::optimizer {

namespace {

constexpr double kCheckCap = 0.001;
constexpr double kNearestPointCurvature = 2.0;

double HeldValue(const ConstraintData& constraintData, const ActiveSetState& activeSet, int q) {
  return activeSet.boundState[q] == bound_state::kAtUpper ? constraintData.upperBounds[q]
                                                          : constraintData.lowerBounds[q];
}

}  // namespace

int BuildNullSpaceBasis(OptimizerContext& ctx, bool keepPoint) {
  const int n = ctx.paramCount;
  const int nb = ctx.activeBoundCount;
  const int F = n - nb;
  std::int32_t* free = ctx.freeIndexList;
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (nb == 0 || ctx.boundState[i] == bound_state::kFree) free[position++] = i;
  }
  for (int i = 0; i < n && nb > 0; ++i) {
    if (ctx.boundState[i] != bound_state::kFree) free[position++] = i;
  }
  double* p = ctx.direction;
  if (F == 0) {
    ctx.activeLinearCount = 0;
  } else {
    ResetBasis(ctx.Shape(), ctx.ActiveSet());
    const int rows_in = ctx.activeLinearCount;
    for (int j = 0; j < F; ++j) p[j] = keepPoint ? ctx.x[free[j]] : 0.0;
    if (rows_in > 0) {
      ctx.dependentConstraintCount = 0;
      ctx.activeLinearCount = 0;
      for (int i = 0; i < rows_in; ++i) {
        if (AddActiveConstraint(ctx, false, false, kGeneralConstraint, ctx.constraintWorkList[i],
                                ReducedProblem{}) == kInconsistent)
          return kInconsistent;
      }
      const int na = ctx.activeLinearCount;
      const int nz = F - na;
      double* y = ctx.diffVector;
      double* r = ctx.rotationWork;
      for (int i = 0; i < na; ++i) {
        FetchConstraintRow(ctx.Slots(), ctx.Shape(), ctx.Constraints(), ctx.activeConstraintList[i],
                           {ctx.rowWork, static_cast<std::size_t>(ctx.paramCount)});
        double rhs = ctx.linearRhs[ctx.activeConstraintList[i]];
        // The held parameters are about to sit on their bounds: the free
        // part must make up the rest of each row.
        for (int k = F; k < n; ++k)
          rhs -= ctx.rowWork[free[k]] * HeldValue(ctx.Constraints(), ctx.ActiveSet(), free[k]);
        r[i] = rhs;
      }
      if (na > 0 && SolvePackedTriangular(1, na, DBL_MIN, ArrayView(ctx.constraintFactor, PackedSize(n)),
                                          ArrayView(r, na), ArrayView(y, na)) != 0)
        return kInconsistent;
      double* particular = ctx.rotationWork + n;
      for (int j = 0; j < F; ++j) {
        double s = 0.0;
        for (int k = 0; k < na; ++k) s += y[k] * BasisAt(ctx.Shape(), ctx.ActiveSet(), j, F - na + k);
        particular[j] = s;
      }
      if (keepPoint && nz > 0) {
        // Add the null-space part of the current free values: the nearest
        // point of the affine set.
        for (int m = 0; m < nz; ++m) {
          double z = 0.0;
          for (int j = 0; j < F; ++j)
            z += BasisAt(ctx.Shape(), ctx.ActiveSet(), j, m) * (p[j] - particular[j]);
          y[m] = z;
        }
        for (int j = 0; j < F; ++j) {
          double s = particular[j];
          for (int m = 0; m < nz; ++m) s += BasisAt(ctx.Shape(), ctx.ActiveSet(), j, m) * y[m];
          p[j] = s;
        }
      } else {
        for (int j = 0; j < F; ++j) p[j] = particular[j];
      }
    }
  }
  for (int j = 0; j < F; ++j) ctx.x[free[j]] = p[j];
  for (int k = F; k < n; ++k) ctx.x[free[k]] = HeldValue(ctx.Constraints(), ctx.ActiveSet(), free[k]);
  return 0;
}

bool WorkingSetViolated(OptimizerContext& ctx) {
  const double d = std::min(kCheckCap, ctx.feasibilityTol);
  if (ctx.hasBounds != 0) {
    for (int i = 0; i < ctx.paramCount; ++i) {
      const double x = ctx.x[i];
      const double l = ctx.lowerBounds[i];
      const double u = ctx.upperBounds[i];
      switch (ctx.boundState[i]) {
        case bound_state::kAtLower:
          if (x - l < -BoundTolerance(d, l)) return true;
          break;
        case bound_state::kFixed:
          if (std::fabs(x - l) > d * std::fabs(l)) return true;
          break;
        case bound_state::kAtUpper:
          if (u - x < -BoundTolerance(d, u)) return true;
          break;
        default:
          break;
      }
    }
  }
  for (int r = 0; r < ctx.linearEqualityRowCount && ctx.hasLinear != 0; ++r) {
    ReadLinearRow(ctx, r, ctx.rowWork);
    double ax = 0.0;
    for (int i = 0; i < ctx.paramCount; ++i) ax += ctx.rowWork[i] * ctx.x[i];
    if (std::fabs(ax - ctx.linearRhs[r]) > RowTolerance(d, ctx.linearRhs[r])) return true;
  }
  return false;
}

bool CorrectWorkingSet(OptimizerContext& ctx) {
  if (!WorkingSetViolated(ctx)) return true;
  for (int i = 0; i < ctx.paramCount; ++i) ctx.gradient[i] = -2.0 * ctx.x[i];
  CountViolations(ctx, true, false, 0);
  if (SetupActiveSet(ctx, false, multiplier_mode::kNone, ReducedProblem{}, {}) == kInconsistent) return false;
  if (ComputeNullSpaceNewtonStep(ctx, 1, 1, kNearestPointCurvature, ArrayView(ctx.gradient, ctx.paramCount),
                                 {}, {}) != 0)
    return false;
  return !WorkingSetViolated(ctx);
}

}  // namespace kestrel::optimizer
