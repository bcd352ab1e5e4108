// Polynomials orthonormal with respect to weights on a set of points.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <random>
#include <string>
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

// The layout of a distributed lag of length L: points 0..L + 2, unit
// weights on the lags 0..L (points 1..L + 1) and weight 0 on the two end
// points, which are evaluated outside the orthogonality.
struct LagLayout {
  std::vector<double> x, w;
};

LagLayout LagPoints(int lag) {
  LagLayout layout;
  for (int i = 0; i <= lag + 2; ++i) {
    layout.x.push_back(i);
    layout.w.push_back(i == 0 || i == lag + 2 ? 0.0 : 1.0);
  }
  return layout;
}

// max |P'WP - I| over the columns 0..degree.
double OrthonormalityError(const Result& r, const std::vector<double>& w, int columns) {
  const int n = static_cast<int>(w.size());
  double worst = 0.0;
  for (int a = 0; a < columns; ++a) {
    for (int b = 0; b <= a; ++b) {
      long double inner = 0.0L;
      for (int l = 0; l < n; ++l)
        inner += static_cast<long double>(w[l]) * P(r, columns, l, a) * P(r, columns, l, b);
      worst = std::max(worst, static_cast<double>(std::fabs(inner - (a == b ? 1.0L : 0.0L))));
    }
  }
  return worst;
}

struct LongLagCase {
  const char* name;
  int lag;
  int degree;
};

void PrintTo(const LongLagCase& c, std::ostream* out) { *out << c.name; }

class LongLagBasisTest : public ::testing::TestWithParam<LongLagCase> {};

// Long lags and high degrees: the columns stay orthonormal to rounding (a
// recurrence that only looks two columns back drifts from orthogonality
// as the degree approaches the number of points, which made regressors of
// a long distributed lag look collinear).
TEST_P(LongLagBasisTest, ColumnsStayOrthonormal) {
  const LongLagCase& c = GetParam();
  const LagLayout layout = LagPoints(c.lag);
  const int columns = c.degree + 1;
  const Result r = Evaluate(layout.x, layout.w, c.degree, columns);
  ASSERT_EQ(r.code, NumericStatus::kSuccess);
  EXPECT_LT(OrthonormalityError(r, layout.w, columns), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    DistributedLags, LongLagBasisTest,
    ::testing::Values(LongLagCase{"lag20_degree20", 20, 20}, LongLagCase{"lag40_degree40", 40, 40},
                      LongLagCase{"lag80_degree80", 80, 80}, LongLagCase{"lag120_degree60", 120, 60},
                      LongLagCase{"lag300_degree300", 300, 300}, LongLagCase{"lag300_degree100", 300, 100},
                      LongLagCase{"lag1000_degree40", 1000, 40}),
    [](const ::testing::TestParamInfo<LongLagCase>& case_info) { return std::string(case_info.param.name); });

// The same basis in exact arithmetic: the monic orthogonal polynomials of
// the points by the Stieltjes recurrence in rationals (exact for integer
// points), each divided by the square root of its exact norm at the end.
// Every value is compared, those at the two zero-weight end points too,
// which are far outside the unit range for a high degree (about 6e23 at
// lag -1 for degree 80) and which the end restrictions read.
std::vector<std::vector<double>> ExactLagBasis(int lag, int degree) {
  using boost::multiprecision::cpp_rational;
  using Float = boost::multiprecision::cpp_bin_float_50;
  const int n = lag + 3;
  const auto weighted = [n](int l) { return l > 0 && l < n - 1; };
  std::vector<cpp_rational> current(static_cast<std::size_t>(n), cpp_rational(1));
  std::vector<cpp_rational> previous(static_cast<std::size_t>(n), cpp_rational(0));
  cpp_rational norm(lag + 1);
  cpp_rational previous_norm(1);
  std::vector<std::vector<double>> columns;
  for (int k = 0; k <= degree; ++k) {
    const Float scale = boost::multiprecision::sqrt(Float(norm));
    std::vector<double> column;
    for (int l = 0; l < n; ++l) column.push_back(static_cast<double>(Float(current[l]) / scale));
    columns.push_back(column);
    if (k == degree) break;
    cpp_rational moment(0);
    for (int l = 0; l < n; ++l) {
      if (weighted(l)) moment += cpp_rational(l) * current[l] * current[l];
    }
    const cpp_rational a = moment / norm;
    const cpp_rational b = k == 0 ? cpp_rational(0) : norm / previous_norm;
    std::vector<cpp_rational> next(static_cast<std::size_t>(n));
    cpp_rational next_norm(0);
    for (int l = 0; l < n; ++l) {
      next[l] = (cpp_rational(l) - a) * current[l] - b * previous[l];
      if (weighted(l)) next_norm += next[l] * next[l];
    }
    previous = std::move(current);
    current = std::move(next);
    previous_norm = norm;
    norm = next_norm;
  }
  return columns;
}

TEST(OrthogonalPolynomialsTest, LongLagBasisMatchesExactArithmetic) {
  for (const int lag : {12, 80}) {
    SCOPED_TRACE("lag " + std::to_string(lag));
    const LagLayout layout = LagPoints(lag);
    const int columns = lag + 1;
    const Result r = Evaluate(layout.x, layout.w, lag, columns);
    ASSERT_EQ(r.code, NumericStatus::kSuccess);
    const auto exact = ExactLagBasis(lag, lag);
    double worst = 0.0;
    for (int k = 0; k < columns; ++k) {
      for (int l = 0; l < lag + 3; ++l) {
        const double expected = exact[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
        const double error = std::fabs(P(r, columns, l, k) - expected) / std::max(1.0, std::fabs(expected));
        worst = std::max(worst, error);
      }
    }
    EXPECT_LT(worst, 1e-12);
  }
}

}  // namespace
}  // namespace kestrel
