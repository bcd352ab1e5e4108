#pragma once
// The unit-root and stationarity kinds of the series test engine: each
// routine reads the request's rows (from memory or from its utility file,
// never writing them) through the request's common part, runs the
// computation of its own file on them and leaves the results in the unit-root
// results record and the result slots.
//   kind 4:  ComputePhillipsPerronTest (Phillips-Perron, or Phillips-Ouliaris
//            on the residuals of the response on the regressors)
//   kind 10: ComputeKpssTest (residuals on the regressors and the case's
//            deterministic terms; incomplete rows are skipped)
//   kind 18: ComputeAdfTest, ComputeEngleGrangerTest
//   kind 19: ComputeErsTest, ComputeNgPerronTest
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

[[nodiscard]] std::int32_t ComputePhillipsPerronTest(SeriesTestCommon& request,
                                                     const UnitRootTestOptions& options,
                                                     UnitRootTestResults& results);
[[nodiscard]] std::int32_t ComputeKpssTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                           UnitRootTestResults& results);
[[nodiscard]] std::int32_t ComputeAdfTest(SeriesTestCommon& request, const UnitRootTestOptions& options);
[[nodiscard]] std::int32_t ComputeEngleGrangerTest(SeriesTestCommon& request,
                                                   const UnitRootTestOptions& options);
[[nodiscard]] std::int32_t ComputeErsTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                          UnitRootTestResults& results);
[[nodiscard]] std::int32_t ComputeNgPerronTest(SeriesTestCommon& request, const UnitRootTestOptions& options,
                                               UnitRootTestResults& results);

}  // namespace kestrel
