// The series test engine: result slots cleared, the request checked and
// clipped, the work arrays taken from a private arena for this call only,
// the kind's routine run, and every work array gone again on the way out.
#include <algorithm>
#include <cmath>

#include "diagnostics/dw_pvalue_by_imhof.h"
#include "diagnostics/independence_test_kinds.h"
#include "diagnostics/regression_test_kinds.h"
#include "diagnostics/residual_output_kinds.h"
#include "diagnostics/series_test_arena.h"
#include "diagnostics/series_test_options.h"
#include "diagnostics/series_test_request.h"
#include "diagnostics/unit_root_test_kinds.h"
#include "interface/kestrel_options.h"
#include "kernels/vector_kernels.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

namespace status = series_test_status;
using Status = series_test_status::Status;

// Empties the request's work arrays when the call ends, however it ends:
// they point into the call's arena, which goes with it.
class WorkArraysScope {
 public:
  explicit WorkArraysScope(SeriesTestRequest& request) : request_(request) {}
  WorkArraysScope(const WorkArraysScope&) = delete;
  WorkArraysScope& operator=(const WorkArraysScope&) = delete;
  ~WorkArraysScope() {
    request_.work_matrix = {};
    request_.work_row = {};
    request_.work_vector = {};
    request_.test_work = {};
    request_.test_work2 = {};
    request_.test_work3 = {};
    request_.work_index = {};
    request_.work_flags = {};
    request_.work_bytes = {};
  }

 private:
  SeriesTestRequest& request_;
};

bool RowsAreMissing(const SeriesTestRequest& request) {
  return request.rows_in_memory ? request.row_buffer.empty() : request.row_file == nullptr;
}

// A missing or non-positive tolerance becomes SINGULAR='s default for the
// series tests.
void SettleTolerance(SeriesTestRequest& request) {
  if (IsNonFinite(request.tolerance) || !(request.tolerance > 0))
    request.tolerance = kestrel_options::model_default::kSingularSeriesTests;
}

// The dimension of the common work arrays.
std::int32_t WorkDimension(const SeriesTestRequest& request) {
  std::int32_t h = std::max(request.response_count, request.work_responses) +
                   std::max(request.regressor_count, request.work_regressors);
  if (request.test_kind == SeriesTestKind::kAugmentedDickeyFuller && request.variant == 2)
    h += request.unit_root.deterministic_type - 1;
  if (request.test_kind == SeriesTestKind::kKpss && request.regressor_count > request.variant) h += 2;
  return std::max(1, h);
}

// The work vector of the unit-root kinds also holds a small packed system.
std::size_t WorkVectorLength(const SeriesTestRequest& request, std::int32_t h) {
  const std::size_t common = 2 * sizes::Count(h) + 2;
  const bool unit_root = request.test_kind == SeriesTestKind::kPhillipsPerron ||
                         (request.test_kind == SeriesTestKind::kAugmentedDickeyFuller &&
                          request.variant == 1);
  if (!unit_root) return common;
  const std::size_t c = sizes::Count(std::max(2, request.unit_root.deterministic_type + 1));
  return std::max(common, (1 + c) * (6 + c) / 2);
}

// The factor, the row buffer and the work vector every regression test uses.
bool TakeCommonWork(SeriesTestRequest& request, SeriesTestArena& arena) {
  const std::int32_t h = WorkDimension(request);
  request.work_dim = h;
  request.work_matrix = arena.Take<double>(sizes::Count(h) * sizes::Count(h + 1));
  request.work_row = arena.Take<double>(sizes::Count(h + 1));
  request.work_vector = arena.Take<double>(WorkVectorLength(request, h));
  return !arena.failed();
}

// The arrays of the regression tests built here, sized from the options as
// the checks left them (each routine's file shows its layout).
bool TakeKindWork(SeriesTestRequest& request, SeriesTestArena& arena) {
  const std::size_t k = sizes::Count(request.regressor_count);
  const std::size_t wr = sizes::Count(request.work_regressors);
  const std::size_t c = wr + 1;  // columns of the work regression, the response last
  switch (request.test_kind) {
    case SeriesTestKind::kReset: {
      const std::size_t order = sizes::Count(request.regression.reset_order) + 1;
      // coefficients, packed system, sweep work and pivots, inverse, widened row
      request.test_work = arena.Take<double>(wr + order * (order + 1) / 2 + 2 * order + wr * wr + c);
      request.work_flags = arena.Take<char>(order);
      break;
    }
    case SeriesTestKind::kGodfrey: {
      const std::size_t q = sizes::Count(request.regression.godfrey_order);
      if (request.variant == 2) {
        // auxiliary row and the (x, u) of the last M + q rows
        const std::size_t m = sizes::Count(request.regression.godfrey.max_lag1);
        request.test_work = arena.Take<double>(c + (m + q) * (k + 1));
      } else {
        // coefficients, auxiliary row and the last q residuals
        request.test_work = arena.Take<double>(k + c + q);
      }
      break;
    }
    case SeriesTestKind::kJarqueBera:
      request.test_work = arena.Take<double>(k);
      break;
    default:
      break;
  }
  return !arena.failed();
}

