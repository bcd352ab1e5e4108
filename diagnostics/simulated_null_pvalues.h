#pragma once
// P-values from the host's distribution extension "qzdist" (PVALUE=SIM of
// the BDS and rank von Neumann tests): the extension gives the null
// distribution function F at the statistic, which becomes a two-sided
// p-value by TwoSidedPValueFromDistribution. The extension is loaded and
// released within one call.
//
// Statuses: 0 every call made succeeded (BDS: the last call made); 1 the
// extension or its routine is not available (nothing is called, the
// p-values concerned become missing); any other value is the extension
// routine's own (that p-value becomes missing).
#include <cstdint>
#include <span>

namespace kestrel {

inline constexpr std::int32_t kSimulatedPValueUnavailable = 1;

// The rank von Neumann p-value for the standardized statistic z of a
// series of n values. A missing z gives a missing p-value and status 0.
[[nodiscard]] std::int32_t SimulatedRankVonNeumannPValue(double z, std::int64_t n, double& pvalue);

// BDS p-values: W(m) at index m - 2 of `statistics`, for m = 2 .. size + 1;
// a missing W(m) gets a missing p-value without a call. `distance_factor`
// is the D= option the distance came from.
[[nodiscard]] std::int32_t SimulatedBdsPValues(std::span<const double> statistics, double distance_factor,
                                               std::int64_t n, std::span<double> pvalues);

}  // namespace kestrel
