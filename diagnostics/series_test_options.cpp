#include "diagnostics/series_test_options.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "diagnostics/independence_test_kinds.h"
#include "diagnostics/series_test_messages.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

using namespace series_test_message;
namespace status = series_test_status;

// The three significance levels whose CUSUM bounds are tabulated.
constexpr double kCusumLevels[] = {0.01, 0.05, 0.1};
// The level of the CUSUM bounds when the request's is not usable: ALPHACSM='s
// default.
constexpr double kDefaultCusumLevel = kestrel_options::output_default::kAlphacsm;
// a counts as b when it lies strictly within this relative distance.
constexpr double kSameLevelLow = 0.9999999999;
constexpr double kSameLevelHigh = 1.0000000001;
// The most lags the ERS and Ng-Perron tests choose by default: ERS='s (and
// NP='s) default.
constexpr std::int32_t kErsDefaultLagCap = kestrel_options::model_default::kErs;
static_assert(kestrel_options::model_default::kNp == kErsDefaultLagCap);
// The smallest lag of the ERS tests.
constexpr std::int32_t kErsSmallestLag = 3;
// The default lag of the augmented Dickey-Fuller test (bounded by the rows).
constexpr std::int32_t kAdfDefaultLag = 3;
// Results per lag (or per test) of the kinds that write several.
constexpr std::int32_t kPhillipsPerronResultsPerLag = 2;
constexpr std::int32_t kEngleGrangerResultsPerLag = 2;
constexpr std::int32_t kAdfResultsPerLag = 3;
constexpr std::int32_t kNgPerronResults = 6;
constexpr std::int32_t kErsResults = 1;

bool SameLevel(double a, double b) { return a > b * kSameLevelLow && a < b * kSameLevelHigh; }

bool IsNgPerron(const SeriesTestRequest& request) { return request.unit_root.ers_switch != 0; }

// Whether the list path applies: a list is given and its span can hold at
// least one entry (a replacement lag or break point).
bool UsesList(const SeriesTestRequest& request) {
  return request.lag_list_given > 0 && !request.lags.empty();
}

// Makes the list the single entry `value`.
void SetSingleEntry(SeriesTestRequest& request, std::int32_t value) {
  request.lags[0] = value;
  request.lag_count = 1;
}

// Break points of the Chow tests (kind 1).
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

BreakBounds ChowBounds(const SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  if (request.variant == 2) return {k + 1, n};
  return {k, n - k + 1};
}

