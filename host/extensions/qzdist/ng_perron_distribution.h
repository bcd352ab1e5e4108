#pragma once
// qzdist's Ng-Perron routines: p-values of the six statistics of the
// Ng-Perron unit-root tests (MZa, MSB, MZt, DF-GLS t, the feasible
// point-optimal P_T and MPT) from simulated null distributions by case
// (1 single mean, c = -7; 2 trend, c = -13.5) and N = max(T, 50)
// (ng_perron_null_tables.h). Each has the routine-table signature
//   (statistic, N, case, out) -> status
// (interface/null_distribution_extension.h): out the p-value, the lower-tail
// probability (every one of the six tests rejects for small values). A
// missing or non-finite statistic gives a missing p-value and status 0; a
// case other than 1 or 2, N < 1 or a null out gives
// kNullDistributionNotCovered with a missing p-value (when out is not null).
#include <cstdint>

namespace nuvhost::qzdist {

std::int32_t NgPerronMzaPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value);
std::int32_t NgPerronMsbPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value);
std::int32_t NgPerronMztPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value);
std::int32_t NgPerronDfGlsPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                                 double* p_value);
std::int32_t NgPerronPointOptimalPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                                        double* p_value);
std::int32_t NgPerronMptPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value);

}  // namespace nuvhost::qzdist
