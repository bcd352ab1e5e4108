// The distribution extension qzdist: the rank von Neumann distribution,
// exact for small n against an enumeration made here and against Bartels'
// (1982) moments, its simulated table against a fresh simulation with
// another seed, and the extension as the module meets it through the
// host's loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "host/core/kernel_services.h"
#include "host/extensions/qzdist/rank_von_neumann_distribution.h"
#include "interface/distribution_extension.h"

namespace {

using nuvhost::qzdist::ExactRankVonNeumannCounts;
using nuvhost::qzdist::RankVonNeumannDistribution;

// Squared jumps between neighbouring ranks are summed and divided by d, the sum of squared
// deviations of 1..n from their mean. The ratio centres on 2 and its variance is near 4 / n, hence
// the shift by 2 and the factor sqrt(n) / 2. For 1..10, s = 9 and d = 82.5, so z = 1.5811 *
// (0.1091 - 2) = -2.9898.
double Standardized(const std::vector<int>& ranks) {
  const int n = static_cast<int>(ranks.size());
  double s = 0;
  for (int t = 0; t + 1 < n; ++t)
    s += std::pow(ranks[static_cast<std::size_t>(t) + 1] - ranks[static_cast<std::size_t>(t)], 2);
  const double d = n * (n * n - 1.0) / 12.0;
  return std::sqrt(n) / 2.0 * (s / d - 2.0);
}

// The result starts at -1, outside the range of a probability, so a call that fails without
// writing also fails the caller's comparison. EXPECT is used because a fatal ASSERT cannot stand
// in a function that returns a value.
double Distribution(double z, int n) {
  double f = -1;
  EXPECT_EQ(RankVonNeumannDistribution(z, n, &f), 0);
  return f;
}

class RankVonNeumannExact : public ::testing::TestWithParam<int> {};

TEST_P(RankVonNeumannExact, EqualsTheEnumerationOfEveryOrdering) {
  const int n = GetParam();
  std::vector<int> ranks(static_cast<std::size_t>(n));
  // next_permutation reaches all orderings only when it starts from the sorted one.
  std::iota(ranks.begin(), ranks.end(), 1);
  std::vector<double> all;
  // The do-while counts the sorted ordering before the first step to the next one.
  do all.push_back(Standardized(ranks));
  while (std::next_permutation(ranks.begin(), ranks.end()));
  std::sort(all.begin(), all.end());
  // Each pass jumps past the values tied with all[i], so a distinct z is tested once. For n = 3
  // the orderings give S = 2 twice and S = 5 four times: i goes 0, 2, 6 and the expected F is 2/6,
  // then 6/6.
  for (std::size_t i = 0; i < all.size();
       i = static_cast<std::size_t>(std::upper_bound(all.begin(), all.end(), all[i] + 1e-12) - all.begin())) {
    const double z = all[i];
    const double below = static_cast<double>(std::upper_bound(all.begin(), all.end(), z + 1e-12) -
                                             all.begin());
    ASSERT_NEAR(Distribution(z, n), below / static_cast<double>(all.size()), 1e-15) << "z = " << z;
  }
}

// Range leaves out its end, so n runs from 2 to 8 and the longest enumeration has 8! = 40320
// orderings.
INSTANTIATE_TEST_SUITE_P(SmallSeries, RankVonNeumannExact, ::testing::Range(2, 9),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                           return "n" + std::to_string(case_info.param);
                         });

// Bartels (1982), JASA 77, 40-46: the ratio S / D has mean 2 and variance
// 4 (n - 2)(5 n^2 - 2 n - 9) / (5 n (n + 1)(n - 1)^2) under the null.
TEST(RankVonNeumannExactMoments, MatchBartelsFormulas) {
  for (int n = 3; n <= nuvhost::qzdist::kRankVonNeumannExactLimit; ++n) {
    const auto counts = ExactRankVonNeumannCounts(n);
    const double d = n * (n * n - 1.0) / 12.0;
    double total = 0, mean = 0, square = 0;
    // The index is the value of S and the entry is the number of orderings that have it, so the
    // moments are sums weighted by counts.
    for (std::size_t s = 0; s < counts.size(); ++s) {
      const double c = static_cast<double>(counts[s]);
      total += c;
      mean += c * (s / d);
      square += c * (s / d) * (s / d);
    }
    mean /= total;
    const double variance = square / total - mean * mean;
    // The counts must add up to n!. A tolerance of 0.5 absorbs rounding in tgamma yet is smaller
    // than one ordering.
    EXPECT_NEAR(total, std::tgamma(n + 1.0), 0.5) << n;
    EXPECT_NEAR(mean, 2.0, 1e-12) << n;
    EXPECT_NEAR(variance,
                4.0 * (n - 2) * (5.0 * n * n - 2 * n - 9) / (5.0 * n * (n + 1) * (n - 1.0) * (n - 1.0)),
                1e-12)
        << n;
  }
}

