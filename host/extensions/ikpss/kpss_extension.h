#pragma once
// Host extension "ikpss": the null distribution function of the KPSS
// statistic eta by deterministic case, number of stochastic regressors (0 to
// kLargestStochasticRegressors) and sample size, from simulated quantiles
// (kpss_null_tables.h). The call is described in
// interface/null_distribution_extension.h; the module turns F into 1 - F.
#include "interface/host_object.h"
#include "interface/null_distribution_extension.h"

namespace nuvhost::ikpss {

inline constexpr int kLargestStochasticRegressors = 5;

// The routine at byte 96: arguments (D + 1, stochastic regressors, n); out F(eta).
int KpssDistribution(const double* arguments, const double* values, std::int32_t count, double* out);

// The extension object (one for the process; its release does nothing).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::ikpss
