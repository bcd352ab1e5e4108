// The triangular solve kernel in all sixteen modes, and the Gauss-Jordan
// inverse of a packed triangular matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/triangular_inverse.h"
#include "kernels/triangular_solve.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// The test's own view of a mode, written from the mode table.
struct ModeLayout {
  int mode;
  // True when the mode solves op x = b, false when it multiplies, x = op b.
  bool solve;
  bool packed;
  bool upperTriangle;  // the operator is U or L' (not U' or L)
  // True when right-hand side k has its element i at k + i * t, false when it is at k * t + i.
  // Results lie in rows of stride u in both layouts.
  bool columnLayout;
};

std::vector<ModeLayout> AllModes() {
  std::vector<ModeLayout> modes;
  for (int mode : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}) {
    // Modes 11 to 18 repeat the layouts of 1 to 8 with multiplication in place of solving. Mode 16
    // has base 6: it multiplies, uses packed storage, applies L and takes right-hand sides in
    // columns.
    const int base = mode > 10 ? mode - 10 : mode;
    modes.push_back(
        {mode, mode < 10, base >= 5, base % 2 == 1, base == 1 || base == 2 || base == 5 || base == 6});
  }
  return modes;
}

// The dense operator matrix (n x n, row-major) that a mode applies.
Matrix OperatorOf(const ModeLayout& layout, const Matrix& lowerL, const Matrix& upperU, int n,
                  const std::vector<double>* diagonal) {
  Matrix op(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double value;
      if (layout.packed) {
        // Swapping the indices reads the transpose, so L' takes its upper entry (0, 2) from L's
        // entry (2, 0).
        value = layout.upperTriangle ? lowerL[Index(j, i, n)] : lowerL[Index(i, j, n)];  // L' or L
      } else {
        value = layout.upperTriangle ? upperU[Index(i, j, n)] : upperU[Index(j, i, n)];  // U or U'
      }
      op[Index(i, j, n)] = value;
    }
    // A separate diagonal replaces the stored one and leaves the off-diagonal entries as they are.
    if (diagonal != nullptr) op[Index(i, i, n)] = (*diagonal)[static_cast<std::size_t>(i)];
  }
  return op;
}

