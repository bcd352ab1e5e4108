/*
 * Restricts a packed Hessian to the free parameters or to the null space of the active
 * constraints, and finishes steps computed in that space. ApplyReducedHessian and ReduceHessian
 * share ReduceMatrix, which picks gathering, projection, compression or copying from the
 * constraint types present; ReduceHessian then measures the projected gradient against the reduced
 * diagonal. NormReducedVector goes the other way, taking a reduced step back to all parameters.
 * The routines share freeIndexList, whose first F entries must name the free parameters, and use
 * diffVector as scratch, so its contents do not survive a call that needs it.
 */
#include "optimizer/constraints/reduced_hessian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/constraints/active_set.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

// Two ascending passes put the free parameters first and the held ones after them. States free,
// lower, free, upper give the list 0, 2, 1, 3. The free section matches F only while
// activeBoundCount agrees with boundState.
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
// H holds the packed n x n matrix; R, written only by the modes that write
// it, room for the reduced one (empty otherwise); work n doubles.
void ReduceMatrix(ProblemShape& shape, const WorkAreas& workAreas, ActiveSetState& activeSet, ReduceMode mode,
                  bool implicitBasis, std::span<double> work, std::span<double> H, std::span<double> R) {
  const int n = shape.paramCount;
  const int F = n - activeSet.activeBoundCount;
  KESTREL_ASSERT(SpanHolds(H, PackedSize(n)));
  const std::span<double> whole = H.first(PackedSize(n));
  // The mode is not consulted on this path: with general constraints the result goes to R even for
  // kInPlace, so R must have room.
  if (HasGeneralConstraints(shape)) {
    if (implicitBasis) {
      KESTREL_ASSERT(SpanHolds(R, PackedSize(F)) && SpanHolds(work, n));
      // Gathered into R, not in place: the gather cannot fail.
      static_cast<void>(GatherFreeSubmatrix(0, n, F, Leading(activeSet.freeIndexList, n), whole,
                                            R.first(PackedSize(F)), work.first(sizes::Count(n)), {}));
    } else {
      // Each active row removes one dimension from the free space. With n = 10, 3 active bounds
      // and 2 active rows, F is 7 and nz is 5, so R takes 15 packed values.
      const int nz = F - activeSet.activeLinearCount;
      KESTREL_ASSERT(SpanHolds(R, PackedSize(nz)) && SpanHolds(work, F));
      ProjectHessianToNullSpace(0, n, F, nz, n, Leading(activeSet.freeIndexList, n), whole,
                                Leading(activeSet.nullSpaceBasis, n * n), R.first(PackedSize(nz)),
                                work.first(sizes::Count(F)), Leading(workAreas.diffVector, n));
    }
    return;
  }
  if (shape.hasBounds != 0) {
    // This branch relies on the current order of freeIndexList, while the in-place one below
    // rebuilds the list from the same states that drive the compression.
    if (mode == ReduceMode::kSeparate) {
      KESTREL_ASSERT(SpanHolds(R, PackedSize(F)));
      // Gathered into R, not in place: the gather cannot fail.
      static_cast<void>(GatherFreeSubmatrix(0, n, F, Leading(activeSet.freeIndexList, n), whole,
                                            R.first(PackedSize(F)), Leading(workAreas.diffVector, n), {}));
      return;
    }
    RebuildFreeListFromStates(shape, activeSet);
    EditPackedMatrix(kEditCompress, n, 0, Leading(activeSet.boundState, n), whole);
    return;
  }
  if (mode == ReduceMode::kSeparate) {
    KESTREL_ASSERT(SpanHolds(R, PackedSize(n)));
    std::copy(whole.begin(), whole.end(), R.begin());
  }
}

}  // namespace

int ApplyReducedHessian(ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& workAreas,
                        ActiveSetState& activeSet, ReduceMode mode, bool mayGather, std::span<double> work,
                        std::span<double> H, std::span<double> R) {
  if (settings.constraintMode == 2) return kInconsistent;
  // Gathering requires that no general constraint is active, because only then does the reduced
  // space have the full dimension F.
  ReduceMatrix(shape, workAreas, activeSet, mode, activeSet.activeLinearCount == 0 && mayGather, work, H, R);
  return 0;
}

