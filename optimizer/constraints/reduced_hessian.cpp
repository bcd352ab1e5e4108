#include "optimizer/constraints/reduced_hessian.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "optimizer/constraints/active_set.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

constexpr int kQpSubproblem = 16;

void RebuildFreeListFromStates(const ProblemShape& shape, ActiveSetState& activeSet) {
  const int n = shape.paramCount;
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] == bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] != bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
}

// The Hessian step shared by both routines; `implicitBasis` chooses the
// gather over the projection when general constraints exist.
void ReduceMatrix(OptimizerContext& ctx, int mode, bool implicitBasis, double* work, double* H, double* R) {
  const int n = ctx.paramCount;
  const int F = n - ctx.activeBoundCount;
  if (HasGeneralConstraints(ctx)) {
    if (implicitBasis) {
      GatherFreeSubmatrix(0, n, F, ctx.freeIndexList, H, R, work, nullptr);
    } else {
      ProjectHessianToNullSpace(0, n, F, F - ctx.activeLinearCount, n, ctx.freeIndexList, H,
                                ctx.nullSpaceBasis, R, work, ctx.diffVector);
    }
    return;
  }
  if (ctx.hasBounds != 0) {
    if (mode == reduce_mode::kSeparate) {
      GatherFreeSubmatrix(0, n, F, ctx.freeIndexList, H, R, ctx.diffVector, nullptr);
      return;
    }
    RebuildFreeListFromStates(ctx.Shape(), ctx.ActiveSet());
    EditPackedMatrix(kEditCompress, n, 0, ctx.boundState, H);
    return;
  }
  if (mode == reduce_mode::kSeparate) std::copy(H, H + PackedSize(n), R);
}

}  // namespace

int ApplyReducedHessian(OptimizerContext& ctx, int mode, bool mayGather, double* work, double* H, double* R) {
  if (ctx.constraintMode == 2) return kInconsistent;
  ReduceMatrix(ctx, mode, ctx.activeLinearCount == 0 && mayGather, work, H, R);
  return 0;
}

int ReduceHessian(OptimizerContext& ctx, double* gr, double* H, double* R) {
  const int F = ctx.paramCount - ctx.activeBoundCount;
  if (F == 0) {
    ctx.gradientMeasure = 0.0;
    ctx.maxProjGradient = 0.0;
    return 0;
  }
  if (ctx.constraintMode == 2) return kInconsistent;
  ReduceMatrix(ctx, reduce_mode::kInPlace, !BasisIsExplicit(ctx.Shape(), ctx.Settings(), ctx.ActiveSet()), gr,
               H, R);
  if (ctx.technique == kQpSubproblem) return 0;
  NormProjectedGradient(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.ActiveSet(), ctx.Progress(), gr);
  const double* M = HasGeneralConstraints(ctx) ? R : H;
  const int m = F - ctx.activeLinearCount;
  double measure = 0.0;
  for (int i = 0; i < m; ++i) {
    const double h = M[PackedIndex(i, i)];
    if (!(h > 0.0)) continue;
    const double t = std::fabs(h * ctx.f);
    if (t > DBL_MIN) measure = std::max(measure, std::fabs(gr[i]) / std::sqrt(t));
  }
  ctx.gradientMeasure = measure;
  return 0;
}

double NormReducedVector(ProblemShape& shape, TechniqueSettings& settings, const IterateState& iterate,
                         const WorkAreas& work, const ConstraintData& constraintData,
                         ActiveSetState& activeSet, bool withNorm, double* p, double* out) {
  const int n = shape.paramCount;
  const int F = n - activeSet.activeBoundCount;
  if (F == activeSet.activeLinearCount) return 0.0;
  const bool scaled = settings.scalingMode != 0 && work.scalingVector != nullptr;
  double norm = 0.0;
  if (withNorm) {
    double* v = work.diffVector;
    int count = n;
    if (shape.hasLinear != 0 || shape.hasNonlinear != 0) {
      count = F - activeSet.activeLinearCount;
      for (int i = 0; i < count; ++i) v[i] = scaled ? work.scalingVector[i] * p[i] : p[i];
    } else if (shape.hasBounds != 0) {
      count = F;
      for (int k = 0; k < F; ++k)
        v[k] = scaled ? work.scalingVector[activeSet.freeIndexList[k]] * p[k] : p[k];
    } else {
      for (int i = 0; i < n; ++i) v[i] = scaled ? work.scalingVector[i] * p[i] : p[i];
    }
    norm = ScaledNorm({v, static_cast<std::size_t>(count)});
  }
  if (!HasGeneralConstraints(shape) && shape.hasBounds != 0) {
    const double tol = FeasibilityTolerance(settings, activeSet.tolRetry);
    for (int k = 0; k < F; ++k) {
      const int j = activeSet.freeIndexList[k];
      const double s = iterate.xSaved[j];
      const double l = constraintData.lowerBounds[j];
      const double u = constraintData.upperBounds[j];
      const double t = s + p[k];
      if (HasLowerBound(l) && t - l <= BoundTolerance(tol, l)) p[k] = l - s;
      if (HasUpperBound(u) && u - t <= BoundTolerance(tol, u)) p[k] = u - s;
    }
  }
  if (settings.constraintMode == 2) return std::numeric_limits<double>::quiet_NaN();
  ScatterReduced(shape, settings, activeSet, p, out);
  return norm;
}

}  // namespace kestrel::optimizer