[[nodiscard]] std::int32_t CheckBreakPoints(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  const std::int32_t half = (n + 1) / 2;
  const BreakBounds bounds = ChowBounds(request);
  if (UsesList(request)) {
    const std::int32_t before = request.lag_count;
    NormalizeTestLags(request);
    if (request.lag_count != before) AddTestFinding(request, messages::kTestBreakPointsDropped);
    if (request.lag_count == 0) {
      SetSingleEntry(request, half);
      AddTestFinding(request, messages::kTestBreakPointReplaced, half);
    }
    return status::kSuccess;
  }
  std::int32_t& b = request.lag;
  if (b <= bounds.lower) {
    // The predictive test can still fit the rows from the break on when
    // enough of them follow it.
    const bool keep = request.variant == 2 && FitsFromBreakOn(b, n, k + 1);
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

[[nodiscard]] std::int32_t CheckReset(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  std::int32_t p = std::max(1, request.regression.reset_order);
  if (n < k + p) {
    while (p > 0 && !(k + p < n)) --p;
  }
  if (p == 0) {
    AddTestFinding(request, messages::kTestResetTooFewRows, k);
    return status::kNoRows;
  }
  request.regression.reset_order = p;
  request.result_count = p;
  request.work_responses = 1;
  request.work_regressors = k + p;
  return status::kSuccess;
}

// The Godfrey list of variant 2: sorted, duplicates dropped, in place.
[[nodiscard]] std::int32_t NormalizeGodfreyLags(SeriesTestRequest& request) {
  GodfreyTestFields& g = request.regression.godfrey;
  if (g.count1 > 0) {
    if (g.lags1.size() < sizes::Index(g.count1)) return status::kNoResultSpace;
    std::span<std::int32_t> list = g.lags1.first(sizes::Index(g.count1));
    std::sort(list.begin(), list.end());
    g.count1 = static_cast<std::int32_t>(std::unique(list.begin(), list.end()) - list.begin());
    if (g.count1 == 0) return status::kNotComputable;
    g.max_lag1 = g.lags1[sizes::Index(g.count1 - 1)];
  }
  if (g.count2 > 0) {
    if (g.lags2.size() < sizes::Index(g.count2)) return status::kNoResultSpace;
    g.max_lag2 = g.lags2[sizes::Index(g.count2 - 1)];
  }
  return status::kSuccess;
}

[[nodiscard]] std::int32_t CheckGodfrey(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t k = request.regressor_count;
  std::int32_t& order = request.regression.godfrey_order;
  if (order > n / 5) {
    order = std::max(1, n / 5);
    AddTestFinding(request, messages::kTestGodfreyOrderReduced, order);
  } else {
    order = std::max(1, order);
  }
  request.result_count = order;
  if (request.variant != 2) {
    if (k + order > n) {
      AddTestFinding(request, messages::kTestGodfreyTooFewRows, k + order);
      return status::kNoRows;
    }
    request.work_responses = 1;
    request.work_regressors = k + order;
    return status::kSuccess;
  }
  if (const std::int32_t s = NormalizeGodfreyLags(request); s != status::kSuccess) return s;
  const GodfreyTestFields& g = request.regression.godfrey;
  if (g.max_lag1 + order + g.max_lag2 + k > n) {
    AddTestFinding(request, messages::kTestGodfreyTooFewRows, order);
    return status::kNoRows;
  }
  // Without a list the model's lags are 1 .. max_lag1, one column each.
  const std::int32_t ar_columns = g.count1 > 0 ? g.count1 : g.max_lag1;
  request.work_responses = 1;
  request.work_regressors = ar_columns + g.count2 + order + k;
  return status::kSuccess;
}

// Lag lists of the Phillips-Perron (4) and Dickey-Fuller (18) kinds: bound B
// and default D; `silent_floor` is the single lag at or below which D
// replaces it without a message.
[[nodiscard]] std::int32_t CheckUnitRootLags(SeriesTestRequest& request, std::int32_t bound,
                                             std::int32_t fallback, std::int32_t silent_floor) {
  if (UsesList(request)) {
    NormalizeTestLags(request);
    if (request.lag_count == 0) {
      SetSingleEntry(request, fallback);
      AddLagReplaced(request, fallback);
    } else {
      std::int32_t kept = 0;
      while (kept < request.lag_count && request.lags[sizes::Index(kept)] <= bound) ++kept;
      if (kept < request.lag_count) {
        if (kept == 0) {
          SetSingleEntry(request, fallback);
          AddLagReplaced(request, fallback);
        } else {
          request.lag_count = kept;
          AddTestFinding(request, messages::kTestLagsAboveBoundDropped, bound);
        }
      }
    }
    request.unit_root_result.largest_lag = request.lags[sizes::Index(request.lag_count - 1)];
  } else {
    std::int32_t& lag = request.lag;
    if (lag > bound) {
      lag = fallback;
      AddLagReplaced(request, fallback);
    } else if (lag <= silent_floor) {
      lag = fallback;
    }
    request.unit_root_result.largest_lag = lag;
  }
  request.unit_root_result.largest_lag = std::max(1, request.unit_root_result.largest_lag);
  request.work_responses = 1;
  request.work_regressors = std::max(1, request.unit_root.deterministic_type) + 1;
  return status::kSuccess;
}

std::int32_t CheckPhillipsPerron(SeriesTestRequest& request) {
  const std::int32_t n = request.nobs;
  const std::int32_t bound = n / 5;
  const std::int32_t fallback = std::max(1, static_cast<std::int32_t>(std::sqrt(static_cast<double>(n)) / 5));
  if (request.variant == 2 && request.unit_root.deterministic_type > 0)
    request.unit_root.deterministic_type = 1;
  return CheckUnitRootLags(request, bound, fallback, 0);
}

std::int32_t CheckDickeyFuller(SeriesTestRequest& request) {
  const std::int32_t bound = request.unit_root.observations;
  return CheckUnitRootLags(request, bound, std::min(bound, kAdfDefaultLag), -1);
}

[[nodiscard]] std::int32_t CheckErs(SeriesTestRequest& request) {
  const std::int32_t o = request.nobs / 2 - 2;
  if (o < (IsNgPerron(request) ? 0 : kErsSmallestLag)) return status::kNotComputable;
  std::int32_t& lag = UsesList(request) ? request.lags[0] : request.lag;
  if (lag > o) {
    lag = std::min(o, kErsDefaultLagCap);
    AddLagReplaced(request, lag);
  } else if (lag < 0) {
    lag = std::min(o, kErsDefaultLagCap);
  }
  lag = std::max(0, lag);
  if (!IsNgPerron(request)) lag = std::max(kErsSmallestLag, lag);
  request.unit_root_result.largest_lag = lag;
  request.work_responses = 1;
  request.work_regressors = std::max(1, request.unit_root.deterministic_type) + 1;
  return status::kSuccess;
}

[[nodiscard]] std::int32_t CheckCusum(SeriesTestRequest& request) {
  if (request.residual_output.output_series.empty()) return status::kNotComputable;
  const bool squares = request.test_kind == SeriesTestKind::kCusumOfSquares;
  if (IsNonFinite(request.residual_output.alpha)) request.residual_output.alpha = kDefaultCusumLevel;
  const bool tabulated = std::any_of(std::begin(kCusumLevels), std::end(kCusumLevels), [&](double level) {
    return SameLevel(request.residual_output.alpha, level);
  });
  if (!tabulated) {
    AddNamedTestFinding(request, messages::kTestAlphaReplaced, squares ? kCusumSquaresName : kCusumName);
    request.residual_output.alpha = kDefaultCusumLevel;
  }
  request.work_responses = 1;
  request.work_regressors = squares ? 3 : 5;
  return status::kSuccess;
}

[[nodiscard]] std::int32_t CheckKpss(SeriesTestRequest& request) {
  constexpr std::int32_t kKpssFewestRows = 3;
  if (request.unit_root.observations < kKpssFewestRows) {
    AddTestFinding(request, messages::kTestKpssTooFewRows);
    return status::kNoRows;
  }
  return status::kSuccess;
}

// How many result slots the kind writes (after its options are clipped).
std::int32_t ResultsWritten(const SeriesTestRequest& request) {
  if (IsIndependenceKind(request.test_kind)) return IndependenceTestResults(request);
  switch (request.test_kind) {
    case SeriesTestKind::kChow:
      return request.LagsToRun();
    case SeriesTestKind::kReset:
      return request.regression.reset_order;
    case SeriesTestKind::kGodfrey:
      return request.regression.godfrey_order;
    case SeriesTestKind::kPhillipsPerron:
      return kPhillipsPerronResultsPerLag * request.LagsToRun();
    case SeriesTestKind::kAugmentedDickeyFuller:
      return (request.variant == 2 ? kEngleGrangerResultsPerLag : kAdfResultsPerLag) * request.LagsToRun();
    case SeriesTestKind::kErs:
      return IsNgPerron(request) ? kNgPerronResults : kErsResults;
    default:
      // The other kinds write what the caller asked for, or the one
      // in-place value.
      return request.result_capacity > 0 ? request.result_count : 1;
  }
}

void SetMissing(std::span<double> values, std::int32_t count) {
  const std::size_t n = std::min(values.size(), sizes::Index(std::max(0, count)));
  std::fill_n(values.begin(), n, kDistributionMissingValue);
}

}  // namespace

bool ReadsModelRows(SeriesTestKind kind) {
  switch (kind) {
    case SeriesTestKind::kChow:
    case SeriesTestKind::kReset:
    case SeriesTestKind::kGodfrey:
    case SeriesTestKind::kPhillipsPerron:
    case SeriesTestKind::kJarqueBera:
    case SeriesTestKind::kRecursiveResiduals:
    case SeriesTestKind::kCusumOfSquares:
    case SeriesTestKind::kBlusResiduals:
    case SeriesTestKind::kKpss:
    case SeriesTestKind::kAugmentedDickeyFuller:
    case SeriesTestKind::kErs:
      return true;
    default:
      return false;
  }
}

void ClearResultSlots(SeriesTestRequest& request, std::int32_t count) {
  const bool chow = request.test_kind == SeriesTestKind::kChow;
  if (request.result_capacity > 0) {
    const std::int32_t n = std::min(count, request.result_capacity);
    if (!request.keep_statistics) SetMissing(request.statistics, n);
    if (!request.keep_pvalues) SetMissing(request.pvalues, n);
    if (chow) {
      SetMissing(request.extra1, n);
      SetMissing(request.extra2, n);
    }
    return;
  }
  if (!request.keep_statistics) request.statistic = kDistributionMissingValue;
  if (!request.keep_pvalues) request.pvalue = kDistributionMissingValue;
  if (chow) {
    request.extra1_value = kDistributionMissingValue;
    request.extra2_value = kDistributionMissingValue;
  }
}

std::int32_t CheckTestOptions(SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kChow:
      return CheckBreakPoints(request);
    case SeriesTestKind::kReset:
      return CheckReset(request);
    case SeriesTestKind::kGodfrey:
      return CheckGodfrey(request);
    case SeriesTestKind::kPhillipsPerron:
      return CheckPhillipsPerron(request);
    case SeriesTestKind::kAugmentedDickeyFuller:
      return CheckDickeyFuller(request);
    case SeriesTestKind::kErs:
      return CheckErs(request);
    case SeriesTestKind::kRecursiveResiduals:
    case SeriesTestKind::kCusumOfSquares:
      return CheckCusum(request);
    case SeriesTestKind::kBlusResiduals:
      return request.residual_output.output_series.empty() ? status::kNotComputable : status::kSuccess;
    case SeriesTestKind::kKpss:
      return CheckKpss(request);
    default:
      return status::kSuccess;
  }
}

