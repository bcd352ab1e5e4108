#pragma once
// Residual series of the stationarity and cointegration tests, computed in
// a buffer of their own: the caller's rows are never written (rows held in
// memory stay as they are, and no utility file is touched).
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/test_rows.h"

namespace kestrel {

struct ResidualSeriesRequest {
  TestRows rows;
  // Deterministic terms wanted: 0 none, 1 a constant, 2 a constant and a
  // trend numbering the complete rows 1, 2, ...
  int deterministic_type = 0;
  // Deterministic columns already among the regressors (1 when the model
  // has an intercept, else 0); a constant is added only when it is 0.
  int deterministic_columns = 0;
  double tolerance = 0;  // <= 0: the default of the test regressions
};

// The residuals of the response regressed on the regressors and the
// deterministic terms the request adds, one per complete row in time order
// (incomplete rows are skipped, so they neither count nor enter sums).
// Returns 0, or 9 when the regression cannot be used (an exact fit or a
// collinear column); `residuals` is then empty.
[[nodiscard]] std::int32_t ResidualSeries(const ResidualSeriesRequest& request,
                                          std::vector<double>& residuals);

}  // namespace kestrel
