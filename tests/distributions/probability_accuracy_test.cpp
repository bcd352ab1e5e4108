// Accuracy of the probabilities against Boost.Math (long double) over grids
// of arguments and degrees of freedom, with the arguments chosen so that the
// probabilities run from 1e-300 to 1 - 1e-16. The target is a relative error
// of 1e-10; where the method of a routine cannot reach it, the bound that
// does hold is asserted and its reason given next to it.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "distributions/gamma_functions.h"
#include "distributions/missing_value.h"
#include "distributions/probabilities.h"
#include "oracle_support.h"

namespace kestrel {
namespace {

using testing::kEpsilon;
using testing::kTargetRelativeError;
using testing::Real;
using testing::RelativeError;

// Smallest reference probability checked: below it the result would be
// subnormal or zero.
constexpr Real kSmallestChecked = 1e-305L;

TEST(NormalCdfAccuracy, FromFarLowerTailToOneMinusEpsilon) {
  boost::math::normal_distribution<Real> normal;
  for (double x = -37.5; x <= 8.3; x += 0.0173) {
    const Real reference = boost::math::cdf(normal, static_cast<Real>(x));
    EXPECT_LE(RelativeError(NormalCdf(x), reference), kTargetRelativeError) << x;
  }
}

// Rounding bound of the log gamma density as the routine forms it: directly
// (terms of size |(f-1) ln x|, x and ln Gamma(f)) for small shapes or far
// from the centre, else through ln(x/f), whose rounding is scaled by f.
double GammaLogDensityScale(double x, double f) {
  if (f < 10.0 || std::fabs(x / f - 1.0) > 0.3) {
    return std::fabs((f - 1.0) * std::log(x)) + x + std::fabs(LogGamma(f));
  }
  return f;
}

TEST(ChiSquareAccuracy, GridOfDegreesOfFreedomAndTailProbabilities) {
  int checked = 0;
  for (int df : {1, 2, 3, 4, 5, 7, 10, 15, 20, 30, 50, 100, 200, 500, 1000, 5000, 10000, 100000}) {
    boost::math::chi_squared_distribution<Real> chi_square(df);
    for (Real target : testing::TailProbabilities()) {
      const double x = static_cast<double>(
          boost::math::quantile(boost::math::complement(chi_square, target)));
      const Real reference = boost::math::cdf(boost::math::complement(chi_square, static_cast<Real>(x)));
      if (reference < kSmallestChecked) continue;
      const double value = ChiSquareUpperTail(x, df);
      ASSERT_FALSE(std::isnan(value)) << "df " << df << " x " << x;
      const double shape = df / 2.0;
      const double f = shape < 1.0 ? shape + 1.0 : shape;
      // Rounding of the log density becomes relative error of the result.
      double bound = kTargetRelativeError + 4 * kEpsilon * GammaLogDensityScale(x / 2.0, f);
      // For shapes below 1 the upper tail is Q(s + 1) minus a density term of
      // nearly the same size; their ratio grows like x/s, and so does the
      // relative error (1e-13 per unit of x/s covers the two terms' rounding).
      if (shape < 1.0) bound = std::max(bound, 1e-13 * (x / 2.0) / shape);
      EXPECT_LE(RelativeError(value, reference), bound)
          << "df " << df << " target " << static_cast<double>(target);
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
}

TEST(ChiSquareAccuracy, HugeDegreesOfFreedomFailNearTheCentreWithTheMissingValue) {
  // At shape 5e5 the series needs more than its 2000 terms and Legendre's
  // fraction more than its 1000 steps near the centre: the routine says so
  // with the missing value. Where it answers, the answer holds.
  constexpr int kDf = 1000000;
  EXPECT_TRUE(IsOrdinaryMissing(ChiSquareUpperTail(kDf, kDf)));
  boost::math::chi_squared_distribution<Real> chi_square(kDf);
  int answered = 0;
  for (Real target : testing::TailProbabilities()) {
    const double x = static_cast<double>(boost::math::quantile(boost::math::complement(chi_square, target)));
    const Real reference = boost::math::cdf(boost::math::complement(chi_square, static_cast<Real>(x)));
    const double value = ChiSquareUpperTail(x, kDf);
    if (std::isnan(value)) {
      EXPECT_TRUE(IsOrdinaryMissing(value));
      continue;
    }
    ++answered;
    EXPECT_LE(RelativeError(value, reference),
              kTargetRelativeError + 4 * kEpsilon * GammaLogDensityScale(x / 2.0, kDf / 2.0));
  }
  EXPECT_GT(answered, 10);
}

TEST(IncompleteGammaAccuracy, NonIntegralShapesWithDensities) {
  for (double shape : {0.05, 0.3, 0.5, 0.9, 1.3, 2.7, 7.5, 12.5, 150.3, 2500.5}) {
    for (Real target : testing::TailProbabilities()) {
      const double x = static_cast<double>(boost::math::gamma_q_inv(static_cast<Real>(shape), target));
      if (x == 0.0) continue;
      const Real upper = boost::math::gamma_q(static_cast<Real>(shape), static_cast<Real>(x));
      const Real lower = boost::math::gamma_p(static_cast<Real>(shape), static_cast<Real>(x));
      if (upper < kSmallestChecked || lower < kSmallestChecked) continue;
      double p = 0.0;
      double q = 0.0;
      double density = 0.0;
      ASSERT_EQ(IncompleteGamma(x, shape, &p, &q, &density), 0) << shape << " " << x;
      const double f = shape < 1.0 ? shape + 1.0 : shape;
      double bound = kTargetRelativeError + 4 * kEpsilon * GammaLogDensityScale(x, f);
      if (shape < 1.0) bound = std::max(bound, 1e-13 * x / shape);  // cancellation as above
      // Only the directly computed side is held to a relative bound; the
      // other one is 1 minus it.
      const bool lower_is_direct = x <= f || x <= 1.0;
      if (lower_is_direct) {
        EXPECT_LE(RelativeError(p, lower), bound) << shape << " " << x;
        EXPECT_NEAR(q, static_cast<double>(upper), 2 * kEpsilon + bound * static_cast<double>(lower));
      } else {
        EXPECT_LE(RelativeError(q, upper), bound) << shape << " " << x;
        EXPECT_NEAR(p, static_cast<double>(lower), 2 * kEpsilon + bound * static_cast<double>(upper));
      }
      const Real reference_density = boost::math::gamma_p_derivative(static_cast<Real>(shape),
                                                                     static_cast<Real>(x));
      if (reference_density > kSmallestChecked && reference_density < 1e300L) {
        EXPECT_LE(RelativeError(density, reference_density), bound) << shape << " " << x;
      }
    }
  }
}

TEST(IncompleteGammaAccuracy, WilsonHilfertyBranchForShapesAboveABillion) {
  // The normal approximation with its correction term, at z standard
  // deviations from the centre. Its t is formed from cbrt(x/f) - 1, a
  // difference of size |z|/(3 sqrt f) ~ 1e-5, so t carries an absolute
  // rounding error of about 3 eps sqrt(f) ~ 3e-11; together with the
  // truncation of the approximation (order 1/f, growing with z^2 in the
  // tails) this gives a relative error of at most 1e-10 (1 + z^2/4).
  for (double f : {1e9, 1.07e9, 2e9}) {
    for (double z : {-8.0, -5.0, -3.0, -1.0, -0.1, 0.0, 0.5, 2.0, 4.0, 8.0, 30.0}) {
      const double x = f + z * std::sqrt(f);
      double p = 0.0;
      double q = 0.0;
      double density = 0.0;
      ASSERT_EQ(IncompleteGamma(x, f, &p, &q, &density), 0);
      const double bound = 1e-10 * (1.0 + z * z / 4.0);
      if (z <= 0.0) {
        EXPECT_LE(RelativeError(p, boost::math::gamma_p(static_cast<Real>(f), static_cast<Real>(x))), bound)
            << f << " " << z;
      } else {
        EXPECT_LE(RelativeError(q, boost::math::gamma_q(static_cast<Real>(f), static_cast<Real>(x))), bound)
            << f << " " << z;
      }
      EXPECT_DOUBLE_EQ(p + q, 1.0);
    }
  }
}

// Rounding bound of the log beta density: the sum of the sizes of its terms.
double BetaLogDensityScale(double x, double a, double b) {
  if (x <= 0.0 || x >= 1.0) return 0.0;
  return std::fabs((a - 1.0) * std::log(x)) + std::fabs((b - 1.0) * std::log1p(-x)) +
         std::fabs(LogBeta(a, b)) + 1.0;
}

// Error bound of a tail probability P = I_z(a, b) computed from a z whose
// complement w = 1 - z is tiny: besides the relative target and the log
// density rounding, the rounding of z (about eps/2 absolute) moves the
// result by that much times the beta density of the complement (shapes b, a)
// at w; for w below eps the density is taken at eps and scaled by 1/b to
// cover the whole of I_eps.
double BetaTailBound(Real reference, double z, Real w, double a, double b) {
  const double relative = kTargetRelativeError + 4 * kEpsilon * BetaLogDensityScale(z, a, b);
  const double rounding = 2 * kEpsilon * std::max(1.0, 1.0 / b) * testing::BetaDensityAtLeastEpsilon(b, a, w);
  return relative * static_cast<double>(reference) + rounding;
}

TEST(TwoSidedTAccuracy, GridOfDegreesOfFreedomAndTailProbabilities) {
  int checked = 0;
  for (int df : {1, 2, 3, 5, 10, 30, 100, 1000, 10000, 100000, 1000000}) {
    boost::math::students_t_distribution<Real> student(df);
    for (Real target : testing::TailProbabilities()) {
      const Real t = boost::math::quantile(boost::math::complement(student, target / 2));
      const double t_squared = static_cast<double>(t * t);
      const Real exact_t = std::sqrt(static_cast<Real>(t_squared));
      const Real reference = 2 * boost::math::cdf(boost::math::complement(student, exact_t));
      if (reference < kSmallestChecked) continue;
      const double value = TwoSidedTPValue(t_squared, df);
      ASSERT_GE(value, 0.0) << "df " << df << " t^2 " << t_squared;
      // P = I_z(df/2, 1/2) with z = df/(t^2 + df); near p = 1 the complement
      // w = t^2/(t^2 + df) is what matters and z's rounding limits it.
      const double z = df / (t_squared + df);
      const Real w = t_squared / (t_squared + static_cast<Real>(df));
      EXPECT_LE(std::fabs(value - reference), BetaTailBound(reference, z, w, df / 2.0, 0.5))
          << "df " << df << " target " << static_cast<double>(target);
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

TEST(FUpperTailAccuracy, GridOfDegreesOfFreedomAndTailProbabilities) {
  int checked = 0;
  const std::vector<double> dfs = {0.7, 1, 2, 2.5, 3, 5, 10, 30, 100, 1000, 10000, 100000};
  for (double df1 : dfs) {
    for (double df2 : dfs) {
      boost::math::fisher_f_distribution<Real> fisher(df1, df2);
      for (Real target : testing::TailProbabilities()) {
        Real quantile;
        try {
          quantile = boost::math::quantile(boost::math::complement(fisher, target));
        } catch (const std::exception&) {
          continue;  // beyond the long double range
        }
        const double f = static_cast<double>(quantile);
        if (!std::isfinite(f) || f == 0.0) continue;
        const Real reference = boost::math::cdf(boost::math::complement(fisher, static_cast<Real>(f)));
        if (reference < kSmallestChecked) continue;
        const double value = FUpperTail(f, df1, df2);
        ASSERT_GE(value, 0.0) << df1 << " " << df2 << " " << f;
        const double z = df2 / (f * df1 + df2);
        const Real w = f * df1 / (f * static_cast<Real>(df1) + df2);
        EXPECT_LE(std::fabs(value - reference), BetaTailBound(reference, z, w, df2 / 2.0, df1 / 2.0))
            << df1 << " " << df2 << " target " << static_cast<double>(target);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(IncompleteBetaAccuracy, ShapesAndTailsWithDensities) {
  const std::vector<double> shapes = {0.2, 0.5, 1.0, 1.7, 5.0, 30.0, 500.0, 20000.0};
  for (double a : shapes) {
    for (double b : shapes) {
      for (Real target : testing::TailProbabilities()) {
        const double x = static_cast<double>(testing::BetaInverse(a, b, static_cast<double>(target)));
        if (!(x > 0.0 && x < 1.0)) continue;
        const Real reference = boost::math::ibeta(static_cast<Real>(a), static_cast<Real>(b),
                                                  static_cast<Real>(x));
        if (reference < kSmallestChecked) continue;
        double value = 0.0;
        double density = 0.0;
        ASSERT_EQ(IncompleteBeta(x, a, b, &value, &density), 0) << a << " " << b << " " << x;
        const double bound = kTargetRelativeError + 4 * kEpsilon * BetaLogDensityScale(x, a, b);
        // Above the centre the routine returns 1 minus the other tail, so
        // its error there is absolute, at the rounding level of 1.
        EXPECT_LE(std::fabs(value - reference), bound * reference + 2 * kEpsilon)
            << a << " " << b << " " << x;
        const Real reference_density = boost::math::ibeta_derivative(
            static_cast<Real>(a), static_cast<Real>(b), static_cast<Real>(x));
        if (reference_density > kSmallestChecked && reference_density < 1e300L) {
          EXPECT_LE(RelativeError(density, reference_density), bound) << a << " " << b << " " << x;
        }
      }
    }
  }
}

TEST(BetaTwoSidedAccuracy, AgainstTheBetaUpperTail) {
  for (int n : {2, 3, 5, 10, 100, 1000}) {
    const double b = (n - 1) / 2.0;
    for (Real target : testing::TailProbabilities()) {
      const Real z = testing::BetaInverse(0.5, b, static_cast<double>(1 - target));
      if (std::isnan(z)) continue;
      const double t = static_cast<double>(std::sqrt(z * n));
      const double z_used = std::min(1.0, t * t / n);
      const Real reference = boost::math::ibetac(0.5L, static_cast<Real>(b), static_cast<Real>(z_used));
      const double value = BetaTwoSidedPValue(t, n);
      ASSERT_FALSE(std::isnan(value)) << n << " " << t;
      // The p-value is formed as 1 - I_z, so its error is absolute at the
      // rounding level of 1 (it cannot resolve p below about 1e-16).
      EXPECT_LE(std::fabs(value - reference),
                (kTargetRelativeError + 4 * kEpsilon * BetaLogDensityScale(z_used, 0.5, b)) * reference +
                    2 * kEpsilon)
          << n << " " << t;
    }
  }
}

}  // namespace
}  // namespace kestrel
