#pragma once
// The standard normal distribution function, for the host's own tables,
// graphs and extensions (the module has its own, distributions/normal_cdf.h,
// which the host does not include).
#include <cmath>
#include <numbers>

namespace nuvhost {

inline double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

}  // namespace nuvhost
