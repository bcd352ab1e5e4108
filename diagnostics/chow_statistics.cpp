// Kind 1: the Chow test (ChowVariant::kChow) compares the fits before and
// after each break point with the fit of all rows; the predictive Chow test
// (ChowVariant::kPredictiveChow) fits one side of the break and treats the
// other as a prediction period.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "diagnostics/regression_test_support.h"
#include "diagnostics/series_test_messages.h"
#include "diagnostics/series_test_options.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/test_regression.h"
#include "distributions/probabilities.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

using namespace series_test_message;
using namespace regression_test;
namespace status = series_test_status;

// The test's name in the messages that name it.
constexpr std::string_view kChowName = "Chow test";

// A range's fit: its complete rows and residual sum of squares.
struct RangeFit {
  bool failed = false;
  std::int32_t rows = 0;
  double sse = 0;
};

RangeFit FitRange(SeriesTestCommon& request, RegressionTestResults& result, std::int32_t first,
                  std::int32_t last) {
  request.first_obs = first;
  request.last_obs = last;
  RangeFit fit;
  fit.failed = FitTestRegression(request, result) != 0;
  fit.rows = result.rows_used;
  fit.sse = FittedResidualSquares(request);
  return fit;
}

// Statistic and p-value of F on (df1, df2), both missing unless F > 0.
void StoreF(SeriesTestCommon& request, std::int32_t i, double f, std::int32_t df1, std::int32_t df2) {
  if (!(f > 0)) return;
  request.StatisticAt(i) = f;
  request.PValueAt(i) = ProbabilityOrMissing(FUpperTail(f, df1, df2));
}

// One break point of the predictive Chow test. Returns 0, or 9 when a fit
// failed or the fitted side fits exactly.
[[nodiscard]] std::int32_t PredictiveChow(SeriesTestCommon& request, RegressionTestResults& result,
                                          std::int32_t i, std::int32_t b, const RangeFit& all) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  RangeFit side;
  if (b - 1 > k) {
    side = FitRange(request, result, 1, b - 1);
  } else if (n - b < k) {
    AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, kChowName);
    return status::kSuccess;
  } else {
    side = FitRange(request, result, b, n);
  }
  if (side.failed) {
    AddNamedTestFinding(request, messages::kTestRegressionFailed, kChowName);
    return status::kNotComputable;
  }
  if (side.rows < k) {
    AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, kChowName);
    return status::kSuccess;
  }
  const std::int32_t df1 = all.rows - side.rows;
  const std::int32_t df2 = side.rows - k;
  if (df1 <= 0 || df2 <= 0) return status::kSuccess;
  if (side.sse == 0) {
    request.log_note = "Error in compute_pchow: sse == 0";
    return status::kNotComputable;
  }
  StoreF(request, i, (all.sse - side.sse) * df2 / (side.sse * df1), df1, df2);
  request.Extra1At(i) = df1;
  request.Extra2At(i) = df2;
  return status::kSuccess;
}

// One break point of the Chow test. Returns 0, or 9 when a fit failed.
[[nodiscard]] std::int32_t Chow(SeriesTestCommon& request, RegressionTestResults& result, std::int32_t i,
                                std::int32_t b, const RangeFit& all) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  RangeFit parts[2];
  const std::int32_t ranges[2][2] = {{1, b - 1}, {b, n}};
  for (int part = 0; part < 2; ++part) {
    parts[part] = FitRange(request, result, ranges[part][0], ranges[part][1]);
    if (parts[part].failed) {
      AddNamedTestFinding(request, messages::kTestRegressionFailed, kChowName);
      return status::kNotComputable;
    }
    if (parts[part].rows < k) {
      AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, kChowName);
      return status::kSuccess;
    }
  }
  const double split_sse = parts[0].sse + parts[1].sse;
  const std::int32_t df1 = k;
  const std::int32_t df2 = parts[0].rows + parts[1].rows - 2 * k;
  // Without error degrees of freedom in the split fits there is no test.
  if (split_sse > 0 && df2 > 0) StoreF(request, i, (all.sse - split_sse) * df2 / (split_sse * df1), df1, df2);
  request.Extra1At(i) = df1;
  if (df2 > 0) request.Extra2At(i) = df2;
  return status::kSuccess;
}

