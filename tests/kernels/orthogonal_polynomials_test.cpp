// Polynomials orthonormal with respect to weights on a set of points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "decomposition_oracle.h"
#include "kernels/orthogonal_polynomials.h"

namespace kestrel {
namespace {

struct Result {
  NumericStatus code = NumericStatus::kSuccess;
  std::vector<double> p;
};

Result Evaluate(const std::vector<double>& x, const std::vector<double>& w, int degree, int columns) {
  const int n = static_cast<int>(x.size());
  Result r{NumericStatus::kSuccess, std::vector<double>(static_cast<std::size_t>(n * columns), -3.0)};
  std::vector<double> scratch(static_cast<std::size_t>(n));
  r.code = OrthogonalPolynomials(x, n, degree, w, scratch, r.p);
  return r;
}

double P(const Result& r, int columns, int l, int k) {
  return r.p[static_cast<std::size_t>(l * columns + k)];
}

TEST(OrthogonalPolynomialsTest, UnitWeightsOnFivePoints) {
  const std::vector<double> x{0, 1, 2, 3, 4};
  const Result r = Evaluate(x, std::vector<double>(5, 1.0), 2, 3);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  const double column2[] = {2, -1, -2, -1, 2};
  for (int l = 0; l < 5; ++l) {
    EXPECT_NEAR(P(r, 3, l, 0), 1.0 / std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(P(r, 3, l, 1), (x[l] - 2.0) / std::sqrt(10.0), 1e-15);
    EXPECT_NEAR(P(r, 3, l, 2), column2[l] / std::sqrt(14.0), 1e-15);
  }
}

TEST(OrthogonalPolynomialsTest, ZeroWeightEndPointsAreStillEvaluated) {
  const Result r = Evaluate({0, 1, 2, 3, 4}, {0, 1, 1, 1, 0}, 1, 2);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  for (int l = 0; l < 5; ++l) {
    EXPECT_NEAR(P(r, 2, l, 0), 1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(P(r, 2, l, 1), (l - 2.0) / std::sqrt(2.0), 1e-15);  // -sqrt 2 and sqrt 2 at the ends
  }
}

TEST(OrthogonalPolynomialsTest, DefaultDegree) {
  for (const int n : {30, 5}) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int l = 0; l < n; ++l) x[l] = 0.1 * l;
    const int columns = std::min(n, 20);
    const Result r = Evaluate(x, std::vector<double>(static_cast<std::size_t>(n), 1.0), 0, columns);
    ASSERT_EQ(r.code, NumericStatus::kSuccess) << n;
    // Every column filled: the last one is not zero.
    double last = 0.0;
    for (int l = 0; l < n; ++l) last += std::fabs(P(r, columns, l, columns - 1));
    EXPECT_GT(last, 0.1) << n;
  }
}

TEST(OrthogonalPolynomialsTest, FewDistinctPointsLimitTheDegree) {
  const Result r = Evaluate({1, 2, 2, 3, 1}, {1, 1, 1, 1, 1}, 5, 6);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  for (int l = 0; l < 5; ++l) {
    EXPECT_NE(P(r, 6, l, 2), 0.0);
    for (int k = 3; k < 6; ++k) EXPECT_EQ(P(r, 6, l, k), 0.0);
  }
}

// The distinct points are counted whatever their order, a point of weight
// 0 not counted, and -0 the same point as 0: three here, so degree 2 at most.
TEST(OrthogonalPolynomialsTest, DistinctPointsCountedInAnyOrder) {
  const Result r = Evaluate({3, 1, 2, 1, 3, 9}, {1, 1, 1, 1, 1, 0}, 4, 5);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  for (int l = 0; l < 6; ++l) {
    EXPECT_NE(P(r, 5, l, 2), 0.0);
    for (int k = 3; k < 5; ++k) EXPECT_EQ(P(r, 5, l, k), 0.0);
  }
  // Centred on their mean 0, -1 and 1 and the two zeros: three points.
  const Result signed_zero = Evaluate({-1, 0.0, -0.0, 1}, {1, 1, 1, 1}, 3, 4);
  ASSERT_EQ(signed_zero.code, NumericStatus::kSuccess);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(P(signed_zero, 4, l, 3), 0.0);
}

TEST(OrthogonalPolynomialsTest, FailureCodes) {
  // A negative weight anywhere: P untouched.
  const Result negative = Evaluate({0, 1, 2}, {1, -1, 1}, 1, 2);
  EXPECT_EQ(negative.code, NumericStatus::kNegativeWeight);
  EXPECT_EQ(negative.p, std::vector<double>(6, -3.0));
  EXPECT_EQ(Evaluate({0, 1, 2}, {0, 0, 0}, 1, 2).code, NumericStatus::kDegenerate);
  std::vector<double> scratch(1);
  std::vector<double> p(4);
  EXPECT_EQ(OrthogonalPolynomials({}, 0, 1, {}, scratch, p), NumericStatus::kDegenerate);
  // No output array: reported before the weights are looked at.
  EXPECT_EQ(OrthogonalPolynomials(std::vector<double>{0, 1}, 2, 1, std::vector<double>{-1, -1}, scratch, {}),
            NumericStatus::kMissingOutput);
}

// Orthonormality in the weighted inner product, and each column a polynomial
// of its degree (the span of 1, x, ..., x^k), on random points and weights.
TEST(OrthogonalPolynomialsTest, RandomPointsAndWeights) {
  std::mt19937_64 rng(909);
  std::uniform_real_distribution<double> point(-3.0, 5.0);
  std::uniform_real_distribution<double> weight(0.1, 2.0);
  const int n = 25;
  const int degree = 6;
  const int columns = degree + 1;
  std::vector<double> x(n), w(n);
  for (int l = 0; l < n; ++l) {
    x[l] = point(rng);
    w[l] = weight(rng);
  }
  const Result r = Evaluate(x, w, degree, columns);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  for (int a = 0; a < columns; ++a) {
    for (int b = 0; b < columns; ++b) {
      double inner = 0.0;
      for (int l = 0; l < n; ++l) inner += w[l] * P(r, columns, l, a) * P(r, columns, l, b);
      EXPECT_NEAR(inner, a == b ? 1.0 : 0.0, 1e-10) << a << " " << b;
    }
  }
  // Column k lies in the span of the monomials up to degree k: the
  // Vandermonde columns 0..k together with column k have rank k + 1.
  for (int k = 1; k < columns; ++k) {
    decomposition_test::Matrix v(static_cast<std::size_t>(n * (k + 2)));
    for (int l = 0; l < n; ++l) {
      const double t = (x[l] - 1.0) / 4.0;  // keep the monomials well scaled
      for (int e = 0; e <= k; ++e) v[static_cast<std::size_t>(l * (k + 2) + e)] = std::pow(t, e);
      v[static_cast<std::size_t>(l * (k + 2) + k + 1)] = P(r, columns, l, k);
    }
    EXPECT_EQ(decomposition_test::OracleRank(v, n, k + 2, 1e-9), k + 1) << k;
  }
}

}  // namespace
}  // namespace kestrel
