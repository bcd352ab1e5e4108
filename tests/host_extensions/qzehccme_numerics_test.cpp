// The covariance extension's small numerical parts against independent
// answers: the Fourier transform against the defining sum, the semi-definite
// inverse against LAPACK, the Jacobi eigen decomposition against its
// definition, and the fixed-chunk task split against a serial loop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "host/extensions/qzehccme/dense_matrix.h"
#include "host/extensions/qzehccme/fourier.h"
#include "host/extensions/qzehccme/row_chunks.h"
#include "tests/host_extensions/robust_covariance_oracle.h"

namespace {

using nuvhost::qzehccme::Matrix;

TEST(Fourier, MatchesTheDefiningSum) {
  std::mt19937 generator(3);
  std::normal_distribution<double> normal;
  // The lengths are powers of two; 1 is the edge case in which the transform leaves the value as
  // it is.
  for (const std::size_t n : {1u, 2u, 8u, 64u}) {
    SCOPED_TRACE(n);
    std::vector<std::complex<double>> data(n);
    for (auto& z : data) z = {normal(generator), normal(generator)};
    // The transform overwrites its argument, so the input is kept apart for the sum below.
    std::vector<std::complex<double>> transformed = data;
    nuvhost::qzehccme::ForwardFourier(transformed, nuvhost::qzehccme::FourierTwiddles(n));
    for (std::size_t f = 0; f < n; ++f) {
      std::complex<double> sum = 0;
      for (std::size_t t = 0; t < n; ++t) {
        // The forward transform has a minus sign in the exponent and no division by n. A scaled
        // result would fail from n = 2 on.
        sum += data[t] *
               std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(f * t) / static_cast<double>(n));
      }
      EXPECT_NEAR(transformed[f].real(), sum.real(), 1e-12 * static_cast<double>(n));
      EXPECT_NEAR(transformed[f].imag(), sum.imag(), 1e-12 * static_cast<double>(n));
    }
  }
  EXPECT_EQ(nuvhost::qzehccme::PowerOfTwoAtLeast(1), 1);
  // 2^19 = 524288 is too small, so the answer is 2^20 = 1048576.
  EXPECT_EQ(nuvhost::qzehccme::PowerOfTwoAtLeast(1000001), 1 << 20);
}

Matrix RandomSpd(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  // B has three more rows than columns, so B'B has full rank for random normal entries and can be
  // inverted.
  Matrix b(n + 3, n);
  for (double& x : b.values()) x = normal(generator);
  return nuvhost::qzehccme::Multiply(nuvhost::qzehccme::Transpose(b), b);
}

TEST(SemiDefiniteInverse, FullRankMatchesLapack) {
  const Matrix a = RandomSpd(5, 4);
  covariance_oracle::Dense d(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) d(i, j) = a(i, j);
  const covariance_oracle::Dense want = covariance_oracle::Inverse(d);
  // An in-out argument: the ones offer every column, and the call clears those it drops.
  std::vector<char> kept(5, 1);
  Matrix inverse;
  EXPECT_EQ(nuvhost::qzehccme::InvertSemiDefinite(a, kept, 1e-12, inverse), 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(inverse(i, j), want(i, j), 1e-10 * std::fabs(want(i, i)));
}

// Column 2 = column 0 + column 1: it is dropped and the inverse is that of
// the other four columns.
TEST(SemiDefiniteInverse, CollinearColumnIsDroppedAndLeftZero) {
  std::mt19937 generator(9);
  std::normal_distribution<double> normal;
  Matrix x(12, 5);
  for (int r = 0; r < 12; ++r) {
    for (int c : {0, 1, 3, 4}) x(r, c) = normal(generator);
    x(r, 2) = x(r, 0) + x(r, 1);
  }
  const Matrix a = nuvhost::qzehccme::Multiply(nuvhost::qzehccme::Transpose(x), x);
  std::vector<char> kept(5, 1);
  Matrix inverse;
  EXPECT_EQ(nuvhost::qzehccme::InvertSemiDefinite(a, kept, 1e-12, inverse), 4);
  // Any one of columns 0, 1 and 2 could be dropped to remove the dependence. The expected choice
  // is the last of them, so the earlier columns keep their place.
  EXPECT_EQ(kept, (std::vector<char>{1, 1, 0, 1, 1}));
  const int others[] = {0, 1, 3, 4};
  covariance_oracle::Dense d(4, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d(i, j) = a(others[i], others[j]);
  // The reference inverts the four by four matrix of the kept columns. Its entries cannot be
  // picked from a five by five inverse, since the full matrix is singular.
  const covariance_oracle::Dense want = covariance_oracle::Inverse(d);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(inverse(2, i), 0.0);
    EXPECT_EQ(inverse(i, 2), 0.0);
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(inverse(others[i], others[j]), want(i, j), 1e-9 * std::fabs(want(i, i)));
}

TEST(SymmetricEigen, ReconstructsTheMatrix) {
  const Matrix a = RandomSpd(6, 12);
  std::vector<double> values;
  Matrix vectors;
  nuvhost::qzehccme::SymmetricEigen(a, values, vectors);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double sum = 0, dot = 0;
      for (int k = 0; k < 6; ++k) {
        // Eigenvectors are the columns of the matrix: sum rebuilds entry (i, j) of V D V', and dot
        // is the product of columns i and j, one when they are the same.
        sum += vectors(i, k) * values[static_cast<std::size_t>(k)] * vectors(j, k);
        dot += vectors(k, i) * vectors(k, j);
      }
      EXPECT_NEAR(sum, a(i, j), 1e-10 * a(0, 0));
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
    }
}

TEST(GeneralInverse, SingularMatrixIsRefused) {
  // The determinant is 1 * 4 - 2 * 2 = 0. With 5 in the corner it becomes 1, and the inverse has
  // the rows 5, -2 and -2, 1.
  Matrix a(2, 2);
  a(0, 0) = 1;
  a(0, 1) = 2;
  a(1, 0) = 2;
  a(1, 1) = 4;
  Matrix inverse;
  EXPECT_FALSE(nuvhost::qzehccme::InvertGeneral(a, 1e-12, inverse));
  a(1, 1) = 5;
  ASSERT_TRUE(nuvhost::qzehccme::InvertGeneral(a, 1e-12, inverse));
  EXPECT_NEAR(inverse(0, 0), 5, 1e-14);
  EXPECT_NEAR(inverse(0, 1), -2, 1e-14);
  EXPECT_NEAR(inverse(1, 1), 1, 1e-14);
}

TEST(ForEachTask, EveryTaskRunsOnceWithManyThreads) {
  // 37 is not a multiple of 5, so the threads cannot share the tasks evenly.
  const std::int64_t tasks = 37;
  std::vector<int> runs(static_cast<std::size_t>(tasks), 0);
  nuvhost::qzehccme::ThreadPlan plan;
  plan.threads = 5;
  // Each task touches only its own counter, so the increments need no lock. A skipped task would
  // leave 0 and a repeated one 2.
  nuvhost::qzehccme::ForEachTask(tasks, std::int64_t{1} << 30, plan,
                                 [&](std::int64_t task) { ++runs[static_cast<std::size_t>(task)]; });
  EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(tasks), 1));
}

}  // namespace
