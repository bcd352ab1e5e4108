// Fixed failure values, argument limits and branch choices of the
// probability routines.
#include <cmath>

#include <gtest/gtest.h>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "distributions/beta_evaluations.h"
#include "distributions/missing_value.h"
#include "distributions/probabilities.h"
#include "oracle_support.h"

namespace kestrel {
namespace {

using testing::Real;

TEST(NormalCdf, EdgeCases) {
  EXPECT_EQ(NormalCdf(0.0), 0.5);
  EXPECT_EQ(NormalCdf(-38.0), 0.0);  // e^(-x^2/2) is below the smallest normal
  EXPECT_EQ(NormalCdf(40.0), 1.0);
  EXPECT_EQ(NormalCdf(-1e300), 0.0);
  // Abramowitz and Stegun, table 26.1: Phi(1.96) = 0.9750021048.
  EXPECT_NEAR(NormalCdf(-1.96), 0.0249979, 5e-8);
  EXPECT_NEAR(NormalCdf(1.96), 0.9750021048, 1e-10);
  EXPECT_TRUE(std::isnan(NormalCdf(kDistributionMissingValue)));
}

TEST(IncompleteGamma, FailureAndBoundaryValues) {
  double p = 7.0;
  double q = 7.0;
  double density = 7.0;
  EXPECT_EQ(IncompleteGamma(-1.0, 2.0, &p, &q, &density), 1);
  EXPECT_EQ(p, -2.0);
  EXPECT_EQ(q, -2.0);
  EXPECT_EQ(density, 0.0);
  EXPECT_EQ(IncompleteGamma(1.0, -0.5, &p, &q, &density), 1);
  EXPECT_EQ(IncompleteGamma(kDistributionMissingValue, 2.0, &p, &q, &density), 1);

  ASSERT_EQ(IncompleteGamma(3.0, 0.0, &p, &q, &density), 0);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(q, 0.0);
  ASSERT_EQ(IncompleteGamma(0.0, 1.0, &p, &q, &density), 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
  EXPECT_EQ(density, 1.0);
  ASSERT_EQ(IncompleteGamma(0.0, 2.5, &p, &q, &density), 0);
  EXPECT_EQ(density, 0.0);
}

TEST(IncompleteGamma, BranchesAgreeWithClosedFormsAndBoost) {
  double p = 0.0;
  double q = 0.0;
  double density = 0.0;
  // Shape 0.5 goes through shape 1.5: P(1/2, x) = erf(sqrt x), density
  // e^-x / sqrt(pi x).
  for (double x : {0.01, 0.3, 1.5, 4.0, 30.0}) {
    ASSERT_EQ(IncompleteGamma(x, 0.5, &p, &q, &density), 0);
    EXPECT_LE(testing::RelativeError(p, boost::math::erf(std::sqrt(static_cast<Real>(x)))), 1e-14) << x;
    EXPECT_LE(testing::RelativeError(q, boost::math::erfc(std::sqrt(static_cast<Real>(x)))), 1e-13) << x;
    EXPECT_LE(testing::RelativeError(
                  density, std::exp(-static_cast<Real>(x)) / std::sqrt(3.14159265358979323846L * x)),
              1e-14);
  }
  // x = 1.5 above shape 1.2 (and above 1): Legendre's continued fraction.
  ASSERT_EQ(IncompleteGamma(1.5, 1.2, &p, &q, &density), 0);
  EXPECT_LE(testing::RelativeError(q, boost::math::gamma_q(1.2L, 1.5L)), 1e-14);
  EXPECT_LE(testing::RelativeError(density, boost::math::gamma_p_derivative(1.2L, 1.5L)), 1e-14);
  // Shape 2e9 at the centre: the Wilson-Hilferty branch.
  ASSERT_EQ(IncompleteGamma(2e9, 2e9, &p, &q, &density), 0);
  EXPECT_LE(testing::RelativeError(p, boost::math::gamma_p(2e9L, 2e9L)), 1e-12);
  EXPECT_DOUBLE_EQ(p + q, 1.0);
  // Shape 2e9 far below the centre: the large-shape continued fraction,
  // whose result is far below the smallest double.
  ASSERT_EQ(IncompleteGamma(1.9e9, 2e9, &p, &q, &density), 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 1.0);
}

TEST(IncompleteBeta, FailureAndBoundaryValues) {
  double value = 7.0;
  double density = 7.0;
  ASSERT_EQ(IncompleteBeta(0.5, 1.0, 1.0, &value, &density), 0);
  EXPECT_DOUBLE_EQ(value, 0.5);
  EXPECT_DOUBLE_EQ(density, 1.0);
  for (auto [x, a, b] : {std::tuple{1.2, 2.0, 3.0},
                         {-0.1, 2.0, 3.0},
                         {0.5, 0.0, 3.0},
                         {0.5, 2.0, -1.0},
                         {kDistributionMissingValue, 2.0, 3.0}}) {
    value = 7.0;
    density = 7.0;
    EXPECT_EQ(IncompleteBeta(x, a, b, &value, &density), -1);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(density, 0.0);
  }
  value = 7.0;
  density = 7.0;
  EXPECT_EQ(IncompleteBeta(0.5, 3e9, 2.0, &value, &density), 1);
  EXPECT_EQ(IncompleteBeta(0.5, 2.0, 2147483648.0, &value, &density), 1);
  EXPECT_EQ(value, 7.0);  // untouched
  EXPECT_EQ(density, 7.0);

  ASSERT_EQ(IncompleteBeta(0.0, 2.0, 3.0, &value, &density), 0);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(density, 0.0);
  ASSERT_EQ(IncompleteBeta(1.0, 2.0, 3.0, &value, &density), 0);
  EXPECT_EQ(value, 1.0);
  // A log density below the exponential range: the side of the mean decides.
  ASSERT_EQ(IncompleteBeta(0.01, 500.0, 500.0, &value, &density), 0);
  EXPECT_EQ(value, 0.0);
  ASSERT_EQ(IncompleteBeta(0.99, 500.0, 500.0, &value, &density), 0);
  EXPECT_EQ(value, 1.0);
}

TEST(IncompleteBeta, UnrepresentableDensityIsAFailureNotAnOverflow) {
  // x^(a-1) at a subnormal x with a shape far below 1 exceeds the largest
  // double; the routine reports failure instead of letting the guarded
  // exponential stop the run.
  double value = 0.0;
  double density = 0.0;
  EXPECT_EQ(IncompleteBeta(1e-320, 0.001, 2.0, &value, &density), -1);
  EXPECT_EQ(value, -1.0);
}

TEST(IncompleteBeta, PaulsonStandsInOnlyForLargeShapes) {
  using distributions_detail::PaulsonApplies;
  EXPECT_TRUE(PaulsonApplies(6000.0, 150.0));
  EXPECT_TRUE(PaulsonApplies(150.0, 6000.0));
  EXPECT_FALSE(PaulsonApplies(4000.0, 150.0));
  EXPECT_FALSE(PaulsonApplies(6000.0, 100.0));
  // Paulson's cube-root approximation is good to about 1e-4 absolute at
  // these shapes (its error is of order 1/min(a, b)).
  for (double x : {0.9740, 0.9750, 0.9756, 0.9765, 0.9775}) {
    const double approximation = distributions_detail::PaulsonApproximation(x, 6000.0, 150.0);
    EXPECT_NEAR(approximation, static_cast<double>(boost::math::ibeta(6000.0L, 150.0L, static_cast<Real>(x))),
                2e-4)
        << x;
  }
}

TEST(IncompleteBeta, ContinuedFractionReportsWhenItHasNotSettled) {
  // A fraction over a missing shape never settles and must say so.
  double fraction = 0.0;
  EXPECT_TRUE(distributions_detail::BetaContinuedFraction(0.3, 0.7, 2.0, 3.0, &fraction));
  EXPECT_FALSE(
      distributions_detail::BetaContinuedFraction(0.3, 0.7, kDistributionMissingValue, 3.0, &fraction));
}

TEST(TailProbabilities, FailureValuesAndLimits) {
  EXPECT_EQ(ChiSquareUpperTail(0.0, 3), 1.0);
  EXPECT_TRUE(IsOrdinaryMissing(ChiSquareUpperTail(-1.0, 3)));
  EXPECT_TRUE(IsOrdinaryMissing(ChiSquareUpperTail(2.0, -1)));
  // Chi-square table: the 95% point of chi-square(1) is 3.84145882.
  EXPECT_NEAR(ChiSquareUpperTail(3.84145882, 1), 0.05, 5e-7);

  EXPECT_EQ(FUpperTail(0.0, 2.0, 10.0), 1.0);
  EXPECT_EQ(FUpperTail(-0.1, 2.0, 10.0), -1.0);
  EXPECT_EQ(FUpperTail(1.0, 0.0, 10.0), -1.0);
  EXPECT_EQ(FUpperTail(1.0, 2.0, -3.0), -1.0);
  EXPECT_EQ(FUpperTail(1.0, 5e9, 10.0), -2.0);   // a shape above 2147483647
  EXPECT_EQ(FUpperTail(1e308, 1e10, 1.0), 0.0);  // z underflows to 0

  EXPECT_EQ(TwoSidedTPValue(0.0, 10), 1.0);
  EXPECT_EQ(TwoSidedTPValue(4.0, 0), -2.0);
  EXPECT_EQ(TwoSidedTPValue(4.0, -3), -2.0);

  EXPECT_TRUE(IsOrdinaryMissing(BetaTwoSidedPValue(0.5, 1)));
  EXPECT_TRUE(IsOrdinaryMissing(BetaTwoSidedPValue(2e154, 10)));
  EXPECT_TRUE(IsOrdinaryMissing(BetaTwoSidedPValue(kDistributionMissingValue, 10)));
  EXPECT_EQ(BetaTwoSidedPValue(10.0, 4), 0.0);  // t^2/n capped at 1
  EXPECT_EQ(BetaTwoSidedPValue(0.0, 4), 1.0);
}

}  // namespace
}  // namespace kestrel
