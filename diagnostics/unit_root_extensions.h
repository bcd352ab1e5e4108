#pragma once
// The null distributions of the GLS and KPSS statistics come from host
// extensions: "iers" (DF-GLS and P_T), "ikpss" (KPSS eta) and qzdist's
// Ng-Perron routines. These calls load the extension through the module's
// host layer and pass the arguments the host's interface fixes.
#include <array>
#include <cstdint>

namespace kestrel {

// Statuses of the calls below besides the extension routine's own.
namespace unit_root_extension_status {
enum [[nodiscard]] Status : std::int32_t{
    kSuccess = 0,
    kRoutineMissing = 1,  // qzdist has no such routine
    kNotLoaded = 2,       // the host has no such extension
};
}  // namespace unit_root_extension_status

// "iers" modes.
inline constexpr int kErsPointOptimalMode = 1;
inline constexpr int kErsDfGlsMode = 2;

// p-value of an ERS statistic (lower tail) for the case (1 or 2), mode and
// series length T. The extension's nonzero result is passed on.
[[nodiscard]] std::int32_t ErsPValue(int deterministic_type, int mode, int series_length, double statistic,
                                     double& pvalue);

// The KPSS p-value 1 - F(eta) for (D + 1, stochastic regressors, n); a
// missing F stays missing.
[[nodiscard]] std::int32_t KpssPValue(int deterministic_type, int stochastic_regressors, int n, double eta,
                                      double& pvalue);

// The six Ng-Perron p-values (MZa, MSB, MZt, PT, MPT, DF-GLS t) with
// N = max(T, 50). The statistics are passed as they are. Returns the status
// of the DF-GLS routine: 0, kRoutineMissing when that slot is empty or
// kRoutineMissing when qzdist is not loaded (every p-value then untouched).
[[nodiscard]] std::int32_t NgPerronPValues(int deterministic_type, int series_length,
                                           const std::array<double, 6>& statistics,
                                           std::array<double, 6>& pvalues);

}  // namespace kestrel
