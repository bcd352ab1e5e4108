// The independence tests: turning points, runs and the rank version of von
// Neumann's ratio, checked against counts by hand, the textbook formulas
// computed here and (for PVALUE=SIM) an enumeration of every ordering of a
// short series. Normal p-values come from Boost.Math.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/normal.hpp>

#include "diagnostics/rank_von_neumann_statistic.h"
#include "diagnostics/series_ranks.h"
#include "diagnostics/simulated_null_pvalues.h"
#include "diagnostics/turning_point_runs_statistics.h"
#include "distributions/missing_value.h"
#include "tests/support/normal_tail_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel::testing {
namespace {

// The seed fixes the draws, but std::normal_distribution may differ between standard libraries, so
// tests on these series compare with a formula and not with stored numbers.
std::vector<double> NormalSeries(int n, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& v : x) v = normal(generator);
  return x;
}

// ---- turning points ----

struct TurningPointCase {
  std::string name;
  std::vector<double> series;
  std::int64_t turning_points;  // counted by hand
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// object's bytes.
void PrintTo(const TurningPointCase& c, std::ostream* out) { *out << c.name; }

class TurningPointCount : public ::testing::TestWithParam<TurningPointCase> {};

TEST_P(TurningPointCount, CountAndZFollowTheHandCount) {
  const TurningPointCase& c = GetParam();
  EXPECT_EQ(CountTurningPoints(c.series), c.turning_points);
  const double n = static_cast<double>(c.series.size());
  // Under independence the count has mean 2(n - 2)/3 and variance (16n - 29)/90. For Zigzag, n = 8
  // gives 4 and 1.1, so 6 turning points give z = 2 / sqrt(1.1) = 1.907.
  const double z = (static_cast<double>(c.turning_points) - 2.0 * (n - 2.0) / 3.0) /
                   std::sqrt((16.0 * n - 29.0) / 90.0);
  const NormalTestResult result = TurningPointTest(c.series);
  EXPECT_NEAR(result.statistic, z, 1e-12);
  EXPECT_NEAR(result.pvalue, BoostTwoSidedNormal(z), 1e-12);
}

// A turning point must lie strictly above or strictly below both neighbours. In 5, 7, 7, 4, 9, 1,
// 1, 2 only the 4 and the 9 qualify; the equal pairs do not.
INSTANTIATE_TEST_SUITE_P(
    Series, TurningPointCount,
    ::testing::Values(TurningPointCase{"PeakOfThree", {1, 3, 2}, 1},
                      TurningPointCase{"Increasing", {1, 2, 3, 4, 5, 6}, 0},
                      TurningPointCase{"PlateauIsNoTurningPoint", {1, 2, 2, 1, 0, 0, 1}, 0},
                      TurningPointCase{"Zigzag", {0, 2, 1, 3, 2, 4, 3, 5}, 6},
                      TurningPointCase{"PeakAndTroughWithTies", {5, 7, 7, 4, 9, 1, 1, 2}, 2},
                      TurningPointCase{
                          "NineteenValues", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8}, 11}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(TurningPointTest, ThreeValuesGiveTheWorkedZ) {
  const NormalTestResult result = TurningPointTest(std::vector<double>{1, 3, 2});
  EXPECT_NEAR(result.statistic, 0.7255, 5e-5);
  EXPECT_NEAR(result.pvalue, BoostTwoSidedNormal(result.statistic), 1e-12);
}

// Two values have no interior point. The formula alone would give z = 0, as its mean is 0 and its
// variance 1/30, so the missing result is a rule of its own and not a division by zero.
TEST(TurningPointTest, TwoValuesGiveMissingResults) {
  const NormalTestResult result = TurningPointTest(std::vector<double>{1, 2});
  EXPECT_TRUE(IsOrdinaryMissing(result.statistic));
  EXPECT_TRUE(IsOrdinaryMissing(result.pvalue));
}

// No turning points against an expected 4 gives z = -4 / sqrt(1.1), about -3.81.
TEST(TurningPointTest, MonotoneSeriesHasNegativeZ) {
  EXPECT_LT(TurningPointTest(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}).statistic, 0.0);
}

// ---- runs ----

// Wald and Wolfowitz: runs above and below the mean, counted here.
NormalTestResult TextbookRuns(const std::vector<double>& x, double mean) {
  double a = 0, b = 0, runs = 0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    // A value equal to the mean goes with those above. RunsTest must split the same way, or the
    // class counts and the number of runs would differ.
    const bool above = x[t] >= mean;
    (above ? a : b) += 1;
    if (t == 0 || above != (x[t - 1] >= mean)) runs += 1;
  }
  const double n = a + b;
  const double mean_runs = 2 * a * b / n + 1;
  // This is zero when one class is empty and also for a = b = 1, so the helper suits only series
  // where neither holds. a = b = 4 gives 768 / 448 = 12/7.
  const double variance = 2 * a * b * (2 * a * b - n) / (n * n * (n - 1));
  const double z = (runs - mean_runs) / std::sqrt(variance);
  return {z, BoostTwoSidedNormal(z)};
}

