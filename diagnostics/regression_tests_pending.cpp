// The regression tests' routines until they are built: each says so.
#include "diagnostics/regression_tests.h"

namespace kestrel {

std::int32_t ComputeChowTests(SeriesTestRequest&) { return series_test_status::kNotBuilt; }
std::int32_t ComputeResetTest(SeriesTestRequest&) { return series_test_status::kNotBuilt; }
std::int32_t ComputeGodfreyTest(SeriesTestRequest&) { return series_test_status::kNotBuilt; }
std::int32_t ComputeJarqueBeraTest(SeriesTestRequest&) { return series_test_status::kNotBuilt; }

}  // namespace kestrel
