/*
 * Runs the seven independence and ARCH tests on series held in the request and writes statistics
 * and p-values to its result slots. Each Run wrapper hands the request and its residual_tests
 * block to a Compute function, which checks the inputs, gets its slots from SlotsFor, reserves
 * local work arrays where the test needs them and calls the statistic routine. The count passed to
 * SlotsFor has to agree with IndependenceTestResults, which the procedure constants at the end
 * carry as results_written. For BDS and rank von Neumann, simulated p-values can take the place of
 * the routine's own on short series.
 */
#include "diagnostics/independence_test_kinds.h"

#include <cstddef>
#include <span>
#include <vector>

#include "diagnostics/arch_q_lm_statistics.h"
#include "diagnostics/arch_rank_statistics.h"
#include "diagnostics/bds_statistics.h"
#include "diagnostics/rank_von_neumann_statistic.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/simulated_null_pvalues.h"
#include "diagnostics/turning_point_runs_statistics.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

namespace status = series_test_status;

// The qzdist tables cover the rank statistic up to this length and the BDS
// statistic below this one.
constexpr std::int32_t kRankVonNeumannSimulatedLimit = 100;
constexpr std::int32_t kBdsSimulatedLimit = 500;
// The moments a series carries: [0] the mean, [1] the mean square.
constexpr std::size_t kMeanMoment = 0;
constexpr std::size_t kMeanSquareMoment = 1;

// The result slots 0 .. count - 1 as spans: the arrays, or for one result
// with result_capacity 0 the in-place values. Empty when they cannot hold
// `count` results.
struct ResultSlots {
  std::span<double> statistics;
  std::span<double> pvalues;
  // Stays false in the empty value SlotsFor returns on failure, so callers test this before they
  // touch the spans.
  bool ok = false;
};

// result_capacity alone picks the destination. One result with capacity 4 goes to element 0 of the
// arrays and leaves the in-place pair untouched; three results with capacity 0 fail.
ResultSlots SlotsFor(SeriesTestCommon& request, std::int32_t count) {
  const std::size_t n = sizes::Count(count);
  if (request.result_capacity > 0) {
    // The stated capacity and the real length of both arrays must each cover n, because first(n)
    // on a shorter span is undefined.
    if (sizes::Count(request.result_capacity) < n || request.statistics.size() < n ||
        request.pvalues.size() < n)
      return {};
    return {request.statistics.first(n), request.pvalues.first(n), true};
  }
  if (n != 1) return {};
  return {std::span<double>(&request.statistic, 1), std::span<double>(&request.pvalue, 1), true};
}

// The first `n` values of the series, or empty when it holds fewer.
std::span<double> SeriesOf(const ResidualSeriesFields& fields, std::int32_t n) {
  // Zero values also give an empty span, so callers add a count > 0 test to tell that from a
  // series that is too short. The span is a view, not a copy: a routine that writes through it
  // changes the caller's values.
  if (n < 0 || fields.residual_series.size() < sizes::Count(n)) return {};
  return fields.residual_series.first(sizes::Count(n));
}

// Needs slots.ok, since the spans of a failed SlotsFor have no element 0.
void Store(const ResultSlots& slots, const NormalTestResult& result) {
  slots.statistics[0] = result.statistic;
  slots.pvalues[0] = result.pvalue;
}

// Reading the mean square at [1] takes a block of at least two moments, the mean at [0] just one.
bool HasMoment(const ResidualSeriesFields& fields, std::size_t moment) {
  return fields.residual_moments.size() > moment;
}

}  // namespace

// Applies no range check: the Compute functions refuse an order below 1 or a dimension below 2
// themselves. An arch_max_order of 12 gives 24 results for kArchQLm and 12 for kLeeKing; a
// bds_max_dim of 5 gives 4, one for each dimension from 2 to 5.
std::int32_t IndependenceTestResults(const SeriesTestRequest& request) {
  const ResidualSeriesFields& fields = request.residual_tests;
  switch (request.test_kind) {
    case SeriesTestKind::kArchQLm:
      return 2 * fields.arch_max_order;
    case SeriesTestKind::kLeeKing:
    case SeriesTestKind::kWongLi:
      return fields.arch_max_order;
    case SeriesTestKind::kBds:
      return fields.bds_max_dim - 1;
    default:
      return 1;
  }
}

