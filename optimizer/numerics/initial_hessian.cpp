/*
 * Builds the start matrix in two calls on the same packed array. The full-space call fills it with
 * a multiple of the identity, or takes the caller's matrix, and adds the ridge. The reduced call
 * expects that result, projects or compresses it to the free space, optionally scales it to unit
 * diagonal, and then factors or inverts it in place. A flag for possible off-diagonal elements
 * travels from the reduction to the later steps and selects full or diagonal arithmetic.
 */
#include "optimizer/numerics/initial_hessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_products.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

void FullSpaceStage(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                    const ProgressMeasures& progress, bool given, std::span<double> matrix) {
  const int n = shape.paramCount;
  if (given) {
    if (progress.ridge > 0.0) {
      for (int i = 0; i < n; ++i) matrix[PackedIndex(i, i)] += progress.ridge;
    }
    return;
  }
  // The whole triangle is cleared because only the diagonal is written below.
  for (std::size_t p = 0; p < PackedSize(n); ++p) matrix[p] = 0.0;
  double v = settings.initialHessianValue;
  if (IsUnset(v)) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
      // A NaN component is left out of the maximum; if no component remains, m stays 0 and the
      // start becomes kSmallestStart.
      if (std::isnan(iterate.gradient[i])) continue;
      m = std::max(m, std::max(std::fabs(iterate.gradient[i]), kGradientFloor));
    }
    // A largest |g_i| of 30 gives 6, one of 1000 gives 200 and is cut to 100, and one of 0.01 is
    // lifted to 0.01.
    v = std::min(kLargestStart, std::max(kSmallestStart, 0.2 * m));
  }
  for (int i = 0; i < n; ++i) matrix[PackedIndex(i, i)] = v + progress.ridge;
}

// Reduces the matrix to the free space; returns whether the reduced matrix
// may have off-diagonal elements (it must then be factored as a whole).
bool Reduce(const ProblemShape& shape, const WorkAreas& workAreas, ActiveSetState& activeSet, bool given,
            std::span<double> matrix) {
  const int n = shape.paramCount;
  const int nf = n - activeSet.activeBoundCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  if (shape.hasLinear != 0) {
    if (given) {
      // The projection cannot work in place. The second Hessian storage
      // (n(n+1)/2 doubles) holds nothing yet at a (re)start, so it takes the
      // projected block and a run allocates nothing; a context without it
      // gets a block of its own.
      std::vector<double> own_block;
      std::span<double> block = Leading(workAreas.packedWork, PackedSize(n));
      // The work area may be the very array being reduced, in which case it cannot serve as the
      // separate target either.
      if (block.empty() || block.data() == matrix.data()) {
        own_block.assign(PackedSize(n), 0.0);
        block = own_block;
      } else {
        std::fill(block.begin(), block.end(), 0.0);
      }
      ProjectHessianToNullSpace(0, n, nf, nz, n, Leading(activeSet.freeIndexList, n), matrix,
                                Leading(activeSet.nullSpaceBasis, n * n), Leading(block, PackedSize(n)),
                                Leading(activeSet.reducedGradient, n), Leading(workAreas.diffVector, n));
      std::copy(block.begin(), block.end(), matrix.begin());
    } else {
      // The built matrix is diagonal, so the product Z'DZ is formed directly in the matrix array
      // without a second block.
      FormWeightedCrossProduct(nf, nz, n, Leading(activeSet.freeIndexList, n), matrix,
                               Leading(activeSet.nullSpaceBasis, n * n), Leading(workAreas.diffVector, n));
    }
    return true;
  }
  if (shape.hasBounds != 0) {
    // Free parameters go to the front in ascending order and the others start at nf. With n = 4
    // and only parameter 1 at a bound, nf is 3 and the list is 0, 2, 3, 1. activeBoundCount must
    // agree with boundState, or the two parts overlap or leave a gap.
    int free_position = 0;
    int bound_position = nf;
    for (int i = 0; i < n; ++i) {
      if (activeSet.boundState[i] == bound_state::kFree) {
        activeSet.freeIndexList[free_position++] = i;
      } else {
        activeSet.freeIndexList[bound_position++] = i;
      }
    }
    // A built start needs no compression: its diagonal elements are equal, so the leading nf block
    // already is the free submatrix.
    if (given && activeSet.activeBoundCount > 0)
      EditPackedMatrix(kEditCompress, n, 0, Leading(activeSet.boundState, n), matrix);
  }
  return given;
}

