/*
 * Computes the unit-root and stationarity tests in two halves, joined by the four procedure
 * records at the end. A record's check settles the lags and its run function calls the matching
 * Compute routine, while the optional hooks count the results and size the work memory. Each
 * Compute routine first loads the rows through RequestRows and returns at once if that fails, then
 * hands them to the statistics code, which fills the request's slots or the unit-root results
 * record. The checks write corrected lags back into the request, where the Compute routines read
 * them, so a check has to come before its run.
 */
#include "diagnostics/unit_root_test_kinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "diagnostics/dickey_fuller_statistics.h"
#include "diagnostics/ers_statistics.h"
#include "diagnostics/kpss_statistic.h"
#include "diagnostics/phillips_perron_statistics.h"
#include "diagnostics/series_residuals.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_options.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "diagnostics/test_rows.h"
#include "diagnostics/unit_root_extensions.h"
#include "diagnostics/unit_root_regression.h"
#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

namespace status = series_test_status;

// The Engle-Granger tables stop at five stochastic regressors.
constexpr int kEngleGrangerLargestM = 5;

// The request's rows as a block in memory: the caller's buffer itself, or
// a copy read from the utility file (the file is only read).
class RequestRows {
 public:
  // Keeps only a reference, so the request must outlive this object, and rows() is meaningful only
  // after Read() has returned success.
  explicit RequestRows(SeriesTestCommon& request) : request_(request) {}

  // 0, or 1 when reading the file failed (its status goes to the log).
  std::int32_t Read() {
    // A row is the regressors plus the response, so 100 rows with 2 regressors take 300 values.
    const std::size_t width = sizes::Count(request_.regressor_count) + 1;
    const std::size_t values = sizes::Count(request_.nobs) * width;
    if (request_.rows_in_memory) {
      // The smaller of the two sizes keeps the view inside the buffer when it holds fewer values
      // than the row count promises.
      view_ = std::span<const double>(request_.row_buffer.data(),
                                      std::min(values, request_.row_buffer.size()));
      return status::kSuccess;
    }
    copy_.clear();
    copy_.reserve(values);
    TestRowReader reader(request_, 1, request_.nobs);
    std::span<const double> row;
    for (;;) {
      const TestRowReader::Outcome outcome = reader.Next(row);
      if (outcome == TestRowReader::Outcome::kEnd) break;
      if (outcome == TestRowReader::Outcome::kFailed) {
        HandOverHostStatusAtOnce(request_.found_at_once, request_.host_status);
        return status::kFileFailed;
      }
      // Only the first `width` values of a row are kept, which gives the copy the same dense
      // layout the in-memory branch assumes.
      copy_.insert(copy_.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width));
    }
    // Set after the last insertion, because a vector that grows may move its values and leave an
    // earlier view dangling.
    view_ = copy_;
    return status::kSuccess;
  }

  // The rows lie in the caller's buffer or in copy_, so this object has to stay alive while they
  // are used.
  TestRows rows() const { return TestRows{view_, request_.regressor_count}; }

 private:
  SeriesTestCommon& request_;
  std::vector<double> copy_;
  std::span<const double> view_;
};

// Copies the lags as the check left them, in run order; a request with a single lag also goes
// through LagAt, so the callers need not tell the two forms apart.
std::vector<int> RequestLags(const SeriesTestCommon& request) {
  std::vector<int> lags(sizes::Count(request.LagsToRun()));
  for (std::size_t i = 0; i < lags.size(); ++i) lags[i] = request.LagAt(static_cast<std::int32_t>(i));
  return lags;
}