TEST(RunsTest, WorkedSeriesOfEightGivesTheWorkedZ) {
  const std::vector<double> x = {1, 2, -1, -2, 3, 4, -3, -4};
  const NormalTestResult result = RunsTest(x, 0.0);
  // a = b = 4, R = 4, mu = 5, v = 12/7.
  EXPECT_NEAR(result.statistic, (4.0 - 5.0) / std::sqrt(12.0 / 7.0), 1e-12);
  EXPECT_NEAR(result.statistic, -0.7638, 5e-5);
  EXPECT_NEAR(result.pvalue, BoostTwoSidedNormal(result.statistic), 1e-12);
}

TEST(RunsTest, RandomSeriesMatchesTheTextbookFormula) {
  for (const int n : {5, 40, 333}) {
    const std::vector<double> x = NormalSeries(n, 17u + static_cast<std::uint64_t>(n));
    // RunsTest and the oracle get this same mean, so rounding in it cannot put a value in
    // different classes.
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const NormalTestResult expected = TextbookRuns(x, mean);
    const NormalTestResult result = RunsTest(x, mean);
    EXPECT_NEAR(result.statistic, expected.statistic, 1e-12) << "n = " << n;
    EXPECT_NEAR(result.pvalue, expected.pvalue, 1e-12) << "n = " << n;
  }
}

TEST(RunsTest, ValueEqualToTheMeanCountsAsAbove) {
  // Classes: above, above, below, above, below: 4 runs with a = 3, b = 2.
  const std::vector<double> x = {0, 1, -1, 0, -2};
  // mu = 3.4 and the variance is 2.4 * 1.4 / 4 = 0.84, so z is about 0.655. With the zeros counted
  // as below there would be 3 runs with a = 1 and b = 4, and z about 0.816.
  const double mu = 2.0 * 3 * 2 / 5 + 1;
  const double z = (4 - mu) / std::sqrt((mu - 1) * (mu - 2) / 4);
  EXPECT_NEAR(RunsTest(x, 0.0).statistic, z, 1e-12);
}

struct DegenerateRunsCase {
  std::string name;
  std::vector<double> series;
  double mean;
};
void PrintTo(const DegenerateRunsCase& c, std::ostream* out) { *out << c.name; }

class DegenerateRuns : public ::testing::TestWithParam<DegenerateRunsCase> {};

TEST_P(DegenerateRuns, StatisticAndPValueAreMissing) {
  const NormalTestResult result = RunsTest(GetParam().series, GetParam().mean);
  EXPECT_TRUE(IsOrdinaryMissing(result.statistic));
  EXPECT_TRUE(IsOrdinaryMissing(result.pvalue));
}

// Each case breaks the runs variance: one value makes n - 1 = 0, a constant series leaves one
// class empty, and 1, -1 has a = b = 1, where 2ab - n = 0.
INSTANTIATE_TEST_SUITE_P(Series, DegenerateRuns,
                         ::testing::Values(DegenerateRunsCase{"OneValue", {3}, 3},
                                           DegenerateRunsCase{"ConstantSeries", {2, 2, 2, 2}, 2},
                                           DegenerateRunsCase{"TwoValuesOneEachSide", {1, -1}, 0}),
                         [](const auto& case_info) { return case_info.param.name; });

