#pragma once
// Augmented Dickey-Fuller test of the response series, and Engle-Granger
// cointegration test (the same Dickey-Fuller regressions on the residuals
// of the response regressed on the regressors).
#include <cstdint>
#include <span>

#include "diagnostics/test_rows.h"

namespace kestrel {

struct AdfTestInput {
  TestRows rows;
  int deterministic_type = 0;  // 0 zero mean, 1 single mean, 2 trend
  std::span<const int> lags;   // in list order
  bool keep_pvalues = false;   // leave the p-value slots untouched
  double tolerance = 0;        // Engle-Granger regression; <= 0: the default
};

// ADF: statistics[3i] rho, [3i+1] tau, [3i+2] F of lag i, p-values at the
// same positions (3 per lag). A rho or tau p-value clamped to 0.0001 is
// written as 0.00009999 and an F p-value of 0.001 as 0.00099999.
// Returns 0, or 9 when the series cannot be tested (nothing written).
[[nodiscard]] std::int32_t ComputeAdfStatistics(const AdfTestInput& input, std::span<double> statistics,
                                                std::span<double> pvalues);

// Engle-Granger: statistics[2i] rho, [2i+1] tau of the zero-mean regressions
// on the residuals; pvalues[2i+1] the tabulated p-value of tau (pvalues[2i]
// is not written). The cointegrating regression uses the regressors
// (deterministic_type 1) or a trend and the regressors (2). Returns 0, or 9
// when the cointegrating regression or the series fails.
[[nodiscard]] std::int32_t ComputeEngleGrangerStatistics(const AdfTestInput& input,
                                                         std::span<double> statistics,
                                                         std::span<double> pvalues);

// Tabulated p-value of the Engle-Granger tau for m stochastic regressors
// (regressor_count - 1): linear between the critical values at 0.975, 0.1,
// 0.05, 0.025 and 0.001. The tables stop at m = 5: beyond, missing.
double EngleGrangerTauPValue(double tau, int deterministic_type, int stochastic_regressors);

}  // namespace kestrel
