#pragma once
// What the engine needs to know of one test kind, kept beside the test: how
// its options are checked and clipped, how many result slots it writes, the
// work memory it takes and the routine that runs it. Each test's file
// defines its procedure; series_test_registry.cpp lists them by kind, and
// RunSeriesTest reads nothing of a kind but its procedure. A new test is its
// own file, its name in SeriesTestKind and its line in the registry.
#include <cstddef>
#include <cstdint>

#include "diagnostics/series_test_arena.h"
#include "diagnostics/series_test_request.h"

namespace kestrel {

// The common work arrays' sizes (work_matrix h(h + 1), work_row h + 1,
// work_vector `vector_length`), before a kind widens them.
struct CommonWorkSize {
  std::int32_t dimension = 0;  // h
  std::size_t vector_length = 0;
};

struct SeriesTestProcedure {
  SeriesTestKind kind = SeriesTestKind::kNone;
  // The test reads the model's observation rows: a request without them is
  // refused before anything else.
  bool reads_model_rows = false;
  // Checks and clips the kind's options against the rows, sets
  // work_responses and work_regressors where the kind has a work regression,
  // and returns 0 or the status that refuses the call. Null: nothing to
  // check.
  std::int32_t (*check)(SeriesTestRequest& request) = nullptr;
  // Sorts and shortens the lag or break-point list in place (the request's
  // `lags`, `lag_count`). Null: sorted, repeats dropped.
  void (*normalize_lags)(SeriesTestRequest& request) = nullptr;
  // How many result slots the test writes, once its options are checked.
  // Null: what the caller asked to clear, or the one in-place value.
  std::int32_t (*results_written)(const SeriesTestRequest& request) = nullptr;
  // Widens the common work arrays. Null: as they are.
  void (*widen_common_work)(const SeriesTestRequest& request, CommonWorkSize& size) = nullptr;
  // Takes the kind's own work arrays from the arena, sized from the checked
  // options. Null: none.
  void (*take_work)(SeriesTestRequest& request, SeriesTestArena& arena) = nullptr;
  // Runs the test on the checked request with its work arrays in place;
  // returns the status. Null: nothing to run (status 0).
  std::int32_t (*run)(SeriesTestRequest& request) = nullptr;
};

// The procedure of a kind; a procedure that runs nothing for kinds 0, 9 and
// the numbers no test has.
const SeriesTestProcedure& SeriesTestProcedureOf(SeriesTestKind kind);

// The procedures of the kinds that run a test, in the order of their codes.
std::span<const SeriesTestProcedure* const> RegisteredSeriesTests();

}  // namespace kestrel