int ReduceHessian(ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                  const WorkAreas& work, ActiveSetState& activeSet, ProgressMeasures& progress,
                  std::span<double> gr, std::span<double> H, std::span<double> R) {
  const int F = shape.paramCount - activeSet.activeBoundCount;
  KESTREL_ASSERT(SpanHolds(gr, shape.paramCount));
  // Tested before constraintMode, so a point with everything held returns 0 even in mode 2.
  if (F == 0) {
    progress.gradientMeasure = 0.0;
    progress.maxProjGradient = 0.0;
    return 0;
  }
  if (settings.constraintMode == 2) return kInconsistent;
  // gr is lent as scratch here, so the projected gradient can only be formed afterwards. The early
  // return for the QP subproblem may leave scratch values in gr.
  ReduceMatrix(shape, work, activeSet, ReduceMode::kInPlace, !BasisIsExplicit(shape, settings, activeSet), gr,
               H, R);
  if (settings.technique == Code(Technique::kQpSubproblem)) return 0;
  NormProjectedGradient(shape, settings, iterate, activeSet, progress,
                        gr.first(sizes::Count(shape.paramCount)));
  // Picks the matrix ReduceMatrix has just left the reduced Hessian in: R with general
  // constraints, otherwise H itself.
  const std::span<const double> M = HasGeneralConstraints(shape) ? R : H;
  const int m = F - activeSet.activeLinearCount;
  double measure = 0.0;
  for (int i = 0; i < m; ++i) {
    const double h = M[PackedIndex(i, i)];
    // Written as a negation so that a NaN diagonal is skipped along with zero and negative ones.
    if (!(h > 0.0)) continue;
    const double t = std::fabs(h * iterate.f);
    // The floor keeps the division away from a zero or subnormal t, so f = 0 yields a measure of
    // 0. With gr = 3, h = 2 and f = 8, t is 16 and the term is 0.75.
    if (t > DBL_MIN) measure = std::max(measure, std::fabs(gr[i]) / std::sqrt(t));
  }
  progress.gradientMeasure = measure;
  return 0;
}

double NormReducedVector(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const WorkAreas& work,
                         const ConstraintData& constraintData, const ActiveSetState& activeSet, bool withNorm,
                         std::span<double> p, std::span<double> out) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(p.size() == sizes::Count(n) && out.size() == p.size());
  const int F = n - activeSet.activeBoundCount;
  if (F == activeSet.activeLinearCount) return 0.0;
  const bool scaled = settings.scalingMode != 0 && !work.scalingVector.empty();
  double norm = 0.0;
  if (withNorm) {
    // The scaled copy goes to diffVector so that p itself stays unscaled for the snapping and
    // expansion below.
    const std::span<double> v = work.diffVector;
    int count = n;
    // With linear or nonlinear constraints the scale is taken by position i; with bounds only, it
    // is looked up through freeIndexList, since p[k] then belongs to that parameter.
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
    norm = ScaledNorm(Leading(v, count));
  }
  if (!HasGeneralConstraints(shape) && shape.hasBounds != 0) {
    const double tol = FeasibilityTolerance(settings, activeSet.tolRetry);
    for (int k = 0; k < F; ++k) {
      const int j = activeSet.freeIndexList[k];
      const double s = iterate.xSaved[j];
      const double l = constraintData.lowerBounds[j];
      const double u = constraintData.upperBounds[j];
      // Both tests use the point before any snapping. With s = 1, p = -1.2 and l = 0, t is -0.2
      // and p becomes -1. The norm above is not updated, so it can exceed the length of the
      // snapped step.
      const double t = s + p[k];
      if (HasLowerBound(l) && t - l <= BoundTolerance(tol, l)) p[k] = l - s;
      if (HasUpperBound(u) && u - t <= BoundTolerance(tol, u)) p[k] = u - s;
    }
  }
  // Reached only after the norm and the snapping, so p may already have changed when the NaN is
  // returned, while out is untouched.
  if (settings.constraintMode == 2) return std::numeric_limits<double>::quiet_NaN();
  ScatterReduced(shape, settings, activeSet, std::span<const double>(p), out);
  return norm;
}

}  // namespace kestrel::optimizer
