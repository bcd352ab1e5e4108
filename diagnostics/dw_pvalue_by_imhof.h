#pragma once
// Exact Durbin-Watson p-values for moderate row counts by explicit
// eigenvalues: an orthonormal basis Z of the residual space from the
// Householder QR of the regressor rows, the n - p eigenvalues of Z'A_c Z
// (A_c the order-c difference matrix) by tridiagonal reduction and
// bisection, then Imhof's integral
//   Pr(DW < d) = 1/2 - (1/pi) int_0^inf sin(theta(u)) / (u rho(u)) du,
//   theta(u) = 1/2 sum_k atan(2u(nu_k - d)),  rho(u) = prod_k (1 + 4u^2(nu_k - d)^2)^(1/4),
// by IntegrateByCallback. Memory and time grow as n^2 and n^3: the
// streaming inversion of distributions/durbin_watson serves large samples.
#include <cstdint>

#include "diagnostics/series_test_request.h"

namespace kestrel {

// Statuses: 0 some or all orders have a p-value; 1 every order failed;
// 2 no rows; 3 too few rows or a row with a missing value; 9 rank-deficient
// regressors, an incomplete eigenvalue search or eigenvalues all equal to d.
// The p-values go to the test's `pvalues` span, the count of clamped ones
// to `result`.
[[nodiscard]] std::int32_t DwPValueByImhof(const DwTestFields& test, DwTestResults& result);

// Imhof's integrand at u > 0 for the statistic `eigenvalues[0]` and the
// eigenvalues `eigenvalues[1..count]`.
struct ImhofIntegrandData {
  const double* eigenvalues = nullptr;
  std::int32_t count = 0;
  std::int32_t nonzero_values = 0;
};
std::int32_t ImhofIntegrand(double u, void* data, double* value);

}  // namespace kestrel
