// Elimination with partial pivoting: factors, determinant and solves.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/lu_factor.h"

// This is LAPACK's Fortran routine, so every argument goes by pointer, the matrix is stored by
// columns, and ipiv comes back counted from 1.
extern "C" void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// The matrix is row-major and tightly packed, n by n. The determinant is kept as mantissa times a
// power of ten, so -250 is expected as {-2.5, 2.0}. In the second case the pivot's magnitude
// equals the tolerance of 250 and is still counted, so a pivot has to exceed the tolerance to be
// accepted.
struct LuCase {
  const char* name;
  int n;
  Matrix a;
  double tol;
  int expectedCount;
  std::vector<int> expectedPivots;  // empty: not checked
  LuDeterminant expectedDet;
};

TEST(LuFactorTest, WorkedCases) {
  const LuCase cases[] = {
      {"order 1", 1, {-250.0}, 0.0, 0, {0}, {-2.5, 2.0}},
      {"order 1 within tolerance", 1, {-250.0}, 250.0, 1, {0}, {0.0, 0.0}},
      {"exchange", 2, {0, 1, 1, 0}, 0.0, 0, {1, 1}, {-1.0, 0.0}},
      {"zero column", 3, {1, 0, 2, 3, 0, 4, 5, 0, 6}, 0.0, 1, {}, {0.0, 0.0}},
      // Column 0 is (2, -2, 1): equal magnitudes keep the upper row.
      {"pivot tie keeps the upper row", 3, {2, 1, 0, -2, 3, 1, 1, 1, 1}, 0.0, 0, {0, 1, 2}, {7.0, 0.0}},
  };
  for (const LuCase& c : cases) {
    Matrix a = c.a;
    // -9 can't be a row index, so a pivot entry that LuFactor leaves unwritten shows up in the
    // comparison.
    std::vector<int> piv(static_cast<std::size_t>(c.n), -9);
    // Both members start nonzero because a singular matrix must be reported as exactly {0, 0},
    // which the call has to store itself.
    LuDeterminant det{7.0, 7.0};
    EXPECT_EQ(LuFactor(c.n, c.n, c.tol, &det, a, piv), c.expectedCount) << c.name;
    if (!c.expectedPivots.empty()) {
      EXPECT_EQ(piv, c.expectedPivots) << c.name;
    }
    EXPECT_NEAR(det.mantissa, c.expectedDet.mantissa, 1e-14) << c.name;
    EXPECT_EQ(det.exponent, c.expectedDet.exponent) << c.name;
  }
}

// A determinant beyond the largest double: the running mantissa times the
// next pivot would overflow, and normalising an infinity would never end.
TEST(LuFactorTest, DeterminantBeyondTheDoubleRange) {
  // The product of the pivots is 9e308, while the largest double is about 1.8e308. Only the split
  // form, 9 with exponent 308, can hold it.
  Matrix a{9.0, 0.0, 0.0, 1e308};
  std::vector<int> piv(2);
  LuDeterminant det;
  ASSERT_EQ(LuFactor(2, 2, 0.0, &det, a, piv), 0);
  EXPECT_NEAR(det.mantissa, 9.0, 1e-12);
  EXPECT_EQ(det.exponent, 308.0);
}

TEST(LuFactorTest, WithoutDeterminantStillCounts) {
  // The rows are proportional. With 2 as the first pivot, the other row becomes 2 - 0.5 * 4 = 0,
  // which is within the tolerance, so one column is counted.
  Matrix a{1, 2, 2, 4};
  std::vector<int> piv(2);
  EXPECT_EQ(LuFactor(2, 2, 1e-12, nullptr, a, piv), 1);
}

// Row strides larger than the order: the padding is neither read nor written.
TEST(LuFactorTest, StridesBeyondTheMatrixAreUntouched) {
  // The value is exactly representable and differs from all the data, so the padding can be
  // compared for equality.
  constexpr double kSentinel = 12345.0;
  const int n = 3;
  const int lda = 5;
  const int nrhs = 2;
  const int ldb = 4;
  const Matrix dense{4, -2, 1, 3, 6, -4, 2, 1, 8};
  Matrix a(static_cast<std::size_t>(n * lda), kSentinel);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[Index(i, j, lda)] = dense[Index(i, j, n)];
  }
  // The right-hand sides are built from this known solution, so the solve can be checked against x
  // directly instead of through a residual.
  const Matrix x{{1, -1, 2, 0.5, 3, -2}};  // n x nrhs
  Matrix b(static_cast<std::size_t>(n * ldb), kSentinel);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nrhs; ++c) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += dense[Index(i, k, n)] * x[Index(k, c, nrhs)];
      b[Index(i, c, ldb)] = sum;
    }
  }
  std::vector<int> piv(n);
  ASSERT_EQ(LuFactor(n, lda, 0.0, nullptr, a, piv), 0);
  // The solution replaces b in its first nrhs columns. The leading 0 selects A itself; 1 would
  // solve with its transpose.
  LuSolve(0, n, nrhs, lda, ldb, a, b, piv);
  for (int i = 0; i < n; ++i) {
    for (int j = n; j < lda; ++j) EXPECT_EQ(a[Index(i, j, lda)], kSentinel);
    for (int c = 0; c < nrhs; ++c) EXPECT_NEAR(b[Index(i, c, ldb)], x[Index(i, c, nrhs)], 1e-13);
    for (int c = nrhs; c < ldb; ++c) EXPECT_EQ(b[Index(i, c, ldb)], kSentinel);
  }
}

