// Inverse incomplete beta, t and F quantiles: edge cases and accuracy
// against Boost.Math (long double) over grids of degrees of freedom and
// probabilities from 1e-300 to 1 - 1e-16.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>

#include "distributions/quantiles.h"
#include "oracle_support.h"

namespace kestrel {
namespace {

using testing::kTargetRelativeError;
using testing::Real;
using testing::RelativeError;

// Half a unit in the last place of doubles just below 1 (with a factor 2 of
// margin): the rounding of a quantity formed as 1 - x for x near 1.
constexpr double kComplementRounding = 1.2e-16;

// The Newton iteration of the inverse beta function stops after 30
// evaluations; far in a tail, from a start off by many orders of magnitude
// of the probability, it may not settle and the routines then report
// failure. Closer in than this they must always answer.
constexpr double kAlwaysAnswersFrom = 1e-12;

TEST(IncompleteBetaInverse, EdgeCases) {
  double x = 0.0;
  ASSERT_EQ(IncompleteBetaInverse(0.5, 1.0, 1.0, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-15);
  ASSERT_EQ(IncompleteBetaInverse(0.0, 2.0, 3.0, &x), 0);
  EXPECT_EQ(x, 0.0);
  ASSERT_EQ(IncompleteBetaInverse(1.0, 2.0, 3.0, &x), 0);
  EXPECT_EQ(x, 1.0);
  // p = 0.9 is solved as 0.1 with the shapes exchanged.
  ASSERT_EQ(IncompleteBetaInverse(0.9, 2.0, 5.0, &x), 0);
  EXPECT_LE(RelativeError(x, boost::math::ibeta_inv(2.0L, 5.0L, static_cast<Real>(0.9))), 1e-12);
  x = 7.0;
  EXPECT_EQ(IncompleteBetaInverse(0.3, -1.0, 2.0, &x), 1);
  EXPECT_EQ(x, -1.0);
}

TEST(IncompleteBetaInverse, FarTailWithShapesNearOneDoesNotOverflowItsStart) {
  // The normal-quantile start a / (a + b e^(2w)) has 2w beyond the
  // exponential's range here; the small-value start x = p^(1/a) takes over.
  double x = 0.0;
  ASSERT_EQ(IncompleteBetaInverse(1e-300, 1.01, 1.01, &x), 0);
  EXPECT_LE(RelativeError(x, boost::math::ibeta_inv(1.01L, 1.01L, 1e-300L)), kTargetRelativeError);
}

TEST(IncompleteBetaInverse, AgreesWithBoost) {
  const std::vector<double> shapes = {0.2, 0.5, 1.0, 1.7, 5.0, 30.0, 500.0};
  for (double a : shapes) {
    for (double b : shapes) {
      for (Real target : testing::TailProbabilities()) {
        const double p = static_cast<double>(target);
        const Real reference = testing::BetaInverse(a, b, p);
        if (std::isnan(reference) || reference < 1e-300L) continue;  // no oracle, or below the double range
        double x = 0.0;
        const int status = IncompleteBetaInverse(p, a, b, &x);
        if (status != 0) {
          EXPECT_EQ(x, -1.0);
          EXPECT_LT(std::min(p, 1 - p), kAlwaysAnswersFrom) << a << " " << b << " " << p;
          continue;
        }
        // Above the median the answer is 1 minus the reflected one.
        const double bound = kTargetRelativeError +
                             (p > 0.5 ? kComplementRounding / static_cast<double>(reference) : 0.0);
        EXPECT_LE(RelativeError(x, reference), bound) << a << " " << b << " " << p;
      }
    }
  }
}

TEST(TQuantile, EdgeCases) {
  double t = 7.0;
  ASSERT_EQ(TQuantile(0.975, 10.0, &t), 0);
  EXPECT_NEAR(t, 2.228139, 5e-7);             // Student's t table, 10 df, 97.5%
  ASSERT_EQ(TQuantile(0.5005, 30.0, &t), 0);  // near-median series
  EXPECT_LE(RelativeError(t, boost::math::quantile(boost::math::students_t_distribution<Real>(30),
                                                   static_cast<Real>(0.5005))),
            1e-10);
  ASSERT_EQ(TQuantile(0.5, 0.5, &t), 0);  // df < 1: through the inverse beta
  EXPECT_EQ(t, 0.0);
  ASSERT_EQ(TQuantile(0.5, 4.0, &t), 0);
  EXPECT_EQ(t, 0.0);
  t = 7.0;
  EXPECT_EQ(TQuantile(1.0, 5.0, &t), 1);
  EXPECT_EQ(TQuantile(0.0, 5.0, &t), 1);
  EXPECT_EQ(TQuantile(0.3, 0.0, &t), 1);
  EXPECT_EQ(TQuantile(std::numeric_limits<double>::quiet_NaN(), 5.0, &t), 1);
  EXPECT_EQ(t, 7.0);  // bad arguments leave the output alone
  // A failed computation leaves 0: the Cauchy quantile at 1e-300 needs a
  // beta argument of 1e-600.
  EXPECT_EQ(TQuantile(1e-300, 1.0, &t), 1);
  EXPECT_EQ(t, 0.0);
}

// t quantile from Boost's inverse beta function, using its complement
// output so that 1 - x is exact.
Real ReferenceT(double p, double df) {
  const Real lower = static_cast<Real>(p);
  const Real two_sided = 2 * std::min(lower, 1 - lower);
  Real complement = 0;
  const Real x = testing::BetaInverse(df / 2, 0.5, static_cast<double>(two_sided), &complement);
  const Real t = std::sqrt(df * complement / x);
  return lower < 0.5L ? -t : t;
}

TEST(TQuantileAccuracy, GridOfDegreesOfFreedomAndProbabilities) {
  std::vector<Real> targets = testing::TailProbabilities();
  for (Real near_median : {0.4985L, 0.4995L, 0.5004L, 0.5012L}) targets.push_back(near_median);
  int checked = 0;
  for (double df : {0.5, 1.0, 2.0, 2.5, 3.0, 5.0, 10.0, 30.0, 100.0, 1000.0, 1e4, 1e5}) {
    for (Real target : targets) {
      const double p = static_cast<double>(target);
      if (p >= 1.0 || p == 0.5) continue;
      double t = 0.0;
      if (TQuantile(p, df, &t) != 0) {
        EXPECT_EQ(t, 0.0);
        EXPECT_LT(std::min(p, 1 - p), kAlwaysAnswersFrom) << df << " " << p;
        continue;
      }
      const Real reference = ReferenceT(p, df);
      const bool median_series = std::fabs(p - 0.5) < 0.001 && df >= 1.0;
      // Outside the median series t = sqrt(df (1 - x)/x), and for small |t|
      // the x from the reflected inverse is 1 minus a small number: 1 - x
      // then keeps only an absolute 1e-16, i.e. relative 1e-16 (t^2 + df)/t^2,
      // half of which reaches t.
      const Real t2 = reference * reference;
      const double bound = kTargetRelativeError +
                           (median_series ? 0.0 : static_cast<double>(kComplementRounding * (t2 + df) / t2));
      EXPECT_LE(RelativeError(t, reference), bound) << df << " " << p;
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

TEST(FQuantile, EdgeCases) {
  EXPECT_NEAR(FQuantile(0.05, 2.0, 10.0), 4.102821, 5e-7);  // F table, 5% point of F(2, 10)
  EXPECT_EQ(FQuantile(1.0, 2.0, 10.0), 0.0);
  EXPECT_EQ(FQuantile(0.0, 2.0, 10.0), -1.0);
  EXPECT_EQ(FQuantile(1.5, 2.0, 10.0), -1.0);
  EXPECT_EQ(FQuantile(0.05, 0.0, 10.0), -1.0);
  EXPECT_EQ(FQuantile(0.05, 2.0, -1.0), -1.0);
  EXPECT_EQ(FQuantile(std::numeric_limits<double>::quiet_NaN(), 2.0, 10.0), -1.0);
}

TEST(FQuantileAccuracy, GridOfDegreesOfFreedomAndProbabilities) {
  const std::vector<double> dfs = {0.7, 1, 2, 2.5, 3, 5, 10, 30, 100, 1000, 10000};
  int checked = 0;
  for (double df1 : dfs) {
    for (double df2 : dfs) {
      for (Real target : testing::TailProbabilities()) {
        const double p = static_cast<double>(target);
        if (p >= 1.0) continue;
        // F = df2 (1 - e)/(df1 e) with e = I^-1(p; df2/2, df1/2).
        Real complement = 0;
        const Real e = testing::BetaInverse(df2 / 2, df1 / 2, p, &complement);
        const Real reference = df2 * complement / (df1 * e);
        if (!(reference < 1e308L) || !(reference > 1e-300L))
          continue;  // no oracle, or outside the double range
        const double f = FQuantile(p, df1, df2);
        if (f == -1.0) {
          EXPECT_LT(std::min(p, 1 - p), kAlwaysAnswersFrom) << df1 << " " << df2 << " " << p;
          continue;
        }
        // The routine forms 1 - e; for small F (p near 1) e is near 1 and
        // 1 - e keeps only an absolute 1e-16: relative 1e-16 / (1 - e).
        const double bound = kTargetRelativeError + static_cast<double>(kComplementRounding / complement);
        EXPECT_LE(RelativeError(f, reference), bound) << df1 << " " << df2 << " " << p;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2500);
}

}  // namespace
}  // namespace kestrel
