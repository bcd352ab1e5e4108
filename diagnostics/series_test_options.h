#pragma once
// The engine's checks of a request before any work memory is taken: the
// options of each kind clipped against the number of observations (with
// their numbered messages), the result space each kind writes, and the
// sizes of the work regression.
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

// Clips the options of the request's kind and sets work_responses and
// work_regressors where the kind has a work regression. Returns 0, or the
// status that refuses the call (2 too few observations, 9 not computable,
// -2 no room for the results).
[[nodiscard]] std::int32_t CheckTestOptions(SeriesTestRequest& request);

// Checks that the result spans hold what the kind writes and sets
// result_count to that number. Returns 0 or -2.
[[nodiscard]] std::int32_t CheckResultSpace(SeriesTestRequest& request);

// Sets the first `count` result slots to missing (bounded by what the spans
// hold), leaving statistics or p-values alone when the keep flags say so;
// kind 1's degrees of freedom are always cleared.
void ClearResultSlots(SeriesTestRequest& request, std::int32_t count);

// True for the kinds that read the model's observation rows (and so refuse
// a request without them).
bool ReadsModelRows(SeriesTestKind kind);

}  // namespace kestrel