std::int32_t ComputeChowTests(SeriesTestCommon& request, RegressionTestResults& result) {
  const bool predictive = request.VariantIs(ChowVariant::kPredictiveChow);
  const std::int32_t k = request.regressor_count;
  if (!predictive && k <= 0) {
    AddNamedTestFinding(request, messages::kTestChowNoRegressor, kChowName);
    return status::kNotComputable;
  }
  const RangeFit all = FitRange(request, result, 1, request.nobs);
  if (all.failed) {
    AddNamedTestFinding(request, messages::kTestRegressionFailed, kChowName);
    return status::kNotComputable;
  }
  if (all.rows < k) {
    AddNamedTestFinding(request, messages::kTestFewerRowsThanColumns, kChowName);
    return status::kTooFewComplete;
  }
  for (std::int32_t i = 0; i < request.LagsToRun(); ++i) {
    const std::int32_t b = request.LagAt(i);
    const std::int32_t outcome = predictive ? PredictiveChow(request, result, i, b, all)
                                            : Chow(request, result, i, b, all);
    if (outcome != status::kSuccess) return outcome;
  }
  return status::kSuccess;
}

// Where a break point may lie.
struct BreakBounds {
  std::int32_t lower = 0;  // L: a break point must lie above it
  std::int32_t upper = 0;  // U: a break point must not lie above it
};

// The predictive test fitted from the break on predicts the rows before
// it: a break at the first row leaves nothing to predict.
constexpr std::int32_t kFirstPredictiveBreak = 2;

// Whether the predictive test can fit the rows from break point b on.
bool FitsFromBreakOn(std::int32_t b, std::int32_t n, std::int32_t lower) {
  return b >= kFirstPredictiveBreak && n - b >= lower;
}

bool IsPredictive(const SeriesTestRequest& request) {
  return request.VariantIs(ChowVariant::kPredictiveChow);
}

BreakBounds ChowBounds(const SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  if (IsPredictive(request)) return {k + 1, n};
  return {k, n - k + 1};
}

// The break-point list sorted, with repeats and the points outside the
// bounds dropped (a lone point below 1 empties the Chow test's list).
void NormalizeBreakPoints(SeriesTestRequest& request) {
  const std::span<std::int32_t> list = GivenLags(request);
  const std::int32_t count = static_cast<std::int32_t>(list.size());
  if (count == 1 && list[0] < 1) {
    if (!IsPredictive(request)) request.lag_count = 0;
    return;
  }
  std::sort(list.begin(), list.end());
  const BreakBounds bounds = ChowBounds(request);
  const std::int32_t n = request.nobs;
  const bool predictive = IsPredictive(request);
  const auto at = [&](std::int32_t i) { return list[sizes::Index(i)]; };
  std::int32_t first = 0;
  while (first < count &&
         !(at(first) > bounds.lower || (predictive && FitsFromBreakOn(at(first), n, bounds.lower))))
    ++first;
  std::int32_t kept = 0;
  if (first < count && at(first) <= bounds.upper) {
    list[0] = at(first);
    kept = 1;
    for (std::int32_t i = first + 1; i < count && at(i) <= bounds.upper; ++i) {
      if (at(i) != at(i - 1)) list[sizes::Index(kept++)] = at(i);
    }
  }
  request.lag_count = kept;
}

[[nodiscard]] std::int32_t CheckBreakPoints(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  const std::int32_t half = (n + 1) / 2;
  const BreakBounds bounds = ChowBounds(request);
  if (UsesLagList(request)) {
    const std::int32_t before = request.lag_count;
    NormalizeBreakPoints(request);
    if (request.lag_count != before) AddTestFinding(request, messages::kTestBreakPointsDropped);
    if (request.lag_count == 0) {
      SetSingleListEntry(request, half);
      AddTestFinding(request, messages::kTestBreakPointReplaced, half);
    }
    return status::kSuccess;
  }
  std::int32_t& b = request.lag;
  if (b <= bounds.lower) {
    // The predictive test can still fit the rows from the break on when
    // enough of them follow it.
    const bool keep = IsPredictive(request) && FitsFromBreakOn(b, n, k + 1);
    if (!keep) {
      b = half;
      AddTestFinding(request, messages::kTestBreakPointReplaced, half);
    }
  }
  if (b > bounds.upper) {
    b = half;
    AddTestFinding(request, messages::kTestBreakPointReplaced, half);
  }
  return status::kSuccess;
}

std::int32_t ChowResults(const SeriesTestRequest& request) { return request.LagsToRun(); }

std::int32_t RunChow(SeriesTestRequest& request) {
  return ComputeChowTests(request, request.regression_result);
}

}  // namespace

extern const SeriesTestProcedure kChowTestProcedure;
const SeriesTestProcedure kChowTestProcedure{
    .kind = SeriesTestKind::kChow,
    .reads_model_rows = true,
    .check = CheckBreakPoints,
    .normalize_lags = NormalizeBreakPoints,
    .results_written = ChowResults,
    .run = RunChow,
};

}  // namespace kestrel
