/*
 * Computes a new x with the active constraints held, by adding a particular solution of the active
 * rows to a correction from a reduced system, and then optionally estimates multipliers at that
 * point. The work is done in free coordinates: diffVector collects the result, while
 * iterate.direction carries the reduced right-hand side and then its solution. The correction
 * comes from factoring the reduced Hessian, or from a division by sigma when no Hessian is given.
 * Scratch vectors are reused from stage to stage, so the order of the stages matters.
 */
#include "optimizer/numerics/null_space_step.h"

#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/multipliers.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/permutation.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reverse_triangular.h"

namespace kestrel::optimizer {

namespace {

// Here k is a parameter number, not a position among the active bounds.
double BoundValue(const ConstraintData& constraintData, const ActiveSetState& activeSet, int k) {
  return activeSet.boundState[k] == bound_state::kAtUpper ? constraintData.upperBounds[k]
                                                          : constraintData.lowerBounds[k];
}

// Solves the reduced system R u = t (nz entries, in place in t) with the
// reduced Hessian of H; false when the solve fails.
bool ReducedSolve(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                  const ActiveSetState& activeSet, ProgressMeasures& progress, int nf, int nz,
                  std::span<const double> hessian, std::span<double> reduced, std::span<double> rhs) {
  KESTREL_ASSERT(hessian.size() >= PackedSize(shape.paramCount) && reduced.size() >= PackedSize(nf));
  KESTREL_ASSERT(SpanHolds(rhs, nz));
  const std::span<const double> H = hessian;
  const std::span<double> R = reduced;
  const std::span<double> t = rhs;
  const int n = shape.paramCount;
  progress.ridge = 0.0;
  auto form = [&] {
    if (activeSet.activeLinearCount > 0) {
      ProjectHessianToNullSpace(0, n, nf, nz, n, Leading(activeSet.freeIndexList, n),
                                Leading(H, PackedSize(n)), Leading(activeSet.nullSpaceBasis, n * n),
                                Leading(R, PackedSize(nz)), Leading(activeSet.reducedGradient, n), {});
    } else if (shape.hasBounds == 0 && shape.hasLinear == 0) {
      for (std::size_t p = 0; p < PackedSize(n); ++p) R[p] = H[p];
    } else {
      // Gathered into R, not in place.
      CopyFreeSubmatrix(n, nf, Leading(activeSet.freeIndexList, n), H, Leading(R, PackedSize(nf)));
    }
  };
  form();
  double log_det = 0.0;
  int rank = nz;
  bool permuted = false;
  if (FactorPackedCholesky(nz, settings.singularityTol, log_det, Leading(R, PackedSize(nz)),
                           Leading(R, PackedSize(nz))) != 0) {
    // The failed attempt may have overwritten R, so it is formed again from H before pivoting. For
    // this reason hessian and reduced must not overlap.
    form();
    const int failed = FactorPivotedCholesky(nz, settings.singularityTol, log_det, Leading(R, PackedSize(nz)),
                                             PivotOrderOf(work, nz));
    // With nz = 5, a result of 4 leaves a usable leading factor of rank 3. A result of 1 leaves
    // rank 0: nothing is solved, the correction is zero and the function still returns true.
    if (failed != 0) rank = failed - 1;
    permuted = true;
    // The pivoted factor belongs to reordered unknowns, so t is put in the same order before the
    // solve and scattered back afterwards.
    if (PermuteByIndexList(kGather, PivotList(Leading(work.pivotOrder, nz), nz),
                           PermutedPart(Leading(t, nz), nz)) != 0)
      return false;
  }
  // Packed rows keep a leading block contiguous: rank 3 needs just the first 6 of the 15 entries
  // of an order 5 matrix.
  if (rank > 0 && SolveWithFactor(shape, settings, work, FactorKind::kPackedCholesky, rank,
                                  Leading(R, PackedSize(rank)), Leading(t, rank)) != 0)
    return false;
  for (int i = rank; i < nz; ++i) t[i] = 0.0;
  if (permuted)
    ScatterAlongCheckedList(PivotList(Leading(work.pivotOrder, nz), nz), PermutedPart(Leading(t, nz), nz));
  return true;
}

}  // namespace

// The gradient must not overlap iterate.direction or work.diffVector, since both are overwritten
// before it is last read. Direction serves as scratch and does not return a step.
int ComputeNullSpaceNewtonStep(const SolverParts& run, int skipMultipliers, int activeSetBuilt, double sigma,
                               std::span<const double> gradient, std::span<const double> hessian,
                               std::span<double> reduced) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  WorkAreas& work = run.Work();
  ConstraintData& constraints = run.Constraints();
  ActiveSetState& activeSet = run.ActiveSet();
  const RoutineSlots& slots = run.Slots();
  KESTREL_ASSERT(gradient.empty() || SpanHolds(gradient, shape.paramCount));
  KESTREL_ASSERT(hessian.empty() || hessian.size() >= PackedSize(shape.paramCount));
  // Absent vectors are empty: no gradient term, or the multiple sigma of
  // the identity instead of a Hessian.
  const std::span<const double> g = gradient;
  const std::span<const double> H = hessian;
  if (H.empty() && (!std::isfinite(sigma) || std::fabs(sigma) < settings.singularityTol)) return -1;
  const ActiveSetOperations& ops = slots.activeSetOperations != nullptr ? *slots.activeSetOperations
                                                                        : BoundActiveSetOperations();
  if (activeSetBuilt == 0) {
    // States are marked before the set is built from them. The counts below are read only
    // afterwards, because building the set can change them.
    ops.countViolations(run, ViolationMarking::kMarkStates, 0);
    static_cast<void>(ops.setupActiveSet(run, FactorKeeper::kTechnique));
  }
  const int n = shape.paramCount;
  const int bounds = activeSet.activeBoundCount;
  const int general = activeSet.activeLinearCount;
  const int nf = n - bounds;
  const int nz = nf - general;
  const bool constrained = shape.hasBounds != 0 || shape.hasLinear != 0;
  auto free_parameter = [&](int i) {
    return constrained && !activeSet.freeIndexList.empty() ? activeSet.freeIndexList[i] : i;
  };
  auto q = [&](int i, int j) { return activeSet.nullSpaceBasis[static_cast<std::size_t>(i) * n + j]; };
  const std::span<double> y = work.diffVector;    // free coordinates of the result
  const std::span<double> t = iterate.direction;  // reduced right-hand side, then u
  for (int i = 0; i < n; ++i) y[i] = 0.0;

