#pragma once
// The regression tests of the series test engine: Chow and predictive Chow
// (kind 1), RESET (kind 2), Godfrey's LM test (kind 3) and the Jarque-Bera
// normality test (kind 5). Each runs on a request that RunSeriesTest has
// checked and given its work arrays, takes the request's common part and
// the regression family's records, and returns the request's status.
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

[[nodiscard]] std::int32_t ComputeChowTests(SeriesTestCommon& request, RegressionTestResults& result);
[[nodiscard]] std::int32_t ComputeResetTest(SeriesTestCommon& request, const RegressionTestOptions& options,
                                            RegressionTestResults& result);
[[nodiscard]] std::int32_t ComputeGodfreyTest(SeriesTestCommon& request, const RegressionTestOptions& options,
                                              RegressionTestResults& result);
[[nodiscard]] std::int32_t ComputeJarqueBeraTest(SeriesTestCommon& request, RegressionTestResults& result,
                                                 JarqueBeraFields& moments);

}  // namespace kestrel
