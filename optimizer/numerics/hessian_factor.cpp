/*
 * Factors a symmetric matrix in one of several layouts for later solves and products.
 * FactorHessian resolves the kind and dispatches to one public routine per kind; each of these
 * settles n <= 0, raises a too small tolerance and calls an internal kernel. The packed and
 * diagonal kernels stop at the first refused pivot, return its row plus one and leave a negative
 * value on that diagonal. The pivoted kinds rearrange A itself and record the moves in the order
 * list, which a later solve needs along with the factor.
 */
#include "optimizer/numerics/hessian_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "kernels/sparse_cholesky.h"
#include "module/host/debug_assert.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

// An explicit kind is returned as it is, whatever the storage setting says. The sparse kinds and L
// D L' are never chosen here; a caller has to ask for them.
FactorKind ResolveFactorMode(const ProblemShape& shape, const TechniqueSettings& settings, FactorKind kind) {
  if (kind != FactorKind::kByProblem) return kind;
  const bool diagonal = settings.hessianStorage == storage::kDiagonal;
  if (shape.hasLinear != 0 || shape.hasBounds != 0)
    return diagonal ? FactorKind::kPivotedDiagonal : FactorKind::kPivotedCholesky;
  return diagonal ? FactorKind::kDiagonal : FactorKind::kPackedCholesky;
}

// Zero, negative and denormal tolerances are replaced. The kernels mark a refused pivot with -2
// tol, which is negative only for a positive tol.
double EffectivePivotTolerance(double tol) { return tol < DBL_MIN ? kToleranceFloor : tol; }

