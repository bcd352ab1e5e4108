#pragma once
// Host extension "iers": p-values of the ERS unit-root statistics (DF-GLS
// and the point-optimal P_T) from simulated null distributions by case and
// series length (ers_null_tables.h). The call is described in
// interface/null_distribution_extension.h.
#include "interface/host_object.h"
#include "interface/null_distribution_extension.h"

namespace nuvhost::iers {

inline constexpr double kPointOptimalMode = 1.0;
inline constexpr double kDfGlsMode = 2.0;

// The routine at byte 96: arguments (D, mode, T); out the p-values.
int ErsPValues(const double* arguments, const double* values, std::int32_t count, double* out);

// The extension object (one for the process; its release does nothing).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::iers
