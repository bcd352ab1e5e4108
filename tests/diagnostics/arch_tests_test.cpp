// The ARCH tests: portmanteau Q (the Ljung-Box statistic of the squared
// residuals, from its formula here), Engle's LM (T R^2 of the auxiliary
// regression, fitted here by LAPACK's dgels), Lee-King and Wong-Li (their
// formulas evaluated here), with chi-square and normal p-values from
// Boost.Math.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include "diagnostics/arch_q_lm_statistics.h"
#include "diagnostics/arch_rank_statistics.h"
#include "distributions/missing_value.h"

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
}

#include "tests/support/normal_tail_oracle.h"

namespace kestrel::testing {
namespace {

constexpr int kOrders = 12;

const std::vector<double> kWorkedResiduals = {0.5,  -1.2, 0.3, 2.0,  -0.7, 0.1,
                                              -1.5, 0.9,  1.1, -0.2, 0.4,  -2.2};

bool Missing(double v) { return std::isnan(v); }

double ChiSquareTail(double q, int df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), q));
}
// A series with volatility clustering (an ARCH(1) process) and, when asked,
// missing values at a few positions.
std::vector<double> ArchSeries(int n, std::uint64_t seed, bool with_missing) {
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<double> e(static_cast<std::size_t>(n));
  double previous = 0;
  for (double& v : e) {
    v = normal(generator) * std::sqrt(0.4 + 0.5 * previous * previous);
    previous = v;
  }
  if (with_missing) {
    for (const int t : {0, 7, 8, 30, n - 1}) e[static_cast<std::size_t>(t)] = kDistributionMissingValue;
  }
  return e;
}

double MeanSquare(const std::vector<double>& e) {
  double sum = 0, count = 0;
  for (const double v : e) {
    if (Missing(v)) continue;
    sum += v * v;
    count += 1;
  }
  return sum / count;
}

struct QLmRun {
  std::vector<double> statistics, pvalues;
  QLmRun(const std::vector<double>& e, int m)
      : statistics(2 * static_cast<std::size_t>(m)), pvalues(statistics.size()) {
    ArchQLmWork work;
    work.Reserve(m);
    ArchQLmTests(e, ArchQLmOptions{m, MeanSquare(e), 1e-12}, work, statistics, pvalues);
  }
  double Q(int k) const { return statistics[static_cast<std::size_t>(k - 1)]; }
  double Lm(int k, int m) const { return statistics[static_cast<std::size_t>(m + k - 1)]; }
};

// Ljung-Box on y = e^2 - s2 with missing positions contributing 0; the
// product of lag k enters once k non-missing values precede the current one.
std::vector<double> OracleQ(const std::vector<double>& e, int m) {
  const double s2 = MeanSquare(e);
  const int n = static_cast<int>(e.size());
  std::vector<double> y(e.size());
  std::vector<int> preceding(e.size());
  int seen = 0;
  for (int t = 0; t < n; ++t) {
    const auto i = static_cast<std::size_t>(t);
    y[i] = Missing(e[i]) ? 0.0 : e[i] * e[i] - s2;
    preceding[i] = seen;
    if (!Missing(e[i])) ++seen;
  }
  const double total = std::inner_product(y.begin(), y.end(), y.begin(), 0.0);
  std::vector<double> q;
  double sum = 0;
  for (int k = 1; k <= m; ++k) {
    double g = 0;
    for (int t = k; t < n; ++t) {
      const auto i = static_cast<std::size_t>(t);
      if (!Missing(e[i]) && preceding[i] >= k) g += y[i] * y[i - static_cast<std::size_t>(k)];
    }
    sum += (g / total) * (g / total) / (n - k);
    q.push_back(n * (n + 2.0) * sum);
  }
  return q;
}

