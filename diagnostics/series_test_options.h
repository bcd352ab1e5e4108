#pragma once
// The engine's checks of a request before any work memory is taken: the
// kind's own checks (from its procedure), the result space each kind
// writes, the clearing of the result slots, and the list steps the kinds'
// checks share.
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

// Whether the list path applies: a list is given and its span can hold at
// least one entry (a replacement lag or break point).
bool UsesLagList(const SeriesTestRequest& request);

// Makes the list the single entry `value`.
void SetSingleListEntry(SeriesTestRequest& request, std::int32_t value);

// The list's first lag_count entries sorted and their repeats dropped;
// lag_count follows.
void SortDroppingRepeats(SeriesTestRequest& request);

// The same, except that a list of one entry below 1 becomes empty (the
// kinds that then fall back on their default lag).
void SortDroppingRepeatsOrLoneNonPositive(SeriesTestRequest& request);

// The first lag_count entries of the list, lag_count bounded by the span.
std::span<std::int32_t> GivenLags(SeriesTestRequest& request);

}  // namespace kestrel
