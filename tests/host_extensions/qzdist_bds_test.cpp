// The BDS distribution of the extension qzdist: the statistic computed here
// from its definition by direct pair counting (checked on the worked
// example), the simulated table against a fresh simulation with another
// seed, the normal limit for the longest series, and the interpolation
// between the tabulated sizes and distance factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "host/extensions/qzdist/bds_distribution.h"

namespace {

using nuvhost::qzdist::BdsDistribution;
using nuvhost::qzdist::BdsTabulatedDistribution;

bool Close(const std::vector<double>& x, int s, int t, double eps) {
  return std::abs(x[static_cast<std::size_t>(s)] - x[static_cast<std::size_t>(t)]) <= eps;
}

// W(m) from the definitions, every pair and every history compared
// element by element (O(n^2 m)).
double DirectBds(const std::vector<double>& x, double eps, int m) {
  const int n = static_cast<int>(x.size());
  const int count = n - m + 1;
  const double pairs = count * (count - 1.0) / 2.0;
  double h = 0, pm = 0, p1 = 0, c2 = 0;
  for (int t = m - 1; t < n; ++t)
    for (int s = m - 1; s < t; ++s) {
      bool histories = true;
      for (int k = 0; k < m; ++k) histories = histories && Close(x, s - k, t - k, eps);
      h += histories;
      pm += Close(x, s, t, eps);
    }
  for (int i = 0; i < n; ++i) {
    double c = 1;
    for (int j = 0; j < n; ++j)
      if (j != i && Close(x, i, j, eps)) c += 1, p1 += j > i;
    c2 += c * c;
  }
  const double big_i = p1 / (n * (n - 1.0) / 2.0);
  const double k = (c2 - 6 * p1 - n) / (n * (n - 1.0) * (n - 2.0));
  double v = std::pow(k, m) + (m - 1.0) * (m - 1.0) * std::pow(big_i, 2 * m) -
             m * m * k * std::pow(big_i, 2 * m - 2);
  for (int j = 1; j < m; ++j) v += 2 * std::pow(k, m - j) * std::pow(big_i, 2 * j);
  return std::sqrt(count) * (h / pairs - std::pow(pm / pairs, m)) / (2 * std::sqrt(v));
}

TEST(BdsOracle, ReproducesTheWorkedExample) {
  const std::vector<double> x{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
  EXPECT_NEAR(DirectBds(x, 2.0, 2), 0.7251, 5e-5);
  EXPECT_NEAR(DirectBds(x, 2.0, 3), 1.1890, 5e-5);
}

struct GridPoint {
  int n;
  double factor;
  int m;
};

// Test listings show the grid point, not its bytes.
void PrintTo(const GridPoint& g, std::ostream* out) {
  *out << "n=" << g.n << " D=" << g.factor << " m=" << g.m;
}

class BdsTable : public ::testing::TestWithParam<GridPoint> {};

// 3,000 fresh series: at the fresh sample's quantiles u the table's F is u
// within 4 standard errors of the fresh simulation plus the table's own.
TEST_P(BdsTable, AgreesWithAFreshSimulation) {
  const GridPoint g = GetParam();
  std::mt19937_64 engine(777 + g.n);
  std::normal_distribution<double> normal;
  const int replications = 3000;
  std::vector<double> w;
  std::vector<double> x(static_cast<std::size_t>(g.n));
  for (int r = 0; r < replications; ++r) {
    double mean = 0, ss = 0;
    for (double& v : x) mean += (v = normal(engine));
    mean /= g.n;
    for (double v : x) ss += (v - mean) * (v - mean);
    const double value = DirectBds(x, g.factor * std::sqrt(ss / (g.n - 1)), g.m);
    if (std::isfinite(value)) w.push_back(value);
  }
  std::sort(w.begin(), w.end());
  for (double u : {0.05, 0.25, 0.5, 0.75, 0.95}) {
    const double at = w[static_cast<std::size_t>(u * static_cast<double>(w.size()))];
    double f = -1;
    ASSERT_EQ(BdsTabulatedDistribution(at, g.factor, g.m, g.n, &f), 0);
    const double se = std::sqrt(u * (1 - u) / static_cast<double>(w.size())) +
                      std::sqrt(u * (1 - u) / 20000.0);
    EXPECT_NEAR(f, u, 4 * se + 0.005) << "u = " << u;
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, BdsTable,
                         ::testing::Values(GridPoint{30, 1.5, 2}, GridPoint{50, 1.0, 3},
                                           GridPoint{75, 2.0, 4}),
                         [](const ::testing::TestParamInfo<GridPoint>& case_info) {
                           const GridPoint& g = case_info.param;
                           return "n" + std::to_string(g.n) + "_D" +
                                  std::to_string(static_cast<int>(g.factor * 10)) + "_m" +
                                  std::to_string(g.m);
                         });

TEST(BdsTableLimit, LongestSeriesAreCloseToTheNormalLimit) {
  // W(m) is asymptotically N(0, 1); at n = 500 and D = 1.5 the small-sample
  // distribution is within a few per cent of it for low m.
  for (int m : {2, 3}) {
    for (double at : {-1.645, 0.0, 1.645}) {
      double f = -1;
      ASSERT_EQ(BdsDistribution(at, 1.5, m, 500, &f), 0);
      EXPECT_NEAR(f, 0.5 * std::erfc(-at / std::sqrt(2.0)), 0.05) << "m = " << m << ", W = " << at;
    }
  }
}

TEST(BdsInterpolation, LiesBetweenTheNeighbouringGridPoints) {
  double low = 0, high = 0, middle = 0;
  ASSERT_EQ(BdsDistribution(1.0, 1.5, 2, 100, &low), 0);
  ASSERT_EQ(BdsDistribution(1.0, 1.5, 2, 150, &high), 0);
  ASSERT_EQ(BdsDistribution(1.0, 1.5, 2, 120, &middle), 0);
  EXPECT_GE(middle, std::min(low, high));
  EXPECT_LE(middle, std::max(low, high));
  double a = 0, b = 0, between = 0;
  ASSERT_EQ(BdsDistribution(-0.5, 1.0, 3, 200, &a), 0);
  ASSERT_EQ(BdsDistribution(-0.5, 1.5, 3, 200, &b), 0);
  ASSERT_EQ(BdsDistribution(-0.5, 1.25, 3, 200, &between), 0);
  EXPECT_NEAR(between, 0.5 * (a + b), 1e-12);
}

TEST(BdsInterpolation, RefusesPointsOutsideTheTable) {
  double f = 0;
  EXPECT_EQ(BdsDistribution(0.0, 2.5, 2, 100, &f), nuvhost::qzdist::kBdsNotTabulated);
  EXPECT_EQ(BdsDistribution(0.0, 1.5, 2, 8, &f), nuvhost::qzdist::kBdsNotTabulated);
  EXPECT_EQ(BdsDistribution(0.0, 1.5, 2, 600, &f), nuvhost::qzdist::kBdsNotTabulated);
  EXPECT_EQ(BdsDistribution(0.0, 1.5, 12, 10, &f), nuvhost::qzdist::kBdsNotTabulated);
  EXPECT_EQ(BdsDistribution(std::nan(""), 1.5, 2, 100, &f), nuvhost::qzdist::kBdsBadArgument);
  EXPECT_EQ(BdsDistribution(0.0, 1.5, 1, 100, &f), nuvhost::qzdist::kBdsBadArgument);
}

}  // namespace
