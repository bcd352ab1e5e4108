// KPSS and Phillips-Perron statistics against their closed forms: the
// regressions by LAPACK, the long-run variances written out here from
// their definitions (Kwiatkowski, Phillips, Schmidt and Shin 1992;
// Phillips and Perron 1988; Newey and West 1994; Andrews 1991).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/kpss_statistic.h"
#include "diagnostics/phillips_perron_statistics.h"
#include "diagnostics/series_residuals.h"
#include "distributions/df_response_surfaces.h"
#include "interface/missing_values.h"
#include "unit_root_oracle.h"

namespace kestrel {
namespace {

using unit_root_test::ArSeries;
using unit_root_test::PhillipsPerronByHand;
using unit_root_test::PpOracle;

double Gamma(const std::vector<double>& e, int j) {
  double s = 0;
  for (std::size_t t = static_cast<std::size_t>(j); t < e.size(); ++t)
    s += e[t] * e[t - static_cast<std::size_t>(j)];
  return s;
}

double PartialSumSquares(const std::vector<double>& e) {
  double s = 0, total = 0;
  for (double v : e) {
    s += v;
    total += s * s;
  }
  return total;
}

TEST(KpssStatistic, BandwidthZeroIsPartialSumsOverNTimesTheSumOfSquares) {
  const std::vector<double> e = {1.0, -2.0, 3.0, -1.0, -1.0};
  // Partial sums 1, -1, 2, 1, 0: squares sum to 7; sum e^2 = 16; n = 5.
  const KpssStatistic s = ComputeKpssStatistic(e, KpssKernel::kBartlett, 0);
  EXPECT_DOUBLE_EQ(s.eta, 7.0 / (5.0 * 16.0));
  EXPECT_EQ(s.bandwidth, 0);
}

TEST(KpssStatistic, BartlettBandwidthTwoByHand) {
  const std::vector<double> e = {1.0, -2.0, 3.0, -1.0, -1.0};
  // gamma_1 = -2 - 6 - 3 + 1 = -10, gamma_2 = 3 + 2 - 3 = 2;
  // W = 16 + 2 (2/3)(-10) + 2 (1/3)(2) = 16 - 40/3 + 4/3 = 4.
  const KpssStatistic s = ComputeKpssStatistic(e, KpssKernel::kBartlett, 2);
  EXPECT_NEAR(s.eta, 7.0 / 4.0 / 5.0, 1e-14);
}

TEST(KpssStatistic, QuadraticSpectralWeightsAreAndrewsKernel) {
  // k(x) = 25 / (12 pi^2 x^2) (sin(6 pi x / 5) / (6 pi x / 5) - cos(6 pi x / 5)).
  const double pi = std::acos(-1.0);
  for (int b : {1, 3, 10}) {
    for (int j = 1; j <= b; ++j) {
      const double x = static_cast<double>(j) / b;
      const double z = 6.0 * pi * x / 5.0;
      const double expected = 25.0 / (12.0 * pi * pi * x * x) * (std::sin(z) / z - std::cos(z));
      EXPECT_NEAR(KpssKernelWeight(KpssKernel::kQuadraticSpectral, j, b), expected, 1e-13);
    }
  }
  // The kernel tends to 1 at 0.
  EXPECT_NEAR(KpssKernelWeight(KpssKernel::kQuadraticSpectral, 1, 1000), 1.0, 1e-5);
}

struct KpssCase {
  const char* name;
  KpssKernel kernel;
  int bandwidth;  // -1 automatic
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const KpssCase& c, std::ostream* out) { *out << c.name; }

class KpssAgainstClosedForm : public ::testing::TestWithParam<KpssCase> {};

TEST_P(KpssAgainstClosedForm, EtaIsPartialSumsOverNSquaredLongRunVariance) {
  const KpssCase& c = GetParam();
  const std::vector<double> u = ArSeries(100, 0.5, 71);
  const KpssStatistic s = ComputeKpssStatistic(u, c.kernel, c.bandwidth);
  const bool bartlett = c.kernel == KpssKernel::kBartlett;
  const int n = 100;
  int b = c.bandwidth;
  if (b < 0) {
    // Newey-West: preliminary lag 100^(2/9) = 2.78 -> 2, 100^(2/25) = 1.44 -> 1.
    const int m = bartlett ? 2 : 1;
    double s0 = Gamma(u, 0), sq = 0;
    for (int j = 1; j <= m; ++j) {
      s0 += 2 * Gamma(u, j);
      sq += 2 * std::pow(j, bartlett ? 1 : 2) * Gamma(u, j);
    }
    const double gamma_hat = bartlett ? 1.1447 * std::cbrt(n * (sq / s0) * (sq / s0))
                                      : 1.3221 * std::pow(n * (sq / s0) * (sq / s0), 0.2);
    b = static_cast<int>(gamma_hat);
    EXPECT_EQ(s.bandwidth, b);
    EXPECT_GT(b, 0);
  }
  const double pi = std::acos(-1.0);
  double lrv = Gamma(u, 0);
  for (int j = 1; j <= b; ++j) {
    double k = 1.0 - j / (b + 1.0);
    if (!bartlett) {
      const double z = 6.0 * pi * j / b / 5.0;
      k = 3.0 / (z * z) * (std::sin(z) / z - std::cos(z));  // the same kernel, Andrews' form
    }
    lrv += 2.0 * k * Gamma(u, j);
  }
  lrv /= n;
  EXPECT_NEAR(s.eta, PartialSumSquares(u) / (n * n * lrv), 1e-12 * s.eta);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KpssAgainstClosedForm,
    ::testing::Values(KpssCase{"BartlettGiven", KpssKernel::kBartlett, 4},
                      KpssCase{"BartlettAutomatic", KpssKernel::kBartlett, -1},
                      KpssCase{"QuadraticSpectralGiven", KpssKernel::kQuadraticSpectral, 5},
                      KpssCase{"QuadraticSpectralAutomatic", KpssKernel::kQuadraticSpectral, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(KpssStatistic, AutomaticBandwidthIsAtMostN) {
  // A strongly persistent short series asks for a bandwidth beyond n.
  std::vector<double> e(6);
  for (int i = 0; i < 6; ++i) e[static_cast<std::size_t>(i)] = i < 3 ? 1.0 : -1.0;
  EXPECT_LE(KpssAutomaticBandwidth(e, KpssKernel::kBartlett), 6);
}

TEST(KpssStatistic, AllZeroResidualsGiveANonFiniteEta) {
  const std::vector<double> e(10, 0.0);
  EXPECT_FALSE(std::isfinite(ComputeKpssStatistic(e, KpssKernel::kBartlett, 2).eta));
}

TEST(ResidualSeries, SkipsIncompleteRowsAndMatchesLapack) {
  // Rows [1, x, y], model with an intercept; trend case: y on 1, x, t with
  // t numbering the complete rows; row 3 has a missing regressor, row 7 a
  // missing response.
  const std::vector<double> x = ArSeries(30, 0.8, 81);
  const std::vector<double> y = ArSeries(30, 0.6, 82, 1.0);
  std::vector<double> rows;
  for (int i = 0; i < 30; ++i) {
    rows.insert(rows.end(), {1.0, i == 3 ? nuv::kOrdinaryMissing : x[static_cast<std::size_t>(i)],
                             i == 7 ? nuv::kOrdinaryMissing : y[static_cast<std::size_t>(i)]});
  }
  std::vector<double> design, response;
  int number = 0;
  for (int i = 0; i < 30; ++i) {
    if (i == 3 || i == 7) continue;
    design.insert(design.end(), {1.0, x[static_cast<std::size_t>(i)], static_cast<double>(++number)});
    response.push_back(y[static_cast<std::size_t>(i)]);
  }
  const auto oracle = tables_test::FitOls(design, response, 3);
  std::vector<double> residuals;
  ASSERT_EQ(ResidualSeries({TestRows{rows, 2}, 2, 1}, residuals), 0);
  ASSERT_EQ(residuals.size(), 28u);
  for (std::size_t i = 0; i < residuals.size(); ++i) EXPECT_NEAR(residuals[i], oracle.residuals[i], 1e-10);
  // The rows themselves are untouched.
  EXPECT_EQ(rows[2], y[0]);
}

TEST(ResidualSeries, AResponseInTheSpanOfTheRegressorsCannotBeUsed) {
  std::vector<double> rows;
  for (int i = 0; i < 20; ++i) rows.insert(rows.end(), {1.0, 2.0 + 3.0 * i});
  std::vector<double> residuals;
  EXPECT_EQ(ResidualSeries({TestRows{rows, 1}, 2, 1}, residuals), 9);
  EXPECT_TRUE(residuals.empty());
}

TEST(PhillipsPerron, ZStatisticsMatchTheirFormulas) {
  const std::vector<double> y = ArSeries(90, 0.95, 91, 0.5, 0.01);
  std::vector<double> rows;
  for (double v : y) rows.insert(rows.end(), {1.0, v});
  const std::vector<int> lags = {0, 2, 5};
  using Surface = int (*)(double, int, int, double*);
  const Surface rho_surfaces[] = {&DfRhoPValueZeroMean, &DfRhoPValueSingleMean, &DfRhoPValueTrend};
  const Surface tau_surfaces[] = {&DfTauPValueZeroMean, &DfTauPValueSingleMean, &DfTauPValueTrend};
  for (int d = 0; d <= 2; ++d) {
    PhillipsPerronInput input{TestRows{rows, 1}, d, lags};
    std::vector<double> statistics(6, nuv::kOrdinaryMissing), pvalues(6, nuv::kOrdinaryMissing);
    ASSERT_EQ(ComputePhillipsPerronStatistics(input, statistics, pvalues), 0);
    for (std::size_t i = 0; i < lags.size(); ++i) {
      const PpOracle o = PhillipsPerronByHand(y, d, lags[i]);
      EXPECT_NEAR(statistics[2 * i], o.z_rho, 1e-8 * std::fabs(o.z_rho)) << d << " " << lags[i];
      EXPECT_NEAR(statistics[2 * i + 1], o.z_tau, 1e-8 * std::fabs(o.z_tau)) << d << " " << lags[i];
      double p = 0;
      ASSERT_EQ(rho_surfaces[d](o.z_rho, 90, 1, &p), 0);
      EXPECT_NEAR(pvalues[2 * i], p, 1e-8);
      ASSERT_EQ(tau_surfaces[d](o.z_tau, 90, 1, &p), 0);
      EXPECT_NEAR(pvalues[2 * i + 1], p, 1e-8);
    }
  }
}

// Z(rho) and Z(tau) do not depend on the series' units: a series in units
// of 1e-116 or 1e116 (a cointegrating residual of a response in such units)
// has the statistics of the series in units of 1, which the formulas give.
TEST(PhillipsPerron, StatisticsOfASeriesInTinyOrHugeUnitsAreThoseOfItsFormulas) {
  const std::vector<double> y = ArSeries(60, 0.9, 99);
  const std::vector<int> lags = {0, 1, 4};
  for (const double units : {1e-116, 1e116}) {
    std::vector<double> rows;
    for (double v : y) rows.push_back(v * units);
    for (int d = 0; d <= 2; ++d) {
      PhillipsPerronInput input{TestRows{rows, 0}, d, lags};
      std::vector<double> statistics(6, nuv::kOrdinaryMissing), pvalues(6, nuv::kOrdinaryMissing);
      ASSERT_EQ(ComputePhillipsPerronStatistics(input, statistics, pvalues), 0) << units << " " << d;
      for (std::size_t i = 0; i < lags.size(); ++i) {
        const PpOracle o = PhillipsPerronByHand(y, d, lags[i]);
        EXPECT_NEAR(statistics[2 * i], o.z_rho, 1e-8 * std::fabs(o.z_rho))
            << units << " " << d << " " << lags[i];
        EXPECT_NEAR(statistics[2 * i + 1], o.z_tau, 1e-8 * std::fabs(o.z_tau))
            << units << " " << d << " " << lags[i];
      }
    }
  }
}

TEST(PhillipsPerron, LagZeroGivesTheDickeyFullerStatistics) {
  const std::vector<double> y = ArSeries(50, 1.0, 93);
  std::vector<double> rows;
  for (double v : y) rows.push_back(v);
  const std::vector<int> lags = {0};
  PhillipsPerronInput input{TestRows{rows, 0}, 1, lags};
  std::vector<double> statistics(2), pvalues(2);
  ASSERT_EQ(ComputePhillipsPerronStatistics(input, statistics, pvalues), 0);
  const auto df = unit_root_test::DickeyFullerByLapack(y, 1, 0);
  // Same regression in levels: T (rho - 1) and the t value of rho - 1.
  EXPECT_NEAR(statistics[0], df.rho, 1e-8 * std::fabs(df.rho));
  EXPECT_NEAR(statistics[1], df.tau, 1e-8 * std::fabs(df.tau));
}

TEST(PhillipsPerron, AMissingValueIsDroppedAndTheSeriesCompressed) {
  std::vector<double> y = ArSeries(40, 0.9, 95);
  std::vector<double> rows(y);
  rows[17] = nuv::kOrdinaryMissing;
  const std::vector<int> lags = {3};
  PhillipsPerronInput input{TestRows{rows, 0}, 2, lags};
  std::vector<double> statistics(2), pvalues(2);
  ASSERT_EQ(ComputePhillipsPerronStatistics(input, statistics, pvalues), 0);
  y.erase(y.begin() + 17);
  const PpOracle o = PhillipsPerronByHand(y, 2, 3);
  EXPECT_NEAR(statistics[0], o.z_rho, 1e-8 * std::fabs(o.z_rho));
  EXPECT_NEAR(statistics[1], o.z_tau, 1e-8 * std::fabs(o.z_tau));
}

TEST(PhillipsPerron, EdgeCases) {
  const std::vector<int> lags = {1};
  std::vector<double> statistics(2, -5.0), pvalues(2, -5.0);
  // Three usable rows with a constant (T = 2): too few.
  const std::vector<double> three = {1.0, 3.0, 2.0};
  EXPECT_EQ(ComputePhillipsPerronStatistics({TestRows{three, 0}, 1, lags}, statistics, pvalues), 9);
  // A constant series: zero mean gives rho_hat = 1 and s2 = 0, no statistics;
  // single mean has a level collinear with the constant.
  const std::vector<double> constant(20, 4.0);
  EXPECT_EQ(ComputePhillipsPerronStatistics({TestRows{constant, 0}, 0, lags}, statistics, pvalues), 0);
  EXPECT_EQ(statistics[0], -5.0);
  EXPECT_EQ(statistics[1], -5.0);
  EXPECT_EQ(pvalues[0], -5.0);
  EXPECT_EQ(ComputePhillipsPerronStatistics({TestRows{constant, 0}, 1, lags}, statistics, pvalues), 9);
  // keep_pvalues leaves the array alone.
  const std::vector<double> walk = ArSeries(30, 1.0, 97);
  PhillipsPerronInput keep{TestRows{walk, 0}, 1, lags, 1, true};
  EXPECT_EQ(ComputePhillipsPerronStatistics(keep, statistics, pvalues), 0);
  EXPECT_EQ(pvalues[0], -5.0);
  EXPECT_NE(statistics[0], -5.0);
}

}  // namespace
}  // namespace kestrel