// The complete rows' responses in order.
std::vector<double> CompleteResponses(const TestRows& rows) {
  std::vector<double> y;
  y.reserve(sizes::Count(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) {
    // Dropping an incomplete row closes the gap: responses 5, missing, 7 become the series 5, 7 of
    // length 2, and the two values count as neighbours from then on.
    if (rows.Complete(i)) y.push_back(rows.Response(i));
  }
  return y;
}

// What the ERS and Ng-Perron kinds share: the complete responses read,
// the GLS-detrended statistics of `compute` on them, and the lag and
// variance it chose kept in the results.
struct GlsDetrendedRun {
  bool rows_read = false;  // false: reading the rows failed with `code`
  std::int32_t code = status::kSuccess;
  int series_length = 0;  // the complete responses tested
};

// Tells a failed read from a failed computation. After a failed read `result` is untouched; after
// a failed computation rows_read is still true, so the caller can store whatever statistics were
// reached before it returns the code. Lag and variance are stored in both outcomes of the
// computation.
template <typename Result, typename Compute>
GlsDetrendedRun RunGlsDetrendedStatistics(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                          UnitRootTestResults& results, Compute compute, Result& result) {
  RequestRows source(request);
  if (const std::int32_t code = source.Read(); code != status::kSuccess) return {false, code, 0};
  const std::vector<double> y = CompleteResponses(source.rows());
  const std::int32_t code = compute(y, options.deterministic_type, request.lag, request.tolerance, result);
  ErsTestFields& ers = results.ers;
  ers.lag = result.lag;
  ers.variance = result.variance;
  return {true, code, static_cast<int>(y.size())};
}

}  // namespace

// Tests either the response itself or, for the Phillips-Ouliaris variant, a residual series put in
// its place; everything after that choice is shared.
std::int32_t ComputePhillipsPerronTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                       UnitRootTestResults& results) {
  RequestRows source(request);
  if (const std::int32_t code = source.Read(); code != status::kSuccess) return code;
  const std::vector<int> lags = RequestLags(request);
  // At least 1 is reported, so a list holding only lag 0 gives 1.
  results.largest_lag = std::max(1, LargestLag(lags));
  PhillipsPerronInput input{source.rows(),     options.deterministic_type, lags,
                            options.df_period, request.keep_pvalues,       request.tolerance};
  // Declared outside the branch because input.rows still refers to it when the statistics are
  // computed below.
  std::vector<double> residual_rows;
  if (request.VariantIs(PhillipsVariant::kPhillipsOuliaris)) {
    // Phillips-Ouliaris: the residuals of the response on the regressors,
    // in a buffer of their own, tested as a series without regressors.
    const std::int32_t code = ResidualSeries({source.rows(), 0, 0, request.tolerance}, residual_rows);
    if (code != status::kSuccess) return code;
    input.rows = TestRows{residual_rows, 0};
  }
  return ComputePhillipsPerronStatistics(input, request.statistics, request.pvalues);
}

// Works in four steps: residuals, bandwidth, statistic, p-value. A failure in an earlier step
// returns before the later ones touch the result slots.
std::int32_t ComputeKpssTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                             UnitRootTestResults& results) {
  // Until the test chooses its bandwidth, the one asked for stands.
  results.bandwidth = options.bandwidth_lag;
  RequestRows source(request);
  if (const std::int32_t code = source.Read(); code != status::kSuccess) return code;
  std::vector<double> residuals;
  const std::int32_t code = ResidualSeries(
      {source.rows(), options.deterministic_type, request.variant, request.tolerance}, residuals);
  if (code != status::kSuccess) return code;
  constexpr std::size_t kFewestResiduals = 3;
  // Counts the residuals really obtained. Incomplete rows yield none, so a request that passed
  // CheckKpss can still end here.
  if (residuals.size() < kFewestResiduals) {
    series_test_message::AddTestFinding(request, messages::kTestKpssTooFewRows);
    return status::kNoRows;
  }
  const KpssKernel kernel = options.kernel == 0 ? KpssKernel::kBartlett : KpssKernel::kQuadraticSpectral;
  const int n = static_cast<int>(residuals.size());
  // A negative bandwidth asks for the automatic choice; 0 is a valid request and is kept.
  int bandwidth = options.bandwidth_lag >= 0 ? options.bandwidth_lag
                                             : KpssAutomaticBandwidth(residuals, kernel);
  // The limit applies to an automatic bandwidth as well as to one asked for, and the message names
  // the replacement value.
  if (bandwidth > KpssLargestBandwidth(n)) {
    bandwidth = KpssReplacementBandwidth(n);
    series_test_message::AddLagReplaced(request, series_test_message::kKpssName, bandwidth);
  }
  const KpssStatistic kpss = ComputeKpssStatistic(residuals, kernel, bandwidth);
  // Stored even when it is not finite; in that case the p-value slot is left as it was and the
  // test still returns success.
  request.StatisticAt(0) = kpss.eta;
  if (std::isfinite(kpss.eta)) {
    // The variant counts the deterministic terms already among the regressors, so 3 regressors
    // with variant 1 leave 2 stochastic ones.
    const std::int32_t stochastic = request.regressor_count - request.variant;
    const std::int32_t extension = KpssPValue(options.deterministic_type, stochastic,
                                              static_cast<int>(residuals.size()), kpss.eta,
                                              request.PValueAt(0));
    if (extension != unit_root_extension_status::kSuccess) return extension;
  }
  // Reached only when no p-value error occurred; on an earlier return the field still shows the
  // bandwidth asked for.
  results.bandwidth = kpss.bandwidth;
  return status::kSuccess;
}