  bool solved_particular_only = false;
  if (general > 0) {
    const std::span<double> w = activeSet.rotationWork;
    // The right-hand side w and the solution v lie one behind the other, so rotationWork needs
    // room for 2 * general doubles.
    const std::span<double> v = From(activeSet.rotationWork, general);
    for (int s = 0; s < general; ++s) {
      const int code = activeSet.activeConstraintList[s];
      w[s] = constraints.linearRhs[code];
      if (bounds > 0) {
        ReadLinearRow(run, code, RowWork(run.Shape(), activeSet));
        // Terms of parameters held at a bound move to the right-hand side: with b = 10,
        // coefficient 2 and bound value 3, w becomes 4.
        for (int k = 0; k < n; ++k) {
          if (activeSet.boundState[k] != bound_state::kFree)
            w[s] -= activeSet.rowWork[k] * BoundValue(constraints, activeSet, k);
        }
      }
    }
    if (SolvePackedTriangular(1, general, DBL_MIN, Leading(activeSet.constraintFactor, PackedSize(n)),
                              Leading(w, general), Leading(v, general)) != 0)
      return kInconsistent;
    // Expanding v along the last `general` basis columns gives a y that meets the active rows. The
    // null-space part added later does not disturb them.
    for (int i = 0; i < nf; ++i) {
      double sum = 0.0;
      for (int s = 0; s < general; ++s) sum += q(i, nz + s) * v[s];
      y[i] = sum;
    }
    // With no null-space dimension left, the active constraints alone determine the point and
    // there is no reduced system to solve.
    if (nz == 0) {
      solved_particular_only = true;
    } else {
      // The row reads above are finished, so rowWork can now hold r, the product with y plus g
      // over the free coordinates.
      const std::span<double> r = activeSet.rowWork;
      if (!H.empty()) {
        MultiplyPackedSymmetric(nf, Leading(activeSet.freeIndexList, nf), Leading(H, PackedSize(n)),
                                Leading(y, nf), Leading(r, nf));
      } else {
        for (int i = 0; i < nf; ++i) r[i] = sigma * y[i];
      }
      if (!g.empty()) {
        for (int i = 0; i < nf; ++i) r[i] += g[free_parameter(i)];
      }
      for (int j = 0; j < nz; ++j) {
        double sum = 0.0;
        for (int i = 0; i < nf; ++i) sum += r[i] * q(i, j);
        t[j] = -sum;
      }
    }
  } else if (nf == 0) {
    solved_particular_only = true;
  } else {
    const int count = constrained ? nf : n;
    for (int i = 0; i < count; ++i) t[i] = !g.empty() ? -g[free_parameter(i)] : 0.0;
  }

