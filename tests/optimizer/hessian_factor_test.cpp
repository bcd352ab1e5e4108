// Hessian factorisation modes, solves, products and the packed inverse,
// checked against LAPACK (dpotrf, dgesv, dgetri) and hand-computed matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/hessian_factor.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::Pos;

// Compares the factor entry by entry with LAPACK's. Both take positive square roots on the
// diagonal, so the factor is unique and no sign has to be matched.
TEST(HessianFactorisation, CholeskyModeMatchesLapackAndLogDet) {
  const int n = 6;
  const std::vector<double> a = test::RandomSpdPacked(n, 1);
  int info = 0;
  const std::vector<double> lapack = test::LapackCholeskyPacked(a, n, &info);
  ASSERT_EQ(info, 0);
  OptimizerContext ctx;
  std::vector<double> f(a.size());
  double log_det = 0.0;
  ASSERT_EQ(FactorPackedCholesky(n, 1e-8, log_det, a, f), 0);
  double expected_log_det = 0.0;
  // With A = L L', det A is the square of the product of the L(i,i), hence twice the sum of their
  // logarithms.
  for (int i = 0; i < n; ++i) expected_log_det += 2.0 * std::log(lapack[Pos(i, i)]);
  for (std::size_t p = 0; p < a.size(); ++p) EXPECT_NEAR(f[p], lapack[p], 1e-13);
  EXPECT_NEAR(log_det, expected_log_det, 1e-12);
}

// The LDL form has a unit diagonal in L, which is not stored; its place holds D. From the Cholesky
// factor C follow D(i) = C(i,i)^2 and L(i,j) = C(i,j) / C(j,j).
TEST(HessianFactorisation, LdlModeIsCholeskyScaledByItsDiagonal) {
  const int n = 5;
  std::vector<double> a = test::RandomSpdPacked(n, 2);
  int info = 0;
  const std::vector<double> chol = test::LapackCholeskyPacked(a, n, &info);
  OptimizerContext ctx;
  double log_det = 0.0;
  // In place: the factor overwrites the matrix.
  ASSERT_EQ(FactorPackedLdl(n, 1e-8, log_det, a, a), 0);
  for (int i = 0; i < n; ++i) {
    const double root = chol[Pos(i, i)];
    EXPECT_NEAR(a[Pos(i, i)], root * root, 1e-12);
    for (int j = 0; j < i; ++j) EXPECT_NEAR(a[Pos(i, j)], chol[Pos(i, j)] / chol[Pos(j, j)], 1e-13);
  }
}

// Each step takes the largest diagonal left: 4 at index 1, then 2 at index 2, then 1 at index 0.
// The order becomes 1, 2, 0 and the factor holds the square roots in that order, while log det is
// still log(4 * 2 * 1).
TEST(HessianFactorisation, PivotedModeOnDiagonalExample) {
  std::vector<double> a = {1, 0, 4, 0, 0, 2};  // diag(1, 4, 2)
  // Filled with an impossible index, so an entry the factorisation leaves unset shows up.
  std::int32_t order[3] = {9, 9, 9};
  OptimizerContext ctx;
  ctx.pivotOrder = order;
  double log_det = 0.0;
  ASSERT_EQ(FactorPivotedCholesky(3, 1e-8, log_det, a, PivotOrderOf(ctx, 3)), 0);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 0);
  EXPECT_DOUBLE_EQ(a[Pos(0, 0)], 2.0);
  EXPECT_DOUBLE_EQ(a[Pos(1, 1)], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(a[Pos(2, 2)], 1.0);
  EXPECT_NEAR(log_det, std::log(8.0), 1e-15);
}

// Row i of the factor belongs to original row order[i], so L L' must rebuild A with rows and
// columns permuted alike, not A itself.
TEST(HessianFactorisation, PivotedModeFactorsPermutedMatrix) {
  const int n = 6;
  const std::vector<double> a = test::RandomSpdPacked(n, 3);
  std::vector<double> l = a;
  std::vector<std::int32_t> order(n);
  OptimizerContext ctx;
  ctx.pivotOrder = order;
  double log_det = 0.0;
  ASSERT_EQ(FactorPivotedCholesky(n, 1e-8, log_det, l, PivotOrderOf(ctx, n)), 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // The sum stops at j because L is lower triangular and L(j,k) is zero for k > j.
      for (int k = 0; k <= j; ++k) s += l[Pos(i, k)] * l[Pos(j, k)];
      EXPECT_NEAR(s, a[Pos(order[i], order[j])], 1e-12) << i << "," << j;
    }
  }
}

