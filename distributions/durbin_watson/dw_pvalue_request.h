#pragma once
// The request and result record of DurbinWatsonPValues: the Durbin-Watson
// statistics of orders 1 to max_order of a regression's residuals, and
// their exact p-values Pr(DW < d) under independent normal errors.
//
// Rows: every row holds column_count regressor values c(0) .. c(k-1), then
// the response (response_count is always 1). With skip_first_column the
// first column is not part of the regression; without it, it is the
// intercept column. A row with a missing value (any NaN) anywhere in it is
// left out of every pass, and its neighbours become neighbours: the lags
// count usable rows. Rows come from memory (rows, row_stride doubles apart)
// or from a host utility file (row_file, rows stored back to back).
#include <cstdint>
#include <span>

#include "interface/host_object.h"
#include "module/numeric_status.h"

namespace kestrel {

// Pivot tolerance of the least-squares fit (absolute, on the remaining
// norm of a column) when the caller gives none.
inline constexpr double kDwDefaultTolerance = 1e-8;
// Absolute accuracy of every p-value of the inversion route.
inline constexpr double kDwPValueAccuracy = 1e-4;
// p-values within this of 0 or 1 are computed again to relative accuracy
// (the tail itself, by a saddle-point contour), so that a small tail is
// never printed as 0.
inline constexpr double kDwTailRefinement = 10 * kDwPValueAccuracy;

// Statuses of DurbinWatsonPValues: kSuccess, kReadFailed (a utility-file
// read failed; the host's code is in read_status), kNotComputable (the data
// do not allow the computation), kNoMemory, kMissingOutput (an output span
// is shorter than max_order).

struct DwPValueRequest {
  // what to do
  bool compute_statistics = false;  // statistics from the rows into `statistics`
  bool compute_pvalues = false;     // p-values of `statistics` into `pvalues`
  bool skip_first_column = false;   // see above
  bool rows_in_file = false;        // rows from row_file, else from memory
  std::int32_t response_count = 1;
  std::int32_t column_count = 0;  // regressor columns of a row, the first one included
  std::int32_t max_order = 0;
  std::int32_t row_count = 0;   // rows in each pass, usable or not
  std::int32_t row_stride = 0;  // doubles from one row in memory to the next
  double tolerance = kDwDefaultTolerance;
  const double* rows = nullptr;
  nuv::Handle row_file = nullptr;
  std::span<double> statistics;  // max_order values
  std::span<double> pvalues;     // max_order values
  // Optional (empty, or max_order values): Pr(DW > d) per order, the upper
  // tail itself where it was computed again, so that a tail below 2^-53
  // does not vanish in 1 - pvalue.
  std::span<double> upper_pvalues;
  // results
  std::int32_t rows_used = 0;  // usable rows of the call
  // Orders whose integration gave a value outside [0, 1]; the value was
  // clamped into the interval (the caller notes it).
  std::int32_t clamped_orders = 0;
  // The host's status of a failed utility-file operation; the caller
  // writes its text to the log.
  std::int32_t read_status = 0;

  std::int32_t RowLength() const { return column_count + response_count; }
  // Regression columns: all regressor columns but a skipped first one.
  std::int32_t RegressionColumns() const { return column_count - (skip_first_column ? 1 : 0); }
};

// Statistics and/or p-values as the flags ask; the outputs are preset to
// the ordinary missing value and an order that cannot be done keeps it.
// A call with both flags runs the statistics pass, then the p-value pass
// on the same rows. Returns one of the statuses above: kNotComputable when the statistics pass
// failed, when too few rows are usable, or when every order failed.
NumericStatus DurbinWatsonPValues(DwPValueRequest& request);

}  // namespace kestrel
