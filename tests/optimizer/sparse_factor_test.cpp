// The sparse factorisation modes and their solves, on a matrix held in the
// row-indexed sparse storage with a full lower pattern, against LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "kernels/sparse_cholesky.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "tests/optimizer/linear_algebra_oracle.h"
#include "tests/optimizer/sparse_storage.h"

namespace kestrel::optimizer {
namespace {

using test::Pos;

using test::SparseStorage;

struct SparseFactor {
  SparseFactor(const std::vector<double>& packed, int n) : matrix(packed, n), factor(packed, n), order(n) {
    for (int i = 0; i < n; ++i) order[i] = i;
    ctx.paramCount = n;
    ctx.sparseHessianIndex = matrix.index;
    ctx.sparseFactorIndex = factor.index;
    ctx.sparseFactorOrder = order;
    // The callers place the matrix in the factor's structure first.
    SparseSymmetricScatter({}, {}, 0, n, std::span<const int>(matrix.index),
                           std::span<const int>(factor.index), std::span<const int>(order),
                           std::span<const double>(matrix.values), std::span<double>(factor.values));
  }
  OptimizerContext ctx;
  SparseStorage matrix, factor;
  std::vector<std::int32_t> order;
};

TEST(SparseFactorMode, FactorMatchesLapackAndSolveInverts) {
  const int n = 5;
  const std::vector<double> a = test::RandomSpdPacked(n, 90);
  SparseFactor s(a, n);
  double log_det = 1.0;
  ASSERT_EQ(FactorSparseHessian(s.ctx, n, 1e-8, log_det, s.matrix.values, s.factor.values), 0);
  int info = 0;
  const std::vector<double> chol = test::LapackCholeskyPacked(a, n, &info);
  double expected_log_det = 0.0;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(s.factor.values[i], 1.0 / chol[Pos(i, i)], 1e-13);  // reciprocal diagonal
    expected_log_det -= std::log(chol[Pos(i, i)]);
  }
  EXPECT_NEAR(log_det, expected_log_det, 1e-12);
  const std::vector<double> b = test::RandomVector(n, 91);
  std::vector<double> v = b;
  ASSERT_EQ(SolveWithFactor(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), FactorKind::kSparse, n,
                            s.factor.values, v),
            0);
  const std::vector<double> lapack = test::LapackSolve(a, n, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(v[i], lapack[i], 1e-12);
  // U'U v = A v: the half products compose to the matrix product.
  std::vector<double> w = b;
  MultiplyByFactoredMatrix(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), FactorKind::kSparse, n,
                           s.factor.values, w);
  const std::vector<double> product = test::Multiply(a, n, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], product[i], 1e-12);
}

TEST(SparseFactorMode, FailureCodeOfTheKernelIsPassedThrough) {
  // Pivot of row 1 negative (below -tol): the complement of 1.
  const std::vector<double> a = {1, 2, 1, 0, 0, 3};
  SparseFactor s(a, 3);
  double log_det = 7.0;
  EXPECT_EQ(FactorSparseHessian(s.ctx, 3, 1e-8, log_det, s.matrix.values, s.factor.values), ~1);
  EXPECT_EQ(log_det, 7.0);  // not written after a failure
}

}  // namespace
}  // namespace kestrel::optimizer