// Sign and log10 of |det A| from LAPACK's LU factorisation (dgetrf).
struct OracleDeterminant {
  double sign;
  double log10Magnitude;
};

// The determinant is the product of U's diagonal, negated once for each row exchange. Summing
// logarithms keeps that product from leaving the double range. The matrix must be nonsingular,
// since a zero on the diagonal would give minus infinity.
OracleDeterminant LapackDeterminant(const Matrix& a, int n) {
  Matrix columnMajor = decomposition_test::Transpose(a, n, n);
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, columnMajor.data(), &n, ipiv.data(), &info);
  OracleDeterminant det{1.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double u = columnMajor[Index(i, i, n)];
    if (u < 0.0) det.sign = -det.sign;
    // An entry equal to i + 1 means row i stayed in place, because ipiv counts from 1.
    if (ipiv[i] != i + 1) det.sign = -det.sign;
    det.log10Magnitude += std::log10(std::fabs(u));
  }
  return det;
}

struct RandomLuCase {
  const char* name;
  int n;
  double conditionSpan;  // decades between the largest and smallest singular value
  double scale;          // overall size, to move the decimal exponent
  double tolerance;      // on the scaled residuals
};

TEST(LuFactorTest, RandomSolvesInversesAndDeterminants) {
  std::mt19937_64 rng(2024);
  const RandomLuCase cases[] = {
      {"well conditioned", 12, 1.0, 1.0, 1e-13},
      {"ill conditioned", 10, 9.0, 1.0, 1e-12},
      {"small entries", 10, 2.0, 1e-7, 1e-13},
      {"larger", 40, 2.0, 3e4, 1e-12},
  };
  for (const RandomLuCase& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      const int n = c.n;
      std::vector<double> values(static_cast<std::size_t>(n));
      // The values fall evenly on a log scale from scale down to scale * 10^-conditionSpan. With n
      // = 10 and a span of 9 they are 1, 0.1, ... 1e-9. The division needs n above 1.
      for (int i = 0; i < n; ++i) values[i] = c.scale * std::pow(10.0, -c.conditionSpan * i / (n - 1));
      const Matrix a = decomposition_test::MatrixWithSingularValues(rng, n, n, values);
      // LuFactor overwrites its input, and the original is still needed for the oracle and the
      // residuals.
      Matrix lu = a;
      std::vector<int> piv(static_cast<std::size_t>(n));
      LuDeterminant det;
      ASSERT_EQ(LuFactor(n, n, 0.0, &det, lu, piv), 0) << c.name;
      EXPECT_GE(std::fabs(det.mantissa), 1.0);
      EXPECT_LT(std::fabs(det.mantissa), 10.0);
      const OracleDeterminant oracle = LapackDeterminant(a, n);
      const double log10Det = std::log10(std::fabs(det.mantissa)) + det.exponent;
      EXPECT_EQ(det.mantissa > 0.0 ? 1.0 : -1.0, oracle.sign) << c.name;
      // Rounding in A moves the smallest singular values by about the
      // condition number times the precision.
      const double detTolerance = 1e-14 * std::pow(10.0, c.conditionSpan);
      EXPECT_NEAR(log10Det, oracle.log10Magnitude, detTolerance) << c.name;
      // |det| is also the product of the singular values.
      double log10Singular = 0.0;
      for (const double sv : values) log10Singular += std::log10(sv);
      EXPECT_NEAR(log10Det, log10Singular, detTolerance) << c.name;

      // A X = I and A' X = I: residuals relative to |A| |X|.
      for (int transpose = 0; transpose <= 1; ++transpose) {
        // Solving with the identity on the right turns x into the inverse.
        Matrix x = decomposition_test::Identity(n);
        LuSolve(transpose, n, n, n, n, lu, x, piv);
        const Matrix op = transpose ? decomposition_test::Transpose(a, n, n) : a;
        const Matrix product = decomposition_test::MatMul(op, x, n, n, n);
        // Each entry of the product sums n terms no larger than max|op| * max|x|, so this bound
        // makes the residual independent of the matrix's size and scaling.
        const double scale = decomposition_test::MaxAbs(op) * decomposition_test::MaxAbs(x) * n;
        EXPECT_LT(decomposition_test::MaxAbsDifference(product, decomposition_test::Identity(n)) / scale,
                  c.tolerance)
            << c.name << " transpose " << transpose;
      }
    }
  }
}

TEST(LuFactorTest, RankDeficientMatricesAreCounted) {
  std::mt19937_64 rng(5);
  const int n = 8;
  for (int rank = 5; rank < n; ++rank) {
    std::vector<double> values(static_cast<std::size_t>(rank), 1.0);
    const Matrix a = decomposition_test::MatrixWithSingularValues(rng, n, n, values);
    // Confirms that the constructed matrix really has the intended rank before LuFactor is judged
    // by it.
    ASSERT_EQ(decomposition_test::OracleRank(a, n, n), rank);
    Matrix lu = a;
    std::vector<int> piv(n);
    LuDeterminant det;
    // Rounding leaves the missing pivots tiny but rarely exactly zero, so a tolerance of 1e-10 is
    // used. Rank 5 of order 8 must count 3.
    EXPECT_EQ(LuFactor(n, n, 1e-10, &det, lu, piv), n - rank);
    EXPECT_EQ(det.mantissa, 0.0);
    EXPECT_EQ(det.exponent, 0.0);
  }
}

}  // namespace
}  // namespace kestrel
