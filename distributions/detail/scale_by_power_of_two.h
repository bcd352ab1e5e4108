#pragma once
// x times 2^k by moving the binary exponent field, without rounding. The
// distribution routines use it for the final scaling of the exponential and
// for exact halving and doubling of probabilities.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrel::distributions_detail {

inline constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ull;
inline constexpr int kExponentShift = 52;
inline constexpr int kLargestExponentField = 2046;  // all ones means Inf/NaN

inline double ScaleByPowerOfTwo(double x, int k) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const int exponent = static_cast<int>((bits & kExponentMask) >> kExponentShift);
  // A subnormal has no exponent field to move; let the runtime scale it.
  if (exponent == 0) return std::ldexp(x, k);
  const int scaled = exponent + k;
  if (scaled > kLargestExponentField) {
    // Overflow the way the hardware does: infinity with the sign of x.
    return std::copysign(std::numeric_limits<double>::infinity(), x);
  }
  if (scaled < 1) return std::copysign(0.0, x);
  const auto moved = (bits & ~kExponentMask) | (static_cast<std::uint64_t>(scaled) << kExponentShift);
  return std::bit_cast<double>(moved);
}

}  // namespace kestrel::distributions_detail
