// The series test engine's dispatch by test kind.
#include "diagnostics/dw_pvalue_by_imhof.h"
#include "diagnostics/series_test_request.h"

namespace kestrel {

std::int32_t RunSeriesTest(SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kExactDurbinWatson:
      request.status = DwPValueByImhof(request.durbin_watson);
      break;
    default:
      request.status = series_test_status::kNotComputable;
      break;
  }
  return request.status;
}

}  // namespace kestrel