std::int32_t ComputeArchQLmTests(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const int m = fields.arch_max_order;
  // The order is checked before the slots because it sets their number; with m >= 1 the count 2 *
  // m is positive.
  if (m < 1 || !HasMoment(fields, kMeanSquareMoment)) return status::kNotComputable;
  const ResultSlots slots = SlotsFor(request, 2 * m);
  if (!slots.ok) return status::kNoResultSpace;
  const std::span<double> series = SeriesOf(fields, fields.residual_count);
  if (fields.residual_count > 0 && series.empty()) return status::kNotComputable;
  ArchQLmWork work;
  work.Reserve(m);
  const ArchQLmOptions options{m, fields.residual_moments[kMeanSquareMoment], request.tolerance};
  ArchQLmTests(series, options, work, slots.statistics, slots.pvalues);
  return status::kSuccess;
}

std::int32_t ComputeLeeKingTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const int m = fields.arch_max_order;
  if (m < 1 || !HasMoment(fields, kMeanSquareMoment)) return status::kNotComputable;
  // One slot per order from 1 to m, half of what the Q and LM pair takes for the same m.
  const ResultSlots slots = SlotsFor(request, m);
  if (!slots.ok) return status::kNoResultSpace;
  const std::span<double> series = SeriesOf(fields, fields.residual_count);
  if (fields.residual_count > 0 && series.empty()) return status::kNotComputable;
  LeeKingWork work;
  work.Reserve(m);
  LeeKingTest(series, ArchRankOptions{m, fields.residual_moments[kMeanSquareMoment]}, work, slots.statistics,
              slots.pvalues);
  return status::kSuccess;
}

std::int32_t ComputeWongLiTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const int m = fields.arch_max_order;
  if (m < 1 || !HasMoment(fields, kMeanSquareMoment)) return status::kNotComputable;
  const ResultSlots slots = SlotsFor(request, m);
  if (!slots.ok) return status::kNoResultSpace;
  const std::span<double> series = SeriesOf(fields, fields.residual_count);
  if (fields.residual_count > 0 && series.empty()) return status::kNotComputable;
  RankWork work;
  // Rank work grows with the series length, not with the order m as in the Lee-King test.
  work.Reserve(series.size());
  WongLiTest(series, ArchRankOptions{m, fields.residual_moments[kMeanSquareMoment]}, work, slots.statistics,
             slots.pvalues);
  return status::kSuccess;
}

std::int32_t ComputeBdsTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const int max_dim = fields.bds_max_dim;
  // The lower bound also keeps the slot count max_dim - 1 at 1 or more.
  if (max_dim < 2 || max_dim > kBdsLargestDimension) return status::kNotComputable;
  const ResultSlots slots = SlotsFor(request, max_dim - 1);
  if (!slots.ok) return status::kNoResultSpace;
  const std::int32_t n = fields.bds_count;
  // Too few values for the largest dimension is reported as kNoRows, apart from a span shorter
  // than its own count, which is kNotComputable.
  if (n < max_dim) return status::kNoRows;
  if (fields.bds_series.size() < sizes::Count(n)) return status::kNotComputable;
  BdsWork work;
  work.Reserve(sizes::Count(n), max_dim);
  BdsTest(fields.bds_series.first(sizes::Count(n)), BdsOptions{max_dim, fields.bds_epsilon}, work,
          slots.statistics, slots.pvalues);
  // The simulation limit is exclusive here: 499 values go on to the simulated p-values, 500 keep
  // those BdsTest wrote.
  if (fields.bds_pvalue_method != kPValueBySimulation || n >= kBdsSimulatedLimit) return status::kSuccess;
  // Only the p-values are replaced. This call takes bds_epsilon_factor, whereas the statistics
  // were computed with bds_epsilon, so the two fields have to describe the same distance. Its
  // status becomes the status of the whole test.
  return SimulatedBdsPValues(slots.statistics, fields.bds_epsilon_factor, n, slots.pvalues);
}

std::int32_t ComputeRankVonNeumannTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  // The single-result tests ask for their slot first, so a lack of result space is reported ahead
  // of a missing input.
  const ResultSlots slots = SlotsFor(request, 1);
  if (!slots.ok) return status::kNoResultSpace;
  // This test and the runs and turning point tests take their length from residual_count2; the
  // ARCH tests use residual_count.
  const std::int32_t n = fields.residual_count2;
  const std::span<double> series = SeriesOf(fields, n);
  if (n > 0 && series.empty()) return status::kNotComputable;
  RankWork work;
  work.Reserve(series.size());
  const NormalTestResult result = RankVonNeumannTest(series, work);
  // The normal p-value is stored before the simulation is considered, so it stands whenever the
  // next test returns early.
  Store(slots, result);
  // The limit is inclusive, unlike the BDS one: 100 values are still simulated, 101 are not.
  if (fields.vnr_pvalue_method != kPValueBySimulation || n > kRankVonNeumannSimulatedLimit)
    return status::kSuccess;
  return SimulatedRankVonNeumannPValue(result.statistic, n, slots.pvalues[0]);
}

