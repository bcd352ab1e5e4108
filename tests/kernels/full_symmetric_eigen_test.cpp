// Symmetric eigen-decomposition of full matrices: Householder reduction with
// the accumulated transformation, then QL carrying the rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/full_symmetric_eigen.h"

namespace kestrel {
namespace {

using decomposition_test::Index;
using decomposition_test::Matrix;

// Checks a two-step symmetric eigensolver on small matrices with known answers and on random ones
// with a chosen spectrum. Tridiagonalize must run first: it leaves the transformation in the
// matrix and the tridiagonal form in d and e, which TridiagonalQL then turns in place into sorted
// eigenvalues and, on request, eigenvectors stored as rows. Most tests go through one helper that
// runs both steps on a copy, while the order 1 and 2 tests call the steps themselves to look at
// the state between them.
struct FullEigenRun {
  int result;
  Matrix vectors;  // row j: the eigenvector of values[j]
  std::vector<double> values;
};

// Takes the matrix by value because both steps overwrite it, so the caller can still compare
// against the original. With vectors = 0 the returned rows are the reduction's transformation, not
// eigenvectors.
FullEigenRun Decompose(Matrix a, int n, int vectors = 1) {
  std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n));
  Tridiagonalize(n, a.data(), d.data(), e.data());
  const int result = TridiagonalQL(n, a.data(), d.data(), e.data(), vectors);
  return {result, a, d};
}

// The 9.0 fillers show that d[0] and e[0] are really written, even though order 1 leaves nothing
// to reduce.
TEST(FullSymmetricEigenTest, OrderOne) {
  Matrix a{-4.0};
  std::vector<double> d(1, 9.0), e(1, 9.0);
  Tridiagonalize(1, a.data(), d.data(), e.data());
  EXPECT_EQ(d[0], -4.0);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(TridiagonalQL(1, a.data(), d.data(), e.data(), 1), 0);
  EXPECT_EQ(d[0], -4.0);
}

