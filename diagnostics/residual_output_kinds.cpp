/*
 * Connects three residual outputs to the series test engine. Each procedure object at the end
 * pairs a check with a run function. The check refuses an empty output series and, for the two
 * CUSUM kinds, settles alpha and the work widths in the request; the run function passes that same
 * request to a Compute function. The Compute function tests the output space, gets the rows as one
 * span, runs the numeric pass and leaves one record per row in the caller's output series. Kinds 6
 * and 7 share both functions and branch on test_kind.
 */
#include "diagnostics/residual_output_kinds.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "diagnostics/blus_residuals.h"
#include "diagnostics/recursive_residuals.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

namespace status = series_test_status;
namespace message = series_test_message;

constexpr std::string_view kBlusName = "BLUS residuals";

// The request's rows as one span: the row buffer itself, or the rows read
// from the utility file into `copy`. False when a read failed.
bool ModelRows(SeriesTestCommon& request, std::vector<double>& copy, std::span<const double>& rows) {
  const std::size_t width = sizes::Count(request.regressor_count + request.response_count);
  const std::size_t values = sizes::Count(request.nobs) * width;
  if (request.rows_in_memory) {
    // The cap keeps first() within the buffer, so a short buffer yields fewer rows: with nobs 10
    // and width 3 the request wants 30 values, and a buffer of 24 leaves 8 rows.
    rows = std::span<const double>(request.row_buffer).first(std::min(values, request.row_buffer.size()));
    return true;
  }
  copy.clear();
  copy.reserve(values);
  TestRowReader reader(request, 1, request.nobs);
  std::span<const double> row;
  for (;;) {
    const TestRowReader::Outcome outcome = reader.Next(row);
    if (outcome == TestRowReader::Outcome::kFailed) return false;
    if (outcome == TestRowReader::Outcome::kEnd) break;
    copy.insert(copy.end(), row.begin(), row.end());
  }
  // The span points into the caller's vector, so `copy` has to outlive `rows` and must not grow
  // afterwards.
  rows = copy;
  return true;
}

bool OutputFits(const SeriesTestCommon& request, const ResidualOutputOptions& options, std::int32_t record) {
  return options.output_series.size() >= sizes::Count(request.nobs) * sizes::Count(record);
}

}  // namespace

std::int32_t ComputeRecursiveResidualTest(SeriesTestCommon& request, const ResidualOutputOptions& options,
                                          RegressionTestResults& fit) {
  const bool squares = request.test_kind == SeriesTestKind::kCusumOfSquares;
  const std::int32_t record = squares ? kCusumSquaresRecord : kRecursiveResidualRecord;
  // Tested before any row is read, so this and the next two returns leave the output series and
  // `fit` untouched.
  if (!OutputFits(request, options, record)) return status::kNoResultSpace;
  const std::int32_t k = request.regressor_count;
  if (k >= request.nobs) return status::kTooFewComplete;
  std::vector<double> copy;
  std::span<const double> rows;
  if (!ModelRows(request, copy, rows)) return status::kFileFailed;
  // Each row is k regressors and one response, which matches the width in ModelRows because the
  // engine admits only response_count 1. n can be below nobs, and only n records are written.
  const std::int32_t n = static_cast<std::int32_t>(rows.size() / sizes::Count(k + 1));

  const double missing = MissingValue();
  std::vector<double> w(sizes::Count(n), missing), h(sizes::Count(n), missing),
      sums(sizes::Count(n), missing), squares_sum(sizes::Count(n), missing);
  RecursiveResidualWork work(k);
  const RecursiveResidualSummary summary = ComputeRecursiveResiduals({rows, k, request.tolerance}, work,
                                                                     {w, h, sums, squares_sum});
  fit.rows_used = summary.complete_rows;
  const StabilityLevel level = StabilityLevelOf(options.alpha);
  // Variants 1 to 3 of kind 6 skip the scaling, so `sums` keeps what the pass left there and both
  // bounds stay missing. Variant 0 or 4 goes through ScaleCusum, and kind 7 ignores the variant.
  const bool bounds_wanted = squares || request.variant < 1 || request.variant > 3;
  std::vector<double> upper(sizes::Count(n), missing), lower(sizes::Count(n), missing);
  std::int32_t result = summary.status;
  if (result == status::kSuccess && bounds_wanted) {
    if (squares) {
      ScaleCusumSquares(summary, k, level, {squares_sum, upper, lower});
    } else {
      // Scaling the CUSUM can itself fail, and its status then becomes the result; the records
      // below are written whatever the result is.
      result = ScaleCusum(summary, k, level, {sums, upper, lower});
    }
  }
  // Rows the pass did not reach (after a collinear fit) stay missing.
  for (std::size_t t = 0; t < sizes::Count(n); ++t) {
    double* out = &options.output_series[t * sizes::Count(record)];
    if (squares) {
      out[0] = squares_sum[t];
      out[1] = upper[t];
      out[2] = lower[t];
    } else {
      out[0] = w[t];
      out[1] = h[t];
      out[2] = sums[t];
      out[3] = upper[t];
      out[4] = lower[t];
    }
  }
  return result;
}