// (n - c) R^2 of y(t) on a constant and k lagged squares (s2 for a missing
// lag, 0 before the series), over the non-missing positions, by dgels.
double OracleLm(const std::vector<double>& e, int k) {
  const double s2 = MeanSquare(e);
  std::vector<std::size_t> rows;
  for (std::size_t t = 0; t < e.size(); ++t) {
    if (!Missing(e[t])) rows.push_back(t);
  }
  const int r = static_cast<int>(rows.size());
  const int p = k + 1;
  std::vector<double> a(static_cast<std::size_t>(r * p)), y(rows.size());
  for (int i = 0; i < r; ++i) {
    const std::size_t t = rows[static_cast<std::size_t>(i)];
    y[static_cast<std::size_t>(i)] = e[t] * e[t] - s2;
    a[static_cast<std::size_t>(i)] = 1.0;
    for (int j = 1; j <= k; ++j) {
      double lag = 0;
      if (t >= static_cast<std::size_t>(j)) {
        const double v = e[t - static_cast<std::size_t>(j)];
        lag = Missing(v) ? s2 : v * v;
      }
      a[static_cast<std::size_t>(j * r + i)] = lag;
    }
  }
  const std::vector<double> a_copy = a;
  std::vector<double> b = y;
  const int one = 1;
  int info = 0;
  int lwork = 64 * (r + p);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgels_("N", &r, &p, &one, a.data(), &r, b.data(), &r, work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / r;
  double total = 0, sse = 0;
  for (int i = 0; i < r; ++i) {
    double fitted = 0;
    for (int j = 0; j < p; ++j)
      fitted += a_copy[static_cast<std::size_t>(j * r + i)] * b[static_cast<std::size_t>(j)];
    const double yi = y[static_cast<std::size_t>(i)];
    sse += (yi - fitted) * (yi - fitted);
    total += (yi - mean) * (yi - mean);
  }
  return r * (1 - sse / total);
}

TEST(ArchQLmTests, WorkedResidualsGiveTheWorkedStatistics) {
  const QLmRun run(kWorkedResiduals, 3);
  const double q[] = {1.4490, 1.9204, 1.9326};
  const double lm[] = {1.4688, 2.2686, 2.4326};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(run.Q(k), q[k - 1], 5e-5) << "Q(" << k << ")";
    EXPECT_NEAR(run.Lm(k, 3), lm[k - 1], 5e-5) << "LM(" << k << ")";
  }
}

class ArchQLmAgainstOracle : public ::testing::TestWithParam<bool> {};