// Only loads rows and lags; the statistics and p-values for all lags are written straight into the
// request's slots.
std::int32_t ComputeAdfTest(SeriesTestCommon& request, const UnitRootTestOptions& options) {
  RequestRows source(request);
  if (const std::int32_t code = source.Read(); code != status::kSuccess) return code;
  const std::vector<int> lags = RequestLags(request);
  const AdfTestInput input{source.rows(), options.deterministic_type, lags, request.keep_pvalues,
                           request.tolerance};
  return ComputeAdfStatistics(input, request.statistics, request.pvalues);
}

// Takes the same input as the augmented Dickey-Fuller test, with the regressors playing a part of
// their own, and adds a finding when there are too many of them for the tables.
std::int32_t ComputeEngleGrangerTest(SeriesTestCommon& request, const UnitRootTestOptions& options) {
  RequestRows source(request);
  if (const std::int32_t code = source.Read(); code != status::kSuccess) return code;
  const std::vector<int> lags = RequestLags(request);
  const AdfTestInput input{source.rows(), options.deterministic_type, lags, request.keep_pvalues,
                           request.tolerance};
  const std::int32_t code = ComputeEngleGrangerStatistics(input, request.statistics, request.pvalues);
  const int stochastic = request.regressor_count - 1;
  // Seven regressors give 6 stochastic ones, one more than the tables cover. The finding is added
  // only after a success and when keep_pvalues is off, and it does not change the returned code.
  if (code == status::kSuccess && !request.keep_pvalues && stochastic > kEngleGrangerLargestM) {
    series_test_message::AddTestFinding(request, messages::kEngleGrangerBeyondTables, stochastic);
  }
  return code;
}

// Leaves the point-optimal statistic and both p-values in results.ers and the DF-GLS statistic in
// a request slot.
std::int32_t ComputeErsTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                            UnitRootTestResults& results) {
  ErsResult result{};
  const GlsDetrendedRun run = RunGlsDetrendedStatistics(request, options, results, ComputeErsStatistics,
                                                        result);
  if (!run.rows_read) return run.code;
  ErsTestFields& ers = results.ers;
  ers.pt = result.pt;
  // Stored before the code is examined, so a computation that failed part of the way still hands
  // over what it found; a missing value does not overwrite the slot.
  if (!nuv::IsMissing(result.dfgls)) request.StatisticAt(1) = result.dfgls;
  if (run.code != status::kSuccess) return run.code;
  const int series_length = run.series_length;
  // Each p-value is looked up only for a statistic that exists. An error here returns before the
  // point-optimal p-value is tried.
  if (!nuv::IsMissing(result.dfgls)) {
    const std::int32_t extension = ErsPValue(options.deterministic_type, kErsDfGlsMode, series_length,
                                             result.dfgls, ers.dfgls_pvalue);
    if (extension != unit_root_extension_status::kSuccess) return extension;
  }
  if (!nuv::IsMissing(result.pt)) {
    return ErsPValue(options.deterministic_type, kErsPointOptimalMode, series_length, result.pt,
                     ers.pt_pvalue);
  }
  return status::kSuccess;
}

// Stores the residual deviation and all statistics before looking at the computation's code, and
// the p-values only after a success.
std::int32_t ComputeNgPerronTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                 UnitRootTestResults& results) {
  NgPerronResult result{};
  const GlsDetrendedRun run = RunGlsDetrendedStatistics(request, options, results, ComputeNgPerronStatistics,
                                                        result);
  if (!run.rows_read) return run.code;
  results.ers.residual_sd = result.residual_sd;
  for (std::size_t m = 0; m < result.statistics.size(); ++m) {
    request.StatisticAt(static_cast<std::int32_t>(m)) = result.statistics[m];
  }
  if (run.code != status::kSuccess) return run.code;
  // The p-values start from the current slot contents and are copied back afterwards, so an entry
  // that NgPerronPValues does not set keeps its earlier value.
  std::array<double, kNgPerronStatisticCount> pvalues{};
  for (std::size_t m = 0; m < pvalues.size(); ++m)
    pvalues[m] = request.PValueAt(static_cast<std::int32_t>(m));
  const std::int32_t extension = NgPerronPValues(options.deterministic_type, run.series_length,
                                                 result.statistics, pvalues);
  // Copied back before the status is returned, whether or not the lookup succeeded.
  for (std::size_t m = 0; m < pvalues.size(); ++m)
    request.PValueAt(static_cast<std::int32_t>(m)) = pvalues[m];
  return extension;
}