std::int32_t ComputeBlusTest(SeriesTestCommon& request, const ResidualOutputOptions& options,
                             RegressionTestResults& fit) {
  if (!OutputFits(request, options, kBlusRecord)) return status::kNoResultSpace;
  const std::int32_t k = request.regressor_count;
  std::vector<double> copy;
  std::span<const double> rows;
  if (!ModelRows(request, copy, rows)) return status::kFileFailed;
  const std::int32_t n = static_cast<std::int32_t>(rows.size() / sizes::Count(k + 1));
  if (k < 1) return status::kNotComputable;
  BlusWork work(k);
  // A record is a single double, so the pass can write straight into the output series without the
  // interleaving the CUSUM kinds need.
  const BlusResult result = ComputeBlusResiduals({rows, k, request.tolerance}, work,
                                                 options.output_series.first(sizes::Count(n)));
  fit.rows_used = result.complete_rows;
  if (result.status == status::kTooFewComplete)
    message::AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, kBlusName);
  return result.status;
}

// ---- The engine's side of kinds 6 to 8: checks and procedures. ----

namespace {

// The three significance levels whose CUSUM bounds are tabulated.
constexpr double kCusumLevels[] = {0.01, 0.05, 0.1};
// The level of the CUSUM bounds when the request's is not usable: ALPHACSM='s
// default.
constexpr double kDefaultCusumLevel = kestrel_options::output_default::kAlphacsm;
// a counts as b when it lies strictly within this relative distance.
constexpr double kSameLevelLow = 0.9999999999;
constexpr double kSameLevelHigh = 1.0000000001;

// Columns of the work arrays the recursive-residual pass asks for.
constexpr std::int32_t kRecursiveWorkRegressors = 5;
constexpr std::int32_t kCusumSquaresWorkRegressors = 3;

// For b = 0.05 this accepts a between 0.049999999995 and 0.050000000005, both ends excluded, so a
// level that picked up slight rounding still finds its table entry.
bool SameLevel(double a, double b) { return a > b * kSameLevelLow && a < b * kSameLevelHigh; }

// A level whose bounds are not tabulated becomes ALPHACSM='s default.
[[nodiscard]] std::int32_t CheckCusum(SeriesTestRequest& request) {
  // Taken by reference because the corrected alpha must stay in the request:
  // ComputeRecursiveResidualTest later picks the level of the bounds from it.
  ResidualOutputOptions& options = request.residual_output;
  if (options.output_series.empty()) return status::kNotComputable;
  const bool squares = request.test_kind == SeriesTestKind::kCusumOfSquares;
  // A non-finite level is replaced here without a finding of its own, whereas a finite one such as
  // 0.07 is replaced below with a message.
  if (IsNonFinite(options.alpha)) options.alpha = kDefaultCusumLevel;
  const bool tabulated = std::any_of(std::begin(kCusumLevels), std::end(kCusumLevels),
                                     [&](double level) { return SameLevel(options.alpha, level); });
  if (!tabulated) {
    message::AddNamedTestFinding(request, messages::kTestAlphaReplaced,
                                 squares ? message::kCusumSquaresName : message::kCusumName);
    options.alpha = kDefaultCusumLevel;
  }
  // These are minimums: the engine takes the larger of each and the model's own count, so two
  // regressors give a dimension of 1 + 5 = 6 for kind 6 and 1 + 3 = 4 for kind 7.
  request.work_responses = 1;
  request.work_regressors = squares ? kCusumSquaresWorkRegressors : kRecursiveWorkRegressors;
  return status::kSuccess;
}

[[nodiscard]] std::int32_t CheckBlus(SeriesTestRequest& request) {
  return request.residual_output.output_series.empty() ? status::kNotComputable : status::kSuccess;
}

std::int32_t RunRecursiveResiduals(SeriesTestRequest& request) {
  return ComputeRecursiveResidualTest(request, request.residual_output, request.regression_result);
}

std::int32_t RunBlus(SeriesTestRequest& request) {
  return ComputeBlusTest(request, request.residual_output, request.regression_result);
}

}  // namespace

// A const object at namespace scope has internal linkage unless it is declared extern, so without
// this line other source files could not link to the procedure.
extern const SeriesTestProcedure kRecursiveResidualsTestProcedure;
const SeriesTestProcedure kRecursiveResidualsTestProcedure{
    .kind = SeriesTestKind::kRecursiveResiduals,
    .reads_model_rows = true,
    .check = CheckCusum,
    .run = RunRecursiveResiduals,
};

extern const SeriesTestProcedure kCusumOfSquaresTestProcedure;
const SeriesTestProcedure kCusumOfSquaresTestProcedure{
    .kind = SeriesTestKind::kCusumOfSquares,
    .reads_model_rows = true,
    .check = CheckCusum,
    .run = RunRecursiveResiduals,
};

extern const SeriesTestProcedure kBlusResidualsTestProcedure;
const SeriesTestProcedure kBlusResidualsTestProcedure{
    .kind = SeriesTestKind::kBlusResiduals,
    .reads_model_rows = true,
    .check = CheckBlus,
    .run = RunBlus,
};

}  // namespace kestrel