TEST_P(ArchQLmAgainstOracle, QIsLjungBoxAndLmIsTheAuxiliaryRegression) {
  const std::vector<double> e = ArchSeries(150, 11, GetParam());
  const QLmRun run(e, kOrders);
  const std::vector<double> q = OracleQ(e, kOrders);
  for (int k = 1; k <= kOrders; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    EXPECT_NEAR(run.Q(k), q[i], 1e-9 * q[i]) << "Q(" << k << ")";
    EXPECT_NEAR(run.pvalues[i], ChiSquareTail(q[i], k), 1e-10) << "Q(" << k << ")";
    const double lm = OracleLm(e, k);
    EXPECT_NEAR(run.Lm(k, kOrders), lm, 1e-8 * lm) << "LM(" << k << ")";
    EXPECT_NEAR(run.pvalues[static_cast<std::size_t>(kOrders) + i], ChiSquareTail(lm, k), 1e-9)
        << "LM(" << k << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Series, ArchQLmAgainstOracle, ::testing::Bool(), [](const auto& case_info) {
  return case_info.param ? "WithMissingValues" : "Complete";
});

// The statistics do not depend on the size of the residuals: a series in
// units of 1e100 or 1e-100 (the residuals of a response of that order) gives
// the statistics of the same series at unit size, although its fourth powers
// lie beyond the range of a double; so does a series in units of 1e-8,
// whose squares are as small as the sweep's tolerance.
class ArchQLmScale : public ::testing::TestWithParam<double> {};

TEST_P(ArchQLmScale, StatisticsDoNotDependOnTheSizeOfTheResiduals) {
  const std::vector<double> e = ArchSeries(150, 11, true);
  std::vector<double> scaled = e;
  for (double& v : scaled) {
    if (!Missing(v)) v *= GetParam();
  }
  const QLmRun unit(e, kOrders);
  const QLmRun run(scaled, kOrders);
  for (std::size_t i = 0; i < run.statistics.size(); ++i) {
    EXPECT_NEAR(run.statistics[i], unit.statistics[i], 1e-9 * unit.statistics[i]) << "statistic " << i;
    EXPECT_NEAR(run.pvalues[i], unit.pvalues[i], 1e-9) << "p-value " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ArchQLmScale, ::testing::Values(1e100, 1e150, 1e-8, 1e-100, 1e-150),
                         [](const auto& case_info) {
                           const int exponent = static_cast<int>(std::lround(std::log10(case_info.param)));
                           return (exponent < 0 ? "TenToMinus" : "TenTo") +
                                  std::to_string(std::abs(exponent));
                         });

TEST(ArchQLmTests, ConstantSquaresGiveZeroQAndMissingLm) {
  std::vector<double> e(30);
  for (std::size_t t = 0; t < e.size(); ++t) e[t] = t % 2 == 0 ? 1.5 : -1.5;
  const QLmRun run(e, 4);
  for (int k = 1; k <= 4; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    EXPECT_EQ(run.Q(k), 0.0);
    EXPECT_EQ(run.pvalues[i], 0.9999);
    EXPECT_TRUE(Missing(run.Lm(k, 4)));
    EXPECT_TRUE(Missing(run.pvalues[4 + i]));
  }
}

TEST(ArchQLmTests, CollinearLagLeavesThatAndHigherLmOrdersMissing) {
  // Three rows: the third lag reaches before the series in every row, so
  // its column is all zeros and the sweep refuses it.
  const std::vector<double> e = {0.3, -1.1, 0.8};
  const QLmRun run(e, 3);
  EXPECT_FALSE(Missing(run.Lm(1, 3)));
  EXPECT_FALSE(Missing(run.Lm(2, 3)));
  EXPECT_TRUE(Missing(run.Lm(3, 3)));
  EXPECT_FALSE(Missing(run.Q(2)));
}

// ---- Lee-King and Wong-Li ----

// Lee-King by its definition: lag sums z(q, t) over t >= q, centred.
std::vector<double> OracleLeeKing(const std::vector<double>& e, int m) {
  const double s2 = MeanSquare(e);
  std::vector<double> u;
  for (const double v : e) u.push_back(Missing(v) ? s2 : v * v);
  const int n = static_cast<int>(u.size());
  std::vector<double> lk;
  for (int q = 1; q <= m; ++q) {
    std::vector<double> z;
    double numerator = 0;
    for (int t = q; t < n; ++t) {
      double sum = 0;
      for (int j = 1; j <= q; ++j) sum += u[static_cast<std::size_t>(t - j)];
      z.push_back(sum);
      numerator += sum * (u[static_cast<std::size_t>(t)] / s2 - 1);
    }
    const double mean = std::accumulate(z.begin(), z.end(), 0.0) / static_cast<double>(z.size());
    double deviations = 0;
    for (const double v : z) deviations += (v - mean) * (v - mean);
    lk.push_back(numerator / std::sqrt(2 * deviations));
  }
  return lk;
}

// Wong-Li by its formula in long double, with ranks of the squares by a
// stable sort of positions.
std::vector<double> OracleWongLi(const std::vector<double>& e, int m) {
  const double s2 = MeanSquare(e);
  std::vector<double> u;
  for (const double v : e) u.push_back(Missing(v) ? s2 : v * v);
  std::vector<std::size_t> order(u.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return u[a] < u[b]; });
  std::vector<long double> rank(u.size());
  for (std::size_t j = 0; j < order.size(); ++j) rank[order[j]] = static_cast<long double>(j + 1);
  const long double n = static_cast<long double>(u.size());
  const long double w = (n + 1) / 2;
  std::vector<double> wl;
  long double sum = 0;
  for (int k = 1; k <= m; ++k) {
    long double rho = 0;
    for (std::size_t t = static_cast<std::size_t>(k); t < u.size(); ++t)
      rho += (rank[t] - w) * (rank[t - static_cast<std::size_t>(k)] - w);
    rho /= n * (n * n - 1) / 12;
    const long double mu = -(n - k) / (n * (n - 1));
    const long double v = (5 * std::pow(n, 4) - (5.0L * k + 9) * std::pow(n, 3) + 9.0L * (k - 2) * n * n +
                           2.0L * k * (5.0L * k + 8) * n + 16.0L * k * k) /
                          (5 * (n - 1) * (n - 1) * n * n * (n + 1));
    sum += (rho - mu) * (rho - mu) / v;
    wl.push_back(static_cast<double>(sum));
  }
  return wl;
}

struct RankRun {
  std::vector<double> lk, lk_p, wl, wl_p, series;
  RankRun(std::vector<double> e, int m)
      : lk(static_cast<std::size_t>(m)),
        lk_p(lk.size()),
        wl(lk.size()),
        wl_p(lk.size()),
        series(std::move(e)) {
    const ArchRankOptions options{m, MeanSquare(series)};
    LeeKingWork lee_king;
    lee_king.Reserve(m);
    LeeKingTest(series, options, lee_king, lk, lk_p);
    RankWork ranks;
    ranks.Reserve(series.size());
    WongLiTest(series, options, ranks, wl, wl_p);
  }
};

TEST(ArchRankTests, WorkedResidualsGiveTheWorkedStatistics) {
  const RankRun run(kWorkedResiduals, 3);
  const double lk[] = {-1.0505, -1.4327, -0.7501};
  const double wl[] = {1.2344, 1.7427, 2.0652};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(run.lk[i], lk[i], 5e-5) << "LK(" << i + 1 << ")";
    EXPECT_NEAR(run.wl[i], wl[i], 5e-5) << "WL(" << i + 1 << ")";
  }
}