std::int32_t ComputeRunsTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const ResultSlots slots = SlotsFor(request, 1);
  if (!slots.ok) return status::kNoResultSpace;
  // Only the mean is needed, as the reference level passed to RunsTest, so a block with a single
  // moment is enough.
  if (!HasMoment(fields, kMeanMoment)) return status::kNotComputable;
  const std::int32_t n = fields.residual_count2;
  const std::span<double> series = SeriesOf(fields, n);
  if (n > 0 && series.empty()) return status::kNotComputable;
  Store(slots, RunsTest(series, fields.residual_moments[kMeanMoment]));
  return status::kSuccess;
}

std::int32_t ComputeTurningPointTest(SeriesTestCommon& request, const ResidualSeriesFields& fields) {
  const ResultSlots slots = SlotsFor(request, 1);
  if (!slots.ok) return status::kNoResultSpace;
  const std::int32_t n = fields.residual_count2;
  const std::span<double> series = SeriesOf(fields, n);
  if (n > 0 && series.empty()) return status::kNotComputable;
  Store(slots, TurningPointTest(series));
  return status::kSuccess;
}

// ---- The procedures of kinds 11 to 17. ----

namespace {

// The Run wrappers give the Compute functions the single-argument signature a SeriesTestProcedure
// holds. Both arguments come from the same request, so fields is a read-only view of part of the
// object being written.
std::int32_t RunArchQLm(SeriesTestRequest& request) {
  return ComputeArchQLmTests(request, request.residual_tests);
}
std::int32_t RunLeeKing(SeriesTestRequest& request) {
  return ComputeLeeKingTest(request, request.residual_tests);
}
std::int32_t RunWongLi(SeriesTestRequest& request) {
  return ComputeWongLiTest(request, request.residual_tests);
}
std::int32_t RunBds(SeriesTestRequest& request) { return ComputeBdsTest(request, request.residual_tests); }
std::int32_t RunRankVonNeumann(SeriesTestRequest& request) {
  return ComputeRankVonNeumannTest(request, request.residual_tests);
}
std::int32_t RunRuns(SeriesTestRequest& request) { return ComputeRunsTest(request, request.residual_tests); }
std::int32_t RunTurningPoints(SeriesTestRequest& request) {
  return ComputeTurningPointTest(request, request.residual_tests);
}

// The series tests read the caller's series, not the model's rows.
constexpr SeriesTestProcedure IndependenceProcedure(SeriesTestKind kind,
                                                    std::int32_t (*run)(SeriesTestRequest&)) {
  // reads_model_rows and take_work are left at their member defaults: the work arrays are locals
  // of the Compute functions, not taken from the arena.
  return SeriesTestProcedure{.kind = kind, .results_written = IndependenceTestResults, .run = run};
}

}  // namespace

// A const object at namespace scope has internal linkage by default; the extern declaration before
// each definition makes the name visible to other source files.
extern const SeriesTestProcedure kArchQLmTestProcedure;
const SeriesTestProcedure kArchQLmTestProcedure = IndependenceProcedure(SeriesTestKind::kArchQLm, RunArchQLm);
extern const SeriesTestProcedure kLeeKingTestProcedure;
const SeriesTestProcedure kLeeKingTestProcedure = IndependenceProcedure(SeriesTestKind::kLeeKing, RunLeeKing);
extern const SeriesTestProcedure kWongLiTestProcedure;
const SeriesTestProcedure kWongLiTestProcedure = IndependenceProcedure(SeriesTestKind::kWongLi, RunWongLi);
extern const SeriesTestProcedure kBdsTestProcedure;
const SeriesTestProcedure kBdsTestProcedure = IndependenceProcedure(SeriesTestKind::kBds, RunBds);
extern const SeriesTestProcedure kRankVonNeumannTestProcedure;
const SeriesTestProcedure kRankVonNeumannTestProcedure = IndependenceProcedure(
    SeriesTestKind::kRankVonNeumann, RunRankVonNeumann);
extern const SeriesTestProcedure kRunsTestProcedure;
const SeriesTestProcedure kRunsTestProcedure = IndependenceProcedure(SeriesTestKind::kRuns, RunRuns);
extern const SeriesTestProcedure kTurningPointsTestProcedure;
const SeriesTestProcedure kTurningPointsTestProcedure = IndependenceProcedure(SeriesTestKind::kTurningPoints,
                                                                              RunTurningPoints);

}  // namespace kestrel