std::int32_t CheckResultSpace(SeriesTestRequest& request) {
  const std::int32_t written = ResultsWritten(request);
  if (request.result_capacity > 0) {
    const std::size_t capacity = sizes::Index(request.result_capacity);
    if (request.statistics.size() < capacity || request.pvalues.size() < capacity)
      return status::kNoResultSpace;
    if (request.test_kind == SeriesTestKind::kChow &&
        (request.extra1.size() < capacity || request.extra2.size() < capacity)) {
      return status::kNoResultSpace;
    }
    if (written > request.result_capacity) return status::kNoResultSpace;
    request.result_count = written;
    // Every slot the test can write starts missing, whatever count the
    // caller asked to clear: a test that stops early leaves no number of an
    // earlier one behind.
    ClearResultSlots(request, written);
    return status::kSuccess;
  }
  // In place there is one statistic and one p-value: a kind that writes
  // more needs arrays.
  if (written > 1) return status::kNoResultSpace;
  request.result_count = 2;
  return status::kSuccess;
}

void NormalizeTestLags(SeriesTestRequest& request) {
  const SeriesTestKind kind = request.test_kind;
  if (kind == SeriesTestKind::kGodfrey && request.variant != 2) return;
  const std::int32_t count = std::clamp(request.lag_count, 0, static_cast<std::int32_t>(request.lags.size()));
  std::span<std::int32_t> list = request.lags.first(sizes::Index(count));
  if (count == 1 && list[0] < 1) {
    const bool empties = (kind == SeriesTestKind::kChow && request.variant != 2) ||
                         kind == SeriesTestKind::kPhillipsPerron ||
                         kind == SeriesTestKind::kAugmentedDickeyFuller;
    if (empties) request.lag_count = 0;
    return;
  }
  std::sort(list.begin(), list.end());
  std::int32_t kept = 0;
  if (kind == SeriesTestKind::kChow) {
    const BreakBounds bounds = ChowBounds(request);
    const std::int32_t n = request.nobs;
    const bool predictive = request.variant == 2;
    std::int32_t first = 0;
    while (first < count && !(list[sizes::Index(first)] > bounds.lower ||
                              (predictive && FitsFromBreakOn(list[sizes::Index(first)], n, bounds.lower)))) {
      ++first;
    }
    if (first < count && list[sizes::Index(first)] <= bounds.upper) {
      list[0] = list[sizes::Index(first)];
      kept = 1;
      for (std::int32_t i = first + 1; i < count && list[sizes::Index(i)] <= bounds.upper; ++i) {
        if (list[sizes::Index(i)] != list[sizes::Index(i - 1)])
          list[sizes::Index(kept++)] = list[sizes::Index(i)];
      }
    }
  } else {
    kept = static_cast<std::int32_t>(std::unique(list.begin(), list.end()) - list.begin());
  }
  request.lag_count = kept;
}

}  // namespace kestrel