class ArchRankAgainstOracle : public ::testing::TestWithParam<bool> {};

TEST_P(ArchRankAgainstOracle, StatisticsFollowTheirFormulas) {
  // 600 values: n^3 is beyond the 32-bit range.
  const std::vector<double> e = ArchSeries(600, 23, GetParam());
  const std::vector<double> lk = OracleLeeKing(e, kOrders);
  const std::vector<double> wl = OracleWongLi(e, kOrders);
  const RankRun run(e, kOrders);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kOrders); ++i) {
    const int order = static_cast<int>(i) + 1;
    EXPECT_NEAR(run.lk[i], lk[i], 1e-9 * (1 + std::fabs(lk[i]))) << "LK(" << order << ")";
    EXPECT_NEAR(run.lk_p[i], BoostTwoSidedNormal(lk[i]), 1e-9) << "LK(" << order << ")";
    EXPECT_NEAR(run.wl[i], wl[i], 1e-9 * wl[i]) << "WL(" << order << ")";
    EXPECT_NEAR(run.wl_p[i], ChiSquareTail(wl[i], order), 1e-9) << "WL(" << order << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Series, ArchRankAgainstOracle, ::testing::Bool(), [](const auto& case_info) {
  return case_info.param ? "WithMissingValues" : "Complete";
});

TEST(ArchRankTests, WongLiOnTheSquaresLeeKingLeavesEqualsWongLiOnTheResiduals) {
  const std::vector<double> e = ArchSeries(80, 3, true);
  const RankRun after_lee_king(e, kOrders);  // Wong-Li there ranks the squares Lee-King left
  std::vector<double> raw = e;
  std::vector<double> wl(kOrders), wl_p(kOrders);
  RankWork ranks;
  ranks.Reserve(raw.size());
  WongLiTest(raw, ArchRankOptions{kOrders, MeanSquare(e)}, ranks, wl, wl_p);
  EXPECT_EQ(after_lee_king.wl, wl);
  EXPECT_TRUE(std::is_sorted(raw.begin(), raw.end()));
}

// Lee-King and Wong-Li (run after it, on the squares it leaves) do not
// depend on the size of the residuals either: the squares of residuals in
// units of 1e100 would overflow in the lag sums' squares, and the squares of
// those squares, which Wong-Li would rank, overflow or vanish into ties.
class ArchRankScale : public ::testing::TestWithParam<double> {};

TEST_P(ArchRankScale, StatisticsDoNotDependOnTheSizeOfTheResiduals) {
  const std::vector<double> e = ArchSeries(150, 17, true);
  std::vector<double> scaled = e;
  for (double& v : scaled) {
    if (!Missing(v)) v *= GetParam();
  }
  const RankRun unit(e, kOrders);
  const RankRun run(scaled, kOrders);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kOrders); ++i) {
    EXPECT_NEAR(run.lk[i], unit.lk[i], 1e-9 * (1 + std::fabs(unit.lk[i]))) << "LK(" << i + 1 << ")";
    EXPECT_NEAR(run.wl[i], unit.wl[i], 1e-9 * unit.wl[i]) << "WL(" << i + 1 << ")";
    EXPECT_NEAR(run.wl_p[i], unit.wl_p[i], 1e-9) << "WL(" << i + 1 << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ArchRankScale, ::testing::Values(1e100, 1e150, 1e-100, 1e-150),
                         [](const auto& case_info) {
                           const int exponent = static_cast<int>(std::lround(std::log10(case_info.param)));
                           return (exponent < 0 ? "TenToMinus" : "TenTo") +
                                  std::to_string(std::abs(exponent));
                         });

TEST(ArchRankTests, LeeKingWithoutVariationIsMissing) {
  const RankRun run(std::vector<double>(20, 0.0), 2);
  EXPECT_TRUE(Missing(run.lk[0]));
  EXPECT_TRUE(Missing(run.lk_p[1]));
}

}  // namespace
}  // namespace kestrel::testing
