#pragma once
// p-values of one Dickey-Fuller regression: rho and tau through the
// Dickey-Fuller response surfaces, the joint F statistic through Dickey and
// Fuller's Phi1 (single mean) and Phi3 (trend) tables by linear
// interpolation between tabulated upper-tail probabilities.
#include "diagnostics/unit_root_regression.h"

namespace kestrel {

inline constexpr double kUnitRootPValueFloor = 0.0001;
inline constexpr double kUnitRootPValueCeiling = 0.9999;
inline constexpr double kFTablePValueFloor = 0.001;

// Fills rho_pvalue, tau_pvalue and f_table_pvalue of `result` from its
// statistics. Returns -1 (nothing written) when rows_used < 0 or the case is
// not 0, 1 or 2; otherwise bit 0 set when the rho p-value is left missing
// and bit 1 when the tau p-value is. A statistic beyond +-100 saturates at
// 0.9999 / 0.0001 without a surface; surface values are cut to 0.9999.
int UnitRootPValue(int rows_used, int deterministic_case, UnitRootResult& result);

// The F table p-value alone (missing for the zero-mean case or a missing
// statistic).
double DickeyFullerFTablePValue(double f_stat, int rows_used, int deterministic_case);

// Dickey-Fuller surface p-value of rho or tau for a case (missing when the
// surface does not cover the call or the statistic is missing), without the
// saturation and cap above; the Phillips-Perron test uses these.
double DfRhoPValue(int deterministic_case, double rho, int n, int period);
double DfTauPValue(int deterministic_case, double tau, int n, int period);

}  // namespace kestrel
