#include "kernels/singular_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/kernels/dense_oracle.h"

namespace kestrel {
namespace {

using test::RandomVector;

struct Decomposition {
  int result;
  std::vector<double> u, v, s;
};

Decomposition Decompose(std::vector<double> a, int m, int n) {
  Decomposition d;
  d.v.assign(static_cast<std::size_t>(n) * n, -9.0);
  d.s.assign(static_cast<std::size_t>(n), -9.0);
  std::vector<double> e(static_cast<std::size_t>(n));
  d.result = SingularValueDecomposition(m, n, a, d.v, d.s, e);
  d.u = std::move(a);
  return d;
}

struct WorkedCase {
  const char* name;
  int m, n;
  std::vector<double> a;
  std::vector<double> s, u, v;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const WorkedCase& test_case, std::ostream* out) { *out << test_case.name; }

class SvdWorkedCases : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SvdWorkedCases, ValuesVectorsSignsAndOrder) {
  const WorkedCase& c = GetParam();
  const Decomposition d = Decompose(c.a, c.m, c.n);
  ASSERT_EQ(d.result, 0) << c.name;
  for (std::size_t k = 0; k < c.s.size(); ++k) EXPECT_NEAR(d.s[k], c.s[k], 1e-14) << c.name;
  for (std::size_t k = 0; k < c.u.size(); ++k) EXPECT_NEAR(d.u[k], c.u[k], 1e-14) << c.name << " U" << k;
  for (std::size_t k = 0; k < c.v.size(); ++k) EXPECT_NEAR(d.v[k], c.v[k], 1e-14) << c.name << " V" << k;
}

INSTANTIATE_TEST_SUITE_P(
    Svd, SvdWorkedCases,
    ::testing::Values(
        // Second pair sums to 0: its first largest component (in U) is made
        // positive, so V keeps the -1.
        WorkedCase{"diag_3_minus2", 2, 2, {3, 0, 0, -2}, {3, 2}, {1, 0, 0, 1}, {1, 0, 0, -1}},
        WorkedCase{"zero_matrix", 2, 2, {0, 0, 0, 0}, {0, 0}, {1, 0, 0, 1}, {1, 0, 0, 1}},
        // Ascending values are sorted and their columns exchanged with them.
        WorkedCase{"diag_1_5", 2, 2, {1, 0, 0, 5}, {5, 1}, {0, 1, 1, 0}, {0, 1, 1, 0}},
        // Equal values keep their order.
        WorkedCase{"identity",
                   3,
                   3,
                   {1, 0, 0, 0, 1, 0, 0, 0, 1},
                   {1, 1, 1},
                   {1, 0, 0, 0, 1, 0, 0, 0, 1},
                   {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // One non-negative column: its norm, its normalised copy, V = (1).
        WorkedCase{"single_column", 3, 1, {2, 3, 6}, {7}, {2.0 / 7, 3.0 / 7, 6.0 / 7}, {1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SingularValueDecomposition, NegligibleComponentsBecomeExactZeros) {
  // A rotation by an angle whose sine is below n 1.11e-14: the small
  // components of the singular vectors come out as exact zeros.
  const double tiny = 1e-15;
  const double c = std::sqrt(1.0 - tiny * tiny);
  const std::vector<double> a{2 * c, -tiny, 2 * tiny, c};
  const Decomposition d = Decompose(a, 2, 2);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.s[0], 2.0);
  int zeros = 0;
  for (double x : d.u) zeros += x == 0.0;
  for (double x : d.v) zeros += x == 0.0;
  EXPECT_EQ(zeros, 4);
}

TEST(SingularValueDecomposition, RandomMatricesAgreeWithLapack) {
  std::mt19937_64 rng(41);
  const int shapes[][2] = {{1, 1}, {2, 2}, {5, 3}, {6, 6}, {12, 7}, {20, 20}, {30, 11}};
  for (const auto& shape : shapes) {
    const int m = shape[0], n = shape[1];
    const auto a = RandomVector(rng, static_cast<std::size_t>(m) * n);
    const Decomposition d = Decompose(a, m, n);
    ASSERT_EQ(d.result, 0) << m << "x" << n;
    const auto oracle = test::LapackSingularValues(a, m, n);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(d.s[k], oracle.s[k], 1e-13) << m << "x" << n << " s" << k;

    // U diag(s) V' reconstructs A; U and V have orthonormal columns; each
    // pair's components sum to a positive number.
    double worst = 0.0;
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += d.u[i * n + k] * d.s[k] * d.v[j * n + k];
        worst = std::max(worst, std::fabs(sum - a[i * n + j]));
      }
    }
    EXPECT_LT(worst, 1e-13) << m << "x" << n;
    for (int k = 0; k < n; ++k) {
      for (int l = 0; l <= k; ++l) {
        double uu = 0.0, vv = 0.0;
        for (int i = 0; i < m; ++i) uu += d.u[i * n + k] * d.u[i * n + l];
        for (int i = 0; i < n; ++i) vv += d.v[i * n + k] * d.v[i * n + l];
        EXPECT_NEAR(uu, k == l ? 1.0 : 0.0, 1e-13);
        EXPECT_NEAR(vv, k == l ? 1.0 : 0.0, 1e-13);
      }
      double component_sum = 0.0;
      for (int i = 0; i < m; ++i) component_sum += d.u[i * n + k];
      for (int i = 0; i < n; ++i) component_sum += d.v[i * n + k];
      EXPECT_GT(component_sum, 0.0);
    }
  }
}

TEST(SingularValueDecomposition, RankDeficientMatrixHasZeroSingularValues) {
  std::mt19937_64 rng(42);
  const int m = 8, n = 5;
  auto a = RandomVector(rng, static_cast<std::size_t>(m) * n);
  for (int r = 0; r < m; ++r) a[r * n + 4] = a[r * n + 0] - 2.0 * a[r * n + 3];
  const Decomposition d = Decompose(a, m, n);
  ASSERT_EQ(d.result, 0);
  const auto oracle = test::LapackSingularValues(a, m, n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(d.s[k], oracle.s[k], 1e-13);
  EXPECT_LT(d.s[4], 1e-14 * d.s[0]);
}

TEST(DiagonalizeBidiagonal, NonConvergenceIsReportedNotLooped) {
  // A NaN on the bidiagonal never passes a convergence test: the iteration
  // must give up after its limit with the code of the last singular value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> u{1, 0, 0, 1}, v{1, 0, 0, 1};
  std::vector<double> s{1.0, nan}, e{0.0, 1.0};
  EXPECT_EQ(DiagonalizeBidiagonal(2, 2, u, v, s, e, 2.0), -2);
}

TEST(DiagonalizeBidiagonal, ConvergedBidiagonalNeedsNoIteration) {
  // A diagonal with one negative value: converged at once, the value made
  // positive and its right vector negated.
  std::vector<double> u{1, 0, 0, 1}, v{1, 0, 0, 1};
  std::vector<double> s{2.0, -3.0}, e{0.0, 0.0};
  EXPECT_EQ(DiagonalizeBidiagonal(2, 2, u, v, s, e, 3.0), 0);
  EXPECT_EQ(s, (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(v, (std::vector<double>{1, 0, 0, -1}));
}

}  // namespace
}  // namespace kestrel