TEST(RankVonNeumannExactMoments, IncreasingSeriesOfTenIsTheLowestValue) {
  // Only the increasing and the decreasing orderings have S = n - 1 = 9:
  // z = -2.9898 (to four places) and F = 2 / 10!.
  std::vector<int> ranks(10);
  std::iota(ranks.begin(), ranks.end(), 1);
  const double z = Standardized(ranks);
  EXPECT_NEAR(z, -2.9898, 5e-5);
  EXPECT_DOUBLE_EQ(Distribution(z, 10), 2.0 / 3628800.0);
  // Just below the lowest attainable value no ordering is left, so F must be exactly 0.
  EXPECT_DOUBLE_EQ(Distribution(z - 1e-3, 10), 0.0);
}

// The table (1,000,000 orderings per n) against 40,000 fresh orderings with
// another seed: within 4 standard errors of the difference.
TEST(RankVonNeumannTable, AgreesWithAFreshSimulation) {
  std::mt19937_64 engine(4242);
  for (int n : {11, 25, 60, 100}) {
    std::vector<int> ranks(static_cast<std::size_t>(n));
    std::iota(ranks.begin(), ranks.end(), 1);
    const int replications = 40000;
    std::vector<double> z(static_cast<std::size_t>(replications));
    for (double& value : z) {
      // The ranks are not put back in order between draws: a shuffle is uniform whatever ordering
      // it starts from.
      std::shuffle(ranks.begin(), ranks.end(), engine);
      value = Standardized(ranks);
    }
    std::sort(z.begin(), z.end());
    for (double at : {-2.0, -1.0, -0.3, 0.0, 0.5, 1.5, 2.2}) {
      const double simulated = static_cast<double>(std::upper_bound(z.begin(), z.end(), at) - z.begin()) /
                               replications;
      const double f = Distribution(at, n);
      // Both sides are simulated, so their variances add. At f = 0.5 this gives sqrt(0.25 / 40000
      // + 0.25 / 1e6) + 0.0001, about 0.0026, and a tolerance near 0.011. The added 1e-4 keeps the
      // tolerance above zero where f is close to 0 or 1.
      const double se = std::sqrt(f * (1 - f) / replications + f * (1 - f) / 1e6) + 1e-4;
      EXPECT_NEAR(f, simulated, 4 * se) << "n = " << n << ", z = " << at;
    }
  }
}

TEST(RankVonNeumannTable, ApproachesTheNormalLimit) {
  for (double at : {-1.96, -1.0, 0.0, 1.0, 1.96}) {
    // This is the standard normal distribution function written with erfc; at -1.96 it is about
    // 0.025.
    const double normal = 0.5 * std::erfc(-at / std::sqrt(2.0));
    EXPECT_NEAR(Distribution(at, 100), normal, 0.02) << at;
  }
}

// Four refusals, one bad argument at a time: a series too short to have a successive difference, a
// z that is not a number, an n past the supported range, and no place for the result.
TEST(RankVonNeumannDistributionArguments, RefusesWhatItCannotAnswer) {
  double f = 0;
  EXPECT_NE(RankVonNeumannDistribution(0.0, 1, &f), 0);
  EXPECT_NE(RankVonNeumannDistribution(std::nan(""), 20, &f), 0);
  EXPECT_NE(RankVonNeumannDistribution(0.0, 101, &f), 0);
  EXPECT_NE(RankVonNeumannDistribution(0.0, 20, nullptr), 0);
}

TEST(QzdistExtension, LoadsThroughTheHostKernelWithItsRoutineTable) {
  nuv::HostKernelObject* kernel = nuvhost::KernelObject();
  // The count 6 is the length of the name in UTF-16 units, without the terminator.
  auto* extension = reinterpret_cast<nuv::DistributionExtensionObject*>(
      kernel->load_extension(kernel, u"qzdist", 6, 0));
  ASSERT_NE(extension, nullptr);
  ASSERT_NE(extension->routines, nullptr);
  ASSERT_NE(extension->routines->rank_von_neumann, nullptr);
  double f = -1;
  EXPECT_EQ(extension->routines->rank_von_neumann(0.0, 8, &f), 0);
  // Zero is the centre of the distribution, so a wide bracket is enough to show that the routine
  // table leads to a working function; the starting -1 would fall outside it.
  EXPECT_GT(f, 0.3);
  EXPECT_LT(f, 0.7);
  EXPECT_EQ(extension->release(reinterpret_cast<nuv::ExtensionObject*>(extension)), 0);
}

}  // namespace