// kByProblem depends on two things: storage picks packed or diagonal, and bounds turn either one
// into its pivoted form. One context is changed step by step, so the order of these checks
// matters.
TEST(HessianFactorisation, ModeZeroResolvesByConstraintsAndStorage) {
  OptimizerContext ctx;
  EXPECT_EQ(ResolveFactorMode(ctx.Shape(), ctx.Settings(), FactorKind::kByProblem),
            FactorKind::kPackedCholesky);
  ctx.hessianStorage = storage::kDiagonal;
  EXPECT_EQ(ResolveFactorMode(ctx.Shape(), ctx.Settings(), FactorKind::kByProblem), FactorKind::kDiagonal);
  ctx.hasBounds = 1;
  EXPECT_EQ(ResolveFactorMode(ctx.Shape(), ctx.Settings(), FactorKind::kByProblem),
            FactorKind::kPivotedDiagonal);
  ctx.hessianStorage = storage::kPacked;
  EXPECT_EQ(ResolveFactorMode(ctx.Shape(), ctx.Settings(), FactorKind::kByProblem),
            FactorKind::kPivotedCholesky);
  double a = 1.0;
  double log_det = 0.0;
  // A kind outside the known range is answered with kInconsistent rather than mapped to some
  // default.
  EXPECT_EQ(FactorHessian(ctx.Shape(), ctx.Settings(), ctx.Work(), static_cast<FactorKind>(8), 1, 1e-8,
                          log_det, std::span<double>(&a, 1), std::span<double>(&a, 1)),
            kInconsistent);
}

TEST(HessianFactorisation, ZeroMatrixFailsAtOnceWithMarkedDiagonal) {
  std::vector<double> a(6, 0.0);
  // The 5.0 marks entries that were not written, and log_det starts at 1.0 so that its failure
  // value is seen to be set.
  std::vector<double> f(6, 5.0);
  OptimizerContext ctx;
  double log_det = 1.0;
  EXPECT_EQ(FactorPackedCholesky(3, 0.0, log_det, a, f), 1);
  // The tolerance passed is 0, yet the mark is twice the floor below zero: a smaller tolerance is
  // raised to kToleranceFloor first.
  EXPECT_EQ(f[0], -2.0 * kToleranceFloor);
  EXPECT_EQ(log_det, kFailedLogDet);
  EXPECT_EQ(f[1], 5.0);  // later rows are not written
}

TEST(HessianFactorisation, FailureKeepsValidLeadingFactor) {
  // Leading 2 x 2 block positive definite, whole matrix indefinite.
  const std::vector<double> a = {4, 2, 3, 1, 1, -5};
  std::vector<double> f(6, 0.0);
  OptimizerContext ctx;
  double log_det = 0.0;
  // The result is the one-based number of the row whose pivot was refused, here the third. The
  // rows before it hold a finished factor: 2, then 2 / 2 = 1 and sqrt(3 - 1).
  ASSERT_EQ(FactorPackedCholesky(3, 1e-8, log_det, a, f), 3);
  EXPECT_DOUBLE_EQ(f[0], 2.0);
  EXPECT_DOUBLE_EQ(f[1], 1.0);
  EXPECT_DOUBLE_EQ(f[2], std::sqrt(2.0));
  // d = -5 - (0.5^2 + (0.5/sqrt2)^2) = -5.375
  EXPECT_NEAR(f[5], -5.375, 1e-14);
}

// One pivot against one tolerance. mode is the number of the FactorKind, and expected is 0 when
// the pivot is accepted or 1 when row 1 is refused.
struct PivotCase {
  const char* name;
  int mode;
  double pivot;  // the diagonal of a 1 x 1 matrix
  double tol;
  int expected;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const PivotCase& test_case, std::ostream* out) { *out << test_case.name; }

class PivotRule : public ::testing::TestWithParam<PivotCase> {};

// In a 1 x 1 matrix the pivot is the diagonal entry itself, with nothing subtracted, so the case
// tests the acceptance comparison alone.
TEST_P(PivotRule, AcceptsOrRefuses) {
  const PivotCase& c = GetParam();
  OptimizerContext ctx;
  std::int32_t order[1] = {0};
  ctx.pivotOrder = order;
  double a = c.pivot;
  double f = 0.0;
  double log_det = 0.0;
  // Mode 4 factors in place, so its output span has to be the input itself; the other modes write
  // to a separate f.
  const int result = FactorHessian(ctx.Shape(), ctx.Settings(), ctx.Work(), static_cast<FactorKind>(c.mode),
                                   1, c.tol, log_det, std::span<double>(&a, 1),
                                   std::span<double>(c.mode == 4 ? &a : &f, 1));
  EXPECT_EQ(result, c.expected);
  if (result != 0) {
    // The refused diagonal must be a clearly negative number. For a NaN pivot this also shows that
    // the NaN was replaced, because a NaN would fail the comparison.
    EXPECT_LE(c.mode == 4 ? a : f, -2.0 * c.tol);
  }
}

