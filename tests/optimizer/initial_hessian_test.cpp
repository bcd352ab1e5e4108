// The initial Hessian approximation: diagonal starts from the gradient, the
// reduction to the free space and the factorisations, by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/initial_hessian.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// A context over n parameters together with the storage it works on. The context views these
// vectors and does not copy them, so a test may fill g, state or order after construction, using
// lists of the same length so that the storage stays put. The matrix is not part of the context
// and is passed to each call. It starts at -1 and order at -1, values that no correct result here
// contains, so an element left unwritten shows up in the checks.
struct Start {
  explicit Start(int n)
      : g(n, 0.0), matrix(PackedSize(n), -1.0), state(n, 0), order(n, -1), work(n), reduced(n) {
    ctx.paramCount = n;
    ctx.gradient = g;
    ctx.boundState = state;
    ctx.freeIndexList = order;
    ctx.diffVector = work;
    ctx.reducedGradient = reduced;
  }
  OptimizerContext ctx;
  Vec g, matrix;
  std::vector<std::int32_t> state, order;
  Vec work, reduced;
};

// One gradient-to-diagonal example. With in_hessian at kUnset the diagonal is derived from the
// largest gradient element; otherwise the given value is used. The ridge is added to the result.
struct DiagonalCase {
  const char* name;
  double largest_gradient;
  double in_hessian;
  double ridge;
  double expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const DiagonalCase& test_case, std::ostream* out) { *out << test_case.name; }

class DiagonalStart : public ::testing::TestWithParam<DiagonalCase> {};

// The element of largest magnitude is negative, so a routine that took the signed maximum would
// use half the intended size. The cases fit the square of that magnitude held within 0.01 and 100:
// 0.2 gives 0.04, 1000 is cut to 100 and 0 is raised to 0.01. A set value of 5 with ridge 1e-4
// gives 5.0001.
TEST_P(DiagonalStart, ValueOnEveryDiagonalElement) {
  const DiagonalCase& c = GetParam();
  Start s(3);
  s.g = {0.0, -c.largest_gradient, c.largest_gradient / 2};
  s.ctx.initialHessianValue = c.in_hessian;
  s.ctx.ridge = c.ridge;
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kFullSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    InitialHessianFinish::kLdlFactor, std::span<double>(s.matrix)),
            0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(s.matrix[PackedIndex(i, i)], c.expected);
    // The matrix was filled with -1, so a zero here proves that the off-diagonal elements were
    // written too.
    for (int j = 0; j < i; ++j) EXPECT_EQ(s.matrix[PackedIndex(i, j)], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagonalStart,
                         ::testing::Values(DiagonalCase{"ZeroGradient", 0.0, kUnset, 0.0, 0.01},
                                           DiagonalCase{"LargeGradientClamped", 1000.0, kUnset, 0.0, 100.0},
                                           DiagonalCase{"ModerateGradient", 0.2, kUnset, 0.0, 0.04},
                                           DiagonalCase{"SetValueNotClamped", 1000.0, 5.0, 1e-4, 5.0001}),
                         [](const ::testing::TestParamInfo<DiagonalCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// In the full space the matrix is left unfactored although kLdlFactor is asked for. An LDL'
// factorisation of [[4, 1], [1, 3]] would have stored 0.25 and 2.75 in place of 1 and 3.
TEST(ZNLPHIN, GivenMatrixGetsOnlyTheRidge) {
  Start s(2);
  s.matrix = {4, 1, 3};
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kFullSpace, StartMatrixSource::kGiven, StartScaling::kNone,
                    InitialHessianFinish::kLdlFactor, std::span<double>(s.matrix)),
            0);
  EXPECT_EQ(s.matrix, (Vec{4, 1, 3}));
  s.ctx.ridge = 0.5;
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kFullSpace, StartMatrixSource::kGiven, StartScaling::kNone,
                    InitialHessianFinish::kLdlFactor, std::span<double>(s.matrix)),
            0);
  // Packed storage holds (0,0), (1,0), (1,1), so the ridge of 0.5 goes to the first and third
  // elements and the 1 between them stays.
  EXPECT_EQ(s.matrix, (Vec{4.5, 1, 3.5}));
}

// The start is made in two calls: the full-space call builds the diagonal, and the reduced-space
// call orders the parameters and factors the free part. The second call relies on what the first
// left in the matrix.
TEST(ZNLPHIN, BoundsOnlyReorderAndCholeskyOfDiagonalStart) {
  Start s(5);
  s.g = {0.2, 0.0, 0.0, 0.0, 0.0};
  s.ctx.hasBounds = 1;
  s.ctx.activeBoundCount = 2;
  s.state = {0, bound_state::kAtLower, 0, bound_state::kAtUpper, 0};
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kFullSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    InitialHessianFinish::kCholeskyFactor, std::span<double>(s.matrix)),
            0);
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    InitialHessianFinish::kCholeskyFactor, std::span<double>(s.matrix)),
            0);
  // Free parameters come first in ascending order, then those at a bound, whichever bound it is:
  // 0, 2, 4 and then 1, 3.
  EXPECT_EQ(s.order, (std::vector<std::int32_t>{0, 2, 4, 1, 3}));
  // Only 5 - 2 = 3 parameters are free, so the factor fills the leading 3 by 3 triangle. The
  // diagonal start is 0.2 squared, 0.04, and its root is 0.2 again.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s.matrix[PackedIndex(i, i)], 0.2);  // sqrt(0.04)
}