  if (!solved_particular_only) {
    if (H.empty()) {
      // The basis columns are orthonormal, so sigma times the identity keeps that form after
      // projection and a division solves the system. With nothing active, sigma = 2 and g = -6, t
      // is 6 / 2 = 3, the point nearest to 3.
      for (int j = 0; j < nz; ++j) t[j] /= sigma;
    } else if (!ReducedSolve(shape, settings, work, activeSet, run.Progress(), nf, nz, hessian, reduced,
                             Leading(t, n))) {
      // x has not been assigned yet at this point, but direction, diffVector and reduced may
      // already have changed.
      return -2;
    }
    if (general > 0) {
      for (int i = 0; i < nf; ++i) {
        double sum = 0.0;
        for (int j = 0; j < nz; ++j) sum += q(i, j) * t[j];
        y[i] += sum;
      }
    } else {
      for (int i = 0; i < nf; ++i) y[i] = t[i];
    }
  }
  for (int i = 0; i < nf; ++i) iterate.x[free_parameter(i)] = y[i];
  for (int k = nf; k < n; ++k) {
    const int p = activeSet.freeIndexList[k];
    // The bound is copied rather than computed, so the parameter sits on it without rounding
    // error.
    iterate.x[p] = activeSet.boundState[p] < 1 ? constraints.upperBounds[p] : constraints.lowerBounds[p];
  }
  // Without linear constraints the stored multipliers keep their earlier values; they are not
  // cleared.
  if (skipMultipliers != 0 || shape.hasLinear == 0) return 0;
  if (bounds + general == 0 || (H.empty() && g.empty())) {
    for (int i = 0; i < n; ++i) activeSet.multipliers[i] = 0.0;
    return 0;
  }
  // The reduced solution is already part of x, so its storage can take the model gradient H x + g
  // at the new point, now over all n parameters.
  const std::span<double> model_gradient = iterate.direction;
  if (!H.empty()) {
    MultiplyPackedSymmetric(n, {}, Leading(H, PackedSize(n)), Leading(iterate.x, n),
                            Leading(model_gradient, n));
  } else {
    for (int i = 0; i < n; ++i) model_gradient[i] = sigma * iterate.x[i];
  }
  if (!g.empty()) {
    for (int i = 0; i < n; ++i) model_gradient[i] += g[i];
  }
  // This call uses diffVector for lambda, so y must have been copied to x before it. A
  // kInconsistent from here leaves the new x in place, whereas the earlier one returns before x is
  // assigned.
  return ComputeLagrangeMultipliers(shape, work, slots, constraints, activeSet, false,
                                    Leading(model_gradient, n),
                                    Leading(activeSet.multipliers, n)) == kInconsistent
             ? kInconsistent
             : 0;
}

}  // namespace kestrel::optimizer