// A NaN compares false with everything, so a rule written as "refuse when pivot <= tol" would
// accept it. Each mode therefore has its own NaN case.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The boundary differs between modes: the packed and pivoted factorisations need a pivot strictly
// above the tolerance, while the two diagonal modes accept one equal to it.
INSTANTIATE_TEST_SUITE_P(
    Modes, PivotRule,
    ::testing::Values(PivotCase{"LdlRefusesPivotEqualToTol", 1, 1e-8, 1e-8, 1},
                      PivotCase{"CholeskyRefusesPivotEqualToTol", 2, 1e-8, 1e-8, 1},
                      PivotCase{"CholeskyAcceptsPivotAboveTol", 2, 2e-8, 1e-8, 0},
                      PivotCase{"DiagonalAcceptsPivotEqualToTol", 3, 1e-8, 1e-8, 0},
                      PivotCase{"PivotedRefusesPivotEqualToTol", 4, 1e-8, 1e-8, 1},
                      PivotCase{"PivotedDiagonalAcceptsPivotEqualToTol", 5, 1e-8, 1e-8, 0},
                      PivotCase{"LdlRefusesNaN", 1, kNaN, 1e-8, 1},
                      PivotCase{"CholeskyRefusesNaN", 2, kNaN, 1e-8, 1},
                      PivotCase{"DiagonalRefusesNaN", 3, kNaN, 1e-8, 1},
                      PivotCase{"PivotedRefusesNaN", 4, kNaN, 1e-8, 1},
                      PivotCase{"PivotedDiagonalRefusesNaN", 5, kNaN, 1e-8, 1}),
    [](const ::testing::TestParamInfo<PivotCase>& param_info) { return std::string(param_info.param.name); });

TEST(HessianFactorisation, CancellationFailsRelativeTestButNotPivotedMode) {
  // Row 1 of [[1, 1], [1, 1 + 1e-6]] leaves d = 1e-6 of 1: fine. Scale so
  // d is 1e-14 of the diagonal.
  const double big = 1e6;
  // Eliminating row 0 leaves d of about 1e-8 in row 1. That is above the tolerance 1e-12 taken as
  // a plain number, but only 1e-14 of the diagonal 1e6, so the relative test refuses row 2.
  std::vector<double> a = {big, big, big + 1e-8};
  std::vector<double> f(3);
  OptimizerContext ctx;
  double log_det = 0.0;
  EXPECT_EQ(FactorPackedCholesky(2, 1e-12, log_det, a, f), 2);
  std::int32_t order[2];
  ctx.pivotOrder = order;
  // The pivoted mode overwrites its matrix, so it gets a copy.
  std::vector<double> b = a;
  // Here the remaining pivot of about 1e-8 is accepted: the loss relative to the original diagonal
  // does not count in this mode.
  EXPECT_EQ(FactorPivotedCholesky(2, 1e-12, log_det, b, PivotOrderOf(ctx, 2)), 0);
}

// ---- solves and products, mode by mode ----

struct SolveFixture {
  OptimizerContext ctx;
  // ctx.pivotOrder is only a view of this vector. Moving the fixture keeps the buffer and the view
  // stays valid, but a copy's ctx would still look at the original's order.
  std::vector<std::int32_t> order;
  std::vector<double> matrix;  // packed, or the diagonal
  std::vector<double> factor;
  bool diagonal = false;
};

// Makes a matrix suited to the mode and factors it, keeping both: matrix is the reference for
// products, factor is what the solves receive.
SolveFixture MakeFactored(int mode, int n) {
  SolveFixture s;
  s.diagonal = mode == 3 || mode == 5;
  s.order.assign(static_cast<std::size_t>(n), 0);
  s.ctx.pivotOrder = s.order;
  if (s.diagonal) {
    s.matrix = test::RandomVector(n, 40);
    // Every entry is at least 1, far above the tolerance 1e-8, so the diagonal modes cannot refuse
    // a pivot.
    for (double& v : s.matrix) v = 1.0 + 2.0 * std::fabs(v);
  } else {
    s.matrix = test::RandomSpdPacked(n, 41);
  }
  // Factor a copy, because mode 4 overwrites its input and Apply needs the unfactored matrix
  // later.
  std::vector<double> work = s.matrix;
  s.factor.assign(s.matrix.size(), 0.0);
  double log_det = 0.0;
  const int result = FactorHessian(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(),
                                   static_cast<FactorKind>(mode), n, 1e-8, log_det, std::span<double>(work),
                                   mode == 4 ? std::span<double>(work) : std::span<double>(s.factor));
  EXPECT_EQ(result, 0);
  // In mode 4 s.factor was not passed as output, so the result is still in work.
  if (mode == 4) s.factor = work;
  return s;
}

