// Signed counts and positions, as the module's records hold them, turned
// into the unsigned sizes and indices that containers and spans take.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace kestrel::sizes {

// A count: a negative one (an unset or empty dimension) counts as none.
template <std::integral Int>
constexpr std::size_t Count(Int n) {
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A position that is never negative, as an index.
constexpr std::size_t Index(std::int32_t i) { return static_cast<std::size_t>(i); }

}  // namespace kestrel::sizes
