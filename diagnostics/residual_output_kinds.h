#pragma once
// Kinds 6, 7 and 8 of the series test engine: the recursive residuals with
// CUSUM, the CUSUM of squares, and the BLUS residuals, written per
// observation row into the request's output series for the OUTPUT
// statement (diagnostics/recursive_residuals.h, diagnostics/blus_residuals.h
// compute them).
//
// Output series layouts, one record per observation row in row order, the
// missing value where nothing is computed:
//   kind 6 (5 doubles): w, h = 1 + x'(X'X)^-1 x, CUSUM (with `variant` 1
//          to 3 the running sum of w instead, and no bounds), upper and
//          lower CUSUM bound;
//   kind 7 (3 doubles): CUSUMSQ, upper and lower bound;
//   kind 8 (1 double):  the BLUS residual.
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

// Doubles per output record of each kind.
inline constexpr std::int32_t kRecursiveResidualRecord = 5;
inline constexpr std::int32_t kCusumSquaresRecord = 3;
inline constexpr std::int32_t kBlusRecord = 1;

// Kinds 6 and 7: 0, 1 (reading the rows failed), 3 (too few complete rows),
// 9 (collinear regressors), -2 (output series too short).
[[nodiscard]] std::int32_t ComputeRecursiveResidualTest(SeriesTestCommon& request,
                                                        const ResidualOutputOptions& options,
                                                        RegressionTestResults& fit);

// Kind 8: 0, 1, 3 (with message 508 naming "BLUS residuals"), 9, -2.
[[nodiscard]] std::int32_t ComputeBlusTest(SeriesTestCommon& request, const ResidualOutputOptions& options,
                                           RegressionTestResults& fit);

}  // namespace kestrel