// Checks each mode by substitution instead of against a second solver: the operator is formed
// densely and multiplied out. All sixteen modes run with and without a permutation and a separate
// diagonal, 64 calls in total.
TEST(TriangularSolveKernelTest, EveryModeAgainstDenseAlgebra) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int n = 7;
  const int r = 3;
  // The three strides differ from each other or exceed the order, so code that used n where a
  // stride belongs would read or write the wrong elements.
  const int s = n + 2;  // row stride of the full matrix
  const int t = 11;     // right-hand-side stride
  const int u = 9;      // result stride

  Matrix lowerL(static_cast<std::size_t>(n * n), 0.0);
  Matrix upperU(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    // Diagonal entries of L lie between 1 and 3 and those of U between -2.5 and -1.5. No pivot
    // comes near zero, which keeps the solves accurate enough for the 1e-12 tolerance.
    for (int j = 0; j <= i; ++j) lowerL[Index(i, j, n)] = i == j ? 2.0 + uniform(rng) : uniform(rng);
    for (int j = i; j < n; ++j) upperU[Index(i, j, n)] = i == j ? -2.0 + 0.5 * uniform(rng) : uniform(rng);
  }
  const Matrix packedL = decomposition_test::PackLower(lowerL, n);
  // Full storage with a garbage lower triangle and padding: never read.
  Matrix fullU(static_cast<std::size_t>(n * s), 1e300);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) fullU[Index(i, j, s)] = upperU[Index(i, j, n)];
  }
  // Shuffling 0 to n - 1 gives a true permutation, with each index present once.
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<double> diagonal(static_cast<std::size_t>(n));
  // The separate diagonal lies between 0.5 and 2.5, so it too has no zero pivot.
  for (double& d : diagonal) d = 1.5 + uniform(rng);

  for (const ModeLayout& layout : AllModes()) {
    for (const bool withPerm : {false, true}) {
      for (const bool withDiagonal : {false, true}) {
        // Right-hand sides: b_k[i] in the layout of the mode.
        Matrix rhs(static_cast<std::size_t>(r * n));
        for (double& v : rhs) v = uniform(rng);
        // The size covers both layouts. Columns reach index 2 + 6 * 11 = 68 and rows reach 2 * 11
        // + 6 = 28, both below 77.
        Matrix B(static_cast<std::size_t>(std::max(r * t, n * t)), 0.0);
        for (int k = 0; k < r; ++k) {
          for (int i = 0; i < n; ++i) {
            const std::size_t at = layout.columnLayout ? static_cast<std::size_t>(k + i * t)
                                                       : static_cast<std::size_t>(k * t + i);
            B[at] = rhs[Index(k, i, n)];
          }
        }
        // The fill value lies far outside the random inputs' range and shows up any write into the
        // padding between result rows.
        Matrix X(static_cast<std::size_t>(r * u), -77.0);
        std::vector<double> W(static_cast<std::size_t>(n));
        const int result = TriangularSolveKernel(layout.mode, n, r, s, t, u, withPerm ? perm.data() : nullptr,
                                                 layout.packed ? packedL.data() : fullU.data(), B.data(),
                                                 X.data(), withDiagonal ? diagonal.data() : nullptr,
                                                 W.data());
        EXPECT_EQ(result, 0) << layout.mode;
        const Matrix op = OperatorOf(layout, lowerL, upperU, n, withDiagonal ? &diagonal : nullptr);
        // The permutation acts on one side, depending on the operator. With U' or L the right-hand
        // side is read through it; with U or L' the result is stored through it.
        const bool gathers = !layout.upperTriangle;
        for (int k = 0; k < r; ++k) {
          std::vector<double> b(static_cast<std::size_t>(n));
          std::vector<double> x(static_cast<std::size_t>(n));
          for (int i = 0; i < n; ++i) {
            // For perm[0] = 4, a gathering mode takes its first right-hand element from position
            // 4. A scattering mode reads b in plain order, and its first unknown is found at
            // position 4 of the result.
            b[i] = rhs[Index(k, (withPerm && gathers) ? perm[i] : i, n)];
            const int stored = (withPerm && !gathers) ? perm[i] : i;
            x[i] = X[static_cast<std::size_t>(k * u + stored)];
          }
          for (int i = 0; i < n; ++i) {
            double opX = 0.0;
            double opB = 0.0;
            for (int j = 0; j < n; ++j) {
              opX += op[Index(i, j, n)] * x[j];
              opB += op[Index(i, j, n)] * b[j];
            }
            if (layout.solve) {
              // A solve is checked by its residual, multiplying the answer back through the
              // operator.
              EXPECT_NEAR(opX, b[i], 1e-12)
                  << "mode " << layout.mode << " perm " << withPerm << " D " << withDiagonal;
            } else {
              // A multiplying mode is compared directly with the dense product.
              EXPECT_NEAR(x[i], opB, 1e-12)
                  << "mode " << layout.mode << " perm " << withPerm << " D " << withDiagonal;
            }
          }
          // Result rows use 7 of their 9 slots, so slots 7 and 8 must keep the fill value.
          for (int i = n; i < u && k + 1 < r; ++i) EXPECT_EQ(X[static_cast<std::size_t>(k * u + i)], -77.0);
        }
      }
    }
  }
}

