#pragma once
// The unit-root and stationarity statistics whose null distributions the
// simulator tabulates, computed from one simulated series as the module's
// tests compute them from data (with lag 0 and, for KPSS, bandwidth 0: the
// simulated errors are independent, so no serial-correlation correction is
// needed and the limits are those of the corrected statistics).
#include <array>
#include <span>

namespace unitroot {

// Deterministic terms of a Dickey-Fuller regression.
enum class DfCase { kZeroMean = 0, kSingleMean = 1, kTrend = 2 };
inline constexpr int kDfCaseCount = 3;

struct DfStatistics {
  double rho = 0.0;  // n (rho_hat - 1), n the number of differences
  double tau = 0.0;  // t statistic of rho_hat - 1
};

// The Dickey-Fuller regression of dy(t) = y(t) - y(t-1), t = 1 .. n, on the
// case's deterministic terms and y(t-1); `levels` holds y(0) .. y(n).
DfStatistics DickeyFuller(std::span<const double> levels, DfCase df_case);

// ERS and Ng-Perron statistics of one series y(1) .. y(T), GLS-detrended
// with c = -7 (single mean) or -13.5 (trend).
enum class GlsCase { kSingleMean = 1, kTrend = 2 };
struct GlsStatistics {
  double df_gls = 0.0;        // t statistic of the DF regression of the detrended series
  double pt_ers = 0.0;        // P_T with the intercept-ADF variance of the raw series
  double pt_ng_perron = 0.0;  // feasible P_T with the detrended regression's variance
  double mza = 0.0;
  double msb = 0.0;
  double mzt = 0.0;
  double mpt = 0.0;
};
// `work` holds at least T doubles.
GlsStatistics GlsDetrendedStatistics(std::span<const double> series, GlsCase gls_case,
                                     std::span<double> work);

// KPSS eta of the residuals of u on the case's deterministic terms (none,
// a mean, a mean and a trend) and the given regressor columns, with the
// long-run variance taken as the residuals' mean square. `work` holds at
// least (regressor count + 3) * n doubles.
enum class KpssCase { kZeroMean = 1, kLevel = 2, kTrend = 3 };
double KpssEta(std::span<const double> errors, std::span<const std::span<const double>> regressors,
               KpssCase kpss_case, std::span<double> work);

}  // namespace unitroot
