// The series test engine: result slots cleared, the request checked and
// clipped, the work arrays taken from a private arena for this call only,
// the kind's routine run, and every work array gone again on the way out.
// What differs between kinds comes from the kind's procedure (the test's
// own file), never from a switch here.
#include <algorithm>
#include <cmath>

#include "diagnostics/series_test_arena.h"
#include "diagnostics/series_test_options.h"
#include "diagnostics/series_test_procedure.h"
#include "diagnostics/series_test_request.h"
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

// The factor, the row buffer and the work vector every regression test
// uses, as wide as the kind asks.
bool TakeCommonWork(SeriesTestRequest& request, const SeriesTestProcedure& procedure,
                    SeriesTestArena& arena) {
  CommonWorkSize size;
  size.dimension = std::max(request.response_count, request.work_responses) +
                   std::max(request.regressor_count, request.work_regressors);
  if (procedure.widen_common_work != nullptr) {
    procedure.widen_common_work(request, size);
  }
  const std::int32_t h = std::max(1, size.dimension);
  size.vector_length = std::max(size.vector_length, 2 * sizes::Count(h) + 2);
  request.work_dim = h;
  request.work_matrix = arena.Take<double>(sizes::Count(h) * sizes::Count(h + 1));
  request.work_row = arena.Take<double>(sizes::Count(h + 1));
  request.work_vector = arena.Take<double>(size.vector_length);
  return !arena.failed();
}

// The kind's own arrays, sized from the options as the checks left them.
bool TakeKindWork(SeriesTestRequest& request, const SeriesTestProcedure& procedure, SeriesTestArena& arena) {
  if (procedure.take_work != nullptr) procedure.take_work(request, arena);
  return !arena.failed();
}

// The test routines return the engine's statuses or, where a host
// extension gives the p-values, that extension's own code, which the
// callers show as it stands: the enumeration keeps any 32-bit value.
Status AsStatus(std::int32_t code) { return static_cast<Status>(code); }

Status Finish(SeriesTestRequest& request, std::int32_t code) {
  request.status = code;
  return AsStatus(code);
}

}  // namespace

series_test_status::Status RunSeriesTest(SeriesTestRequest& request) {
  request.status = status::kSuccess;
  ClearResultSlots(request, request.result_count);
  if (request.response_count != 1) return Finish(request, status::kNotComputable);
  const SeriesTestProcedure& procedure = SeriesTestProcedureOf(request.test_kind);
  if (procedure.reads_model_rows && RowsAreMissing(request)) return Finish(request, status::kNoRows);
  if (request.result_capacity > 0 && request.result_capacity < request.result_count)
    return Finish(request, status::kNoResultSpace);
  if (const std::int32_t refused = CheckTestOptions(request); refused != status::kSuccess)
    return Finish(request, refused);
  SettleTolerance(request);
  if (const std::int32_t refused = CheckResultSpace(request); refused != status::kSuccess)
    return Finish(request, refused);

  SeriesTestArena arena;
  WorkArraysScope work_scope(request);
  if (!TakeCommonWork(request, procedure, arena) || !TakeKindWork(request, procedure, arena))
    return Finish(request, status::kNoWork);
  return Finish(request, procedure.run != nullptr ? procedure.run(request) : std::int32_t{status::kSuccess});
}

}  // namespace kestrel
