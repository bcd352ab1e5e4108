#pragma once
// Constants shared by the special functions and the probability routines.

namespace kestrel::distributions_detail {

inline constexpr double kLogSqrtTwoPi = 0.9189385332046728;
inline constexpr double kPi = 3.141592653589793;

}  // namespace kestrel::distributions_detail
