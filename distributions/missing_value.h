#pragma once
// The host's ordinary missing value as the distribution routines return it.
// It is a NaN whose bit pattern the host recognises; result tables print it
// as a missing cell. Callers test for it with std::isnan or by its bits.
#include <bit>
#include <cstdint>

namespace kestrel {

inline constexpr std::uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;
inline constexpr double kDistributionMissingValue = std::bit_cast<double>(kOrdinaryMissingBits);

// True when the value has the exact bit pattern of the ordinary missing value.
inline bool IsOrdinaryMissing(double value) {
  return std::bit_cast<std::uint64_t>(value) == kOrdinaryMissingBits;
}

}  // namespace kestrel