namespace {

// Packed L D L' (mode 1, ldl) or Cholesky (mode 2) with the relative pivot test.
int FactorDense(bool ldl, int n, double tol, double& logDet, std::span<const double> A, std::span<double> F) {
  double log_det = 0.0;
  for (int i = 0; i < n; ++i) {
    const std::size_t row = PackedIndex(i, 0);  // row i starts here in both arrays
    for (int j = 0; j < i; ++j) {
      const std::size_t rj = PackedIndex(j, 0);
      // Each entry of A is read before F is written at the same place, so F may be the same array
      // as A.
      double sum = A[row + j];
      for (int k = 0; k < j; ++k) {
        const double term = F[row + k] * F[rj + k];
        sum -= ldl ? term * F[PackedIndex(k, k)] : term;
      }
      F[row + j] = sum / F[rj + j];
    }
    double s = 0.0;
    for (int k = 0; k < i; ++k) {
      const double l = F[row + k];
      s += ldl ? l * l * F[PackedIndex(k, k)] : l * l;
    }
    const double a_ii = A[row + i];
    const double d = a_ii - s;
    // The pivot must exceed tol and also a fraction of the larger term it was subtracted from,
    // since a small remainder of large terms is mostly rounding.
    const double threshold = std::max(tol, kRelativePivotFactor * std::max(a_ii, s));
    if (!(d > threshold)) {
      // With tol = 1e-8 a pivot of 5e-9 is stored as -2e-8, while one of -3 stays -3. Later rows
      // are not written.
      F[row + i] = std::min(d, -2.0 * tol);
      if (std::isnan(d)) F[row + i] = -2.0 * tol;
      logDet = kFailedLogDet;
      return i + 1;
    }
    F[row + i] = ldl ? d : std::sqrt(d);
    // d is the same number in both variants, and the product of all d is det A: [4 2; 2 10] gives
    // 4 and 9, so log 36. L D L' stores {4, 0.5, 9}, Cholesky {2, 1, 3}.
    log_det += std::log(d);
  }
  logDet = log_det;
  return 0;
}

int FactorDiagonalKernel(int n, double tol, std::span<const double> A, std::span<double> F) {
  for (int i = 0; i < n; ++i) {
    // An entry equal to tol is accepted here, unlike in the strict tests of the dense kernels; NaN
    // is refused.
    if (!(A[i] >= tol)) {
      F[i] = std::isnan(A[i]) ? -2.0 * tol : std::min(A[i], -2.0 * tol);
      return i + 1;
    }
    F[i] = std::sqrt(A[i]);
  }
  return 0;
}

// Exchanges rows and columns i < p of the packed matrix A of order n.
void SwapPackedRowsColumns(int n, int i, int p, std::span<double> A) {
  // Only the lower triangle is stored, so the exchange falls into three stretches. With i = 1, p =
  // 3, n = 5 they swap (1,0) with (3,0), (2,1) with (3,2), and (4,1) with (4,3); entry (3,1) maps
  // to itself and stays. The first stretch keeps finished factor rows with their variables.
  for (int k = 0; k < i; ++k) std::swap(A[PackedIndex(i, k)], A[PackedIndex(p, k)]);
  for (int k = i + 1; k < p; ++k) std::swap(A[PackedIndex(k, i)], A[PackedIndex(p, k)]);
  for (int k = p + 1; k < n; ++k) std::swap(A[PackedIndex(k, i)], A[PackedIndex(k, p)]);
  std::swap(A[PackedIndex(i, i)], A[PackedIndex(p, p)]);
}

int FactorPivotedKernel(int n, double tol, double& logDet, std::span<double> A,
                        std::span<std::int32_t> order) {
  // An empty order turns the exchanges off, and the matrix is factored as it stands.
  const bool pivoting = !order.empty();
  if (pivoting) {
    for (int i = 0; i < n; ++i) order[i] = i;
  }
  double log_det = 0.0;
  for (int i = 0; i < n; ++i) {
    if (pivoting) {
      int p = i;
      double best = A[PackedIndex(i, i)];
      for (int k = i + 1; k < n; ++k) {
        if (A[PackedIndex(k, k)] > best) {
          best = A[PackedIndex(k, k)];
          p = k;
        }
      }
      if (p != i) {
        SwapPackedRowsColumns(n, i, p, A);
        // order[i] names the original variable now at position i.
        std::swap(order[i], order[p]);
      }
    }
    const double d = A[PackedIndex(i, i)];
    // This test is against tol alone, without the relative bound of FactorDense.
    if (!(d > tol)) {
      A[PackedIndex(i, i)] = std::isnan(d) ? -2.0 * tol : std::min(d, -2.0 * tol);
      logDet = kFailedLogDet;
      return i + 1;
    }
    log_det += std::log(d);
    const double r = std::sqrt(d);
    A[PackedIndex(i, i)] = r;
    // The column is scaled first, because the update subtracts products of scaled entries. The
    // update also brings the remaining diagonals up to date for the next pivot search.
    for (int k = i + 1; k < n; ++k) A[PackedIndex(k, i)] /= r;
    for (int k = i + 1; k < n; ++k) {
      const double lki = A[PackedIndex(k, i)];
      for (int j = i + 1; j <= k; ++j) A[PackedIndex(k, j)] -= lki * A[PackedIndex(j, i)];
    }
  }
  logDet = log_det;
  return 0;
}

int FactorDiagonalPivotedKernel(int n, double tol, std::span<double> A, std::span<double> F,
                                std::span<std::int32_t> order) {
  if (!order.empty()) {
    for (int i = 0; i < n; ++i) order[i] = i;
    // Sorts A itself into descending order, so the caller's A changes even when F is a separate
    // array. {1, 9, 4} becomes {9, 4, 1} with order {1, 2, 0}, and the roots are {3, 2, 1}.
    for (int i = 0; i < n; ++i) {
      int p = i;
      for (int k = i + 1; k < n; ++k) {
        if (A[k] > A[p]) p = k;
      }
      if (p != i) {
        std::swap(A[i], A[p]);
        std::swap(order[i], order[p]);
      }
    }
  }
  return FactorDiagonalKernel(n, tol, A, F);
}

int FactorSparseKernel(const WorkAreas& work, bool masked, int n, double tol, double& logDet,
                       std::span<const double> A, std::span<double> F) {
  if (work.sparseFactorIndex.empty() || work.sparseFactorOrder.empty()) return kInconsistent;
  if (masked && (work.sparseVariableMask.empty() || work.sparseFactorMask.empty())) return kInconsistent;
  const auto un = static_cast<std::size_t>(n);
  const auto l_size = static_cast<std::size_t>(work.sparseFactorIndex[n]);
  KESTREL_ASSERT(F.size() >= l_size);
  const std::span<const int> l_index = Leading(work.sparseFactorIndex, l_size);
  const std::span<double> l_values = F.first(l_size);
  const std::span<const int> perm = Leading(work.sparseFactorOrder, un);
  std::span<const int> a_index;
  std::span<const double> a_values;
  if (!work.sparseHessianIndex.empty() && !A.empty()) {
    const auto a_size = static_cast<std::size_t>(work.sparseHessianIndex[n]);
    KESTREL_ASSERT(A.size() >= a_size);
    a_index = Leading(work.sparseHessianIndex, a_size);
    a_values = A.first(a_size);
  }
  int result = 0;
  if (masked) {
    result = SparseCholeskyFactorMasked(0, Leading(work.sparseVariableMask, un),
                                        Leading(work.sparseFactorMask, un), 0, n, tol, a_index, l_index, perm,
                                        a_values, l_values);
  } else {
    result = SparseCholeskyFactor(0, 0, n, tol, a_index, l_index, perm, a_values, l_values);
  }
  // logDet is not written on this return or on the NaN return below, whereas FactorDense sets
  // kFailedLogDet.
  if (result != 0) return result;
  // The kernel's pivot tests let a NaN pivot through; it is a failure here
  // as in every other mode.
  for (int i = 0; i < n; ++i) {
    if (std::isnan(F[i])) return i + 1;
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // Such an entry has no usable logarithm, so the whole sum becomes 0, while the return value
    // still reports success.
    if (F[i] <= DBL_MIN) {
      sum = 0.0;
      break;
    }
    sum += std::log(F[i]);
  }
  logDet = sum;
  return 0;
}

}  // namespace

