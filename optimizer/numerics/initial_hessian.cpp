#include "optimizer/numerics/initial_hessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

void FullSpaceStage(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                    const ProgressMeasures& progress, bool given, double* matrix) {
  const int n = shape.paramCount;
  if (given) {
    if (progress.ridge > 0.0) {
      for (int i = 0; i < n; ++i) matrix[PackedIndex(i, i)] += progress.ridge;
    }
    return;
  }
  for (std::size_t p = 0; p < PackedSize(n); ++p) matrix[p] = 0.0;
  double v = settings.initialHessianValue;
  if (IsUnset(v)) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
      if (std::isnan(iterate.gradient[i])) continue;
      m = std::max(m, std::max(std::fabs(iterate.gradient[i]), kGradientFloor));
    }
    v = std::min(kLargestStart, std::max(kSmallestStart, 0.2 * m));
  }
  for (int i = 0; i < n; ++i) matrix[PackedIndex(i, i)] = v + progress.ridge;
}

// Reduces the matrix to the free space; returns whether the reduced matrix
// may have off-diagonal elements (it must then be factored as a whole).
bool Reduce(OptimizerContext& ctx, bool given, double* matrix) {
  const int n = ctx.paramCount;
  const int nf = n - ctx.activeBoundCount;
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  if (ctx.hasLinear != 0) {
    if (given) {
      // The projection cannot work in place. The second Hessian storage
      // (n(n+1)/2 doubles) holds nothing yet at a (re)start, so it takes the
      // projected block and a run allocates nothing; a context without it
      // gets a block of its own.
      std::vector<double> own_block;
      double* block = ctx.packedWork;
      if (block == nullptr || block == matrix) {
        own_block.assign(PackedSize(n), 0.0);
        block = own_block.data();
      } else {
        std::fill(block, block + PackedSize(n), 0.0);
      }
      ProjectHessianToNullSpace(0, n, nf, nz, n, ctx.freeIndexList, matrix, ctx.nullSpaceBasis, block,
                                ctx.reducedGradient, ctx.diffVector);
      std::copy(block, block + PackedSize(n), matrix);
    } else {
      FormWeightedCrossProduct(nf, nz, n, ctx.freeIndexList, matrix, ctx.nullSpaceBasis, ctx.diffVector);
    }
    return true;
  }
  if (ctx.hasBounds != 0) {
    int free_position = 0;
    int bound_position = nf;
    for (int i = 0; i < n; ++i) {
      if (ctx.boundState[i] == bound_state::kFree) {
        ctx.freeIndexList[free_position++] = i;
      } else {
        ctx.freeIndexList[bound_position++] = i;
      }
    }
    if (given && ctx.activeBoundCount > 0) EditPackedMatrix(3, n, 0, ctx.boundState, matrix);
  }
  return given;
}

void ScaleToUnitDiagonal(WorkAreas& work, int nz, bool full, double* matrix) {
  for (int j = 0; j < nz; ++j) {
    const double root = std::sqrt(std::fabs(matrix[PackedIndex(j, j)]));
    work.scalingVector[j] = root > kGradientFloor ? root : kGradientFloor;
  }
  for (int j = 0; j < nz; ++j) {
    const double dj = work.scalingVector[j];
    if (full) {
      for (int k = 0; k <= j; ++k) matrix[PackedIndex(j, k)] *= (1.0 / dj) / work.scalingVector[k];
    } else {
      matrix[PackedIndex(j, j)] *= (1.0 / dj) * (1.0 / dj);
    }
  }
}

}  // namespace

int ZNLPHIN(OptimizerContext& ctx, int spaceMode, int matrixGiven, int scale, int cholType, double* matrix) {
  if (cholType < 0 || cholType > 2) return kInconsistent;
  const bool given = matrixGiven != 0;
  if (spaceMode != kReducedSpace) {
    FullSpaceStage(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Progress(), given, matrix);
    return 0;
  }
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  if (nz <= 0) return 0;
  // A reduced matrix with off-diagonal elements (Z'DZ under linear
  // constraints included) is factored as a whole, never read as a diagonal.
  const bool full = Reduce(ctx, given, matrix);
  if (scale != 0) ScaleToUnitDiagonal(ctx, nz, full, matrix);
  double log_det = 0.0;
  if (cholType == 1 || cholType == 2) {
    if (full)
      return (cholType == 1 ? FactorPackedLdl(nz, ctx.singularityTol, log_det, {matrix, PackedSize(nz)},
                                              {matrix, PackedSize(nz)})
                            : FactorPackedCholesky(nz, ctx.singularityTol, log_det, {matrix, PackedSize(nz)},
                                                   {matrix, PackedSize(nz)})) == 0
                 ? 0
                 : 1;
    if (cholType == 2) {
      for (int i = 0; i < nz; ++i) matrix[PackedIndex(i, i)] = std::sqrt(matrix[PackedIndex(i, i)]);
    }
    return 0;
  }
  if (full)
    return FactorAndInvertPacked(ctx.Shape(), ctx.Settings(), FactorKind::kPackedCholesky, nz,
                                 ctx.singularityTol, matrix, matrix);
  for (int i = 0; i < nz; ++i) {
    double& d = matrix[PackedIndex(i, i)];
    if (std::fabs(d) <= DBL_MIN) return 1;
    d = 1.0 / d;
  }
  return 0;
}

}  // namespace kestrel::optimizer
