#pragma once
// The independence and ARCH tests as kinds of the series test engine: each
// reads its series and options from the request's residual_tests block
// (and nothing of the other families' records), runs the routine of its own file and writes the request's
// result slots.
//
//   kind 11  ComputeArchQLmTests        Q(1..m), then LM(1..m): 2m results
//   kind 12  ComputeLeeKingTest         m results
//   kind 13  ComputeWongLiTest          m results
//   kind 14  ComputeBdsTest             W(2..M): M - 1 results
//   kind 15  ComputeRankVonNeumannTest  one result
//   kind 16  ComputeRunsTest            one result
//   kind 17  ComputeTurningPointTest    one result
//
// Each returns 0; 2 when the series is too short to run at all (no values,
// or for BDS fewer than M); 9 when an input the kind needs is absent (the
// moments, a series shorter than its count, an order or dimension below
// its range); -2 when the result slots cannot hold what the kind writes;
// for kinds 14 and 15 with PVALUE=SIM, the status of the host extension's
// routine (1 when the extension or its routine is not available).
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

// The number of result slots a kind writes, from its options.
[[nodiscard]] std::int32_t IndependenceTestResults(const SeriesTestRequest& request);

[[nodiscard]] std::int32_t ComputeArchQLmTests(SeriesTestCommon& request, const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeLeeKingTest(SeriesTestCommon& request, const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeWongLiTest(SeriesTestCommon& request, const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeBdsTest(SeriesTestCommon& request, const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeRankVonNeumannTest(SeriesTestCommon& request,
                                                     const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeRunsTest(SeriesTestCommon& request, const ResidualSeriesFields& fields);
[[nodiscard]] std::int32_t ComputeTurningPointTest(SeriesTestCommon& request,
                                                   const ResidualSeriesFields& fields);

}  // namespace kestrel