// ---- rank sort and rank von Neumann ----

TEST(IndexedMergeSort, SortsStablyAndCarriesThePermutation) {
  std::vector<double> values = {3, 1, 2, 1, 3, 0, 2};
  std::vector<std::int32_t> index = {0, 1, 2, 3, 4, 5, 6};
  std::vector<double> value_buffer(values.size());
  std::vector<std::int32_t> index_buffer(values.size());
  IndexedMergeSort(values, index, value_buffer, index_buffer);
  EXPECT_EQ(values, (std::vector<double>{0, 1, 1, 2, 2, 3, 3}));
  // The index tells where each sorted value came from; the 1s keep their order 1, 3, the 2s 2, 6
  // and the 3s 0, 4.
  EXPECT_EQ(index, (std::vector<std::int32_t>{5, 1, 3, 2, 6, 0, 4}));
}

// Ranks by a stable sort of positions: ties keep their time order.
std::vector<std::int32_t> OracleRanks(const std::vector<double>& x) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  // std::sort could order ties freely and so change S; the stable sort gives 5, 5, 5 the ranks 1,
  // 2, 3.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<std::int32_t> ranks(x.size());
  for (std::size_t j = 0; j < order.size(); ++j) ranks[order[j]] = static_cast<std::int32_t>(j + 1);
  return ranks;
}

double OracleRankVonNeumannZ(const std::vector<std::int32_t>& ranks) {
  const double n = static_cast<double>(ranks.size());
  double s = 0;
  for (std::size_t t = 0; t + 1 < ranks.size(); ++t) s += std::pow(ranks[t + 1] - ranks[t], 2);
  // n(n^2 - 1)/12 is the sum of squared deviations of the ranks 1 to n from their mean, 82.5 for n
  // = 10. A ratio of 2 gives z = 0.
  return std::sqrt(n) / 2 * (s / (n * (n * n - 1) / 12) - 2);
}

TEST(RankVonNeumannTest, IncreasingSeriesOfTenGivesTheWorkedZ) {
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RankWork work;
  work.Reserve(x.size());
  const NormalTestResult result = RankVonNeumannTest(x, work);
  EXPECT_NEAR(result.statistic, std::sqrt(10.0) / 2 * (9 / 82.5 - 2), 1e-12);
  EXPECT_NEAR(result.statistic, -2.9898, 5e-5);
  EXPECT_NEAR(result.pvalue, BoostTwoSidedNormal(result.statistic), 1e-12);
}

TEST(RankVonNeumannTest, TiesRankLikeAnIncreasingSeries) {
  std::vector<double> ties = {5, 5, 5};
  std::vector<double> increasing = {1, 2, 3};
  RankWork work;
  work.Reserve(3);
  const double tied_z = RankVonNeumannTest(ties, work).statistic;
  // Both series have ranks 1, 2, 3: S = 2 over a divisor of 2 gives z = sqrt(3)/2 * (1 - 2) =
  // -0.866.
  EXPECT_DOUBLE_EQ(tied_z, RankVonNeumannTest(increasing, work).statistic);
}

TEST(RankVonNeumannTest, RandomSeriesWithTiesMatchesTheFormulaAndEndsSorted) {
  std::vector<double> x = NormalSeries(257, 5);
  for (std::size_t i = 0; i < x.size(); i += 7) x[i] = std::round(x[i]);  // ties among the values
  // Taken before the call, because RankVonNeumannTest sorts x in place and the time order is then
  // gone.
  const double z = OracleRankVonNeumannZ(OracleRanks(x));
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  RankWork work;
  work.Reserve(x.size());
  const NormalTestResult result = RankVonNeumannTest(x, work);
  EXPECT_NEAR(result.statistic, z, 1e-12);
  EXPECT_NEAR(result.pvalue, BoostTwoSidedNormal(z), 1e-12);
  EXPECT_EQ(x, sorted);
}

