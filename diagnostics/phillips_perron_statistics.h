#pragma once
// Phillips-Perron unit-root statistics Z(rho) and Z(tau) of a series for
// every lag of a list: the Dickey-Fuller regression of y(t) on y(t-1) (and
// a constant, and a trend t = 1 .. T) corrected for serial correlation by a
// Bartlett-weighted long-run variance of its residuals. Also the
// Phillips-Ouliaris statistics when the series is the residual of a
// cointegrating regression (then without p-values).
#include <cstdint>
#include <span>

#include "diagnostics/test_rows.h"

namespace kestrel {

struct PhillipsPerronInput {
  TestRows rows;               // the series is the response of the complete rows
  int deterministic_type = 0;  // 0 zero mean, 1 single mean, 2 trend
  std::span<const int> lags;   // Bartlett truncation lags
  int period = 1;              // of the response surfaces
  bool keep_pvalues = false;
  double tolerance = 0;  // <= 0: the default of the test regressions
};

// statistics[2i] = Z(rho), [2i+1] = Z(tau) of lag i; unless keep_pvalues,
// pvalues at the same places from the Dickey-Fuller surfaces at the number
// of rows (complete or not). A lag whose residual variance or leading
// inverse element is zero keeps its slots. Returns 0, or 9 when there are
// at most D + 2 complete rows or the regression is singular.
[[nodiscard]] std::int32_t ComputePhillipsPerronStatistics(const PhillipsPerronInput& input,
                                                           std::span<double> statistics,
                                                           std::span<double> pvalues);

}  // namespace kestrel
