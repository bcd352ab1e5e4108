/*
 * Applies a computed factor to a vector: full solves, half solves and the matching products, all
 * in place on the caller's v. Six entry points each pass one Op to Apply, which resolves the kind,
 * rejects one out of range and hands over to the routine for that storage layout. Pivoted kinds
 * reuse the unpivoted routines between a gather and a scatter of v. FactorAndInvertPacked stands
 * apart: it factors its own matrix and inverts it. Nothing here can tell the layouts apart, so the
 * kind must match the one the factor was made with.
 */
#include "optimizer/numerics/factor_solves.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/sparse_solve.h"
#include "kernels/triangular_solve.h"
#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/permutation.h"

namespace kestrel::optimizer {

namespace {

// With A = U'U the values stand for A^-1, U^-1, U'^-1, A, U and U', in that order; kTranspose
// therefore applies U, and kFactor U'.
enum class Op { kSolve, kUpper, kLower, kProduct, kTranspose, kFactor };

// TriangularSolveKernel on a packed lower factor, in place.
constexpr int kSolveLTranspose = 7;
constexpr int kSolveL = 8;
constexpr int kTimesLTranspose = 17;
constexpr int kTimesL = 18;

int Kernel(int kernel_mode, int n, std::span<const double> L, std::span<double> v) {
  const int zeros = TriangularSolveKernel(kernel_mode, n, 1, 0, 0, 0, nullptr, L.data(), v.data(), v.data(),
                                          nullptr, nullptr);
  return zeros != 0 ? 1 : 0;
}

// This entry is D(i) in mode 1 and L(i,i) in mode 2; the unit diagonal of the mode 1 L is not
// stored.
double Pivot(std::span<const double> F, int i) { return F[PackedIndex(i, i)]; }

// Mode 1 (L D L').
int LdlOp(Op op, int n, std::span<const double> F, std::span<double> v) {
  // Solves by rows in ascending order, as row j needs the finished v[k] for k < j. The diagonal of
  // L is an implied 1, so nothing is divided.
  auto forward_unit = [&] {
    for (int j = 0; j < n; ++j) {
      double s = v[j];
      for (int k = 0; k < j; ++k) s -= F[PackedIndex(j, k)] * v[k];
      v[j] = s;
    }
  };
  auto backward_unit = [&] {
    for (int i = n - 1; i >= 0; --i) {
      double s = v[i];
      for (int j = i + 1; j < n; ++j) s -= F[PackedIndex(j, i)] * v[j];
      v[i] = s;
    }
  };
  // A pivot that is not positive, such as the marker of a refused row, counts as a zero root, so
  // the products never take the square root of a negative number.
  auto root = [&](int i) { return Pivot(F, i) > 0.0 ? std::sqrt(Pivot(F, i)) : 0.0; };
  switch (op) {
    case Op::kSolve:
      forward_unit();
      for (int j = 0; j < n; ++j) {
        // Written as a negated > so that a NaN pivot is refused as well.
        if (!(Pivot(F, j) > DBL_MIN)) return 1;
        v[j] /= Pivot(F, j);
      }
      backward_unit();
      return 0;
    case Op::kUpper:
      for (int j = 0; j < n; ++j) {
        if (!(Pivot(F, j) > DBL_MIN)) return 1;
        v[j] /= std::sqrt(Pivot(F, j));
      }
      backward_unit();
      return 0;
    case Op::kLower:
      forward_unit();
      for (int j = 0; j < n; ++j) {
        if (!(Pivot(F, j) > DBL_MIN)) return 1;
        v[j] /= std::sqrt(Pivot(F, j));
      }
      return 0;
    case Op::kProduct:
      // z = D L' v in increasing i (reads only v_j, j >= i), then v = L z in
      // decreasing i (reads only z_j, j <= i).
      for (int i = 0; i < n; ++i) {
        double s = v[i];
        for (int j = i + 1; j < n; ++j) s += F[PackedIndex(j, i)] * v[j];
        v[i] = Pivot(F, i) * s;
      }
      for (int i = n - 1; i >= 0; --i) {
        double s = v[i];
        for (int j = 0; j < i; ++j) s += F[PackedIndex(i, j)] * v[j];
        v[i] = s;
      }
      return 0;
    case Op::kTranspose:
      for (int i = 0; i < n; ++i) {
        double s = v[i];
        for (int j = i + 1; j < n; ++j) s += F[PackedIndex(j, i)] * v[j];
        v[i] = root(i) * s;
      }
      return 0;
    case Op::kFactor:
      // Descending, because row i of L D^1/2 reads v[j] for j < i, which must still hold the
      // input.
      for (int i = n - 1; i >= 0; --i) {
        double s = root(i) * v[i];
        for (int j = 0; j < i; ++j) s += F[PackedIndex(i, j)] * root(j) * v[j];
        v[i] = s;
      }
      return 0;
  }
  return 0;
}

// Mode 2 (L L'), also the core of mode 4.
int CholeskyOp(Op op, int n, std::span<const double> L, std::span<double> v) {
  switch (op) {
    case Op::kSolve:
      for (int j = 0; j < n; ++j) {
        const double d = Pivot(L, j);
        // This sweep tests every diagonal entry, so the backward sweep below can divide without a
        // test.
        if (!(std::fabs(d) > DBL_MIN)) return 1;
        double s = v[j];
        for (int k = 0; k < j; ++k) s -= L[PackedIndex(j, k)] * v[k];
        v[j] = s / d;
      }
      // Once v[i] is final, its share is taken out of all earlier entries, so only row i of L is
      // read. For L = [2; 1 3] and v = (8, 22) the forward sweep leaves (4, 6); then v[1] = 2,
      // v[0] = 4 - 2 = 2, and at last v[0] = 1.
      for (int i = n - 1; i >= 0; --i) {
        v[i] /= Pivot(L, i);
        for (int k = 0; k < i; ++k) v[k] -= v[i] * L[PackedIndex(i, k)];
      }
      return 0;
    case Op::kUpper:
      return Kernel(kSolveLTranspose, n, L, v);
    case Op::kLower:
      return Kernel(kSolveL, n, L, v);
    case Op::kProduct:
      Kernel(kTimesLTranspose, n, L, v);
      Kernel(kTimesL, n, L, v);
      return 0;
    case Op::kTranspose:
      Kernel(kTimesLTranspose, n, L, v);
      return 0;
    case Op::kFactor:
      Kernel(kTimesL, n, L, v);
      return 0;
  }
  return 0;
}

// Modes 3 and 5 (diagonal of roots F).
int DiagonalOp(Op op, int n, std::span<const double> F, std::span<double> v) {
  for (int i = 0; i < n; ++i) {
    switch (op) {
      case Op::kSolve:
        // F holds roots, so the full solve divides by the square. An entry of 1e-160 passes the
        // half solves but not this test, its square 1e-320 being below DBL_MIN.
        if (!(F[i] * F[i] > DBL_MIN)) return 1;
        v[i] /= F[i] * F[i];
        break;
      case Op::kUpper:
      case Op::kLower:
        if (!(std::fabs(F[i]) > DBL_MIN)) return 1;
        v[i] /= F[i];
        break;
      case Op::kProduct:
        v[i] *= F[i] * F[i];
        break;
      case Op::kTranspose:
      case Op::kFactor:
        v[i] *= F[i];
        break;
    }
  }
  return 0;
}

// Entry n of sparseFactorIndex gives the number of stored entries, which bounds both the index
// list and the values. No pivot is examined here: with both work arrays present the return is 0.
int SparseOp(const WorkAreas& work, Op op, int n, std::span<const double> F, std::span<double> v) {
  if (work.sparseFactorIndex.empty() || work.sparseFactorOrder.empty()) return kInconsistent;
  const auto un = static_cast<std::size_t>(n);
  const auto size = static_cast<std::size_t>(work.sparseFactorIndex[n]);
  const std::span<const int> l_index = Leading(work.sparseFactorIndex, size);
  const std::span<const double> l_values = F.first(size);
  const std::span<int> order = Leading(work.sparseFactorOrder, un);
  const std::span<double> b = v.first(un);
  switch (op) {
    case Op::kSolve:
      SparseCholeskySolve(n, order, l_index, l_values, b);
      break;
    case Op::kUpper:
      SparseBackwardSolve(0, n, order, l_index, l_values, b);
      break;
    case Op::kLower:
      SparseForwardSolve(0, n, order, l_index, l_values, b);
      break;
    case Op::kProduct:
      SparseFactorTransposeProduct(0, n, order, l_index, l_values, b);
      SparseFactorProduct(0, n, order, l_index, l_values, b);
      break;
    case Op::kTranspose:
      SparseFactorTransposeProduct(0, n, order, l_index, l_values, b);
      break;
    case Op::kFactor:
      SparseFactorProduct(0, n, order, l_index, l_values, b);
      break;
  }
  return 0;
}

int Apply(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work, Op op,
          FactorKind kind, int n, std::span<const double> factor_values, std::span<double> values) {
  const FactorKind resolved = ResolveFactorMode(shape, settings, kind);
  const FactorKind highest = op == Op::kSolve ? FactorKind::kSparseMasked : FactorKind::kSparse;
  // Tested before n, so a kind out of range is reported even for an empty problem. The upper limit
  // admits the masked kind for the full solve only.
  if (resolved < FactorKind::kPackedLdl || resolved > highest) return kInconsistent;
  if (n <= 0) return 0;
  // The masked sparse solve works on the compressed vector of the kept
  // variables (the mask's count, at most n).
  KESTREL_ASSERT(resolved == FactorKind::kSparseMasked || values.size() >= static_cast<std::size_t>(n));
  // Without a sparse structure the required size is 0 and this holds; the branch for that kind
  // then reports the missing structure.
  KESTREL_ASSERT(factor_values.size() >= FactorStorageSize(shape, settings, work, kind, n));
  const std::span<const double> factor = factor_values;
  const std::span<double> v = values;
  switch (resolved) {
    case FactorKind::kPackedLdl:
      return LdlOp(op, n, factor, v);
    case FactorKind::kPackedCholesky:
      return CholeskyOp(op, n, factor, v);
    case FactorKind::kDiagonal:
      return DiagonalOp(op, n, factor, v);
    case FactorKind::kPivotedCholesky:
    case FactorKind::kPivotedDiagonal: {
      if (n >= 2 && work.pivotOrder.empty()) return kInconsistent;
      // U = P'L'P, so each operation, half solves included, is the unpivoted one between P and P'.
      // One gather and one scatter therefore serve every op.
      if (PermuteByIndexList(kGather, PivotList(Leading(work.pivotOrder, n), n), PermutedPart(v, n)) != 0)
        return kInconsistent;
      const int result = resolved == FactorKind::kPivotedCholesky ? CholeskyOp(op, n, factor, v)
                                                                  : DiagonalOp(op, n, factor, v);
      // Runs before result is returned, also after a refused pivot, so that v leaves in variable
      // order.
      ScatterAlongCheckedList(PivotList(Leading(work.pivotOrder, n), n), PermutedPart(v, n));
      return result;
    }
    case FactorKind::kSparse:
      return SparseOp(work, op, n, factor, v);
    default: {
      // After the range test only kSparseMasked gets here, and only with kSolve, so op is not
      // looked at.
      if (work.sparseFactorIndex.empty() || work.sparseFactorMask.empty()) return kInconsistent;
      const auto un = static_cast<std::size_t>(n);
      const auto size = static_cast<std::size_t>(work.sparseFactorIndex[n]);
      SparseCholeskySolveMasked(n, Leading(work.sparseFactorMask, un), Leading(work.sparseFactorIndex, size),
                                factor.first(size), std::span<double>(v.data(), un));
      return 0;
    }
  }
}

}  // namespace

int SolveWithFactor(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                    FactorKind kind, int n, std::span<const double> factor, std::span<double> v) {
  return Apply(shape, settings, work, Op::kSolve, kind, n, factor, v);
}
int SolveFactorUpper(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor, std::span<double> v) {
  return Apply(shape, settings, work, Op::kUpper, kind, n, factor, v);
}
int SolveFactorLower(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor, std::span<double> v) {
  return Apply(shape, settings, work, Op::kLower, kind, n, factor, v);
}
int MultiplyByFactoredMatrix(const ProblemShape& shape, const TechniqueSettings& settings,
                             const WorkAreas& work, FactorKind kind, int n, std::span<const double> factor,
                             std::span<double> v) {
  return Apply(shape, settings, work, Op::kProduct, kind, n, factor, v);
}
// The squared length of the result is v'A v. For A = [4 2; 2 10] and v = (1, 2), mode 2 gives (4,
// 6), and 16 + 36 = 52 = v'A v.
int MultiplyByFactorTranspose(const ProblemShape& shape, const TechniqueSettings& settings,
                              const WorkAreas& work, FactorKind kind, int n, std::span<const double> factor,
                              std::span<double> v) {
  return Apply(shape, settings, work, Op::kTranspose, kind, n, factor, v);
}
int MultiplyByFactor(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                     FactorKind kind, int n, std::span<const double> factor, std::span<double> v) {
  return Apply(shape, settings, work, Op::kFactor, kind, n, factor, v);
}

std::size_t FactorStorageSize(const ProblemShape& shape, const TechniqueSettings& settings,
                              const WorkAreas& work, FactorKind kind, int n) {
  if (n <= 0) return 0;
  switch (ResolveFactorMode(shape, settings, kind)) {
    case FactorKind::kDiagonal:
    case FactorKind::kPivotedDiagonal:
      return static_cast<std::size_t>(n);
    case FactorKind::kSparse:
    case FactorKind::kSparseMasked:
      return work.sparseFactorIndex.empty() ? 0 : static_cast<std::size_t>(work.sparseFactorIndex[n]);
    default:
      return PackedSize(n);
  }
}

// Sized for all shape.paramCount variables. Nothing here checks whether the storage holds a factor
// or still the plain Hessian; the caller has to know that the factorisation has run.
std::span<const double> HessianFactorView(const ProblemShape& shape, const TechniqueSettings& settings,
                                          const WorkAreas& work, const IterateState& iterate,
                                          FactorKind kind) {
  if (iterate.packedHessian.empty()) return {};
  return Leading(iterate.packedHessian, FactorStorageSize(shape, settings, work, kind, shape.paramCount));
}

int FactorAndInvertPacked(const ProblemShape& shape, const TechniqueSettings& settings, FactorKind kind,
                          int n, double tol, std::span<const double> matrix, std::span<double> inverse) {
  tol = EffectivePivotTolerance(tol);
  const FactorKind resolved = ResolveFactorMode(shape, settings, kind);
  if (resolved < FactorKind::kPackedLdl || resolved > FactorKind::kDiagonal) return kInconsistent;
  KESTREL_ASSERT(n <= 0 || matrix.size() >= FactorStorageSize(shape, settings, WorkAreas{}, kind, n));
  KESTREL_ASSERT(n <= 0 || inverse.size() >= FactorStorageSize(shape, settings, WorkAreas{}, kind, n));
  const double* A = matrix.data();
  double* out = inverse.data();
  if (resolved == FactorKind::kDiagonal) {
    for (int i = 0; i < n; ++i) {
      // Only the magnitude is tested, so negative entries are inverted too: -4 becomes -0.25. A
      // NaN fails the comparison and is refused.
      if (!(std::fabs(A[i]) >= tol)) return 1;
      out[i] = 1.0 / A[i];
    }
    return 0;
  }
  // Cholesky factor into out, row by row (each A entry read before the out
  // entry at its position is written).
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const double ljj = out[PackedIndex(j, j)];
      double s = A[PackedIndex(i, j)];
      for (int k = 0; k < j; ++k) s -= out[PackedIndex(i, k)] * out[PackedIndex(j, k)];
      out[PackedIndex(i, j)] = ljj <= DBL_MIN ? 0.0 : s / ljj;
    }
    double s = 0.0;
    for (int j = 0; j < i; ++j) s += out[PackedIndex(i, j)] * out[PackedIndex(i, j)];
    const double a_ii = A[PackedIndex(i, i)];
    const double d = a_ii - s;
    // When d is tiny beside a_ii and s it is mostly rounding error from their cancellation, hence
    // the bound relative to the larger of them.
    if (!(d > std::max(tol, kRelativePivotFactor * std::max(a_ii, s)))) {
      // std::min with a NaN as first argument would return the NaN, so that case is set apart to
      // keep the marker negative.
      out[PackedIndex(i, i)] = std::isnan(d) ? -2.0 * tol : std::min(d, -2.0 * tol);
      return i + 1;
    }
    out[PackedIndex(i, i)] = std::sqrt(d);
  }
  // M = L^-1 in place, column by column.
  for (int j = 0; j < n; ++j) {
    // On reaching column j, row j holds the sums of L(j,m) M(m,k) over m < j, so M(j,k) is minus
    // that sum over L(j,j). For L = [2; 1 3], j = 0 sets M(0,0) = 1/2 and the sum in row 1 to 1/2;
    // j = 1 turns that sum into -1/6 and sets M(1,1) = 1/3.
    const double r = out[PackedIndex(j, j)];
    if (std::fabs(r) <= DBL_MIN) return 0;
    out[PackedIndex(j, j)] = 1.0 / r;
    for (int k = 0; k < j; ++k) out[PackedIndex(j, k)] = -out[PackedIndex(j, k)] / r;
    for (int i = j + 1; i < n; ++i) {
      const double f = out[PackedIndex(i, j)];
      // The slot held L(i,j) until now and becomes the running sum for M(i,j), which is why f is
      // saved first.
      out[PackedIndex(i, j)] = 0.0;
      for (int l = 0; l <= j; ++l) out[PackedIndex(i, l)] += f * out[PackedIndex(j, l)];
    }
  }
  // A^-1 = M'M in place, row by row.
  for (int k = 0; k < n; ++k) {
    // Row k is added into the rows above before it is scaled by its own diagonal, because these
    // products need it unscaled. Continuing the numbers above: out(0,0) = 1/4 + 1/36 = 10/36,
    // out(1,0) = -1/18 and out(1,1) = 1/9, the inverse of [4 2; 2 10].
    for (int l = 0; l < k; ++l) {
      const double mkl = out[PackedIndex(k, l)];
      for (int m = 0; m <= l; ++m) out[PackedIndex(l, m)] += mkl * out[PackedIndex(k, m)];
    }
    const double mkk = out[PackedIndex(k, k)];
    for (int m = 0; m <= k; ++m) out[PackedIndex(k, m)] *= mkk;
  }
  return 0;
}

}  // namespace kestrel::optimizer
