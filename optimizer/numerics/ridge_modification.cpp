#include "optimizer/numerics/ridge_modification.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/sparse_cholesky.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/modified_cholesky.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

bool AllFinite(const double* values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) return false;
  }
  return true;
}

}  // namespace

int ModifyHessianRidge(OptimizerContext& ctx, int storageKind, FactorKind factorMode, int exact, int* order,
                       double* work) {
  const int n = ctx.paramCount;
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  const double delta = ctx.singularityTol;
  double* factor = ctx.packedWork;
  *order = nz;
  if (storageKind == storage::kDiagonal) {
    const int nf = ctx.hasBounds != 0 && ctx.freeIndexList != nullptr ? n - ctx.activeBoundCount : n;
    auto diagonal_at = [&](int k) {
      return ctx.packedHessian[ctx.hasBounds != 0 && ctx.freeIndexList != nullptr ? ctx.freeIndexList[k] : k];
    };
    if (exact != 0) {
      for (int k = 0; k < nf; ++k) work[k] = diagonal_at(k);
      const int failed = FactorPivotedDiagonalRoots(nf, delta, {work, static_cast<std::size_t>(nf)},
                                                    {factor, static_cast<std::size_t>(nf)},
                                                    PivotOrderOf(ctx, nf));
      ctx.ridge = 0.0;
      if (failed != 0) *order = failed - 1;
      return 0;
    }
    double h = 0.0;
    for (int k = 0; k < nf; ++k) h = std::max(h, kMinimumDiagonal - diagonal_at(k));
    if (!std::isfinite(h)) return -1;
    for (int k = 0; k < nf; ++k) factor[k] = std::sqrt(diagonal_at(k) + h);
    ctx.ridge = h;
    return 0;
  }
  if (storageKind == storage::kSparse) {
    const auto un = static_cast<std::size_t>(n);
    const auto a_size = static_cast<std::size_t>(ctx.sparseHessianIndex[n]);
    const auto l_size = static_cast<std::size_t>(ctx.sparseFactorIndex[n]);
    const std::span<const int> a_index(ctx.sparseHessianIndex, a_size);
    const std::span<const int> l_index(ctx.sparseFactorIndex, l_size);
    const std::span<const int> perm(ctx.sparseFactorOrder, un);
    const bool masked = factorMode == FactorKind::kSparseMasked;
    auto scatter = [&] {
      if (masked) {
        SparseSymmetricScatter(std::span<const int>(ctx.sparseVariableMask, un),
                               std::span<int>(ctx.sparseFactorMask, un), 0, n, a_index, l_index, perm,
                               std::span<const double>(ctx.packedHessian, a_size),
                               std::span<double>(factor, l_size));
      } else {
        SparseSymmetricScatter({}, {}, 0, n, a_index, l_index, perm,
                               std::span<const double>(ctx.packedHessian, a_size),
                               std::span<double>(factor, l_size));
      }
    };
    scatter();
    if (!AllFinite(factor, l_size)) return -1;
    for (;;) {
      if (ctx.ridge > 0.0) {
        for (int i = 0; i < n; ++i) factor[i] += ctx.ridge;
      }
      double log_det = 0.0;
      if (FactorHessian(ctx.Shape(), ctx.Settings(), ctx.Work(), factorMode, n, delta, &log_det,
                        ctx.packedHessian, factor) == 0)
        return 1;
      // A NaN ridge would never reach the limit: give up at once.
      if (std::isnan(ctx.ridge)) return -1;
      ctx.ridge = ctx.ridge != 0.0 ? 4.0 * ctx.ridge : kFirstRidge;
      if (ctx.ridge >= kRidgeLimit) return -1;
      scatter();
    }
  }
  // Dense packed.
  FormReducedHessian(ctx, ctx.packedHessian, factor, work);
  if (!AllFinite(factor, PackedSize(nz))) return -1;
  double log_det = 0.0;
  if (exact != 0) {
    const int failed = FactorPivotedCholesky(nz, delta, log_det, {factor, PackedSize(nz)},
                                             PivotOrderOf(ctx, nz));
    ctx.ridge = 0.0;
    if (failed != 0) *order = failed - 1;
    return 0;
  }
  if (ctx.ridge > 0.0) {
    for (int i = 0; i < nz; ++i) factor[PackedIndex(i, i)] += ctx.ridge;
  }
  if (FactorPackedCholesky(nz, delta, log_det, {factor, PackedSize(nz)}, {factor, PackedSize(nz)}) == 0)
    return 0;
  FormReducedHessian(ctx, ctx.packedHessian, factor, work);
  ctx.ridge = ModifiedCholesky(nz, delta, factor);
  return 0;
}

}  // namespace kestrel::optimizer
