// Kinds 11 to 17 of the series test engine: the request's series block in,
// the result slots out, the PVALUE=SIM route through the host's qzdist
// extension, and the refusals. The numbers are the worked values of each
// test (their routines are checked against independent computations in
// their own suites) and, for the simulated p-values, an enumeration of
// every ordering (rank von Neumann) or the extension's own distribution
// function turned into a two-sided p-value here (BDS).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/distributions/normal.hpp>

#include "diagnostics/series_test_request.h"
#include "distributions/missing_value.h"
#include "host/extensions/qzdist/bds_distribution.h"
#include "tests/support/test_host.h"

namespace kestrel::testing {
namespace {

namespace status = series_test_status;

const std::vector<double> kIndependenceWorkedResiduals = {0.5,  -1.2, 0.3, 2.0,  -0.7, 0.1,
                                                          -1.5, 0.9,  1.1, -0.2, 0.4,  -2.2};
// Twenty values; the BDS simulation check passes that 20 to the extension as a literal, so a
// change in length must be made there too.
const std::vector<double> kBdsSeries = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};

// The complement gives the upper tail directly, which keeps digits for a large |z| that 1 - cdf
// would lose. z = 0 gives 1.
double TwoSidedNormal(double z) {
  return 2.0 * boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(z)));
}

// A request for one series test with result arrays of `capacity` entries.
struct SeriesRun {
  // The request refers to these vectors, so a test may change their elements but not their size
  // once the run is built.
  std::vector<double> series, moments, statistics, pvalues;
  SeriesTestRequest request;

  // Capacity 0 leaves the arrays empty; the turning-point test then reads its result from the
  // request's own statistic and pvalue fields.
  SeriesRun(SeriesTestKind kind, std::vector<double> values, std::int32_t capacity)
      : series(std::move(values)),
        statistics(static_cast<std::size_t>(capacity), 0.0),
        pvalues(static_cast<std::size_t>(capacity), 0.0) {
    request.test_kind = kind;
    request.rows_in_memory = false;  // the rows are not read by these kinds
    request.result_capacity = capacity;
    request.result_count = capacity;
    request.statistics = statistics;
    request.pvalues = pvalues;
    ResidualSeriesFields& fields = request.residual_tests;
    fields.residual_series = series;
    fields.residual_count = static_cast<std::int32_t>(series.size());
    fields.residual_count2 = fields.residual_count;
    double sum = 0, squares = 0;
    for (const double v : series) {
      sum += v;
      squares += v * v;
    }
    // The mean and the mean square, not the variance: 1, 2, -1, -2, 3, 4, -3, -4 gives 0 and 60 /
    // 8 = 7.5. The vector is filled before the request takes it, as this assignment can move its
    // storage.
    moments = {sum / static_cast<double>(series.size()), squares / static_cast<double>(series.size())};
    fields.residual_moments = moments;
  }
  // The request points into the run's own vectors.
  SeriesRun(const SeriesRun&) = delete;
  SeriesRun& operator=(const SeriesRun&) = delete;
};

TEST(IndependenceKinds, TurningPointsAndRunsWriteTheInPlaceSlots) {
  SeriesRun tp(SeriesTestKind::kTurningPoints, {1, 3, 2}, 0);
  ASSERT_EQ(RunSeriesTest(tp.request), status::kSuccess);
  EXPECT_NEAR(tp.request.statistic, 0.7255, 5e-5);
  EXPECT_NEAR(tp.request.pvalue, TwoSidedNormal(tp.request.statistic), 1e-12);

  // Split at the mean, 0, the series has four values on each side in 4 runs against an expected 5,
  // with variance 12/7: z = -1 / sqrt(12/7) = -0.7638.
  SeriesRun runs(SeriesTestKind::kRuns, {1, 2, -1, -2, 3, 4, -3, -4}, 1);
  ASSERT_EQ(RunSeriesTest(runs.request), status::kSuccess);
  EXPECT_NEAR(runs.statistics[0], -0.7638, 5e-5);
  EXPECT_NEAR(runs.pvalues[0], TwoSidedNormal(runs.statistics[0]), 1e-12);
}