int FactorPackedLdl(int n, double tol, double& logDet, std::span<const double> A, std::span<double> F) {
  // The empty matrix has determinant 1, hence logarithm 0.
  if (n <= 0) {
    logDet = 0.0;
    return 0;
  }
  KESTREL_ASSERT(A.size() >= PackedSize(n) && F.size() >= PackedSize(n));
  return FactorDense(true, n, EffectivePivotTolerance(tol), logDet, A, F);
}

int FactorPackedCholesky(int n, double tol, double& logDet, std::span<const double> A, std::span<double> F) {
  if (n <= 0) {
    logDet = 0.0;
    return 0;
  }
  KESTREL_ASSERT(A.size() >= PackedSize(n) && F.size() >= PackedSize(n));
  return FactorDense(false, n, EffectivePivotTolerance(tol), logDet, A, F);
}

int FactorDiagonalRoots(int n, double tol, std::span<const double> A, std::span<double> F) {
  if (n <= 0) return 0;
  KESTREL_ASSERT(A.size() >= static_cast<std::size_t>(n) && F.size() >= static_cast<std::size_t>(n));
  return FactorDiagonalKernel(n, EffectivePivotTolerance(tol), A, F);
}

int FactorPivotedCholesky(int n, double tol, double& logDet, std::span<double> A,
                          std::span<std::int32_t> order) {
  if (n <= 0) {
    logDet = 0.0;
    return 0;
  }
  KESTREL_ASSERT(A.size() >= PackedSize(n));
  KESTREL_ASSERT(order.empty() || order.size() >= static_cast<std::size_t>(n));
  return FactorPivotedKernel(n, EffectivePivotTolerance(tol), logDet, A, order);
}

int FactorPivotedDiagonalRoots(int n, double tol, std::span<double> A, std::span<double> F,
                               std::span<std::int32_t> order) {
  if (n <= 0) return 0;
  KESTREL_ASSERT(A.size() >= static_cast<std::size_t>(n) && F.size() >= static_cast<std::size_t>(n));
  KESTREL_ASSERT(order.empty() || order.size() >= static_cast<std::size_t>(n));
  return FactorDiagonalPivotedKernel(n, EffectivePivotTolerance(tol), A, F, order);
}

int FactorSparseHessian(const WorkAreas& work, int n, double tol, double& logDet, std::span<const double> A,
                        std::span<double> F) {
  if (n <= 0) {
    logDet = 0.0;
    return 0;
  }
  return FactorSparseKernel(work, false, n, EffectivePivotTolerance(tol), logDet, A, F);
}

int FactorSparseHessianMasked(const WorkAreas& work, int n, double tol, double& logDet,
                              std::span<const double> A, std::span<double> F) {
  if (n <= 0) {
    logDet = 0.0;
    return 0;
  }
  return FactorSparseKernel(work, true, n, EffectivePivotTolerance(tol), logDet, A, F);
}

// Where the result lies depends on the resolved kind: pivoted Cholesky leaves its factor in A and
// does not touch F, while the others write F. The two diagonal kinds leave logDet as it was.
int FactorHessian(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                  FactorKind kind, int n, double tol, double& logDet, std::span<double> A,
                  std::span<double> F) {
  switch (ResolveFactorMode(shape, settings, kind)) {
    case FactorKind::kPackedLdl:
      return FactorPackedLdl(n, tol, logDet, A, F);
    case FactorKind::kPackedCholesky:
      return FactorPackedCholesky(n, tol, logDet, A, F);
    case FactorKind::kDiagonal:
      return FactorDiagonalRoots(n, tol, A, F);
    case FactorKind::kPivotedCholesky:
      return FactorPivotedCholesky(n, tol, logDet, A, PivotOrderOf(work, n));
    case FactorKind::kPivotedDiagonal:
      return FactorPivotedDiagonalRoots(n, tol, A, F, PivotOrderOf(work, n));
    case FactorKind::kSparse:
      return FactorSparseHessian(work, n, tol, logDet, A, F);
    case FactorKind::kSparseMasked:
      return FactorSparseHessianMasked(work, n, tol, logDet, A, F);
    case FactorKind::kByProblem:
      break;
  }
  return kInconsistent;
}

}  // namespace kestrel::optimizer