// The test routines return the engine's statuses or, where a host
// extension gives the p-values, that extension's own code, which the
// callers show as it stands: the enumeration keeps any 32-bit value.
Status AsStatus(std::int32_t code) { return static_cast<Status>(code); }

// Kinds 1, 2, 3 and 5: a work regression on the model's rows.
Status RunRegressionKind(SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kChow:
      return AsStatus(ComputeChowTests(request, request.regression_result));
    case SeriesTestKind::kReset:
      return AsStatus(ComputeResetTest(request, request.regression, request.regression_result));
    case SeriesTestKind::kGodfrey:
      return AsStatus(ComputeGodfreyTest(request, request.regression, request.regression_result));
    default:
      return AsStatus(ComputeJarqueBeraTest(request, request.regression_result, request.jarque_bera));
  }
}

// Kinds 4, 10, 18 and 19.
Status RunUnitRootKind(SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kPhillipsPerron:
      return AsStatus(ComputePhillipsPerronTest(request, request.unit_root, request.unit_root_result));
    case SeriesTestKind::kKpss:
      return AsStatus(ComputeKpssTest(request, request.unit_root, request.unit_root_result));
    case SeriesTestKind::kAugmentedDickeyFuller:
      return AsStatus(request.variant == 2 ? ComputeEngleGrangerTest(request, request.unit_root)
                                           : ComputeAdfTest(request, request.unit_root));
    default:
      return AsStatus(request.unit_root.ers_switch != 0
                          ? ComputeNgPerronTest(request, request.unit_root, request.unit_root_result)
                          : ComputeErsTest(request, request.unit_root, request.unit_root_result));
  }
}

// Kinds 11 to 17: a series the caller computed.
Status RunIndependenceKind(SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kArchQLm:
      return AsStatus(ComputeArchQLmTests(request, request.residual_tests));
    case SeriesTestKind::kLeeKing:
      return AsStatus(ComputeLeeKingTest(request, request.residual_tests));
    case SeriesTestKind::kWongLi:
      return AsStatus(ComputeWongLiTest(request, request.residual_tests));
    case SeriesTestKind::kBds:
      return AsStatus(ComputeBdsTest(request, request.residual_tests));
    case SeriesTestKind::kRankVonNeumann:
      return AsStatus(ComputeRankVonNeumannTest(request, request.residual_tests));
    case SeriesTestKind::kRuns:
      return AsStatus(ComputeRunsTest(request, request.residual_tests));
    default:
      return AsStatus(ComputeTurningPointTest(request, request.residual_tests));
  }
}

// The family of each kind, then the kind's routine; kinds 0, 9 and above 20
// run nothing.
Status DispatchTest(SeriesTestRequest& request) {
  if (IsIndependenceKind(request.test_kind)) return RunIndependenceKind(request);
  switch (request.test_kind) {
    case SeriesTestKind::kChow:
    case SeriesTestKind::kReset:
    case SeriesTestKind::kGodfrey:
    case SeriesTestKind::kJarqueBera:
      return RunRegressionKind(request);
    case SeriesTestKind::kPhillipsPerron:
    case SeriesTestKind::kKpss:
    case SeriesTestKind::kAugmentedDickeyFuller:
    case SeriesTestKind::kErs:
      return RunUnitRootKind(request);
    case SeriesTestKind::kRecursiveResiduals:
    case SeriesTestKind::kCusumOfSquares:
      return AsStatus(
          ComputeRecursiveResidualTest(request, request.residual_output, request.regression_result));
    case SeriesTestKind::kBlusResiduals:
      return AsStatus(ComputeBlusTest(request, request.residual_output, request.regression_result));
    case SeriesTestKind::kExactDurbinWatson:
      return AsStatus(DwPValueByImhof(request.durbin_watson));
    default:
      // kNone and kNoTest: nothing to run (the independence kinds went
      // above).
      return status::kSuccess;
  }
}

Status Finish(SeriesTestRequest& request, std::int32_t code) {
  request.status = code;
  return AsStatus(code);
}

}  // namespace

series_test_status::Status RunSeriesTest(SeriesTestRequest& request) {
  request.status = status::kSuccess;
  ClearResultSlots(request, request.result_count);
  if (request.response_count != 1) return Finish(request, status::kNotComputable);
  if (ReadsModelRows(request.test_kind) && RowsAreMissing(request)) return Finish(request, status::kNoRows);
  if (request.result_capacity > 0 && request.result_capacity < request.result_count)
    return Finish(request, status::kNoResultSpace);
  if (const std::int32_t refused = CheckTestOptions(request); refused != status::kSuccess)
    return Finish(request, refused);
  SettleTolerance(request);
  if (const std::int32_t refused = CheckResultSpace(request); refused != status::kSuccess)
    return Finish(request, refused);

  SeriesTestArena arena;
  WorkArraysScope work_scope(request);
  if (!TakeCommonWork(request, arena) || !TakeKindWork(request, arena))
    return Finish(request, status::kNoWork);
  return Finish(request, DispatchTest(request));
}

}  // namespace kestrel