// A 2 x 2 matrix is already tridiagonal, so the transformation is the identity and the
// off-diagonal 1 lands in e[1]. The eigenvalues are 2 + 1 = 3 and 2 - 1 = 1.
TEST(FullSymmetricEigenTest, OrderTwoNeedsNoReflection) {
  Matrix a{2.0, 1.0, 1.0, 2.0};
  std::vector<double> d(2), e(2);
  Tridiagonalize(2, a.data(), d.data(), e.data());
  EXPECT_EQ(a, decomposition_test::Identity(2));
  EXPECT_EQ(d, (std::vector<double>{2.0, 2.0}));
  EXPECT_EQ(e[1], 1.0);
  ASSERT_EQ(TridiagonalQL(2, a.data(), d.data(), e.data(), 1), 0);
  EXPECT_NEAR(d[0], 3.0, 1e-15);
  EXPECT_NEAR(d[1], 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(a[0]), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(a[0] * a[1], 0.5, 1e-15);   // (1, 1) / sqrt 2 up to sign
  EXPECT_NEAR(a[2] * a[3], -0.5, 1e-15);  // (1, -1) / sqrt 2 up to sign
}

TEST(FullSymmetricEigenTest, DiagonalMatricesSortWithTheirRows) {
  // diag(2, 5, 2): 5 first; the two 2s keep the order in which they were found.
  Matrix a{2, 0, 0, 0, 5, 0, 0, 0, 2};
  const FullEigenRun run = Decompose(a, 3);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.values, (std::vector<double>{5.0, 2.0, 2.0}));
  EXPECT_EQ(run.vectors, (Matrix{0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(FullSymmetricEigenTest, WithoutVectorsOnlyTheValuesAreSorted) {
  Matrix a{1, 0, 0, 0, 3, 0, 0, 0, 2};
  const FullEigenRun run = Decompose(a, 3, 0);
  EXPECT_EQ(run.values, (std::vector<double>{3.0, 2.0, 1.0}));
  EXPECT_EQ(run.vectors, decomposition_test::Identity(3));  // Z' of the reduction, untouched
}

TEST(FullSymmetricEigenTest, OnlyTheUpperTriangleIsRead) {
  std::mt19937_64 rng(12);
  const int n = 6;
  const Matrix symmetric = decomposition_test::SymmetricWithEigenvalues(rng, {3, 1, -2, 0.5, 4, -1});
  Matrix garbled = symmetric;
  for (int i = 0; i < n; ++i) {
    // Only elements below the diagonal change, for example (2, 1) becomes 3000. No true entry
    // exceeds about 4 in magnitude, so reading one of these would visibly shift the results.
    for (int j = 0; j < i; ++j) garbled[Index(i, j, n)] = 1e3 * (i + j);
  }
  const FullEigenRun clean = Decompose(symmetric, n);
  const FullEigenRun fromUpper = Decompose(garbled, n);
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(fromUpper.values[i], clean.values[i]);
  EXPECT_EQ(fromUpper.vectors, clean.vectors);
}

struct RandomCase {
  const char* name;
  std::vector<double> eigenvalues;
};

// All cases draw from one generator, so reordering or inserting a case changes the matrices of
// those after it.
TEST(FullSymmetricEigenTest, RandomReconstructionsAgainstLapack) {
  std::mt19937_64 rng(303);
  std::vector<double> spread(14);
  for (int i = 0; i < 14; ++i) spread[i] = std::pow(10.0, -i);
  std::vector<double> many(40);
  for (int i = 0; i < 40; ++i) many[i] = std::sin(1.0 + i) * 10.0;
  const RandomCase cases[] = {
      {"well conditioned", {1, 2, 3, 4, 5, 6, 7, 8}}, {"ill conditioned", spread},
      {"indefinite", {5, -4, 3, -2, 1, -0.5}},        {"rank deficient", {2, 1, 0, 0, 0}},
      {"clustered", {1, 1, 1, 1 + 1e-12, 3, 3, -2}},  {"larger", many},
  };
  for (const RandomCase& c : cases) {
    const int n = static_cast<int>(c.eigenvalues.size());
    const Matrix a = decomposition_test::SymmetricWithEigenvalues(rng, c.eigenvalues);
    const FullEigenRun run = Decompose(a, n);
    ASSERT_EQ(run.result, 0) << c.name;
    // The oracle works on the rounded matrix itself and sorts its output, whereas the case lists
    // are unordered.
    const std::vector<double> expected = decomposition_test::OracleEigenvalues(a, n);
    const double scale = decomposition_test::MaxAbs(a);
    for (int i = 0; i < n; ++i) {
      // The tolerance is relative to the largest entry, not to each eigenvalue: for the ill
      // conditioned case it is at most about 1.4e-13, comparable to the smallest eigenvalue,
      // 1e-13.
      EXPECT_NEAR(run.values[i], expected[i], 1e-14 * scale * n) << c.name;
      if (i > 0) {
        EXPECT_GE(run.values[i - 1], run.values[i]) << c.name;
      }
    }
    // Rows orthonormal, and A = V' diag(d) V.
    const Matrix gram = decomposition_test::MatMul(run.vectors,
                                                   decomposition_test::Transpose(run.vectors, n, n), n, n, n);
    EXPECT_LT(decomposition_test::MaxAbsDifference(gram, decomposition_test::Identity(n)), 1e-13 * n)
        << c.name;
    // Summing value times outer product is unaffected by an eigenvector's sign or by the basis
    // chosen for a repeated eigenvalue, so no vector needs matching against LAPACK.
    Matrix rebuilt(static_cast<std::size_t>(n * n), 0.0);
    for (int r = 0; r < n; ++r) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          rebuilt[Index(i, j, n)] += run.values[r] * run.vectors[Index(r, i, n)] *
                                     run.vectors[Index(r, j, n)];
        }
      }
    }
    EXPECT_LT(decomposition_test::MaxAbsDifference(rebuilt, a) / scale, 1e-13 * n) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