// ---- The engine's side of the four kinds: checks, result counts, work. ----

namespace {

using series_test_message::AddLagReplaced;
using series_test_message::AddTestFinding;

// The most lags the ERS and Ng-Perron tests choose by default: ERS='s (and
// NP='s) default.
constexpr std::int32_t kErsDefaultLagCap = kestrel_options::model_default::kErs;
// One constant serves both tests in CheckErs, so the build must stop if the two defaults ever
// differ.
static_assert(kestrel_options::model_default::kNp == kErsDefaultLagCap);
// The smallest lag of the ERS tests.
constexpr std::int32_t kErsSmallestLag = 3;
// The default lag of the augmented Dickey-Fuller test (bounded by the rows).
constexpr std::int32_t kAdfDefaultLag = 3;
// The KPSS test needs this many observations.
constexpr std::int32_t kKpssFewestRows = 3;
// Results per lag (or per test) of the kinds that write several.
constexpr std::int32_t kPhillipsPerronResultsPerLag = 2;
constexpr std::int32_t kEngleGrangerResultsPerLag = 2;
// With 4 lags this makes 12 results, against 8 for the Engle-Granger variant. The counts must
// match what the statistics code writes per lag.
constexpr std::int32_t kAdfResultsPerLag = 3;
constexpr std::int32_t kNgPerronResults = 6;
constexpr std::int32_t kErsResults = 1;

// Kind 19 holds both families; this switch decides the lag floor, the number of results and the
// routine that runs.
bool IsNgPerron(const SeriesTestRequest& request) {
  return request.unit_root.ers_switch == ErsVariant::kNgPerron;
}
bool IsEngleGranger(const SeriesTestRequest& request) {
  return request.VariantIs(DickeyFullerVariant::kEngleGranger);
}

// The deterministic terms the test uses: the Phillips-Ouliaris test has at
// most a mean among them; the others take the caller's.
std::int32_t DeterministicTypeUsed(const SeriesTestRequest& request) {
  const std::int32_t asked = request.unit_root.deterministic_type;
  const bool ouliaris = request.test_kind == SeriesTestKind::kPhillipsPerron &&
                        request.VariantIs(PhillipsVariant::kPhillipsOuliaris);
  // For Phillips-Ouliaris a trend request (2) becomes 1 and 0 stays 0; for any other test the
  // value passes through.
  return ouliaris && asked > 0 ? 1 : asked;
}

// The work regression of the unit-root kinds: the response on the
// deterministic terms and the lagged level.
void SetUnitRootWorkRegression(SeriesTestRequest& request) {
  request.work_responses = 1;
  // Types 0 and 1 both give 2 regressors and type 2 gives 3, so the zero-mean case gets the same
  // room as the single-mean case.
  request.work_regressors = std::max(1, DeterministicTypeUsed(request)) + 1;
}

// Lag lists of the Phillips-Perron (4) and Dickey-Fuller (18) kinds: bound B
// and default D; `silent_floor` is the single lag at or below which D
// replaces it without a message.
[[nodiscard]] std::int32_t CheckUnitRootLags(SeriesTestRequest& request, std::int32_t bound,
                                             std::int32_t fallback, std::int32_t silent_floor) {
  // A reference into the results record, so each assignment below is already the stored answer.
  std::int32_t& largest = request.unit_root_result.largest_lag;
  if (UsesLagList(request)) {
    // Has to come first: the scan for the bound and the reading of the last entry as the largest
    // both rely on ascending order.
    NormalizeTestLags(request);
    if (request.lag_count == 0) {
      SetSingleListEntry(request, fallback);
      AddLagReplaced(request, fallback);
    } else {
      // With bound 20 the lags 2, 8, 25 give kept = 2; the list is cut to 2, 8 and the largest lag
      // becomes 8.
      std::int32_t kept = 0;
      while (kept < request.lag_count && request.lags[sizes::Index(kept)] <= bound) ++kept;
      // Every lag lies above the bound, so the list would be empty; it gets the default as its one
      // entry instead.
      if (kept == 0) {
        SetSingleListEntry(request, fallback);
        AddLagReplaced(request, fallback);
      } else if (kept < request.lag_count) {
        request.lag_count = kept;
        AddTestFinding(request, messages::kTestLagsAboveBoundDropped, bound);
      }
    }
    // The branches above leave at least one entry, so the index cannot fall below 0.
    largest = request.lags[sizes::Index(request.lag_count - 1)];
  } else {
    std::int32_t& lag = request.lag;
    // A lag that is too large is replaced with a message, while one at or below silent_floor
    // counts as not given and is replaced quietly.
    if (lag > bound) {
      lag = fallback;
      AddLagReplaced(request, fallback);
    } else if (lag <= silent_floor) {
      lag = fallback;
    }
    largest = lag;
  }
  largest = std::max(1, largest);
  SetUnitRootWorkRegression(request);
  return status::kSuccess;
}

// Bound n/5, default max(1, sqrt(n)/5).
std::int32_t CheckPhillipsPerron(SeriesTestRequest& request) {
  // With n = 100 the bound is 20 and the default 10 / 5 = 2; with n = 20 the default would
  // truncate to 0 and is raised to 1. The silent floor of 0 means a single lag of 0 also asks for
  // the default.
  const std::int32_t n = request.nobs;
  const std::int32_t bound = n / 5;
  const std::int32_t fallback = std::max(1, static_cast<std::int32_t>(std::sqrt(static_cast<double>(n)) / 5));
  return CheckUnitRootLags(request, bound, fallback, 0);
}

// Bound: the observations used; default min(bound, 3).
std::int32_t CheckDickeyFuller(SeriesTestRequest& request) {
  // The silent floor of -1 lets a single lag of 0 stand, which is a plain Dickey-Fuller regression
  // without lagged differences; only a negative lag asks for the default.
  const std::int32_t bound = request.unit_root.observations;
  return CheckUnitRootLags(request, bound, std::min(bound, kAdfDefaultLag), -1);
}

// Settles the one lag these tests use and refuses series that are too short. With 100 rows the
// limit o is 48.
[[nodiscard]] std::int32_t CheckErs(SeriesTestRequest& request) {
  const std::int32_t o = request.nobs / 2 - 2;
  // The ERS tests need o of at least 3, hence 10 rows; Ng-Perron needs o of at least 0, hence 4
  // rows.
  if (o < (IsNgPerron(request) ? 0 : kErsSmallestLag)) return status::kNotComputable;
  // Only the first entry of a list is used, and the reference makes the corrections below land in
  // the request itself.
  std::int32_t& lag = UsesLagList(request) ? request.lags[0] : request.lag;
  if (lag > o) {
    lag = std::min(o, kErsDefaultLagCap);
    // Reported because the caller named a lag that cannot be used; a negative lag below gets the
    // same default without a message.
    AddLagReplaced(request, lag);
  } else if (lag < 0) {
    lag = std::min(o, kErsDefaultLagCap);
  }
  lag = std::max(0, lag);
  // Raising the lag to 3 cannot push it past the limit, since a smaller o has already returned
  // above.
  if (!IsNgPerron(request)) lag = std::max(kErsSmallestLag, lag);
  request.unit_root_result.largest_lag = lag;
  SetUnitRootWorkRegression(request);
  return status::kSuccess;
}

// Checks the number of observations only; the bandwidth is settled in ComputeKpssTest, once the
// residuals are known.
[[nodiscard]] std::int32_t CheckKpss(SeriesTestRequest& request) {
  if (request.unit_root.observations < kKpssFewestRows) {
    AddTestFinding(request, messages::kTestKpssTooFewRows);
    return status::kNoRows;
  }
  return status::kSuccess;
}

std::int32_t PhillipsPerronResults(const SeriesTestRequest& request) {
  return kPhillipsPerronResultsPerLag * request.LagsToRun();
}
std::int32_t DickeyFullerResults(const SeriesTestRequest& request) {
  return (IsEngleGranger(request) ? kEngleGrangerResultsPerLag : kAdfResultsPerLag) * request.LagsToRun();
}
std::int32_t ErsResults(const SeriesTestRequest& request) {
  return IsNgPerron(request) ? kNgPerronResults : kErsResults;
}

// The work vector of the Dickey-Fuller regressions also holds a small packed
// system.
void WidenForPackedSystem(const SeriesTestRequest& request, CommonWorkSize& size) {
  // Types 0 and 1 give c = 2 and a length of 3 * 8 / 2 = 12; type 2 gives c = 3 and 4 * 9 / 2 =
  // 18. One of the two factors is always even, so the division is exact.
  const std::size_t c = sizes::Count(std::max(2, DeterministicTypeUsed(request) + 1));
  size.vector_length = (1 + c) * (6 + c) / 2;
}
void WidenPhillipsPerronWork(const SeriesTestRequest& request, CommonWorkSize& size) {
  WidenForPackedSystem(request, size);
}
void WidenDickeyFullerWork(const SeriesTestRequest& request, CommonWorkSize& size) {
  if (IsEngleGranger(request)) {
    // Type 1 leaves the dimension as it is and type 2 adds one column for the trend.
    size.dimension += request.unit_root.deterministic_type - 1;
  } else {
    WidenForPackedSystem(request, size);
  }
}
// The deterministic terms join the regressors when not all of them are.
void WidenKpssWork(const SeriesTestRequest& request, CommonWorkSize& size) {
  if (request.regressor_count > request.variant) size.dimension += 2;
}

std::int32_t RunPhillipsPerron(SeriesTestRequest& request) {
  // Works on a copy, so the type asked for stays unchanged in the request while the test sees the
  // limited one.
  UnitRootTestOptions options = request.unit_root;
  options.deterministic_type = DeterministicTypeUsed(request);
  return ComputePhillipsPerronTest(request, options, request.unit_root_result);
}
std::int32_t RunKpss(SeriesTestRequest& request) {
  return ComputeKpssTest(request, request.unit_root, request.unit_root_result);
}
std::int32_t RunDickeyFuller(SeriesTestRequest& request) {
  return IsEngleGranger(request) ? ComputeEngleGrangerTest(request, request.unit_root)
                                 : ComputeAdfTest(request, request.unit_root);
}
std::int32_t RunErs(SeriesTestRequest& request) {
  return IsNgPerron(request) ? ComputeNgPerronTest(request, request.unit_root, request.unit_root_result)
                             : ComputeErsTest(request, request.unit_root, request.unit_root_result);
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this declaration makes the
// record visible to other translation units.
extern const SeriesTestProcedure kPhillipsPerronTestProcedure;
const SeriesTestProcedure kPhillipsPerronTestProcedure{
    .kind = SeriesTestKind::kPhillipsPerron,
    .reads_model_rows = true,
    .check = CheckPhillipsPerron,
    .normalize_lags = SortDroppingRepeatsOrLoneNonPositive,
    .results_written = PhillipsPerronResults,
    .widen_common_work = WidenPhillipsPerronWork,
    .run = RunPhillipsPerron,
};

extern const SeriesTestProcedure kKpssTestProcedure;
// Sets neither a lag normalizer nor a result count, because this test has a bandwidth instead of
// lags and writes a single statistic.
const SeriesTestProcedure kKpssTestProcedure{
    .kind = SeriesTestKind::kKpss,
    .reads_model_rows = true,
    .check = CheckKpss,
    .widen_common_work = WidenKpssWork,
    .run = RunKpss,
};

extern const SeriesTestProcedure kDickeyFullerTestProcedure;
const SeriesTestProcedure kDickeyFullerTestProcedure{
    .kind = SeriesTestKind::kAugmentedDickeyFuller,
    .reads_model_rows = true,
    .check = CheckDickeyFuller,
    .normalize_lags = SortDroppingRepeatsOrLoneNonPositive,
    .results_written = DickeyFullerResults,
    .widen_common_work = WidenDickeyFullerWork,
    .run = RunDickeyFuller,
};

extern const SeriesTestProcedure kErsTestProcedure;
// Needs no lag normalizer, since CheckErs looks at the first entry alone.
const SeriesTestProcedure kErsTestProcedure{
    .kind = SeriesTestKind::kErs,
    .reads_model_rows = true,
    .check = CheckErs,
    .results_written = ErsResults,
    .run = RunErs,
};

}  // namespace kestrel