TEST(TriangularSolveKernelTest, EdgeCases) {
  // Rows (2), (1, 1), (3, 4, 0), (1, 1, 1, 2): a zero pivot in row 2.
  const Matrix packedL{2.0, 1.0, 1.0, 3.0, 4.0, 0.0, 1.0, 1.0, 1.0, 2.0};
  // The right-hand side is chosen so that the results below are whole numbers and can be compared
  // exactly.
  std::vector<double> b{2, 3, 4, 5};
  std::vector<double> x(4, -1.0);
  // n = 0 and r = 0 compute nothing; modes 9 and 10 are not in the table.
  EXPECT_EQ(
      TriangularSolveKernel(8, 0, 1, 0, 4, 4, nullptr, packedL.data(), b.data(), x.data(), nullptr, nullptr),
      0);
  for (int mode : {1, 8, 17}) {
    EXPECT_EQ(TriangularSolveKernel(mode, 4, 0, 0, 4, 4, nullptr, packedL.data(), b.data(), x.data(), nullptr,
                                    nullptr),
              0);
  }
  // Modes outside the table return -1, which stays distinct from the zero-pivot counts of 0 and
  // up.
  for (int mode : {9, 10, 0, 19, -3}) {
    EXPECT_EQ(TriangularSolveKernel(mode, 4, 1, 0, 4, 4, nullptr, packedL.data(), b.data(), x.data(), nullptr,
                                    nullptr),
              -1);
  }
  // None of the calls so far may have touched the output.
  EXPECT_EQ(x, std::vector<double>(4, -1.0));

  // Mode 8: x_2 = 0 for the zero pivot, counted once, and row 3 uses that 0.
  EXPECT_EQ(
      TriangularSolveKernel(8, 4, 1, 0, 4, 4, nullptr, packedL.data(), b.data(), x.data(), nullptr, nullptr),
      1);
  // By rows: 2 / 2 = 1, then (3 - 1) / 1 = 2, then 0 for the zero pivot, then (5 - 1 - 2 - 0) / 2
  // = 1.
  EXPECT_EQ(x, (std::vector<double>{1.0, 2.0, 0.0, 1.0}));

  // A diagonal of ones makes any mode unit-triangular.
  const std::vector<double> ones(4, 1.0);
  // The zero pivot stored in the packed matrix no longer counts, because the given diagonal takes
  // its place; hence the result 0.
  EXPECT_EQ(TriangularSolveKernel(8, 4, 1, 0, 4, 4, nullptr, packedL.data(), b.data(), x.data(), ones.data(),
                                  nullptr),
            0);
  // With unit pivots the rows give 2, then 3 - 2 = 1, then 4 - 6 - 4 = -6, then 5 - 2 - 1 + 6 = 8.
  EXPECT_EQ(x, (std::vector<double>{2.0, 1.0, -6.0, 8.0}));
}

// Passing one array as both right-hand side and result must not change the answer. This holds only
// if no element is overwritten while its old value is still needed.
TEST(TriangularSolveKernelTest, InPlaceVectorModesMatchSeparateArrays) {
  std::mt19937_64 rng(3);
  // Positive values from 0.5 to 1.5 keep the diagonal away from zero, so the solving modes 7 and 8
  // meet no zero pivot.
  std::uniform_real_distribution<double> uniform(0.5, 1.5);
  const int n = 6;
  Matrix packedL(static_cast<std::size_t>(n * (n + 1) / 2));
  for (double& v : packedL) v = uniform(rng);
  // These are the packed modes with right-hand sides in rows, so with r = 1 both b and x are plain
  // vectors of n elements.
  for (int mode : {7, 8, 17, 18}) {
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& v : b) v = uniform(rng);
    std::vector<double> separate(static_cast<std::size_t>(n));
    std::vector<double> inPlace = b;
    TriangularSolveKernel(mode, n, 1, 0, n, n, nullptr, packedL.data(), b.data(), separate.data(), nullptr,
                          nullptr);
    TriangularSolveKernel(mode, n, 1, 0, n, n, nullptr, packedL.data(), inPlace.data(), inPlace.data(),
                          nullptr, nullptr);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(inPlace[i], separate[i]) << mode;
  }
}

// The forward substitutions of small orders agree with larger-order code.
TEST(TriangularSolveKernelTest, SmallOrdersOfForwardSubstitution) {
  for (int n : {3, 4, 5}) {
    Matrix fullU(static_cast<std::size_t>(n * n), 0.0);
    Matrix packedL;
    for (int i = 0; i < n; ++i) {
      // Appending row by row produces the packed order directly: row i adds its i + 1 entries, the
      // diagonal last.
      for (int j = 0; j <= i; ++j) packedL.push_back(i == j ? 2.0 : 0.5 * (i - j));
      // U is the exact transpose of L, so mode 4, which solves with U', and mode 8, which solves
      // with L, face the same system and must give the same answer.
      for (int j = i; j < n; ++j) fullU[Index(i, j, n)] = j == i ? 2.0 : 0.5 * (j - i);
    }
    std::vector<double> b(static_cast<std::size_t>(n));
    std::iota(b.begin(), b.end(), 1.0);
    std::vector<double> viaPacked(static_cast<std::size_t>(n));
    std::vector<double> viaFull(static_cast<std::size_t>(n));
    TriangularSolveKernel(8, n, 1, 0, n, n, nullptr, packedL.data(), b.data(), viaPacked.data(), nullptr,
                          nullptr);
    TriangularSolveKernel(4, n, 1, n, n, n, nullptr, fullU.data(), b.data(), viaFull.data(), nullptr,
                          nullptr);
    // L x = b by hand, row by row.
    std::vector<double> expected(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      double v = b[i];
      // For b = 1, 2, 3 this gives 1 / 2 = 0.5, then (2 - 0.25) / 2 = 0.875, then (3 - 0.5 -
      // 0.4375) / 2 = 1.03125.
      for (int j = 0; j < i; ++j) v -= 0.5 * (i - j) * expected[j];
      expected[i] = v / 2.0;
    }
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(viaPacked[i], expected[i], 1e-14);
      EXPECT_NEAR(viaFull[i], expected[i], 1e-14);
    }
  }
}

