#pragma once
// Dickey-Fuller response surfaces: the lower-tail probability of the
// normalised-bias statistic rho = n (rho_hat - 1) and of the studentised
// statistic tau under the unit-root hypothesis, in the zero-mean,
// single-mean and trend cases, without seasonal differencing.
//
// Each surface maps the statistic and the sample size n to a normal score z
// by a fitted piecewise polynomial or rational function of the clamped
// statistic and returns Phi(z). The large-sample blocks are fixed
// constants; the small and middle sample-size blocks were fitted to
// simulated quantiles (distributions/df_surface_coefficients.h).
//
// Arguments: statistic, sample size n, period (only 1 is covered), out.
// Returns 0 with *out = Phi(z) in [0, 1], or 1 when the call is not covered
// (period other than 1, n below 5). Every surface but DfRhoPValueTrend
// writes -1 to *out before anything else; DfRhoPValueTrend leaves *out
// untouched on status 1, and returns 1 also for n from 5 to 9 (but 8) when
// the statistic lies below -40.
namespace kestrel {

inline constexpr int kDfSurfaceCovered = 0;
inline constexpr int kDfSurfaceNotCovered = 1;
inline constexpr int kDfSurfaceSmallestN = 5;

[[nodiscard]] int DfRhoPValueZeroMean(double statistic, int n, int period, double* out);
[[nodiscard]] int DfRhoPValueSingleMean(double statistic, int n, int period, double* out);
[[nodiscard]] int DfRhoPValueTrend(double statistic, int n, int period, double* out);
[[nodiscard]] int DfTauPValueZeroMean(double statistic, int n, int period, double* out);
[[nodiscard]] int DfTauPValueSingleMean(double statistic, int n, int period, double* out);
[[nodiscard]] int DfTauPValueTrend(double statistic, int n, int period, double* out);

// c_0 + c_1 x + ... + c_degree x^degree by Horner's rule.
double EvalPolynomial(const double* coefficients, int degree, double x);

}  // namespace kestrel
