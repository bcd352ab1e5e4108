#pragma once
// The Euclidean norm of a vector, scaled by its largest magnitude so that
// neither the squares nor their sum overflow or underflow:
//   s = max |v_i|;  |v| = s sqrt(sum (v_i / s)^2),
// 0 for an empty or zero vector. One rule for values a double cannot
// square: a vector with an infinite component has norm +infinity (the sum
// would be NaN); a NaN component gives NaN.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace kestrel::optimizer {

inline double ScaledNorm(std::span<const double> v) {
  double scale = 0.0;
  bool nan = false;
  for (const double value : v) {
    scale = std::max(scale, std::fabs(value));
    nan = nan || std::isnan(value);
  }
  if (nan) return std::numeric_limits<double>::quiet_NaN();
  if (scale == 0.0 || std::isinf(scale)) return scale;
  double sum = 0.0;
  for (const double value : v) {
    const double t = value / scale;
    sum += t * t;
  }
  return scale * std::sqrt(sum);
}

}  // namespace kestrel::optimizer