// ---- Gauss-Jordan inverse of a packed lower triangle ----

struct InverseCase {
  const char* name;
  int n;
  Matrix packed;
  // A pivot passes when its magnitude exceeds this bound. Equality fails, and a negative pivot
  // such as -4 is accepted with bound 0.
  double tol;
  // 0 when the whole matrix was inverted, 1 when a pivot was refused.
  int expectedResult;
  Matrix expected;  // checked where the result is defined
};

TEST(PackedGaussJordanInverseTest, WorkedCases) {
  // The order 2 matrix has rows (2) and (3, -4). Its inverse has rows (0.5) and (0.375, -0.25),
  // since 3 * 0.5 - 4 * 0.375 = 0.
  const double a = 2.0;
  const double b = 3.0;
  const double c = -4.0;
  const InverseCase cases[] = {
      {"order 0", 0, {}, 0.0, 0, {}},
      {"order 1", 1, {4.0}, 0.0, 0, {0.25}},
      {"order 2", 2, {a, b, c}, 0.0, 0, {1 / a, -b / (a * c), 1 / c}},
      {"pivot equal to tol fails", 2, {a, b, 1e-3}, 1e-3, 1, {}},
      // A zero on row 2's diagonal: rows 0 and 1 hold the leading inverse.
      {"zero third pivot", 3, {a, b, c, 1.0, 1.0, 0.0}, 0.0, 1, {1 / a, -b / (a * c), 1 / c}},
  };
  for (const InverseCase& k : cases) {
    // The inverse overwrites its input, so each case works on a copy.
    Matrix packed = k.packed;
    // The workspace keeps at least one element, even for order 0.
    std::vector<double> w(static_cast<std::size_t>(std::max(k.n, 1)));
    EXPECT_EQ(PackedGaussJordanInverse(packed, k.n, w, k.tol), k.expectedResult) << k.name;
    // Comparing just the expected entries lets a failing case check the return value alone, or the
    // leading rows that are defined.
    for (std::size_t i = 0; i < k.expected.size(); ++i)
      EXPECT_DOUBLE_EQ(packed[i], k.expected[i]) << k.name << " " << i;
  }
}

TEST(PackedGaussJordanInverseTest, RandomLowerTriangleTimesInverseIsIdentity) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n : {5, 20, 45}) {
    Matrix lower(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
      // Dividing by the square root of n keeps the off-diagonal rows from growing with the order,
      // so the inverse stays moderate and one tolerance serves all three sizes.
      for (int j = 0; j < i; ++j) lower[Index(i, j, n)] = uniform(rng) / std::sqrt(static_cast<double>(n));
      // Diagonal magnitudes lie between 1 and 2 with random signs, so both signs of pivot occur in
      // practice and all are far above the 1e-12 bound.
      lower[Index(i, i, n)] = (uniform(rng) < 0 ? -1.0 : 1.0) * (1.0 + std::fabs(uniform(rng)));
    }
    Matrix packed = decomposition_test::PackLower(lower, n);
    std::vector<double> w(static_cast<std::size_t>(n));
    ASSERT_EQ(PackedGaussJordanInverse(packed, n, w, 1e-12), 0);
    Matrix inverse(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
      // The inverse of a lower triangle is lower triangular too, so the entries above the diagonal
      // stay at their initial zero.
      for (int j = 0; j <= i; ++j) inverse[Index(i, j, n)] = decomposition_test::PackedAt(packed, i, j);
    }
    // The dense original was left untouched by the packed inversion, so it can be multiplied with
    // the result here.
    const Matrix product = decomposition_test::MatMul(lower, inverse, n, n, n);
    EXPECT_LT(decomposition_test::MaxAbsDifference(product, decomposition_test::Identity(n)), 1e-12) << n;
  }
}

}  // namespace
}  // namespace kestrel
