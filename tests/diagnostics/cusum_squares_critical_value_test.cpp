// The critical values c0 of the CUSUM of squares against the exact null
// distribution, computed here from its closed form, and the join of their
// table with the response surface beyond it.
//
// Under the null the n_r recursive residuals are independent N(0, s^2).
// Taken in pairs, their squares are independent exponentials, and the
// normalised running sums at the pair ends are the order statistics
// U_(1) <= ... <= U_(m) of m = n_r / 2 - 1 independent uniforms (Durbin
// 1969, Biometrika 56, 1-15). c0 at level alpha is the one-sided upper
// alpha/2 point of C = max_j (j/(m+1) - U_(j)) (the same law as
// max_j (U_(j) - j/(m+1))): the two lines r/n_r +- c0 then make a test of
// level alpha (Brown, Durbin and Evans 1975, JRSS B 37, 149-192).
//
// The tail of C is a crossing probability of the empirical count N(u) of
// the n uniforms over the line lambda (u + c), lambda = m + 1. Split by the
// last level j at which N reaches the line, at t_j = j / lambda - c: j
// points fall in [0, t_j], and the n - j points after stay below the line,
// which by Takacs's ballot theorem (Takacs 1967, Combinatorial Methods in
// the Theory of Stochastic Processes) has probability
// 1 - (n - j) / (lambda (1 - t_j)). So
//   P(C >= c) = sum_j C(n, j) t_j^j (1 - t_j)^(n - j) (lambda (1 + c) - n) / (lambda (1 - t_j)),
// over 0 <= t_j < 1 (every term is positive). With lambda = n this is the
// Birnbaum and Tingey (1951, Ann. Math. Statist. 22, 592-596) formula of the
// one-sided Kolmogorov-Smirnov statistic, checked below against Miller's
// (1956, JASA 51, 111-121) table.
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/recursive_residuals.h"

