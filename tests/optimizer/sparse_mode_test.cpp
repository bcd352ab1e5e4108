// The masked sparse factorisation (mode 7) and the ridge that the sparse
// storage grows until the factorisation succeeds, against LAPACK: the
// Cholesky factor of the kept submatrix, and the first ridge of the
// sequence 1e-4, 4e-4, ... for which A + ridge I is positive definite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kernels/sparse_cholesky.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/ridge_modification.h"
#include "tests/optimizer/linear_algebra_oracle.h"
#include "tests/optimizer/sparse_storage.h"

namespace kestrel::optimizer {
namespace {

using test::Pos;
using test::SparseStorage;
using Vec = std::vector<double>;

// A sparse Hessian in ctx.packedHessian (values) with its factor structure
// (the full lower pattern, identity order) and masks.
struct SparseHessian {
  // keep gives each variable its position among the kept ones, or -1 if it is dropped. The factor
  // starts as a copy of the matrix, which gives it the same structure; its values are replaced
  // when the matrix is scattered into it.
  SparseHessian(const Vec& packed, int n, std::vector<std::int32_t> keep)
      : matrix(packed, n),
        factor(packed, n),
        order(static_cast<std::size_t>(n)),
        mask(std::move(keep)),
        mask_factor(static_cast<std::size_t>(n), 0),
        work(static_cast<std::size_t>(n), 0.0) {
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    ctx.paramCount = n;
    ctx.hessianStorage = storage::kSparse;
    ctx.sparseHessianIndex = matrix.index;
    ctx.sparseFactorIndex = factor.index;
    ctx.sparseFactorOrder = order;
    ctx.sparseVariableMask = mask;
    ctx.sparseFactorMask = mask_factor;
    // ModifyHessianRidge is given no value arrays, so it reaches the matrix and the factor through
    // these two. The tests then read the result from factor.values, so the vectors must not be
    // resized after this point.
    ctx.packedHessian = matrix.values;
    ctx.packedWork = factor.values;
    ctx.singularityTol = 1e-8;
  }
  std::span<const int> Index(const SparseStorage& s) const {
    return {s.index.data(), static_cast<std::size_t>(s.index.back())};
  }
  // Places the kept part of the matrix in the factor's structure and fills mask_factor, the mask
  // in factor order. It must run before a direct call of FactorSparseHessianMasked; the tests that
  // go through ModifyHessianRidge do not call it.
  void ScatterMasked() {
    const int n = ctx.paramCount;
    SparseSymmetricScatter(std::span<const int>(mask), std::span<int>(mask_factor), 0, n, Index(matrix),
                           Index(factor), std::span<const int>(order),
                           std::span<const double>(matrix.values.data(), matrix.values.size()),
                           std::span<double>(factor.values.data(), factor.values.size()));
  }
  OptimizerContext ctx;
  SparseStorage matrix, factor;
  std::vector<std::int32_t> order, mask, mask_factor;
  Vec work;
};

// The packed submatrix of the kept variables.
Vec Submatrix(const Vec& packed, const std::vector<int>& kept) {
  // kept must be ascending, so that kept[b] <= kept[a] and each element is read from the lower
  // triangle. For {0, 2, 3} the output is (0,0), (2,0), (2,2), (3,0), (3,2), (3,3).
  Vec out;
  for (std::size_t a = 0; a < kept.size(); ++a) {
    for (std::size_t b = 0; b <= a; ++b) out.push_back(packed[Pos(kept[a], kept[b])]);
  }
  return out;
}

TEST(SparseMaskedMode, FactorsTheKeptSubmatrixAndSolvesIt) {
  const int n = 5;
  const Vec a = test::RandomSpdPacked(n, 71u);
  const std::vector<int> kept = {0, 2, 3};
  // Variables 0, 2 and 3 take positions 0, 1 and 2; variables 1 and 4 are dropped. This must agree
  // with kept above.
  SparseHessian s(a, n, {0, -1, 1, 2, -1});
  s.ScatterMasked();
  double log_det = 0.0;
  ASSERT_EQ(FactorSparseHessianMasked(s.ctx, n, 1e-8, log_det, s.matrix.values, s.factor.values), 0);
  const Vec sub = Submatrix(a, kept);
  int info = 0;
  const Vec chol = test::LapackCholeskyPacked(sub, 3, &info);
  ASSERT_EQ(info, 0);
  for (int k = 0; k < 3; ++k) {
    // The factor keeps the numbering of the full problem, so the diagonal of the third kept
    // variable is at 3, while LAPACK's factor of the submatrix has it at 2.
    EXPECT_NEAR(s.factor.values[static_cast<std::size_t>(kept[static_cast<std::size_t>(k)])],
                1.0 / chol[Pos(k, k)], 1e-13)
        << "reciprocal diagonal of kept variable " << kept[static_cast<std::size_t>(k)];
  }
  // The right-hand side and the solution are compact, one value for each kept variable, although
  // the order passed to the solve is still the full n.
  const Vec b = {0.3, -1.2, 2.5};
  Vec v = b;
  ASSERT_EQ(SolveWithFactor(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), FactorKind::kSparseMasked, n,
                            s.factor.values, v),
            0);
  const Vec expected = test::LapackSolve(sub, 3, b);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(v[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], 1e-12);
}

// A = B - 0.3 I with B positive definite with smallest eigenvalue 0: here
// B = v v' + diag(0, 1, 2) style matrices are avoided; instead A is the
// tridiagonal (2, -1) matrix of order 3 (eigenvalues 2 - sqrt 2, 2, 2 +
// sqrt 2) shifted down by 0.9: smallest eigenvalue 0.5858 - 0.9 = -0.3142.
Vec ShiftedTridiagonal() {
  // Packed by rows: (2), (-1, 2), (0, -1, 2). After the shift each diagonal element is 1.1.
  Vec a = {2, -1, 2, 0, -1, 2};
  for (int i = 0; i < 3; ++i) a[Pos(i, i)] -= 0.9;
  return a;
}

double ExpectedRidge(const Vec& a, int n) {
  // The loop has no limit of its own. It ends for a finite matrix because a large enough ridge
  // outweighs the rest, so a matrix with a NaN must not be passed.
  for (double ridge = 1e-4;; ridge *= 4.0) {
    // Each try starts from the unshifted matrix, so the third adds 1.6e-3 in all and not the sum
    // of the first three ridges.
    Vec shifted = a;
    for (int i = 0; i < n; ++i) shifted[Pos(i, i)] += ridge;
    int info = 0;
    test::LapackCholeskyPacked(shifted, n, &info);
    if (info == 0) return ridge;
  }
}

TEST(SparseRidge, GrowsByFourUntilTheFactorisationSucceeds) {
  const Vec a = ShiftedTridiagonal();
  SparseHessian s(a, 3, {0, 1, 2});
  int order = 0;
  s.ctx.ridge = 0.0;
  // In sparse storage success is reported as 1, where the packed and diagonal forms give 0. It
  // does not mean that a ridge was added: the masked test below gets 1 with a ridge of 0.
  ASSERT_EQ(ModifyHessianRidge(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                               s.ctx.ActiveSet(), s.ctx.Progress(), HessianStorage::kSparse,
                               FactorKind::kSparse, 0, order, std::span<double>(s.work)),
            1);
  const double expected = ExpectedRidge(a, 3);
  EXPECT_DOUBLE_EQ(s.ctx.ridge, expected);
  // The try before, 0.1024, still leaves the smallest eigenvalue at -0.2118; 0.4096 lifts it to
  // 0.0954.
  EXPECT_NEAR(expected, 0.4096, 1e-15) << "1e-4 x 4^6: the first above 0.3142";
  // The factor left behind must belong to the matrix with the final ridge, with nothing remaining
  // from the failed tries.
  Vec shifted = a;
  for (int i = 0; i < 3; ++i) shifted[Pos(i, i)] += expected;
  int info = 0;
  const Vec chol = test::LapackCholeskyPacked(shifted, 3, &info);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(s.factor.values[static_cast<std::size_t>(i)], 1.0 / chol[Pos(i, i)], 1e-12);
}

TEST(SparseRidge, MaskedModeRidgesOnlyTheKeptVariables) {
  // Dropping variable 1 leaves diag(1.1, 1.1): positive definite at once.
  const Vec a = ShiftedTridiagonal();
  // With all three variables this matrix needs a ridge of 0.4096, so a ridge of 0 below shows that
  // the mask was applied before the first try.
  SparseHessian s(a, 3, {0, -1, 1});
  int order = 0;
  s.ctx.ridge = 0.0;
  ASSERT_EQ(ModifyHessianRidge(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                               s.ctx.ActiveSet(), s.ctx.Progress(), HessianStorage::kSparse,
                               FactorKind::kSparseMasked, 0, order, std::span<double>(s.work)),
            1);
  EXPECT_EQ(s.ctx.ridge, 0.0);
}

TEST(SparseRidge, NaNEntryGivesUp) {
  Vec a = ShiftedTridiagonal();
  // A NaN on the diagonal stays NaN whatever ridge is added, so growing the ridge can never
  // succeed and the search has to stop with -1.
  a[Pos(1, 1)] = std::numeric_limits<double>::quiet_NaN();
  SparseHessian s(a, 3, {0, 1, 2});
  int order = 0;
  s.ctx.ridge = 0.0;
  EXPECT_EQ(ModifyHessianRidge(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(),
                               s.ctx.ActiveSet(), s.ctx.Progress(), HessianStorage::kSparse,
                               FactorKind::kSparse, 0, order, std::span<double>(s.work)),
            -1);
}

TEST(SparseMaskedMode, NaNPivotIsRefused) {
  Vec a = ShiftedTridiagonal();
  // This lifts the smallest eigenvalue to 0.6858. Without the NaN the matrix would be positive
  // definite, so the NaN alone causes the refusal.
  for (int i = 0; i < 3; ++i) a[Pos(i, i)] += 1.0;
  // The last pivot is the bad one: the first two, 2.1 and 2.1 - 1/2.1 = 1.62, pass. A NaN compares
  // false with any tolerance, so a plain "pivot too small" test would let it through.
  a[Pos(2, 2)] = std::numeric_limits<double>::quiet_NaN();
  SparseHessian s(a, 3, {0, 1, 2});
  s.ScatterMasked();
  double log_det = 0.0;
  EXPECT_NE(FactorSparseHessianMasked(s.ctx, 3, 1e-8, log_det, s.matrix.values, s.factor.values), 0);
}

}  // namespace
}  // namespace kestrel::optimizer
