// ERS and Ng-Perron statistics against GLS detrending and Dickey-Fuller
// regressions built here from their definitions (Elliott, Rothenberg and
// Stock 1996; Ng and Perron 2001) and fitted by LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/ers_statistics.h"
#include "interface/missing_values.h"
#include "unit_root_oracle.h"

namespace kestrel {
namespace {

using unit_root_test::ArSeries;
using unit_root_test::DickeyFullerByLapack;

// Results of the GLS step: s_alpha and s_one are residual sums of squares at alpha and at 1, and
// detrended is the series in levels less the terms fitted at alpha.
struct GlsOracle {
  double alpha, c;
  double s_alpha, s_one;
  std::vector<double> detrended;
};

// Quasi-differenced regression of y on Z at alpha, by LAPACK.
double QuasiSse(const std::vector<double>& y, int d, double alpha, std::vector<double>* beta) {
  std::vector<double> x, dep;
  for (std::size_t t = 0; t < y.size(); ++t) {
    // The first row stays in levels (a = 0). At alpha = 1 the constant column is 1 here and 0 in
    // the later rows, so without this row it would be all zero and the design singular.
    const double a = t == 0 ? 0.0 : alpha;
    const double time = static_cast<double>(t + 1);
    x.push_back(1.0 - a);
    // The trend runs from 1. At alpha = 0.8875 the row for time 2 holds 2 - 0.8875 = 1.1125; at
    // alpha = 1 this column is 1 throughout.
    if (d == 2) x.push_back(time - a * (time - 1.0));
    dep.push_back(y[t] - (t == 0 ? 0.0 : alpha * y[t - 1]));
  }
  const auto fit = tables_test::FitOls(x, dep, d);
  if (beta) *beta = fit.coefficients;
  return fit.sse;
}

// d = 1 fits a constant and d = 2 a constant and a trend, with c = -7 and -13.5. For 120 values
// and d = 2, alpha = 1 - 13.5 / 120 = 0.8875.
GlsOracle GlsByLapack(const std::vector<double>& y, int d) {
  GlsOracle o;
  o.c = d == 1 ? -7.0 : -13.5;
  o.alpha = 1.0 + o.c / static_cast<double>(y.size());
  std::vector<double> beta;
  o.s_alpha = QuasiSse(y, d, o.alpha, &beta);
  o.s_one = QuasiSse(y, d, 1.0, nullptr);
  // The coefficients come from the quasi-differenced fit but are taken off the original levels,
  // with time again from 1 as in QuasiSse.
  for (std::size_t t = 0; t < y.size(); ++t) {
    o.detrended.push_back(y[t] - beta[0] - (d == 2 ? beta[1] * static_cast<double>(t + 1) : 0.0));
  }
  return o;
}

// The coefficients hold d deterministic terms, then the lagged level at index d, then the lagged
// differences, so the sum starts at d + 1. Lag 0 gives 0.
double LagSum(const unit_root_test::DfOracle& o, int d, int lag) {
  double b = 0;
  for (int j = 1; j <= lag; ++j) b += o.fit.coefficients[static_cast<std::size_t>(d + j)];
  return b;
}

class ErsAgainstGlsDetrendedAdf : public ::testing::TestWithParam<int> {};

TEST_P(ErsAgainstGlsDetrendedAdf, DfGlsLagAndPointOptimalStatistic) {
  const int d = GetParam();
  const std::vector<double> y = ArSeries(120, 0.97, 201, 0.2, d == 2 ? 0.01 : 0.0);
  const int max_lag = 6;
  ErsResult r{};
  ASSERT_EQ(ComputeErsStatistics(y, d, max_lag, 0, r), 0);
  // Lag: smallest N ln s^2 + p ln N over 3 .. L, intercept regression of y.
  int best_lag = -1;
  double best = 1e300;
  // The whole of y goes into the fit for each lag, so N shrinks as j grows; the MAIC search
  // further down uses a common sample instead.
  for (int j = 3; j <= max_lag; ++j) {
    const auto o = DickeyFullerByLapack(y, 1, j);
    const int p = 2 + j;
    const double criterion = o.rows * std::log(o.fit.sse / (o.rows - p)) +
                             p * std::log(static_cast<double>(o.rows));
    if (criterion < best) {
      best = criterion;
      best_lag = j;
    }
  }
  EXPECT_EQ(r.lag, best_lag);
  const GlsOracle gls = GlsByLapack(y, d);
  // The detrended series takes no deterministic terms (d = 0), and the lag found on y is reused
  // rather than searched for again.
  const auto dfgls = DickeyFullerByLapack(gls.detrended, 0, best_lag);
  EXPECT_NEAR(r.dfgls, dfgls.tau, 1e-7 * std::fabs(dfgls.tau));
  const auto spectral = DickeyFullerByLapack(y, 1, best_lag);
  const double b = LagSum(spectral, 1, best_lag);
  // Residual variance with N - 2 - lag degrees of freedom, divided by (1 - b)^2; b = 0.2 makes
  // that divisor 0.64.
  const double omega2 = spectral.fit.sse / (spectral.rows - 2 - best_lag) / ((1 - b) * (1 - b));
  EXPECT_NEAR(r.variance, omega2, 1e-9 * omega2);
  const double pt = (gls.s_alpha - gls.alpha * gls.s_one) / omega2;
  EXPECT_NEAR(r.pt, pt, 1e-7 * std::fabs(pt));
}

INSTANTIATE_TEST_SUITE_P(Cases, ErsAgainstGlsDetrendedAdf, ::testing::Values(1, 2),
                         [](const auto& param_info) {
                           return param_info.param == 1 ? "SingleMean" : "Trend";
                         });

// Four values with three lagged differences leave 4 - 1 - 3 = 0 regression rows, so the call
// reports 9 and a missing statistic.
TEST(ErsStatistics, TooFewObservations) {
  const std::vector<double> y = ArSeries(4, 1.0, 3);
  ErsResult r{};
  EXPECT_EQ(ComputeErsStatistics(y, 1, 3, 0, r), 9);  // T = L + 1
  EXPECT_TRUE(nuv::IsMissing(r.dfgls));
}

TEST(ErsStatistics, WithLagThreeTheOnlyCandidateIsChosen) {
  const std::vector<double> y = ArSeries(40, 1.0, 5);
  ErsResult r{};
  ASSERT_EQ(ComputeErsStatistics(y, 2, 3, 0, r), 0);
  EXPECT_EQ(r.lag, 3);
}

class NgPerronAgainstDefinitions : public ::testing::TestWithParam<int> {};

TEST_P(NgPerronAgainstDefinitions, ModifiedStatisticsAndMaicLag) {
  const int d = GetParam();
  const std::vector<double> y = ArSeries(100, 0.95, 301, 0.3, d == 2 ? 0.02 : 0.0);
  const int max_lag = 5;
  NgPerronResult r{};
  ASSERT_EQ(ComputeNgPerronStatistics(y, d, max_lag, 0, r), 0);
  const GlsOracle gls = GlsByLapack(y, d);
  const std::vector<double>& yd = gls.detrended;
  const int big_t = 100;
  // MAIC on the common sample t = L + 2 .. T.
  const int m = big_t - max_lag - 1;
  // Sum of the squared lagged level over the common sample. With T = 100 and L = 5, t runs from 7
  // to 100, which reads indices 5 to 98: 94 terms, equal to m.
  double level = 0;
  for (int t = max_lag + 2; t <= big_t; ++t)
    level += yd[static_cast<std::size_t>(t - 2)] * yd[static_cast<std::size_t>(t - 2)];
  int best_k = -1;
  double best = 1e300;
  for (int k = 0; k <= max_lag; ++k) {
    // Dropping the first L - k values gives each k the same rows: at k = 2 the segment has 97
    // values, less one for the difference and two for the lags, 94.
    const std::vector<double> segment(yd.begin() + (max_lag - k), yd.end());
    const auto o = DickeyFullerByLapack(segment, 0, k);
    EXPECT_EQ(o.rows, m);
    const double sigma2 = o.fit.sse / m;
    const double b0 = o.fit.coefficients[0];
    // The penalty is k plus b0^2 * level / sigma2, so a lagged-level coefficient far from zero
    // raises it. sigma2 divides by m, without a degrees-of-freedom correction.
    const double maic = std::log(sigma2) + 2.0 * (k + b0 * b0 * level / sigma2) / m;
    if (maic < best) {
      best = maic;
      best_k = k;
    }
  }
  EXPECT_EQ(r.lag, best_k);
  // With the lag chosen, the fit is repeated on the whole detrended series; its T - k - 1 rows are
  // the divisor of sigma2.
  const auto final_fit = DickeyFullerByLapack(yd, 0, best_k);
  const double sigma2 = final_fit.fit.sse / (big_t - best_k - 1);
  const double b = LagSum(final_fit, 0, best_k);
  const double s2ar = sigma2 / ((1 - b) * (1 - b));
  double s1 = 0;
  // The last value is left out: the sum runs over the T - 1 lagged levels, while yt below takes
  // the last one.
  for (int t = 0; t + 1 < big_t; ++t) s1 += yd[static_cast<std::size_t>(t)] * yd[static_cast<std::size_t>(t)];
  const double t1 = big_t - 1;
  const double yt = yd.back();
  // Ng and Perron (2001), with T - 1 as the sample size of the sums.
  const double mza = (yt * yt / t1 - s2ar) / (2.0 * s1 / (t1 * t1));
  const double msb = std::sqrt(s1 / (t1 * t1) / s2ar);
  const double c = gls.c;
  // c is negative, so both forms add a positive end-point term: the weights of the two parts are
  // 49 and 7 for d = 1, 182.25 and 14.5 for d = 2.
  const double mpt = d == 1 ? (c * c * s1 / (t1 * t1) - c * yt * yt / t1) / s2ar
                            : (c * c * s1 / (t1 * t1) + (1 - c) * yt * yt / t1) / s2ar;
  const double expected[6] = {mza, msb,          mza * msb, (gls.s_alpha - gls.alpha * gls.s_one) / s2ar,
                              mpt, final_fit.tau};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(r.statistics[static_cast<std::size_t>(i)], expected[i], 1e-7 * std::fabs(expected[i])) << i;
  }
  EXPECT_NEAR(r.variance, s2ar, 1e-9 * s2ar);
  EXPECT_NEAR(r.residual_sd, std::sqrt(sigma2), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, NgPerronAgainstDefinitions, ::testing::Values(1, 2),
                         [](const auto& param_info) {
                           return param_info.param == 1 ? "SingleMean" : "Trend";
                         });

// With no lagged differences b is 0 and the divisor (1 - b)^2 is 1.
TEST(NgPerronStatistics, LagZeroMakesTheAutoregressiveVarianceTheResidualVariance) {
  const std::vector<double> y = ArSeries(60, 1.0, 7);
  NgPerronResult r{};
  ASSERT_EQ(ComputeNgPerronStatistics(y, 1, 0, 0, r), 0);
  EXPECT_EQ(r.lag, 0);
  EXPECT_NEAR(r.variance, r.residual_sd * r.residual_sd, 1e-12 * r.variance);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The lag is the position the index sort places first among the smallest
// criteria; with criteria (1, 0, 0, 0) that is position 2, not the first
// smallest (position 1): the sort's gap-2 pass exchanges positions 0 and 2
// before the last pass, and a strict comparison never moves equal values
// past each other after that.
TEST(ErsLagChoice, TiesGoToThePositionTheIndexSortPlacesFirst) {
  const std::vector<double> tied = {1, 0, 0, 0};
  EXPECT_EQ(SmallestCriterionPosition(tied), 2);
  const std::vector<double> distinct = {3, 2, 1, 4};
  EXPECT_EQ(SmallestCriterionPosition(distinct), 2);
  const std::vector<double> single = {7};
  EXPECT_EQ(SmallestCriterionPosition(single), 0);
}

// One NaN is enough for -1, even with a finite smallest value at position 2. A caller must test
// for -1 before using the result as an index.
TEST(ErsLagChoice, ANonFiniteCriterionLeavesNoChoice) {
  const std::vector<double> with_nan = {1, std::nan(""), 0};
  EXPECT_EQ(SmallestCriterionPosition(with_nan), -1);
  EXPECT_EQ(SmallestCriterionPosition({}), -1);
}

}  // namespace
}  // namespace kestrel