namespace kestrel {
namespace {

// P(max_j (j / lambda - U_(j)) >= c) for n uniforms, lambda >= n, c > 0.
double LineCrossingTail(int n, double lambda, double c) {
  double tail = 0;
  for (int j = 0; j <= n; ++j) {
    const double t = j / lambda - c;
    if (t < 0 || t >= 1 || (t == 0 && j > 0)) continue;
    const double log_binomial = std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0);
    const double log_points = (j > 0 ? j * std::log(t) : 0.0) + (n - j) * std::log1p(-t);
    tail += std::exp(log_binomial + log_points) * (lambda * (1 + c) - n) / (lambda * (1 - t));
  }
  return tail;
}

// The c at which the tail equals p (the tail falls as c grows), by bisection
// to the last bit that changes the midpoint.
double UpperPoint(int n, double lambda, double p) {
  double low = 0, high = 1;
  for (int i = 0; i < 200 && high - low > 1e-15; ++i) {
    const double middle = (low + high) / 2;
    (LineCrossingTail(n, lambda, middle) > p ? low : high) = middle;
  }
  return (low + high) / 2;
}

struct LevelCase {
  StabilityLevel level;
  double alpha;
};
constexpr LevelCase kLevels[] = {{StabilityLevel::kTenPercent, 0.10},
                                 {StabilityLevel::kFivePercent, 0.05},
                                 {StabilityLevel::kOnePercent, 0.01}};

TEST(CusumSquaresClosedForm, GivesMillersOneSidedKolmogorovSmirnovPoints) {
  // Miller (1956), n = 10, one-sided levels 0.10, 0.05, 0.025, 0.01, 0.005.
  const struct {
    double p;
    double point;
  } miller[] = {{0.10, 0.32260}, {0.05, 0.36866}, {0.025, 0.40925}, {0.01, 0.45662}, {0.005, 0.48893}};
  for (const auto& row : miller) {
    EXPECT_NEAR(UpperPoint(10, 10, row.p), row.point, 5e-6) << "p = " << row.p;
  }
}

TEST(CusumSquaresClosedForm, OneUniformByHand) {
  // m = 1: C = 1/2 - U, so P(C >= c) = 1/2 - c.
  for (double c : {0.1, 0.3, 0.45, 0.495}) EXPECT_NEAR(LineCrossingTail(1, 2, c), 0.5 - c, 1e-15);
}

// Every tabulated value (m = 1 .. 100) is the exact point to five decimals.
// The published table rounds four points that lie within 2e-7 of a
// half-unit tie the other way (m = 79, 97 at 10%, m = 95, 97 at 5%: at most
// 5.2e-6 off), hence 6e-6; a wrong digit is off by far more.
TEST(CusumSquaresCriticalValue, TableHoldsTheExactPointsToFiveDecimals) {
  for (const LevelCase& level : kLevels) {
    for (std::int32_t m = 1; m <= 100; ++m) {
      const double exact = UpperPoint(m, m + 1.0, level.alpha / 2);
      EXPECT_NEAR(CusumSquaresCriticalValue(m, level.level), exact, 6e-6)
          << "m = " << m << ", alpha = " << level.alpha;
    }
  }
}

// Above the table the response surface, rounded to five decimals, stays
// within 1e-5 of the exact point.
TEST(CusumSquaresCriticalValue, ResponseSurfaceStaysWithin1e5OfTheExactPoints) {
  for (const LevelCase& level : kLevels) {
    for (std::int32_t m : {101, 102, 125, 150, 200, 300, 500, 1000, 2000, 5000}) {
      const double exact = UpperPoint(m, m + 1.0, level.alpha / 2);
      EXPECT_NEAR(CusumSquaresCriticalValue(m, level.level), exact, 1e-5)
          << "m = " << m << ", alpha = " << level.alpha;
    }
  }
}

// The response surface joins the table at m = 100 within 1e-5 at each level,
// n_r = 203 (m = 100) reads the table and n_r = 204 (m = 101) the surface.
TEST(CusumSquaresCriticalValue, TableAndResponseSurfaceJoin) {
  struct Level {
    StabilityLevel level;
    double a, b, d, table100;
  };
  const Level levels[] = {{StabilityLevel::kTenPercent, 122387.34, 73516.97, 67000.69, 0.11496},
                          {StabilityLevel::kFivePercent, 135810.15, 88586.94, 67012.18, 0.12823},
                          {StabilityLevel::kOnePercent, 162762.36, 123658.61, 67037.24, 0.15483}};
  for (const Level& l : levels) {
    EXPECT_EQ(CusumSquaresCriticalValue(100, l.level), l.table100);
    EXPECT_EQ(CusumSquaresCriticalValue(203 / 2 - 1, l.level), l.table100);
    const double surface101 = (l.a - l.b / 101 - l.d / std::sqrt(101.0)) / std::sqrt(101.0);
    EXPECT_NEAR(CusumSquaresCriticalValue(204 / 2 - 1, l.level), std::round(surface101) * 1e-5, 1e-15);
    const double surface100 = (l.a - l.b / 100 - l.d / 10) / 10 * 1e-5;
    EXPECT_NEAR(surface100, l.table100, 1e-5);
  }
  EXPECT_EQ(CusumSquaresCriticalValue(0, StabilityLevel::kFivePercent), 0.475);
  EXPECT_EQ(CusumSquaresCriticalValue(-1, StabilityLevel::kOnePercent), 0.495);
}

// For large m, sqrt(m) c0 tends to the Kolmogorov-Smirnov quantiles of the
// supremum of a Brownian bridge: 1.2238, 1.3581, 1.6276 at 10%, 5%, 1%
// (Smirnov 1948, Ann. Math. Statist. 19).
TEST(CusumSquaresCriticalValue, TendsToTheKolmogorovQuantiles) {
  const std::int32_t m = 40000;
  EXPECT_NEAR(CusumSquaresCriticalValue(m, StabilityLevel::kTenPercent) * 200, 1.2238, 0.01);
  EXPECT_NEAR(CusumSquaresCriticalValue(m, StabilityLevel::kFivePercent) * 200, 1.3581, 0.01);
  EXPECT_NEAR(CusumSquaresCriticalValue(m, StabilityLevel::kOnePercent) * 200, 1.6276, 0.01);
}

}  // namespace
}  // namespace kestrel