TEST(ZNLPHIN, GivenMatrixCompressedAndFactored) {
  Start s(3);
  s.ctx.hasBounds = 1;
  s.ctx.activeBoundCount = 1;
  s.state = {0, bound_state::kFixed, 0};
  // The 9s are the elements in the row and column of the fixed parameter 1. Dropping them packs
  // the free block as 4, 2, 5, so a 9 that slipped through would spoil the factor.
  s.matrix = {4, 9, 9, 2, 9, 5};  // free block [[4, 2], [2, 5]]
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kGiven, StartScaling::kNone,
                    InitialHessianFinish::kCholeskyFactor, std::span<double>(s.matrix)),
            0);
  // Cholesky by hand: sqrt(4) = 2, then 2 / 2 = 1, then sqrt(5 - 1 * 1) = 2.
  EXPECT_DOUBLE_EQ(s.matrix[0], 2.0);
  EXPECT_DOUBLE_EQ(s.matrix[1], 1.0);
  EXPECT_DOUBLE_EQ(s.matrix[2], 2.0);
}

// For [[1, 2], [2, 1]] the second pivot is 1 - 2 * 2 = -3, so the matrix is not positive definite.
// The routine answers with 1, which differs from the code for inconsistent arguments tested below.
TEST(ZNLPHIN, IndefiniteGivenMatrixReportsFailure) {
  Start s(2);
  s.matrix = {1, 2, 1};
  EXPECT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kGiven, StartScaling::kNone,
                    InitialHessianFinish::kLdlFactor, std::span<double>(s.matrix)),
            1);
}

TEST(ZNLPHIN, LinearConstraintStartIsFactoredAsAWhole) {
  // One active row x1 + x2 = c over two parameters with a diagonal start
  // diag(1, 3): Z = (1, -1)/sqrt2, Z'DZ = (1 + 3)/2 = 2.
  Start s(2);
  // Stored by rows, one row per parameter. The first column is the null-space direction (1,
  // -1)/sqrt2, and the second is the direction of the active row itself.
  Vec basis = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 1 / std::sqrt(2.0)};
  s.order = {0, 1};
  s.ctx.hasLinear = 1;
  s.ctx.constraintMode = 1;
  s.ctx.activeLinearCount = 1;
  s.ctx.nullSpaceBasis = basis;
  // The gradient is zero, so a diagonal rebuilt from it would hold 0.01. The expected sqrt(2)
  // needs this matrix to be taken as it stands, although the source is given as kBuilt.
  s.matrix = {1, 0, 3};
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    InitialHessianFinish::kCholeskyFactor, std::span<double>(s.matrix)),
            0);
  EXPECT_NEAR(s.matrix[0], std::sqrt(2.0), 1e-15);
}

// For a diagonal matrix the inverse is taken element by element: 1 / 4 = 0.25 and 1 / 0.5 = 2. A
// finish value outside the enumeration must be answered with kInconsistent.
TEST(ZNLPHIN, InverseOfDiagonalAndWrongCholType) {
  Start s(2);
  s.matrix = {4, 0, 0.5};
  ASSERT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    InitialHessianFinish::kInverse, std::span<double>(s.matrix)),
            0);
  EXPECT_EQ(s.matrix[0], 0.25);
  EXPECT_EQ(s.matrix[2], 2.0);
  EXPECT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kBuilt, StartScaling::kNone,
                    static_cast<InitialHessianFinish>(7), std::span<double>(s.matrix)),
            kInconsistent);
}

// With both of the two parameters at bounds there is no free block to factor. That counts as
// success, and the matrix must come back untouched.
TEST(ZNLPHIN, NothingFreeLeavesMatrix) {
  Start s(2);
  s.ctx.hasBounds = 1;
  s.ctx.activeBoundCount = 2;
  s.matrix = {7, 8, 9};
  EXPECT_EQ(ZNLPHIN(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Iterate(), s.ctx.Work(), s.ctx.ActiveSet(),
                    s.ctx.Progress(), kReducedSpace, StartMatrixSource::kGiven, StartScaling::kNone,
                    InitialHessianFinish::kCholeskyFactor, std::span<double>(s.matrix)),
            0);
  EXPECT_EQ(s.matrix, (Vec{7, 8, 9}));
}

}  // namespace
}  // namespace kestrel::optimizer
