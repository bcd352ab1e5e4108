#include "optimizer/numerics/multipliers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/bunch_kaufman.h"
#include "module/host/debug_assert.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/reverse_triangular.h"

namespace kestrel::optimizer {

namespace {

int BoundParameter(const ProblemShape& shape, const ActiveSetState& activeSet, int k) {
  const int nf = shape.paramCount - activeSet.activeBoundCount;
  return activeSet.freeIndexList[nf + k];
}

// Coefficient of parameter p in active constraint `code`: a linear row
// through the row routine, a nonlinear constraint from its Jacobian row.
// Coefficient p of general constraint `code` (a linear row read into
// activeSet.rowWork, or the nonlinear Jacobian's row).
double ConstraintCoefficient(const RoutineSlots& slots, const ProblemShape& shape,
                             const ConstraintData& constraints, const ActiveSetState& activeSet, int code,
                             int p) {
  if (code < shape.linearRowCount) {
    ReadLinearRow(slots, shape, constraints, code, activeSet.rowWork);
    return activeSet.rowWork[p];
  }
  return constraints
      .nonlinearJacobian[static_cast<std::size_t>(code - shape.linearRowCount) * shape.paramCount + p];
}

}  // namespace

int ComputeLagrangeMultipliers(const ProblemShape& shape, const WorkAreas& work, const RoutineSlots& slots,
                               const ConstraintData& constraints, const ActiveSetState& activeSet,
                               bool transformed, std::span<const double> v, std::span<double> out) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(SpanHolds(v, n) && SpanHolds(out, activeSet.activeBoundCount + activeSet.activeLinearCount));
  if (shape.hasLinear == 0 && shape.hasNonlinear == 0) return kInconsistent;
  const int bounds = activeSet.activeBoundCount;
  const int general = activeSet.activeLinearCount;
  if (bounds + general == 0) return 0;
  const int nf = n - bounds;
  auto bound_value = [&](int k) { return transformed ? v[nf + k] : v[BoundParameter(shape, activeSet, k)]; };
  if (general == 0) {
    for (int k = 0; k < bounds; ++k) {
      const int p = BoundParameter(shape, activeSet, k);
      const int state = activeSet.boundState[p];
      out[k] = state == bound_state::kFixed ? bound_value(k) : bound_value(k) * state;
    }
    return 0;
  }
  const int nz = nf - general;
  double* w = activeSet.rotationWork;  // right-hand side, `general` doubles
  double* lambda = work.diffVector;
  for (int s = 0; s < general; ++s) {
    if (transformed) {
      w[s] = v[nz + s];
    } else {
      double sum = 0.0;
      for (int j = 0; j < nf; ++j) {
        sum += activeSet.nullSpaceBasis[static_cast<std::size_t>(j) * n + nz + s] *
               v[activeSet.freeIndexList[j]];
      }
      w[s] = sum;
    }
  }
  if (SolvePackedTriangular(2, general, DBL_MIN, ArrayView(activeSet.constraintFactor, PackedSize(n)),
                            ArrayView(w, general), ArrayView(lambda, general)) != 0)
    return kInconsistent;
  for (int k = 0; k < bounds; ++k) {
    const int p = BoundParameter(shape, activeSet, k);
    double mu = bound_value(k);
    for (int s = 0; s < general; ++s)
      mu -= ConstraintCoefficient(slots, shape, constraints, activeSet, activeSet.activeConstraintList[s],
                                  p) *
            lambda[s];
    out[k] = activeSet.boundState[p] < 0 ? -mu : mu;
  }
  for (int s = 0; s < general; ++s) out[bounds + s] = lambda[s];
  return 0;
}

