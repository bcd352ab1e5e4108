/*
 * Factors the Hessian held in diagonal, sparse or packed storage, shifting its diagonal where
 * needed so that the factorization goes through. The factor is built in workAreas.packedWork and
 * the shift is left in progress.ridge, which the sparse branch and the inexact dense branch also
 * read as their first trial shift. With exact set, diagonal and dense storage get no shift but are
 * pivoted, and order reports how far the factor reaches. The result is -1 on failure, 1 for a
 * sparse factor and 0 otherwise.
 */
#include "optimizer/numerics/ridge_modification.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/sparse_cholesky.h"
#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/modified_cholesky.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

bool AllFinite(std::span<const double> values) {
  for (const double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

int ModifyHessianRidge(const ProblemShape& shape, TechniqueSettings& settings, const IterateState& iterate,
                       WorkAreas& workAreas, ActiveSetState& activeSet, ProgressMeasures& progress,
                       HessianStorage storageKind, FactorKind factorMode, int exact, int& order,
                       std::span<double> work) {
  const int n = shape.paramCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  const double delta = settings.singularityTol;
  const std::span<double> factor = workAreas.packedWork;
  order = nz;
  KESTREL_ASSERT(SpanHolds(work, shape.paramCount));
  if (storageKind == HessianStorage::kDiagonal) {
    const int nf = shape.hasBounds != 0 && !activeSet.freeIndexList.empty() ? n - activeSet.activeBoundCount
                                                                            : n;
    auto diagonal_at = [&](int k) {
      return iterate
          .packedHessian[shape.hasBounds != 0 && !activeSet.freeIndexList.empty() ? activeSet.freeIndexList[k]
                                                                                  : k];
    };
    if (exact != 0) {
      for (int k = 0; k < nf; ++k) work[k] = diagonal_at(k);
      const int failed = FactorPivotedDiagonalRoots(nf, delta, work.first(static_cast<std::size_t>(nf)),
                                                    Leading(factor, nf), PivotOrderOf(workAreas, nf));
      progress.ridge = 0.0;
      // A stop at 1-based position 3 leaves order 2. The return value is still 0, so callers must
      // look at order to notice the shortfall.
      if (failed != 0) order = failed - 1;
      return 0;
    }
    // One common shift lifts the smallest entry to kMinimumDiagonal, called m here: entries 4 and
    // -3 give h = m + 3 and roots of m + 7 and m. The incoming ridge plays no part.
    double h = 0.0;
    for (int k = 0; k < nf; ++k) h = std::max(h, kMinimumDiagonal - diagonal_at(k));
    if (!std::isfinite(h)) return -1;
    for (int k = 0; k < nf; ++k) factor[k] = std::sqrt(diagonal_at(k) + h);
    progress.ridge = h;
    return 0;
  }
  if (storageKind == HessianStorage::kSparse) {
    const auto un = static_cast<std::size_t>(n);
    const auto a_size = static_cast<std::size_t>(workAreas.sparseHessianIndex[n]);
    const auto l_size = static_cast<std::size_t>(workAreas.sparseFactorIndex[n]);
    const std::span<const int> a_index = Leading(workAreas.sparseHessianIndex, a_size);
    const std::span<const int> l_index = Leading(workAreas.sparseFactorIndex, l_size);
    const std::span<const int> perm = Leading(workAreas.sparseFactorOrder, un);
    const bool masked = factorMode == FactorKind::kSparseMasked;
    auto scatter = [&] {
      if (masked) {
        SparseSymmetricScatter(Leading(workAreas.sparseVariableMask, un),
                               Leading(workAreas.sparseFactorMask, un), 0, n, a_index, l_index, perm,
                               Leading(iterate.packedHessian, a_size), Leading(factor, l_size));
      } else {
        SparseSymmetricScatter({}, {}, 0, n, a_index, l_index, perm, Leading(iterate.packedHessian, a_size),
                               Leading(factor, l_size));
      }
    };
    scatter();
    // A ridge cannot repair an infinite or NaN entry, so this is settled before the retry loop.
    if (!AllFinite(Leading(factor, l_size))) return -1;
    for (;;) {
      if (progress.ridge > 0.0) {
        // The first n positions of the factor storage hold its diagonal.
        for (int i = 0; i < n; ++i) factor[i] += progress.ridge;
      }
      double log_det = 0.0;
      if (FactorHessian(shape, settings, workAreas, factorMode, n, delta, log_det,
                        Leading(iterate.packedHessian, a_size), Leading(factor, l_size)) == 0)
        return 1;
      // A NaN ridge would never reach the limit: give up at once.
      if (std::isnan(progress.ridge)) return -1;
      progress.ridge = progress.ridge != 0.0 ? 4.0 * progress.ridge : kFirstRidge;
      if (progress.ridge >= kRidgeLimit) return -1;
      // Scattering again discards the failed factor together with its ridge, so shifts do not
      // accumulate: after a failure at r the next attempt adds 4r to the original diagonal, not
      // 5r.
      scatter();
    }
  }
  // Dense packed.
  FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, iterate),
                     Leading(factor, PackedSize(n)), work);
  if (!AllFinite(Leading(factor, PackedSize(nz)))) return -1;
  double log_det = 0.0;
  if (exact != 0) {
    const int failed = FactorPivotedCholesky(nz, delta, log_det, Leading(factor, PackedSize(nz)),
                                             PivotOrderOf(workAreas, nz));
    progress.ridge = 0.0;
    if (failed != 0) order = failed - 1;
    return 0;
  }
  // A positive ridge from an earlier call is tried first; if the factorization succeeds,
  // progress.ridge keeps that value.
  if (progress.ridge > 0.0) {
    for (int i = 0; i < nz; ++i) factor[PackedIndex(i, i)] += progress.ridge;
  }
  if (FactorPackedCholesky(nz, delta, log_det, Leading(factor, PackedSize(nz)),
                           Leading(factor, PackedSize(nz))) == 0)
    return 0;
  // The failed attempt worked in place, so the reduced Hessian is formed anew, without the trial
  // ridge. ModifiedCholesky then picks its own shift, which replaces the incoming one.
  FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, iterate),
                     Leading(factor, PackedSize(n)), work);
  progress.ridge = ModifiedCholesky(nz, delta, Leading(factor, PackedSize(nz)));
  return 0;
}

}  // namespace kestrel::optimizer