// Divides element (j, k) by d_j d_k. Diagonals 4 and 9 with off-diagonal 2 give d = 2 and 3, unit
// diagonals and 2 / 6 off the diagonal. A negative diagonal becomes -1, and one whose root is
// below the floor ends smaller than 1 in size.
void ScaleToUnitDiagonal(const WorkAreas& work, int nz, bool full, std::span<double> matrix) {
  for (int j = 0; j < nz; ++j) {
    const double root = std::sqrt(std::fabs(matrix[PackedIndex(j, j)]));
    // The comparison is written so that a NaN root also falls to the floor.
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

int ZNLPHIN(const ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
            const WorkAreas& work, ActiveSetState& activeSet, ProgressMeasures& progress, HessianSpace space,
            StartMatrixSource source, StartScaling scaling, InitialHessianFinish finish,
            std::span<double> matrix) {
  // Checked before the matrix is touched, and for the full-space stage too, although that stage
  // does not use the finish.
  if (finish != InitialHessianFinish::kInverse && finish != InitialHessianFinish::kLdlFactor &&
      finish != InitialHessianFinish::kCholeskyFactor)
    return kInconsistent;
  KESTREL_ASSERT(matrix.size() >= PackedSize(shape.paramCount));
  const bool given = source == StartMatrixSource::kGiven;
  if (space != HessianSpace::kReduced) {
    FullSpaceStage(shape, settings, iterate, progress, given, matrix);
    return 0;
  }
  const int nz = FreeSpaceDimension(shape, activeSet);
  // With no free direction left the matrix stays as it is and the call succeeds.
  if (nz <= 0) return 0;
  // A reduced matrix with off-diagonal elements (Z'DZ under linear
  // constraints included) is factored as a whole, never read as a diagonal.
  const bool full = Reduce(shape, work, activeSet, given, matrix);
  if (scaling == StartScaling::kUnitDiagonal) ScaleToUnitDiagonal(work, nz, full, matrix);
  double log_det = 0.0;
  if (finish != InitialHessianFinish::kInverse) {
    // The factor routines accept one array as input and output. Their failing row number is
    // reduced to a plain 1 here, and the log determinant is dropped.
    if (full)
      return (finish == InitialHessianFinish::kLdlFactor
                  ? FactorPackedLdl(nz, settings.singularityTol, log_det, matrix, matrix)
                  : FactorPackedCholesky(nz, settings.singularityTol, log_det, matrix, matrix)) == 0
                 ? 0
                 : 1;
    // A diagonal matrix is its own L D L' factor with L the identity, so only the Cholesky finish
    // has work to do.
    if (finish == InitialHessianFinish::kCholeskyFactor) {
      for (int i = 0; i < nz; ++i) matrix[PackedIndex(i, i)] = std::sqrt(matrix[PackedIndex(i, i)]);
    }
    return 0;
  }
  // Here the failing pivot number is passed on, unlike in the factor finishes.
  if (full)
    return FactorAndInvertPacked(shape, settings, FactorKind::kPackedCholesky, nz, settings.singularityTol,
                                 matrix, matrix);
  for (int i = 0; i < nz; ++i) {
    double& d = matrix[PackedIndex(i, i)];
    // A pivot this small has no usable reciprocal; the elements before it are already inverted
    // when 1 is returned.
    if (std::fabs(d) <= DBL_MIN) return 1;
    d = 1.0 / d;
  }
  return 0;
}

}  // namespace kestrel::optimizer