int ComputeNewtonMultipliers(OptimizerContext& ctx) {
  const int t = ctx.technique;
  if (t != 2 && t != 3 && t != 4 && t != 8) return kInconsistent;
  const int n = ctx.paramCount;
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  // The reduced Newton system reads Z'g from reducedGradient, so the
  // projection gets its own work vector.
  FormReducedHessian(ctx.Shape(), ctx.Settings(), ctx.ActiveSet(),
                     HessianView(ctx.Shape(), ctx.Settings(), ctx.Iterate()),
                     ArrayView(ctx.reducedHessian, PackedSize(n)), ArrayView(ctx.factorWork, n));
  const std::size_t packed = PackedSize(nz);
  const int fail = SymmetricIndefiniteFactor(nz, ctx.singularityTol, nullptr,
                                             std::span<double>(ctx.reducedHessian, packed),
                                             std::span<int>(ctx.pivotIndex, static_cast<std::size_t>(nz)));
  if (fail != 0) {
    for (int i = 0; i < n; ++i) ctx.newtonMultipliers[i] = kUnset;
    return kNewtonMultipliersFailed;
  }
  double* work = ctx.diffVector;
  for (int i = 0; i < nz; ++i) work[i] = ctx.reducedGradient[i];
  SymmetricIndefiniteSolve(nz, 1, 1, std::span<const double>(ctx.reducedHessian, packed),
                           std::span<double>(work, static_cast<std::size_t>(nz)),
                           std::span<const int>(ctx.pivotIndex, static_cast<std::size_t>(nz)));
  double* p = ctx.newtonMultipliers;
  for (int i = 0; i < n; ++i) p[i] = 0.0;
  ScatterReduced(ctx.Shape(), ctx.Settings(), ctx.ActiveSet(), ArrayView(work, n), ArrayView(p, n));
  // H p, then g - H p.
  if (ctx.hessianStorage == storage::kDiagonal) {
    for (int i = 0; i < n; ++i) work[i] = ctx.packedHessian[i] * p[i];
  } else {
    MultiplyPackedSymmetric(n, {}, ArrayView(ctx.packedHessian, PackedSize(n)), ArrayView(p, n),
                            ArrayView(work, n));
  }
  for (int i = 0; i < n; ++i) work[i] = ctx.gradient[i] - work[i];
  return ComputeLagrangeMultipliers(ctx.Shape(), ctx.Work(), ctx.Slots(), ctx.Constraints(), ctx.ActiveSet(),
                                    false, ArrayView(work, n), ArrayView(ctx.newtonMultipliers, n));
}

void ComputeLagrangian(OptimizerContext& ctx, bool withGradient) {
  if (ctx.hasNonlinear == 0) return;
  const int n = ctx.paramCount;
  double value = ctx.f;
  double* lg = ctx.lagrangianGradient;
  if (withGradient) {
    for (int i = 0; i < n; ++i) lg[i] = ctx.gradient[i];
  }
  for (int k = 0; k < ctx.activeBoundCount; ++k) {
    const int p = BoundParameter(ctx.Shape(), ctx.ActiveSet(), k);
    const double mu = ctx.multipliers[k];
    const int state = ctx.boundState[p];
    double residual = 0.0;
    if (state == bound_state::kAtLower || state == bound_state::kFixed)
      residual = ctx.x[p] - ctx.lowerBounds[p];
    if (state == bound_state::kAtUpper) residual = ctx.upperBounds[p] - ctx.x[p];
    value -= residual * mu;
    if (withGradient) lg[p] += (state == bound_state::kAtLower || state == bound_state::kFixed) ? -mu : mu;
  }
  for (int s = 0; s < ctx.activeLinearCount; ++s) {
    const int code = ctx.activeConstraintList[s];
    const double lambda = ctx.multipliers[ctx.activeBoundCount + s];
    if (code < ctx.linearRowCount) {
      ReadLinearRow(ctx, code, ctx.rowWork);
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += ctx.rowWork[i] * ctx.x[i];
      value -= (ax - ctx.linearRhs[code]) * lambda;
      if (withGradient) {
        for (int i = 0; i < n; ++i) lg[i] -= lambda * ctx.rowWork[i];
      }
    } else {
      const int j = code - ctx.linearRowCount;
      value -= ctx.nonlinearValues[j] * lambda;
      if (withGradient) {
        const double* row = ctx.nonlinearJacobian + static_cast<std::size_t>(j) * n;
        for (int i = 0; i < n; ++i) lg[i] -= lambda * row[i];
      }
    }
  }
  ctx.lagrangianValue = value;
  if (withGradient) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(lg[i]));
    ctx.lagrangianGradientMax = largest;
  }
}

}  // namespace kestrel::optimizer