// Multiplies by the unfactored matrix, independently of the code under test; a diagonal matrix has
// only n entries and cannot go through the packed product.
std::vector<double> Apply(const SolveFixture& s, int n, const std::vector<double>& x) {
  if (!s.diagonal) return test::Multiply(s.matrix, n, x);
  std::vector<double> y(x.size());
  for (int i = 0; i < n; ++i) y[i] = s.matrix[i] * x[i];
  return y;
}

class FactorSolves : public ::testing::TestWithParam<int> {};

// Solves A v = b and checks it twice: A v must give b back, and for the packed modes v must also
// agree with LAPACK. The product then has to recover A b from the factor alone.
TEST_P(FactorSolves, FullSolveMatchesLapackAndInvertsProduct) {
  const int mode = GetParam();
  const int n = 6;
  SolveFixture s = MakeFactored(mode, n);
  const std::vector<double> b = test::RandomVector(n, 50);
  std::vector<double> v = b;
  ASSERT_EQ(SolveWithFactor(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                            s.factor, v),
            0);
  const std::vector<double> back = Apply(s, n, v);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], b[i], 1e-12);
  if (!s.diagonal) {
    const std::vector<double> lapack = test::LapackSolve(s.matrix, n, b);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(v[i], lapack[i], 1e-12);
  }
  std::vector<double> w = b;
  MultiplyByFactoredMatrix(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                           s.factor, w);
  const std::vector<double> expected = Apply(s, n, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], expected[i], 1e-12);
}

