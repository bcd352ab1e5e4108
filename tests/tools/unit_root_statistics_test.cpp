// The simulator's statistics against regressions fitted independently
// (LAPACK's dgels through the tables' least-squares oracle) on the same
// series, and the replication driver's independence of the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "tables/least_squares_oracle.h"
#include "tests/support/private_directory.h"
#include "tools/unit_root/monte_carlo.h"
#include "tools/unit_root/null_families.h"
#include "tools/unit_root/null_statistics.h"
#include "tools/unit_root/quantile_file.h"
#include "tools/unit_root/quantile_grid.h"
#include "tools/unit_root/random_source.h"

namespace {

using kestrel::tables_test::FitOls;
using kestrel::tables_test::OlsFit;

// Feeds series from fixed seeds both to the unitroot routines and to regressions laid out by hand
// for FitOls, then compares the two sets of statistics. RandomWalk supplies most of the series,
// and TStatisticOfLast turns a fit into a t ratio for the Dickey-Fuller and GLS tests. The last
// two tests need no regression: one compares replication runs with each other, the other writes
// quantiles to a file and reads them back.
std::vector<double> RandomWalk(std::size_t length, std::uint64_t seed) {
  unitroot::RandomSource random(seed);
  std::vector<double> y(length);
  double level = 0.0;
  for (double& v : y) v = level += random.Normal();
  return y;
}

// The tested regressor must be the last column of the design, so each caller pushes the lagged
// level after the deterministic terms. The residual variance divides by n - k, which needs more
// rows than columns.
double TStatisticOfLast(const OlsFit& fit) {
  const double s2 = fit.sse / (fit.n - fit.k);
  return fit.coefficients.back() / std::sqrt(s2 * fit.Inverse(fit.k - 1, fit.k - 1));
}

// The field terms counts the deterministic columns placed before the lagged level: 0 for none, 1
// for a constant, 2 for a constant and a trend.
struct DfCaseParam {
  const char* name;
  unitroot::DfCase df_case;
  int terms;
};
void PrintTo(const DfCaseParam& c, std::ostream* os) { *os << c.name; }

class DickeyFullerStatistics : public ::testing::TestWithParam<DfCaseParam> {};

TEST_P(DickeyFullerStatistics, MatchAnIndependentRegression) {
  const DfCaseParam& c = GetParam();
  std::vector<double> levels = RandomWalk(41, 5);
  // RandomWalk's first value already contains one step, so the zero start has to be added. The
  // vector then holds 42 levels, which give 41 differences.
  levels.insert(levels.begin(), 0.0);  // y(0) = 0, then 41 steps: n = 41
  const int n = static_cast<int>(levels.size()) - 1;
  std::vector<double> x, d;
  for (int t = 1; t <= n; ++t) {
    // The design is filled row by row, so the order of these pushes fixes the column order, and
    // the total must match the c.terms + 1 columns given to FitOls.
    if (c.terms >= 1) x.push_back(1.0);
    if (c.terms >= 2) x.push_back(t);
    x.push_back(levels[static_cast<std::size_t>(t - 1)]);
    d.push_back(levels[static_cast<std::size_t>(t)] - levels[static_cast<std::size_t>(t - 1)]);
  }
  const OlsFit fit = FitOls(x, d, c.terms + 1);
  const unitroot::DfStatistics s = unitroot::DickeyFuller(levels, c.df_case);
  // The oracle's last coefficient belongs to the lagged level in a regression of differences, so
  // it estimates the root minus one; rho is that times n.
  EXPECT_NEAR(s.rho, n * fit.coefficients.back(), 1e-9 * std::fabs(s.rho));
  EXPECT_NEAR(s.tau, TStatisticOfLast(fit), 1e-9 * std::fabs(s.tau));
}

INSTANTIATE_TEST_SUITE_P(Cases, DickeyFullerStatistics,
                         ::testing::Values(DfCaseParam{"ZeroMean", unitroot::DfCase::kZeroMean, 0},
                                           DfCaseParam{"SingleMean", unitroot::DfCase::kSingleMean, 1},
                                           DfCaseParam{"Trend", unitroot::DfCase::kTrend, 2}),
                         [](const ::testing::TestParamInfo<DfCaseParam>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The parameter is the number of deterministic terms, 1 for a mean and 2 for a mean and trend. It
// is also cast to GlsCase, so the enumerators' values must match it.
class GlsStatisticsTest : public ::testing::TestWithParam<int> {};

// GLS detrending, the DF-GLS regression and the ERS variance regression
// fitted by the oracle; the modified statistics then follow their definitions.
TEST_P(GlsStatisticsTest, MatchIndependentRegressions) {
  const int terms = GetParam();
  const std::vector<double> y = RandomWalk(60, 11);
  const int big_t = static_cast<int>(y.size());
  const double c_bar = terms == 1 ? -7.0 : -13.5;
  // With 60 observations this gives 1 - 7/60, about 0.883, for the mean and 1 - 13.5/60 = 0.775
  // for the trend.
  const double alpha = 1.0 + c_bar / big_t;
  // Regresses the quasi-differenced series on quasi-differenced terms. The first row stays
  // undifferenced: at a = 1 the constant's column is 1 followed by zeros, and without that first 1
  // it would vanish and leave the fit singular. The trend's column is then 1 throughout.
  auto quasi_fit = [&](double a) {
    std::vector<double> zq, yq;
    for (int t = 0; t < big_t; ++t) {
      const double time = t + 1;
      zq.push_back(t == 0 ? 1.0 : 1.0 - a);
      if (terms == 2) zq.push_back(t == 0 ? 1.0 : time - a * (time - 1.0));
      yq.push_back(t == 0 ? y[0] : y[static_cast<std::size_t>(t)] - a * y[static_cast<std::size_t>(t - 1)]);
    }
    return FitOls(zq, yq, terms);
  };
  const OlsFit at_alpha = quasi_fit(alpha);
  const OlsFit at_one = quasi_fit(1.0);
  std::vector<double> yd;
  for (int t = 0; t < big_t; ++t) {
    // The coefficients come from the quasi-differenced fit but are applied to the plain constant
    // and time 1 to 60, so yd is the detrended level series.
    double fitted = at_alpha.coefficients[0];
    if (terms == 2) fitted += at_alpha.coefficients[1] * (t + 1);
    yd.push_back(y[static_cast<std::size_t>(t)] - fitted);
  }
  // Two regressions over the same 59 rows: lag and diff use the detrended series without a
  // constant, while ers_x and ers_d use the raw series with one.
  std::vector<double> lag, diff, ers_x, ers_d;
  for (int t = 1; t < big_t; ++t) {
    lag.push_back(yd[static_cast<std::size_t>(t - 1)]);
    diff.push_back(yd[static_cast<std::size_t>(t)] - yd[static_cast<std::size_t>(t - 1)]);
    ers_x.push_back(1.0);
    ers_x.push_back(y[static_cast<std::size_t>(t - 1)]);
    ers_d.push_back(y[static_cast<std::size_t>(t)] - y[static_cast<std::size_t>(t - 1)]);
  }
  const OlsFit df_gls = FitOls(lag, diff, 1);
  const OlsFit ers = FitOls(ers_x, ers_d, 2);
  const double t1 = big_t - 1;
  // Divides by all 59 rows, with no correction for the fitted coefficient. TStatisticOfLast
  // divides the same sum by 58, and pt_ers below divides its own by 57, so the three divisors must
  // not be merged.
  const double s2 = df_gls.sse / t1;
  double s1 = 0.0;
  // Sums the squares of the lagged values only, so the last detrended value is left out; it enters
  // through yt instead.
  for (double v : lag) s1 += v * v;
  const double yt = yd.back();
  const double numerator = at_alpha.sse - alpha * at_one.sse;

  std::vector<double> work(static_cast<std::size_t>(big_t));
  const unitroot::GlsStatistics s = unitroot::GlsDetrendedStatistics(y, static_cast<unitroot::GlsCase>(terms),
                                                                     work);
  const double mza = (yt * yt / t1 - s2) / (2.0 * s1 / (t1 * t1));
  const double msb = std::sqrt(s1 / s2) / t1;
  // The cases differ in the weight of the last value: -c_bar = 7 for the mean, 1 - c_bar = 14.5
  // for the trend.
  const double mpt = terms == 1 ? (c_bar * c_bar * s1 / (t1 * t1) - c_bar * yt * yt / t1) / s2
                                : (c_bar * c_bar * s1 / (t1 * t1) + (1.0 - c_bar) * yt * yt / t1) / s2;
  EXPECT_NEAR(s.df_gls, TStatisticOfLast(df_gls), 1e-8);
  EXPECT_NEAR(s.pt_ers, numerator / (ers.sse / (t1 - 2.0)), 1e-8 * std::fabs(s.pt_ers));
  EXPECT_NEAR(s.pt_ng_perron, numerator / s2, 1e-8 * std::fabs(s.pt_ng_perron));
  EXPECT_NEAR(s.mza, mza, 1e-8 * std::fabs(mza));
  EXPECT_NEAR(s.msb, msb, 1e-10);
  EXPECT_NEAR(s.mzt, mza * msb, 1e-8 * std::fabs(mza * msb));
  EXPECT_NEAR(s.mpt, mpt, 1e-8 * std::fabs(mpt));
}

INSTANTIATE_TEST_SUITE_P(MeanAndTrend, GlsStatisticsTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(param_info.param == 1 ? "Mean" : "Trend");
                         });

// Regresses white noise on the deterministic terms and two independent walks, then forms eta from
// the residuals.
TEST(KpssEta, MatchesTheResidualsOfAnIndependentRegression) {
  const std::size_t n = 50;
  unitroot::RandomSource random(3);
  std::vector<double> u(n);
  for (double& e : u) e = random.Normal();
  const std::vector<double> x1 = RandomWalk(n, 21), x2 = RandomWalk(n, 22);
  struct Case {
    unitroot::KpssCase kpss_case;
    int terms;
  };
  for (const Case c : {Case{unitroot::KpssCase::kZeroMean, 0}, Case{unitroot::KpssCase::kLevel, 1},
                       Case{unitroot::KpssCase::kTrend, 2}}) {
    std::vector<double> x;
    for (std::size_t t = 0; t < n; ++t) {
      if (c.terms >= 1) x.push_back(1.0);
      if (c.terms >= 2) x.push_back(static_cast<double>(t + 1));
      x.push_back(x1[t]);
      x.push_back(x2[t]);
    }
    const OlsFit fit = FitOls(x, u, c.terms + 2);
    double partial = 0.0, sum_partial_squares = 0.0, sum_squares = 0.0;
    for (double e : fit.residuals) {
      partial += e;
      sum_partial_squares += partial * partial;
      sum_squares += e * e;
    }
    // The sum of squared partial sums over n times the residual sum of squares. Residuals 1 and -1
    // have partial sums 1 and 0, giving 1 / (2 * 2) = 0.25.
    const double expected = sum_partial_squares / (static_cast<double>(n) * sum_squares);
    std::vector<double> work(5 * n);
    const std::span<const double> regressors[2] = {x1, x2};
    EXPECT_NEAR(unitroot::KpssEta(u, regressors, c.kpss_case, work), expected, 1e-10 * expected) << c.terms;
  }
}

TEST(ReplicationDriver, DrawsDoNotDependOnTheThreadCount) {
  const unitroot::NullFamily family = unitroot::DickeyFullerFamily();
  unitroot::ReplicationPlan plan;
  plan.seed = 99;
  plan.family = family.id;
  plan.sample_size = 20;
  // Stops 100 short of three full blocks, so the run also covers a replication count that is not a
  // multiple of the block size.
  plan.replications = 3 * unitroot::kReplicationsPerBlock - 100;
  plan.statistic_count = static_cast<int>(family.statistic_names.size());
  plan.threads = 1;
  const auto one = unitroot::RunReplications(plan, family.make_replication(20));
  plan.threads = 3;
  const auto three = unitroot::RunReplications(plan, family.make_replication(20));
  // Exact equality, not closeness: every draw must have the same value and the same position
  // whichever thread made it.
  EXPECT_EQ(one, three);
  plan.seed = 100;
  // Guards the check above, which would also pass if the seed were ignored.
  EXPECT_NE(unitroot::RunReplications(plan, family.make_replication(20)), one);
}

TEST(QuantileFile, QuantilesSurviveTheRoundTripAndIncrease) {
  std::vector<double> draws = RandomWalk(20000, 8);  // any continuous sample
  const unitroot::SimulatedQuantiles q = unitroot::QuantilesOf(draws);
  // Stops the test on a wrong size, because the last loop indexes up to kGridPoints.
  ASSERT_EQ(q.quantiles.size(), static_cast<std::size_t>(unitroot::kGridPoints));
  for (std::size_t i = 1; i < q.quantiles.size(); ++i) EXPECT_GE(q.quantiles[i], q.quantiles[i - 1]);
  // A directory of its own: another copy of this executable running at the
  // same time writes the same file name.
  const testing_support::PrivateDirectory directory("unit-root-quantiles");
  const std::string path = (directory.path() / "unit_root_quantiles.tsv").string();
  unitroot::WriteQuantileFile(path, {{"df", "tau.trend", 20, 20000, q.quantiles, q.standard_errors}});
  const std::vector<unitroot::QuantileRecord> back = unitroot::ReadQuantileFile(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].statistic, "tau.trend");
  for (int i = 0; i < unitroot::kGridPoints; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Allows for digits lost in writing the values to the file; the tiny constant keeps the bound
    // above zero for a quantile of zero.
    EXPECT_NEAR(back[0].quantiles[k], q.quantiles[k], 1e-7 * std::fabs(q.quantiles[k]) + 1e-300);
  }
}

}  // namespace
