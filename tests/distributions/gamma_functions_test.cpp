// Log-gamma, Stirling correction, log1p, log-beta and digamma: the stated
// edge cases and agreement with Boost.Math over their working ranges.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>

#include "distributions/gamma_functions.h"
#include "distributions/missing_value.h"
#include "oracle_support.h"

namespace kestrel {
namespace {

using testing::Real;

TEST(LogGamma, EdgeCases) {
  EXPECT_EQ(LogGamma(1.0), 0.0);
  EXPECT_EQ(LogGamma(2.0), 0.0);
  EXPECT_EQ(LogGamma(0.0), -99.0);
  EXPECT_EQ(LogGamma(-3.5), -99.0);
  EXPECT_EQ(LogGamma(2.225073858507201e-308), -99.0);  // the smallest normal double
  EXPECT_NEAR(LogGamma(0.5), std::log(2.0) - 0.12078223763524522, 1e-16);
  EXPECT_NEAR(LogGamma(0.5), 0.5 * std::log(std::numbers::pi), 2e-16);
  // 7.5 takes the half-integer shortcut: ln(6.5 * 5.5 * ... * 1.5) + ln Gamma(1.5).
  EXPECT_NEAR(LogGamma(7.5), static_cast<double>(boost::math::lgamma(7.5L)), 4e-15);
  const double log_factorial_14 = std::log(87178291200.0);
  EXPECT_NEAR(LogGamma(15.0), log_factorial_14, 1e-15 * log_factorial_14);
}

TEST(LogGamma, AgreesWithBoost) {
  // The rational approximations on [1, 2] and Stirling's series are good to
  // a few units of 1e-16 of max(1, |ln Gamma|).
  for (double x = 1e-6; x < 1e7; x *= 1.0137) {
    const Real reference = boost::math::lgamma(static_cast<Real>(x));
    EXPECT_LE(std::fabs(LogGamma(x) - reference) / std::max<Real>(1, std::fabs(reference)), 1e-15) << x;
  }
}

TEST(StirlingCorrection, IsTheRemainderOfStirlingsSeries) {
  for (double x : {10.0, 15.0, 37.5, 1e3, 1e6}) {
    const Real reference = boost::math::lgamma(static_cast<Real>(x)) -
                           ((x - 0.5L) * std::log(static_cast<Real>(x)) - x + 0.91893853320467274178L);
    EXPECT_NEAR(StirlingCorrection(x), static_cast<double>(reference),
                1e-15 * std::max<Real>(1e-3L, std::fabs(reference)) + 1e-16 * x * std::log(x))
        << x;
  }
}

TEST(Log1p, SeriesAndRuntimeBranches) {
  // 0.03125 takes the series, 0.0313 the runtime's log(1 + x); at such x the
  // rounding of 1 + x costs the runtime form up to eps/(2x) relative, about
  // 16 units in the last place.
  const Real series_reference = std::log1p(0.03125L);
  EXPECT_LE(testing::RelativeError(Log1p(0.03125), series_reference), 2.3e-16);
  EXPECT_LE(testing::RelativeError(Log1p(0.0313), std::log1p(static_cast<Real>(0.0313))), 1.1e-16 / 0.0313);
  for (double x = -0.03125; x <= 0.03125; x += 0.0003) {
    if (x == 0.0) continue;
    EXPECT_LE(testing::RelativeError(Log1p(x), std::log1p(static_cast<Real>(x))), 4.5e-16) << x;
  }
  EXPECT_EQ(Log1p(0.0), 0.0);
  EXPECT_EQ(Log1p(1e-300), 1e-300);
}

// ln B(a, b) from Boost's beta function where it is representable in long
// double (a difference of log-gammas would cancel there), else from
// log-gammas, whose size then dominates.
Real ReferenceLogBeta(double a, double b) {
  try {
    const Real beta = boost::math::beta(static_cast<Real>(a), static_cast<Real>(b));
    if (beta > 0 && std::isfinite(beta)) return std::log(beta);
  } catch (const std::exception&) {
  }
  return boost::math::lgamma(static_cast<Real>(a)) + boost::math::lgamma(static_cast<Real>(b)) -
         boost::math::lgamma(static_cast<Real>(a) + b);
}

TEST(LogBeta, EdgeCasesAndBoost) {
  EXPECT_NEAR(LogBeta(0.5, 0.5), std::log(std::numbers::pi), 4e-16);
  EXPECT_EQ(LogBeta(0.0, 1.0), 99.0);
  EXPECT_EQ(LogBeta(1.0, -2.0), 99.0);
  // (2, 20) uses Stirling's series for the larger argument: ln B = -ln(20 * 21).
  EXPECT_NEAR(LogBeta(2.0, 20.0), -std::log(420.0), 1e-15);
  for (double a = 0.01; a < 1e7; a *= 3.1) {
    for (double b = 0.01; b < 1e7; b *= 2.7) {
      const Real reference = ReferenceLogBeta(a, b);
      // The large-argument form sums terms of size p ln q; its rounding is
      // relative to their magnitude, not to the (possibly small) result.
      const double scale = std::max(1.0, std::min(a, b) * std::log(std::max(a, b)));
      EXPECT_LE(std::fabs(LogBeta(a, b) - reference), 2e-15 * std::max<Real>(scale, std::fabs(reference)))
          << a << " " << b;
    }
  }
}

TEST(Digamma, EdgeCases) {
  double value = 0.0;
  ASSERT_EQ(Digamma(1.0, &value), 0);
  EXPECT_NEAR(value, -0.5772156649015329, 2.3e-16);  // minus Euler's constant, to an ulp
  ASSERT_EQ(Digamma(1.4616321449683622, &value), 0);
  EXPECT_NEAR(value, 0.0, 1e-16);
  for (double pole : {-2.0, -2.0 + 1e-13, 0.0, -1e6}) {
    EXPECT_EQ(Digamma(pole, &value), 1) << pole;
    EXPECT_TRUE(IsOrdinaryMissing(value));
  }
  EXPECT_EQ(Digamma(-3e9, &value), 1);
  ASSERT_EQ(Digamma(-2.5, &value), 0);
  EXPECT_NEAR(value, static_cast<double>(boost::math::digamma(-2.5L)), 1e-14);
  ASSERT_EQ(Digamma(20.0, &value), 0);  // asymptotic series
  EXPECT_NEAR(value, static_cast<double>(boost::math::digamma(20.0L)), 1e-15);
}

TEST(Digamma, AgreesWithBoost) {
  // Below 0.5 the reflection term pi cot(pi x) carries the rounding of pi x:
  // an absolute error of order eps |x| / distance^2 near a pole, where psi
  // itself grows like 1 / distance, so a relative error of order
  // eps |x| / distance (1e-15 |x| / distance covers the tested points).
  double value = 0.0;
  for (double x = -20.3; x < 1e6; x = x < 0 ? x + 0.0731 : x * 1.013 + 1e-3) {
    ASSERT_EQ(Digamma(x, &value), 0) << x;
    const Real reference = boost::math::digamma(static_cast<Real>(x));
    const double distance = x < 0.5 ? std::fabs(x - std::round(x)) : 1.0;
    const double bound = 2e-15 + (x < 0.5 ? 1e-15 * std::fabs(x) / distance : 0.0);
    EXPECT_LE(std::fabs(value - reference) / std::max<Real>(1, std::fabs(reference)), bound) << x;
  }
}

TEST(GammaHalfStep, RelativelyAccurateAtEveryScale) {
  // ln Gamma(x + 1/2) - ln Gamma(x) and psi(x + 1/2) - psi(x) against the
  // same differences in 50 digits: both keep their relative accuracy where
  // the plain difference of double values cancels (psi(x + 1/2) - psi(x)
  // is about 1/(2x) while each term is about ln x).
  using Wide = boost::multiprecision::cpp_bin_float_50;
  for (double x = 0.75; x < 1e9; x *= 1.37) {
    const Wide w = x;
    const Wide log_ratio = boost::math::lgamma(w + Wide(0.5)) - boost::math::lgamma(w);
    const Wide digamma_step = boost::math::digamma(w + Wide(0.5)) - boost::math::digamma(w);
    EXPECT_LE(std::fabs(LogGammaHalfStep(x) - static_cast<double>(log_ratio)),
              (x < 64 ? 1e-13 : 2e-15) * std::max(1.0, std::fabs(static_cast<double>(log_ratio))))
        << x;
    double value = 0.0;
    ASSERT_EQ(DigammaHalfStep(x, &value), 0) << x;
    EXPECT_LE(std::fabs(value / static_cast<double>(digamma_step) - 1.0), x < 64 ? 5e-13 : 1e-15) << x;
  }
}

TEST(GammaHalfStep, PolesGiveTheMissingValue) {
  double value = 0.0;
  EXPECT_EQ(DigammaHalfStep(-0.5, &value), 1);
  EXPECT_TRUE(IsOrdinaryMissing(value));
  EXPECT_EQ(DigammaHalfStep(-3.0, &value), 1);
  EXPECT_TRUE(IsOrdinaryMissing(value));
}

}  // namespace
}  // namespace kestrel
