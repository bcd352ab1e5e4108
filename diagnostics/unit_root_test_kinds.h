#pragma once
// The unit-root and stationarity kinds of the series test engine: each
// routine reads the request's rows (from memory or from its utility file,
// never writing them), runs the computation of its own file on them and
// leaves the results in the request.
//   kind 4:  ComputePhillipsPerronTest (variant 1 Phillips-Perron, 2
//            Phillips-Ouliaris on the residuals of the response on the
//            regressors)
//   kind 10: ComputeKpssTest (residuals on the regressors and the case's
//            deterministic terms; incomplete rows are skipped)
//   kind 18: ComputeAdfTest, ComputeEngleGrangerTest
//   kind 19: ComputeErsTest, ComputeNgPerronTest
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

[[nodiscard]] std::int32_t ComputePhillipsPerronTest(SeriesTestRequest& request);
[[nodiscard]] std::int32_t ComputeKpssTest(SeriesTestRequest& request);
[[nodiscard]] std::int32_t ComputeAdfTest(SeriesTestRequest& request);
[[nodiscard]] std::int32_t ComputeEngleGrangerTest(SeriesTestRequest& request);
[[nodiscard]] std::int32_t ComputeErsTest(SeriesTestRequest& request);
[[nodiscard]] std::int32_t ComputeNgPerronTest(SeriesTestRequest& request);

}  // namespace kestrel