TEST(IndependenceKinds, RunsWithoutTheMeanIsNotComputable) {
  SeriesRun runs(SeriesTestKind::kRuns, {1, 2, -1, -2}, 1);
  // An empty moments array takes away the mean that splits the series. The slot started at 0.0, so
  // the missing value found there was written by the refused call.
  runs.request.residual_tests.residual_moments = {};
  EXPECT_EQ(RunSeriesTest(runs.request), status::kNotComputable);
  EXPECT_TRUE(IsOrdinaryMissing(runs.statistics[0]));
}

// F(S) over every ordering of n distinct values, as a two-sided p-value.
double EnumeratedRankPValue(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<int> ranks(n);
  // order lists positions by value, and this inverts it into ranks: 0.3, -1.2, 0.8 gives order 1,
  // 0, 2 and ranks 2, 1, 3, for which S = 1 + 4 = 5.
  for (std::size_t j = 0; j < n; ++j) ranks[order[j]] = static_cast<int>(j + 1);
  auto s_of = [](const std::vector<int>& r) {
    int s = 0;
    for (std::size_t t = 0; t + 1 < r.size(); ++t) s += (r[t + 1] - r[t]) * (r[t + 1] - r[t]);
    return s;
  };
  const int observed = s_of(ranks);
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 1);
  double at_most = 0, total = 0;
  // p starts in increasing order, so next_permutation visits every ordering once before it returns
  // false: 8! = 40320 for the series below. S is an integer, so the comparison with the observed
  // value is exact.
  do {
    at_most += s_of(p) <= observed ? 1 : 0;
    total += 1;
  } while (std::next_permutation(p.begin(), p.end()));
  const double f = at_most / total;
  return f >= 0.5 ? 2 * (1 - f) : 2 * f;
}

TEST(IndependenceKinds, RankVonNeumannBySimulationTakesTheExactNullForShortSeries) {
  testing_support::TestHost host;
  const std::vector<double> x = {0.3, -1.2, 0.8, 2.1, -0.4, 0.05, 1.7, -2.0};
  // The run takes a copy of x, so x keeps its time order for the enumeration after the test has
  // sorted the run's series.
  SeriesRun run(SeriesTestKind::kRankVonNeumann, x, 1);
  run.request.residual_tests.vnr_pvalue_method = kPValueBySimulation;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  EXPECT_NEAR(run.pvalues[0], EnumeratedRankPValue(x), 1e-9);
  EXPECT_TRUE(std::is_sorted(run.series.begin(), run.series.end()));  // the test sorts the series
}

// The simulation is asked for, yet with 101 values the p-value is the normal one. The expected
// value is built from the run's own statistic, so the numbers drawn do not matter.
TEST(IndependenceKinds, RankVonNeumannAboveAHundredValuesKeepsTheNormalPValue) {
  testing_support::TestHost host;
  std::mt19937_64 generator(9);
  std::normal_distribution<double> normal;
  std::vector<double> x(101);
  for (double& v : x) v = normal(generator);
  SeriesRun run(SeriesTestKind::kRankVonNeumann, x, 1);
  run.request.residual_tests.vnr_pvalue_method = kPValueBySimulation;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  EXPECT_NEAR(run.pvalues[0], TwoSidedNormal(run.statistics[0]), 1e-12);
}

// The BDS options of the worked example (distance 2) on a run's series.
void SetBdsOptions(SeriesRun& run, int max_dim) {
  ResidualSeriesFields& fields = run.request.residual_tests;
  fields.bds_series = run.series;
  fields.bds_count = static_cast<std::int32_t>(run.series.size());
  fields.bds_max_dim = max_dim;
  fields.bds_epsilon = 2.0;
  fields.bds_epsilon_factor = 1.5;
  fields.bds_pvalue_method = kPValueByDistribution;
}

// Results start at dimension 2, so a maximum of 3 fills two slots: index 0 for m = 2 and index 1
// for m = 3.
TEST(IndependenceKinds, BdsWritesOneResultPerDimension) {
  SeriesRun run(SeriesTestKind::kBds, kBdsSeries, 2);
  SetBdsOptions(run, 3);
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  EXPECT_NEAR(run.statistics[0], 0.7251, 5e-5);
  EXPECT_NEAR(run.statistics[1], 1.1890, 5e-5);
  EXPECT_NEAR(run.pvalues[1], TwoSidedNormal(run.statistics[1]), 1e-12);
}