TEST(RankVonNeumannTest, AlternatingSeriesHasPositiveZ) {
  std::vector<double> x = {1, 10, 2, 9, 3, 8, 4, 7, 5, 6};  // S = 285 against D = 82.5
  RankWork work;
  work.Reserve(x.size());
  // z = sqrt(10)/2 * (285/82.5 - 2), about 2.30, so the bound of 2 leaves room.
  EXPECT_GT(RankVonNeumannTest(x, work).statistic, 2.0);
}

// With one value the divisor n(n^2 - 1)/12 is 0.
TEST(RankVonNeumannTest, OneValueGivesMissingResults) {
  std::vector<double> x = {4};
  RankWork work;
  work.Reserve(1);
  const NormalTestResult result = RankVonNeumannTest(x, work);
  EXPECT_TRUE(IsOrdinaryMissing(result.statistic));
  EXPECT_TRUE(IsOrdinaryMissing(result.pvalue));
}

// P(Z <= z) over every ordering of n distinct values: z rises with S, so
// F is the share of orderings whose S is at most the observed one.
double EnumeratedRankVonNeumannF(int n, std::int64_t observed_s) {
  std::vector<int> ranks(static_cast<std::size_t>(n));
  std::iota(ranks.begin(), ranks.end(), 1);
  std::int64_t at_most = 0, total = 0;
  // The ranks must start in increasing order for next_permutation to reach all n! orderings before
  // it returns false.
  do {
    std::int64_t s = 0;
    for (std::size_t t = 0; t + 1 < ranks.size(); ++t)
      s += (ranks[t + 1] - ranks[t]) * (ranks[t + 1] - ranks[t]);
    at_most += s <= observed_s ? 1 : 0;
    ++total;
  } while (std::next_permutation(ranks.begin(), ranks.end()));
  return static_cast<double>(at_most) / static_cast<double>(total);
}

TEST(SimulatedRankVonNeumannPValue, ShortSeriesMatchesTheEnumeration) {
  testing_support::TestHost host;
  for (const int n : {5, 8}) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const std::vector<double> x = NormalSeries(n, seed * 101);
      const std::vector<std::int32_t> ranks = OracleRanks(x);
      std::int64_t s = 0;
      for (std::size_t t = 0; t + 1 < ranks.size(); ++t)
        s += (ranks[t + 1] - ranks[t]) * (ranks[t + 1] - ranks[t]);
      // The enumeration compares integer S, while the call below gets z as a double. F counts the
      // observed S itself; at n = 5 one ordering weighs 1/120, so a slip at equality would far
      // exceed 1e-9.
      const double f = EnumeratedRankVonNeumannF(n, s);
      const double expected = f >= 0.5 ? 2 * (1 - f) : 2 * f;
      double pvalue = -1;
      ASSERT_EQ(SimulatedRankVonNeumannPValue(OracleRankVonNeumannZ(ranks), n, pvalue), 0);
      EXPECT_NEAR(pvalue, expected, 1e-9) << "n = " << n << ", seed " << seed;
    }
  }
}

// A missing statistic, such as a series of one value gives, is no error: the status is 0 and the
// p-value missing. pvalue starts at 0, so the call must have written it.
TEST(SimulatedRankVonNeumannPValue, MissingStatisticGivesMissingPValueAndSuccess) {
  testing_support::TestHost host;
  double pvalue = 0;
  EXPECT_EQ(SimulatedRankVonNeumannPValue(kDistributionMissingValue, 1, pvalue), 0);
  EXPECT_TRUE(IsOrdinaryMissing(pvalue));
}

// Here the status is non-zero as well, so a caller can tell this failure from a missing statistic;
// the p-value is missing in both cases.
TEST(SimulatedRankVonNeumannPValue, LengthOutsideTheTablePassesTheExtensionStatusOn) {
  testing_support::TestHost host;
  double pvalue = 0;
  EXPECT_NE(SimulatedRankVonNeumannPValue(0.3, 5000, pvalue), 0);
  EXPECT_TRUE(IsOrdinaryMissing(pvalue));
}

}  // namespace
}  // namespace kestrel::testing