// The lower solve followed by the upper one must equal the full solve. The order matters, since A
// = U' U is undone from the left, U' first.
TEST_P(FactorSolves, HalfSolvesAndHalfProductsCompose) {
  const int mode = GetParam();
  const int n = 6;
  SolveFixture s = MakeFactored(mode, n);
  const std::vector<double> b = test::RandomVector(n, 60);
  std::vector<double> full = b;
  ASSERT_EQ(SolveWithFactor(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                            s.factor, full),
            0);
  std::vector<double> halves = b;
  ASSERT_EQ(SolveFactorLower(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                             s.factor, halves),
            0);
  ASSERT_EQ(SolveFactorUpper(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                             s.factor, halves),
            0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(halves[i], full[i], 1e-12);
  // U v followed by U' gives A v; U^-1 undoes U.
  std::vector<double> product = b;
  MultiplyByFactorTranspose(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                            s.factor, product);
  // Work on a copy: product is still needed below, where the second half turns it into A b.
  std::vector<double> undone = product;
  ASSERT_EQ(SolveFactorUpper(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n,
                             s.factor, undone),
            0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(undone[i], b[i], 1e-12);
  MultiplyByFactor(s.ctx.Shape(), s.ctx.Settings(), s.ctx.Work(), static_cast<FactorKind>(mode), n, s.factor,
                   product);
  const std::vector<double> expected = Apply(s, n, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(product[i], expected[i], 1e-12);
  // The pivot order of the pivoted modes is still a permutation.
  if (mode != 4 && mode != 5) return;
  // The fixture starts the order as all zeros, so finding 0 to n-1 here shows that the
  // factorisation filled it and that the solves and products left no index lost or doubled.
  std::vector<std::int32_t> sorted = s.order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < n; ++i) EXPECT_EQ(sorted[i], i);
}

// Indexed by mode number. Entry 0 is only a placeholder, as the suite runs modes 1 to 5 and
// GoogleTest does not accept an empty name.
std::string ModeName(const ::testing::TestParamInfo<int>& param_info) {
  static const char* const kNames[] = {"", "Ldl", "Cholesky", "Diagonal", "Pivoted", "PivotedDiagonal"};
  return kNames[param_info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, FactorSolves, ::testing::Values(1, 2, 3, 4, 5), ModeName);

TEST(FactorSolves, LdlWithNonPositivePivotRefusesSolves) {
  OptimizerContext ctx;
  // D = (2, -1) with L(1,0) = 0.5. A negative pivot has no real square root, so solves return 1.
  const std::vector<double> factor = {2.0, 0.5, -1.0};
  std::vector<double> v = {1.0, 1.0};
  EXPECT_EQ(SolveWithFactor(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPackedLdl, 2, factor, v),
            1);
  // v is refilled before each call, so no check depends on what a refused solve left in it.
  v = {1.0, 1.0};
  EXPECT_EQ(SolveFactorUpper(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPackedLdl, 2, factor, v),
            1);
  v = {1.0, 1.0};
  MultiplyByFactorTranspose(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPackedLdl, 2, factor,
                            v);  // factor 0 for the negative pivot
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  // The product is sqrt(D) L' v: sqrt(2) * (1 + 0.5 * 1) in the first component, and 0 * 1 in the
  // second.
  EXPECT_DOUBLE_EQ(v[0], std::sqrt(2.0) * 1.5);
}

TEST(FactorSolves, TinyCholeskyDiagonalFailsFullSolveOnly) {
  OptimizerContext ctx;
  // The reciprocal of 1e-310 exceeds the largest double. The full solve reports this as 1, whereas
  // the lower half solve still returns 0, so its caller gets no warning of such a diagonal.
  const std::vector<double> factor = {1.0, 0.0, 1e-310};
  std::vector<double> v = {1.0, 1.0};
  EXPECT_EQ(
      SolveWithFactor(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPackedCholesky, 2, factor, v), 1);
  v = {1.0, 1.0};
  EXPECT_EQ(
      SolveFactorLower(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPackedCholesky, 2, factor, v),
      0);
}

TEST(FactorSolves, ModeOutsideRangeAndBadOrderAreInconsistent) {
  OptimizerContext ctx;
  const std::vector<double> factor = {1.0, 0.0, 1.0};
  std::vector<double> v = {1.0, 2.0};
  EXPECT_EQ(
      SolveFactorUpper(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kSparseMasked, 2, factor, v),
      kInconsistent);
  // Index 2 is out of range for two parameters; following it would read past the end of v.
  std::int32_t order[2] = {0, 2};
  ctx.pivotOrder = order;
  EXPECT_EQ(
      SolveWithFactor(ctx.Shape(), ctx.Settings(), ctx.Work(), FactorKind::kPivotedCholesky, 2, factor, v),
      kInconsistent);
  // The refusal leaves this entry of the right-hand side as it was.
  EXPECT_EQ(v[1], 2.0);
}

// A = [[4, 2], [2, 3]] has determinant 8, so the inverse is [[3, -2], [-2, 4]] / 8. Input and
// output are the same array here, which must work.
TEST(FactorAndInvertPacked, TwoByTwoExample) {
  OptimizerContext ctx;
  std::vector<double> a = {4, 2, 3};
  ASSERT_EQ(FactorAndInvertPacked(ctx.Shape(), ctx.Settings(), FactorKind::kPackedCholesky, 2, 0.0, a, a), 0);
  EXPECT_DOUBLE_EQ(a[0], 0.375);
  EXPECT_DOUBLE_EQ(a[1], -0.25);
  EXPECT_DOUBLE_EQ(a[2], 0.5);
}

// Covers the other packed kind, with a separate output so that a stays const.
TEST(FactorAndInvertPacked, MatchesLapackInverse) {
  const int n = 7;
  const std::vector<double> a = test::RandomSpdPacked(n, 70);
  const std::vector<double> expected = test::LapackInversePacked(a, n);
  OptimizerContext ctx;
  std::vector<double> out(a.size());
  ASSERT_EQ(FactorAndInvertPacked(ctx.Shape(), ctx.Settings(), FactorKind::kPackedLdl, n, 1e-8, a, out), 0);
  for (std::size_t p = 0; p < a.size(); ++p) EXPECT_NEAR(out[p], expected[p], 1e-12);
}

TEST(FactorAndInvertPacked, DiagonalStopsAtSmallEntry) {
  OptimizerContext ctx;
  const double a[] = {2.0, 0.0};
  double out[] = {9.0, 9.0};
  // The first entry is inverted to 1 / 2, then the zero falls below the tolerance. The loop stops
  // there, leaving the second output at 9.
  EXPECT_EQ(FactorAndInvertPacked(ctx.Shape(), ctx.Settings(), FactorKind::kDiagonal, 2, 1e-8, a, out), 1);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 9.0);
  ctx.hasBounds = 1;
  // With bounds, kByProblem resolves to a pivoted kind, which the packed inverse does not support.
  EXPECT_EQ(FactorAndInvertPacked(ctx.Shape(), ctx.Settings(), FactorKind::kByProblem, 2, 1e-8, a, out),
            kInconsistent);
}

}  // namespace
}  // namespace kestrel::optimizer
