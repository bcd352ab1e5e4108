#pragma once
// The Durbin-Watson statistics of orders 1 to m from the model's rows:
// the least-squares fit of the response on the regression columns by a
// triangular factor updated one row at a time (memory independent of the
// number of rows), then a second pass that forms the residuals in row
// order and sums the squared order-j differences with a ring of the last m
// residuals:
//   d_j = sum_t (e_t - e_{t-j})^2 / sum_t e_t^2,
// the lag j counting usable rows. A statistic of 4 or more, or any
// statistic of a perfect fit, is the ordinary missing value.
#include <cstdint>

#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "module/numeric_status.h"

namespace kestrel {

// Fills request.statistics and request.rows_used. Returns kSuccess,
// kNotComputable when the regression is singular (a column whose remaining
// norm is at most request.tolerance) or too few rows are usable, kReadFailed
// when a file read failed.
NumericStatus DwResidualProjection(DwPValueRequest& request);

}  // namespace kestrel
