// QR by modified Gram-Schmidt.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/gram_schmidt_qr.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// R(i, c), i <= c, is stored at the packed position of (c, i).
Matrix UnpackR(const Matrix& packed, int n) {
  Matrix r(static_cast<std::size_t>(n * n), 0.0);
  for (int c = 0; c < n; ++c) {
    // Column c starts after the 1 + 2 + ... + c entries of the columns before it, so R(1, 2) is at
    // 3 + 1 = 4. Entries below the diagonal keep the zero fill.
    for (int i = 0; i <= c; ++i) r[Index(i, c, n)] = packed[static_cast<std::size_t>(c * (c + 1) / 2 + i)];
  }
  return r;
}

struct Factors {
  Matrix q;
  Matrix r;
  int deficient;
};

Factors Factor(const Matrix& a, int m, int n) {
  // Both outputs start at -5 so that an entry the factorisation leaves unwritten disturbs the
  // product or the norms.
  Matrix q(static_cast<std::size_t>(m * n), -5.0);
  Matrix packedR(static_cast<std::size_t>(n * (n + 1) / 2), -5.0);
  const int deficient = GramSchmidtQR(m, n, a, q, packedR);
  return {q, UnpackR(packedR, n), deficient};
}

double ColumnNorm(const Matrix& q, int m, int n, int column) {
  double sum = 0.0;
  for (int i = 0; i < m; ++i) sum += q[Index(i, column, n)] * q[Index(i, column, n)];
  return std::sqrt(sum);
}

TEST(GramSchmidtQRTest, ZeroColumnIsDeficientAndSkipped) {
  const int m = 4;
  const int n = 3;
  const Matrix a{1, 0, 2, 2, 0, -1, 0, 0, 3, 1, 0, 1};
  const Factors f = Factor(a, m, n);
  EXPECT_EQ(f.deficient, 1);
  // The comparison is exact: a deficient column of Q is stored as zeros, not as an arbitrary unit
  // vector. Row 1 of R is zero too, so Q R still reproduces A.
  EXPECT_EQ(ColumnNorm(f.q, m, n, 1), 0.0);
  EXPECT_EQ(f.r[Index(1, 1, n)], 0.0);
  EXPECT_EQ(f.r[Index(1, 2, n)], 0.0);
  EXPECT_NEAR(ColumnNorm(f.q, m, n, 0), 1.0, 1e-15);
  EXPECT_NEAR(ColumnNorm(f.q, m, n, 2), 1.0, 1e-15);
  EXPECT_LT(decomposition_test::MaxAbsDifference(decomposition_test::MatMul(f.q, f.r, m, n, n), a), 1e-14);
}

TEST(GramSchmidtQRTest, MultipleOfAnEarlierColumnKeepsItsCoefficient) {
  const int m = 3;
  const int n = 3;
  // Column 2 = 3 x column 0.
  const Matrix a{1, 4, 3, 2, 5, 6, 2, 7, 6};
  const Factors f = Factor(a, m, n);
  EXPECT_EQ(f.deficient, 1);
  // Subtracting the projection on column 0 may leave rounding noise, which must be recognised as
  // zero and not normalised into a false direction.
  EXPECT_EQ(ColumnNorm(f.q, m, n, 2), 0.0);
  EXPECT_EQ(f.r[Index(2, 2, n)], 0.0);
  EXPECT_NEAR(f.r[Index(0, 2, n)], 3.0 * 3.0, 1e-14);  // 3 times |column 0| = 3 * 3
  EXPECT_LT(decomposition_test::MaxAbsDifference(decomposition_test::MatMul(f.q, f.r, m, n, n), a), 1e-14);
}

TEST(GramSchmidtQRTest, EmptyShapes) {
  Matrix q(1, -5.0);
  Matrix r(6, -5.0);
  EXPECT_EQ(GramSchmidtQR(0, 3, Matrix{}, q, r), 3);  // no rows: every column deficient
  Matrix untouched(3, -5.0);
  // With no columns nothing may be written, so one buffer can serve as both outputs.
  EXPECT_EQ(GramSchmidtQR(4, 0, Matrix(4, 1.0), untouched, untouched), 0);
  EXPECT_EQ(untouched, Matrix(3, -5.0));
}

struct RandomQRCase {
  const char* name;
  int m;
  int n;
  int rank;              // independent leading columns; the rest depend on them
  double conditionSpan;  // decades between the largest and smallest singular value
};

TEST(GramSchmidtQRTest, RandomReconstructionsAndRank) {
  std::mt19937_64 rng(99);
  const RandomQRCase cases[] = {
      {"well conditioned", 20, 8, 8, 1.0},
      {"ill conditioned", 30, 10, 10, 8.0},
      {"rank deficient", 25, 9, 6, 1.0},
      {"square", 12, 12, 12, 2.0},
  };
  for (const RandomQRCase& c : cases) {
    Matrix a;
    if (c.rank == c.n) {
      std::vector<double> values(static_cast<std::size_t>(c.n));
      // The values fall evenly in logarithm from 1 to 10^-conditionSpan, for example from 1 to
      // 1e-8 for the span of 8. The max avoids dividing by zero for a single column.
      for (int i = 0; i < c.n; ++i) values[i] = std::pow(10.0, -c.conditionSpan * i / std::max(c.n - 1, 1));
      a = decomposition_test::MatrixWithSingularValues(rng, c.m, c.n, values);
    } else {
      const Matrix basis = decomposition_test::RandomMatrix(rng, c.m, c.rank);
      Matrix mix = decomposition_test::RandomMatrix(rng, c.rank, c.n);
      for (int i = 0; i < c.rank; ++i) {
        // An identity in the leading block makes the first rank columns of A equal to the basis
        // and the later ones combinations of them. For 9 columns of rank 6, three are therefore
        // deficient.
        for (int j = 0; j < c.rank; ++j) mix[Index(i, j, c.n)] = i == j ? 1.0 : 0.0;
      }
      a = decomposition_test::MatMul(basis, mix, c.m, c.rank, c.n);
    }
    const int oracleRank = decomposition_test::OracleRank(a, c.m, c.n);
    const Factors f = Factor(a, c.m, c.n);
    EXPECT_EQ(c.n - f.deficient, oracleRank) << c.name;
    const double scale = decomposition_test::MaxAbs(a);
    EXPECT_LT(
        decomposition_test::MaxAbsDifference(decomposition_test::MatMul(f.q, f.r, c.m, c.n, c.n), a) / scale,
        1e-13)
        << c.name;
    // Orthonormal columns, up to the loss of orthogonality that modified
    // Gram-Schmidt allows (about the condition number times the precision).
    const Matrix qtq = decomposition_test::MatMul(decomposition_test::Transpose(f.q, c.m, c.n), f.q, c.n, c.m,
                                                  c.n);
    Matrix expected = decomposition_test::Identity(c.n);
    for (int j = 0; j < c.n; ++j) {
      // A deficient column is zero in Q, so its diagonal entry in Q'Q is 0 instead of 1.
      if (ColumnNorm(f.q, c.m, c.n, j) == 0.0) expected[Index(j, j, c.n)] = 0.0;
    }
    // A span of 8 allows 1e-14 * 1e8 = 1e-6, while a span of 1 allows 1e-13.
    const double allowed = 1e-14 * std::pow(10.0, c.conditionSpan);
    EXPECT_LT(decomposition_test::MaxAbsDifference(qtq, expected), allowed) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
