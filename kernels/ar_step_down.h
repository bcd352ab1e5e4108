#pragma once
// Numeric routines about the autoregressive polynomial of the error process
//   v_t + phi_1 v_(t-l_1) + ... + phi_m v_(t-l_m) = e_t
// (the module's sign convention: phi is the negative of the usual AR
// coefficient). Autocovariances are in units of the innovation variance.
#include <span>

namespace kestrel {

// A partial autocorrelation beyond this magnitude makes the polynomial
// non-stationary.
inline constexpr double kStationaryPartialLimit = 0.9999999999;

// Work doubles ArStepDown needs for largest lag n.
constexpr int ArStepDownWorkSize(int n) noexcept { return n * (n + 1) / 2 + n + 1; }

// Step-down (reverse Levinson-Durbin) recursion on the coefficients given at
// the ascending lags. Returns 1 when some partial autocorrelation exceeds
// kStationaryPartialLimit in magnitude (outputs incomplete), else 0. Fills
// autocovariances[0..n-1] with g(0)..g(n-1), n the largest lag; with
// derivative mode 1 also derivatives[i*n + k] = dg(k)/dphi_i. With no lags
// autocovariances[0] is 1. `work` holds at least ArStepDownWorkSize(n)
// doubles; on return its first n(n+1)/2 hold the coefficient vectors of
// orders n, n-1, .., 1 (the last element of each is a partial
// autocorrelation in this sign convention).
[[nodiscard]] int ArStepDown(std::span<const int> lags, std::span<const double> phi,
                             std::span<double> autocovariances, std::span<double> derivatives, int mode,
                             std::span<double> work);

// A factor a <= 1 for which phi_k a^(l_k) is stationary; below 1 means the
// given coefficients were not. `work` holds at least 2n doubles.
double SubsetArStationaryFactor(std::span<const int> lags, std::span<const double> phi,
                                std::span<double> work);

// The largest factor r in (0, 1] (to within a bracket of 0.05) for which the
// autocorrelations c[k] r^k, k = 1..p, still form a positive definite
// sequence; exactly 1 when the sequence already is one, and 0 when an
// autocorrelation is not finite. c[0] is not read; `work` holds at least
// 3(p + 1) doubles.
double ArStationaryShrink(std::span<const double> c, int p, std::span<double> work);

}  // namespace kestrel
