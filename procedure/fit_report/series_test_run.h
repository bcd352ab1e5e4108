#pragma once
// Running a series test whose findings belong in the log: the engine keeps
// what it found in a list, and the list is issued as soon as the test ends,
// before the caller writes its own messages or tables about the result.
#include "diagnostics/series_test_request.h"

namespace kestrel {

// Runs the test with a list of findings of its own, issues the list in the
// order found, and returns the engine's status. A utility-file read that
// fails is written the moment it fails, ahead of the list.
[[nodiscard]] series_test_status::Status RunSeriesTestIssuingFindings(SeriesTestRequest& request);

}  // namespace kestrel