TEST(IndependenceKinds, BdsBySimulationTakesTheExtensionsDistribution) {
  testing_support::TestHost host;
  SeriesRun run(SeriesTestKind::kBds, kBdsSeries, 2);
  SetBdsOptions(run, 3);
  run.request.residual_tests.bds_pvalue_method = kPValueBySimulation;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  for (std::size_t j = 0; j < 2; ++j) {
    double f = 0;
    // The arguments must repeat the run's setup: the factor 1.5 from SetBdsOptions, dimension j +
    // 2 and the series length 20.
    ASSERT_EQ(
        nuvhost::qzdist::BdsDistribution(run.statistics[j], 1.5, static_cast<std::int64_t>(j) + 2, 20, &f),
        0);
    EXPECT_DOUBLE_EQ(run.pvalues[j], f >= 0.5 ? 2 * (1 - f) : 2 * f) << "m = " << j + 2;
  }
}

// The two refusals are kept apart: the first run has the three slots that dimensions 2 to 4 need
// but a series of three values, the second has twenty values but one slot too few.
TEST(IndependenceKinds, BdsRefusesTooShortASeriesAndTooFewSlots) {
  SeriesRun short_series(SeriesTestKind::kBds, {1, 2, 3}, 3);
  SetBdsOptions(short_series, 4);
  EXPECT_EQ(RunSeriesTest(short_series.request), status::kNoRows);
  EXPECT_TRUE(IsOrdinaryMissing(short_series.statistics[0]));

  SeriesRun few_slots(SeriesTestKind::kBds, kBdsSeries, 2);
  SetBdsOptions(few_slots, 4);
  EXPECT_EQ(RunSeriesTest(few_slots.request), status::kNoResultSpace);
}

TEST(ArchKinds, QLmLeeKingAndWongLiRunOnOneSeriesInTurn) {
  // Q and LM read the series unchanged; Lee-King squares it and Wong-Li
  // ranks the squares Lee-King left.
  SeriesRun run(SeriesTestKind::kArchQLm, kIndependenceWorkedResiduals, 6);
  run.request.residual_tests.arch_max_order = 3;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  const double q[] = {1.4490, 1.9204, 1.9326}, lm[] = {1.4688, 2.2686, 2.4326};
  // Six slots hold two blocks of three orders: Q at 0 to 2, LM at 3 to 5.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(run.statistics[i], q[i], 5e-5);
    EXPECT_NEAR(run.statistics[3 + i], lm[i], 5e-5);
  }
  std::vector<double> lk(3), lk_p(3), wl(3), wl_p(3);
  // The same request is reused so that the series carries over as the previous call left it;
  // swapping the next two kinds would hand Wong-Li the residuals instead of their squares.
  run.request.test_kind = SeriesTestKind::kLeeKing;
  run.request.result_capacity = run.request.result_count = 3;
  run.request.statistics = lk;
  run.request.pvalues = lk_p;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  run.request.test_kind = SeriesTestKind::kWongLi;
  run.request.statistics = wl;
  run.request.pvalues = wl_p;
  ASSERT_EQ(RunSeriesTest(run.request), status::kSuccess);
  const double lk_expected[] = {-1.0505, -1.4327, -0.7501}, wl_expected[] = {1.2344, 1.7427, 2.0652};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(lk[i], lk_expected[i], 5e-5);
    EXPECT_NEAR(wl[i], wl_expected[i], 5e-5);
  }
}

// Order 3 needs 2 * 3 = 6 slots. Capacity 0 does not fall back to the request's own result fields
// for this kind, and 5 is one slot short.
TEST(ArchKinds, QLmNeedsArraysForItsTwoSetsOfOrders) {
  SeriesRun in_place(SeriesTestKind::kArchQLm, kIndependenceWorkedResiduals, 0);
  in_place.request.residual_tests.arch_max_order = 3;
  EXPECT_EQ(RunSeriesTest(in_place.request), status::kNoResultSpace);

  SeriesRun too_small(SeriesTestKind::kArchQLm, kIndependenceWorkedResiduals, 5);
  too_small.request.residual_tests.arch_max_order = 3;
  EXPECT_EQ(RunSeriesTest(too_small.request), status::kNoResultSpace);
}

}  // namespace
}  // namespace kestrel::testing
