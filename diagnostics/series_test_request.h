#pragma once
// The request and result record of one diagnostic test of the series test
// engine, and the engine's entry. Only the exact Durbin-Watson test (kind
// 20) is built so far; the record keeps its fields in a block of their own
// so that the other kinds can add theirs beside it.
#include <cstdint>
#include <span>

namespace kestrel {

enum class SeriesTestKind : std::int32_t {
  kNone = 0,
  kExactDurbinWatson = 20,  // exact p-values by Imhof's integral over explicit eigenvalues
};

// Statuses of RunSeriesTest and of every test routine.
namespace series_test_status {
inline constexpr std::int32_t kSuccess = 0;         // the test ran (results may still be missing)
inline constexpr std::int32_t kFailed = 1;          // every result failed
inline constexpr std::int32_t kNoRows = 2;          // too few observations or no rows
inline constexpr std::int32_t kMissingValue = 3;    // a row with a missing value
inline constexpr std::int32_t kNotComputable = 9;   // not applicable or not computable
inline constexpr std::int32_t kNoWork = -1;         // a work block could not be had
inline constexpr std::int32_t kNoResultSpace = -2;  // the result space is missing or too small
}  // namespace series_test_status

// Kind 20: rows already transformed by the model's AR filter, regressors
// only (no response), dw_row_count rows of RegressorCount() doubles each.
struct DwTestFields {
  bool skip_first_column = false;  // NOINT: no intercept column among the rows
  std::int32_t response_count = 1;
  std::int32_t column_count = 0;  // design columns, the response included
  std::int32_t max_order = 0;
  std::int32_t row_count = 0;
  std::span<const double> rows;
  std::span<const double> statistics;  // max_order values
  std::span<double> pvalues;           // max_order values
  // Orders whose integral put the p-value outside [0, 1] (clamped).
  std::int32_t clamped_orders = 0;

  std::int32_t RegressorCount() const { return column_count - response_count - (skip_first_column ? 1 : 0); }
};

struct SeriesTestRequest {
  SeriesTestKind test_kind = SeriesTestKind::kNone;
  std::int32_t status = 0;
  DwTestFields durbin_watson;
};

// Runs the test the request names; the status is also left in the request.
// A kind that is not built returns 9 without touching the results.
std::int32_t RunSeriesTest(SeriesTestRequest& request);

}  // namespace kestrel
