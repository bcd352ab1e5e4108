#pragma once
// The regression tests of the series test engine: Chow and predictive Chow
// (kind 1), RESET (kind 2), Godfrey's LM test (kind 3) and the Jarque-Bera
// normality test (kind 5). Each runs on a request that RunSeriesTest has
// checked and given its work arrays, takes the request's common part and
// its own records, and returns the request's status. Each file also holds
// its test's procedure (series_test_procedure.h).
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

[[nodiscard]] std::int32_t ComputeChowTests(SeriesTestCommon& request, RegressionTestResults& result);
// `powers`: p, as the engine's check left it.
[[nodiscard]] std::int32_t ComputeResetTest(SeriesTestCommon& request, std::int32_t powers,
                                            RegressionTestResults& result);
// `plan`: the order and lags as the engine's check settled them.
[[nodiscard]] std::int32_t ComputeGodfreyTest(SeriesTestCommon& request, const GodfreyTestOptions& options,
                                              const GodfreyTestResults& plan, RegressionTestResults& result);
[[nodiscard]] std::int32_t ComputeJarqueBeraTest(SeriesTestCommon& request, RegressionTestResults& result,
                                                 JarqueBeraFields& moments);

}  // namespace kestrel
