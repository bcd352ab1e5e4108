/*
 * Estimates the multipliers of the active constraints from a gradient, and evaluates the
 * Lagrangian from multipliers already stored. The estimate solves for the general constraints
 * first, using the free parameters, and then takes each bound's multiplier from what is left of
 * the gradient at that parameter. The Lagrangian pass reads activeSet.multipliers in the same
 * order, so they must belong to the current active set when it runs. Both overwrite
 * activeSet.rowWork when they read a linear row, and the estimate also uses rotationWork and
 * diffVector as scratch.
 */
#include "optimizer/numerics/multipliers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/reverse_triangular.h"

namespace kestrel::optimizer {

namespace {

int BoundParameter(const ProblemShape& shape, const ActiveSetState& activeSet, int k) {
  // Active bounds occupy the tail of freeIndexList: with 5 parameters and 2 active bounds, k = 0
  // reads position 3.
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
    ReadLinearRow(slots, shape, constraints, code, RowWork(shape, activeSet));
    return activeSet.rowWork[p];
  }
  // With 3 linear rows and 5 parameters, code 4 and p = 2 read element (4 - 3) * 5 + 2 = 7.
  return constraints
      .nonlinearJacobian[static_cast<std::size_t>(code - shape.linearRowCount) * shape.paramCount + p];
}

}  // namespace

// v and out must not overlap each other or the scratch vectors, because out is filled while v and
// lambda are still being read. When kInconsistent is returned, out has not been written.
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
      // A fixed parameter keeps the raw component. Otherwise the state supplies the sign, so a
      // state of -1 turns a component of -4 into a multiplier of 4.
      out[k] = state == bound_state::kFixed ? bound_value(k) : bound_value(k) * state;
    }
    return 0;
  }
  // Columns nz to nf - 1 of the basis span the active rows over the free parameters. Projecting v
  // on them gives a triangular system of order `general` for lambda, in which the bound
  // multipliers do not appear.
  const int nz = nf - general;
  const std::span<double> w = activeSet.rotationWork;  // right-hand side, `general` doubles
  const std::span<double> lambda = work.diffVector;
  for (int s = 0; s < general; ++s) {
    if (transformed) {
      // In active-set coordinates the projection is already done, so the entries are only picked
      // out.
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
  if (SolvePackedTriangular(2, general, DBL_MIN, Leading(activeSet.constraintFactor, PackedSize(n)),
                            Leading(w, general), Leading(lambda, general)) != 0)
    return kInconsistent;
  for (int k = 0; k < bounds; ++k) {
    const int p = BoundParameter(shape, activeSet, k);
    // What the general constraints account for is subtracted from the bound's own component. With
    // component 5, one coefficient 2 and lambda 1.5, mu is 2, and a negative state stores it as
    // -2.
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

void ComputeLagrangian(const SearchParts& run, bool withGradient) {
  const ProblemShape& shape = run.Shape();
  IterateState& iterate = run.Iterate();
  ConstraintData& constraints = run.Constraints();
  ActiveSetState& activeSet = run.ActiveSet();
  ProgressMeasures& progress = run.Progress();
  if (shape.hasNonlinear == 0) return;
  const int n = shape.paramCount;
  double value = iterate.f;
  const std::span<double> lg = activeSet.lagrangianGradient;
  if (withGradient) {
    for (int i = 0; i < n; ++i) lg[i] = iterate.gradient[i];
  }
  for (int k = 0; k < activeSet.activeBoundCount; ++k) {
    const int p = BoundParameter(shape, activeSet, k);
    const double mu = activeSet.multipliers[k];
    const int state = activeSet.boundState[p];
    double residual = 0.0;
    if (state == bound_state::kAtLower || state == bound_state::kFixed)
      residual = iterate.x[p] - constraints.lowerBounds[p];
    if (state == bound_state::kAtUpper) residual = constraints.upperBounds[p] - iterate.x[p];
    value -= residual * mu;
    // Residuals are measured inwards from the bound. At an upper bound that is the bound minus x,
    // whose derivative is -1, so subtracting multiplier times gradient adds mu there and subtracts
    // it at a lower bound.
    if (withGradient) lg[p] += (state == bound_state::kAtLower || state == bound_state::kFixed) ? -mu : mu;
  }
  for (int s = 0; s < activeSet.activeLinearCount; ++s) {
    const int code = activeSet.activeConstraintList[s];
    const double lambda = activeSet.multipliers[activeSet.activeBoundCount + s];
    if (code < shape.linearRowCount) {
      ReadLinearRow(run, code, RowWork(run.Shape(), activeSet));
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += activeSet.rowWork[i] * iterate.x[i];
      value -= (ax - constraints.linearRhs[code]) * lambda;
      if (withGradient) {
        for (int i = 0; i < n; ++i) lg[i] -= lambda * activeSet.rowWork[i];
      }
    } else {
      const int j = code - shape.linearRowCount;
      // A nonlinear constraint has no right-hand side here: its value is the residual, so a value
      // of 0.1 with lambda 3 lowers the Lagrangian by 0.3.
      value -= constraints.nonlinearValues[j] * lambda;
      if (withGradient) {
        const std::span<const double> row = From(constraints.nonlinearJacobian,
                                                 static_cast<std::size_t>(j) * n);
        for (int i = 0; i < n; ++i) lg[i] -= lambda * row[i];
      }
    }
  }
  progress.lagrangianValue = value;
  if (withGradient) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(lg[i]));
    progress.lagrangianGradientMax = largest;
  }
}

}  // namespace kestrel::optimizer
