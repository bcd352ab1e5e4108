// The BDS test: its bit-parallel pair counts against a direct count of the
// definitions, pair by pair and dimension by dimension, and its statistic
// against the formula evaluated here from those direct counts.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/normal.hpp>

#include "diagnostics/bds_statistics.h"
#include "diagnostics/simulated_null_pvalues.h"
#include "distributions/missing_value.h"
#include "host/extensions/qzdist/bds_distribution.h"
#include "tests/support/normal_tail_oracle.h"
#include "tests/support/test_host.h"

namespace kestrel::testing {
namespace {

// The definitions counted directly in O(n^2 m).
struct DirectBdsCounts {
  // Pairs s < t whose last m values are all close, position by position. Indexes 0 and 1 stay
  // zero.
  std::vector<std::int64_t> history_pairs;  // H(m) at index m
  // Pairs s < t of close single values, with both positions from m - 1 on, so that P(m) covers the
  // same positions as H(m).
  std::vector<std::int64_t> value_pairs;    // P(m) at index m
  // Each value counts as its own neighbour, so c(i) is at least 1.
  std::vector<std::int64_t> neighbours;     // c(i)
};

// Every pair is tested afresh for each dimension, with no sharing of work between dimensions, so
// these counts do not rest on the technique under test.
DirectBdsCounts CountDirectly(const std::vector<double>& x, double epsilon, int max_dim) {
  const int n = static_cast<int>(x.size());
  // The bound is inclusive: a pair exactly epsilon apart is close.
  auto close = [&](int s, int t) {
    return std::fabs(x[static_cast<std::size_t>(s)] - x[static_cast<std::size_t>(t)]) <= epsilon;
  };
  DirectBdsCounts counts;
  counts.history_pairs.assign(static_cast<std::size_t>(max_dim) + 1, 0);
  counts.value_pairs.assign(static_cast<std::size_t>(max_dim) + 1, 0);
  counts.neighbours.assign(x.size(), 1);
  for (int s = 0; s < n; ++s) {
    for (int t = s + 1; t < n; ++t) {
      if (!close(s, t)) continue;
      // The loop visits each pair once, with s < t, so both ends are credited here.
      ++counts.neighbours[static_cast<std::size_t>(s)];
      ++counts.neighbours[static_cast<std::size_t>(t)];
    }
  }
  for (int m = 1; m <= max_dim; ++m) {
    // Starting at m - 1 keeps s - k from going below zero. With n = 3 and m = 2 only the pair (1,
    // 2) remains.
    for (int s = m - 1; s < n; ++s) {
      for (int t = s + 1; t < n; ++t) {
        if (close(s, t)) ++counts.value_pairs[static_cast<std::size_t>(m)];
        if (m < 2) continue;
        bool histories_close = true;
        for (int k = 0; k < m && histories_close; ++k) histories_close = close(s - k, t - k);
        if (histories_close) ++counts.history_pairs[static_cast<std::size_t>(m)];
      }
    }
  }
  return counts;
}

// W(m) from the direct counts, by the statistic's definition.
std::vector<double> DirectStatistics(const DirectBdsCounts& counts, int n, int max_dim) {
  // Taken as a double so that the products and quotients below are not done in integers.
  const double nd = n;
  const double i = counts.value_pairs[1] / (nd * (nd - 1) / 2);
  double triples = 0;  // ordered triples of distinct values, the first close to both others
  // c includes the value itself, leaving c - 1 others and (c - 1)(c - 2) ordered pairs of them: c
  // = 4 gives 6, while c = 1 or 2 gives 0.
  for (const std::int64_t c : counts.neighbours) triples += static_cast<double>((c - 1) * (c - 2));
  const double k = triples / (nd * (nd - 1) * (nd - 2));
  std::vector<double> w;
  for (int m = 2; m <= max_dim; ++m) {
    const double histories = n - m + 1;
    const double pairs = histories * (histories - 1) / 2;
    // This is a quarter of the variance; the factor 2 beside the square root below supplies the
    // rest. For m = 2 the whole sum reduces to (k - i^2)^2.
    double v = std::pow(k, m) + (m - 1.0) * (m - 1.0) * std::pow(i, 2 * m) -
               m * m * k * std::pow(i, 2 * m - 2);
    for (int j = 1; j < m; ++j) v += 2 * std::pow(k, m - j) * std::pow(i, 2 * j);
    // Written as !(v > 0) so that a NaN is caught too. With fewer than two histories, pairs is 0
    // and the division below would fail.
    if (!(v > 0) || histories < 2) {
      // The placeholder keeps w[j] in step with dimension j + 2.
      w.push_back(std::nan(""));  // no variance: the test reports a missing statistic
      continue;
    }
    w.push_back(std::sqrt(histories) *
                (counts.history_pairs[static_cast<std::size_t>(m)] / pairs -
                 std::pow(counts.value_pairs[static_cast<std::size_t>(m)] / pairs, m)) /
                (2 * std::sqrt(v)));
  }
  return w;
}

struct BdsRun {
  // The order matters: pvalues takes its size from statistics, so statistics must be declared
  // first. Each holds max_dim - 1 values, for dimensions 2 and up.
  std::vector<double> statistics, pvalues;
  // Kept as a member so that the tests can read the counts after the run.
  BdsWork work;
  BdsRun(const std::vector<double>& x, double epsilon, int max_dim)
      : statistics(static_cast<std::size_t>(max_dim - 1)), pvalues(statistics.size()) {
    // The work space is sized for this length and dimension before the test uses it.
    work.Reserve(x.size(), max_dim);
    BdsTest(x, BdsOptions{max_dim, epsilon}, work, statistics, pvalues);
  }
};

TEST(BdsTest, WorkedSeriesOfTwentyGivesTheWorkedCountsAndStatistics) {
  const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
  const BdsRun run(x, 2.0, 3);
  EXPECT_EQ(run.work.value_pairs[1], 88);
  EXPECT_EQ(run.work.history_pairs[2], 34);
  EXPECT_EQ(run.work.history_pairs[3], 15);
  // 88 close pairs out of 20 * 19 / 2 = 190.
  EXPECT_NEAR(run.work.correlation_integral, 0.463158, 5e-7);
  // 1494 ordered triples out of 20 * 19 * 18 = 6840.
  EXPECT_NEAR(run.work.triple_fraction, 0.218421, 5e-7);
  // P(2) is 76, as the first value has 12 of the 88 close pairs. With 171 pairs of histories, W(2)
  // = sqrt(19) * (34/171 - (76/171)^2) / (2 * 0.003906), about 0.7251.
  EXPECT_NEAR(run.statistics[0], 0.7251, 5e-5);
  EXPECT_NEAR(run.statistics[1], 1.1890, 5e-5);
  // Computed from the statistic itself, because the rounded 0.7251 could not support a tolerance
  // of 1e-12.
  EXPECT_NEAR(run.pvalues[0], BoostTwoSidedNormal(run.statistics[0]), 1e-12);
  EXPECT_NEAR(run.pvalues[1], BoostTwoSidedNormal(run.statistics[1]), 1e-12);
}

struct BdsCountCase {
  std::string name;
  int n;
  int max_dim;
  double epsilon_factor;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BdsCountCase.
void PrintTo(const BdsCountCase& c, std::ostream* out) { *out << c.name; }

class BdsAgainstDirectCount : public ::testing::TestWithParam<BdsCountCase> {};

TEST_P(BdsAgainstDirectCount, CountsAndStatisticsMatchTheDefinitions) {
  const BdsCountCase& c = GetParam();
  // The seed depends only on the case, so reruns draw the same series. Nothing is pinned to
  // particular draws, which may differ between standard libraries.
  std::mt19937_64 generator(static_cast<std::uint64_t>(c.n * 31 + c.max_dim));
  std::normal_distribution<double> normal;
  std::vector<double> x(static_cast<std::size_t>(c.n));
  for (double& v : x) v = normal(generator);
  const double epsilon = c.epsilon_factor;  // the draws have unit variance
  const BdsRun run(x, epsilon, c.max_dim);
  const DirectBdsCounts direct = CountDirectly(x, epsilon, c.max_dim);
  for (int m = 1; m <= c.max_dim; ++m) {
    const auto index = static_cast<std::size_t>(m);
    EXPECT_EQ(run.work.value_pairs[index], direct.value_pairs[index]) << "P(" << m << ")";
    if (m >= 2) {
      EXPECT_EQ(run.work.history_pairs[index], direct.history_pairs[index]) << "H(" << m << ")";
    }
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The neighbour count is split between later and earlier partners; the sum must include the
    // value itself exactly once.
    EXPECT_EQ(run.work.forward_counts[i] + run.work.backward_counts[i], direct.neighbours[i])
        << "c(" << i << ")";
  }
  const std::vector<double> w = DirectStatistics(direct, c.n, c.max_dim);
  for (std::size_t j = 0; j < w.size(); ++j) {
    if (std::isnan(w[j])) {
      EXPECT_TRUE(IsOrdinaryMissing(run.statistics[j])) << "W(" << j + 2 << ")";
      continue;
    }
    // The added 1 makes the tolerance absolute for statistics near zero and relative for large
    // ones.
    EXPECT_NEAR(run.statistics[j], w[j], 1e-9 * (1 + std::fabs(w[j]))) << "W(" << j + 2 << ")";
    EXPECT_NEAR(run.pvalues[j], BoostTwoSidedNormal(w[j]), 1e-9) << "W(" << j + 2 << ")";
  }
}

// The lengths sit around multiples of 16: with 17 values the first has 16 later partners, with 18
// it has 17, and with 33 it has 32.
INSTANTIATE_TEST_SUITE_P(Lengths, BdsAgainstDirectCount,
                         ::testing::Values(BdsCountCase{"ThreeValues", 3, 2, 0.7},
                                           BdsCountCase{"SixteenValues", 16, 4, 1.0},
                                           BdsCountCase{"SeventeenValuesOneFullBlock", 17, 5, 1.0},
                                           BdsCountCase{"EighteenValuesPartBlock", 18, 6, 1.5},
                                           BdsCountCase{"ThirtyThreeValues", 33, 3, 0.5},
                                           BdsCountCase{"HundredAndOneValues", 101, 8, 1.5},
                                           BdsCountCase{"FiveHundredValuesTwentyDimensions", 500, 20, 2.0}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(BdsTest, PairsAtExactlyTheDistanceAreClose) {
  // Integer values with distance 1: neighbours by one count, two apart do not.
  const std::vector<double> x = {0, 1, 2, 3, 0, 2, 1, 3, 0};
  // Small integers and their differences are exact in a double, so this really tests equality with
  // the distance. A strict comparison would count only the 6 equal pairs.
  const BdsRun run(x, 1.0, 2);
  const DirectBdsCounts direct = CountDirectly(x, 1.0, 2);
  EXPECT_EQ(run.work.value_pairs[1], direct.value_pairs[1]);
  EXPECT_EQ(run.work.value_pairs[1], 20);  // by hand: 6 pairs of equal values, 14 one apart
  EXPECT_EQ(run.work.history_pairs[2], direct.history_pairs[2]);
}

TEST(BdsTest, ConstantSeriesGivesMissingResults) {
  // Every pair is close, so i = k = 1 and the variance is zero in every dimension: 1 + (m - 1)^2 -
  // m^2 + 2(m - 1) = 0.
  const BdsRun run(std::vector<double>(40, 2.5), 0.1, 4);
  for (std::size_t j = 0; j < run.statistics.size(); ++j) {
    EXPECT_TRUE(IsOrdinaryMissing(run.statistics[j]));
    EXPECT_TRUE(IsOrdinaryMissing(run.pvalues[j]));
  }
}

TEST(BdsTest, SeriesOfDimensionLengthLeavesTheLastDimensionMissing) {
  // Four values hold one history of length 4, hence no pair to compare. Index 2 is dimension 4.
  const BdsRun run(std::vector<double>{0.1, 0.9, 0.3, 0.7}, 0.5, 4);
  EXPECT_TRUE(IsOrdinaryMissing(run.statistics[2]));  // a single 4-history
  EXPECT_TRUE(IsOrdinaryMissing(run.pvalues[2]));
}

TEST(SimulatedBdsPValues, ValuesComeFromTheExtensionsDistribution) {
  testing_support::TestHost host;
  const std::vector<double> statistics = {0.4, -1.3, kDistributionMissingValue, 2.2};
  // -1 cannot be a p-value, so an entry left unwritten would show.
  std::vector<double> pvalues(statistics.size(), -1);
  ASSERT_EQ(SimulatedBdsPValues(statistics, 1.5, 120, pvalues), 0);
  for (std::size_t j = 0; j < statistics.size(); ++j) {
    if (IsOrdinaryMissing(statistics[j])) {
      EXPECT_TRUE(IsOrdinaryMissing(pvalues[j]));
      continue;
    }
    double f = 0;
    // The position sets the dimension, and a missing entry does not shift the later ones: 2.2 at
    // index 3 is looked up for dimension 5.
    ASSERT_EQ(nuvhost::qzdist::BdsDistribution(statistics[j], 1.5, static_cast<std::int64_t>(j) + 2, 120, &f),
              0);
    // The distribution value is folded into a two-sided p-value: f = 0.97 gives 0.06 and f = 0.02
    // gives 0.04.
    EXPECT_DOUBLE_EQ(pvalues[j], f >= 0.5 ? 2 * (1 - f) : 2 * f) << "m = " << j + 2;
  }
}

TEST(SimulatedBdsPValues, DistanceFactorOutsideTheTablePassesTheStatusOn) {
  testing_support::TestHost host;
  const std::vector<double> statistics = {0.4, 0.1};
  std::vector<double> pvalues(2, -1);
  EXPECT_EQ(SimulatedBdsPValues(statistics, 9.0, 120, pvalues), nuvhost::qzdist::kBdsNotTabulated);
  // On failure the entries are overwritten with missing rather than left at -1.
  EXPECT_TRUE(IsOrdinaryMissing(pvalues[0]));
  EXPECT_TRUE(IsOrdinaryMissing(pvalues[1]));
}

}  // namespace
}  // namespace kestrel::testing
