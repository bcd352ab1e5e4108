#pragma once
// In-place moves of a vector into and out of a pivot order. The list (entry
// k = the variable index of the element standing at position k) must be a
// permutation of 0 .. n-1; the vector is moved along the cycles of the list,
// which carries its own visited marks while a call runs and is restored
// before it returns. No second vector is used.
#include <cstddef>
#include <cstdint>
#include <span>

#include "module/host/debug_assert.h"

namespace kestrel::optimizer {

enum class PermuteDirection : std::int32_t {
  kGather = 0,   // v_new[k] = v_old[list[k]]: variable order into pivot order
  kScatter = 1,  // v_new[list[k]] = v_old[k]: pivot order back into variable order
};
inline constexpr PermuteDirection kGather = PermuteDirection::kGather;
inline constexpr PermuteDirection kScatter = PermuteDirection::kScatter;

// The first n entries of a pivot order as the list of a move; empty when
// n < 2, where a move has nothing to do (the order may then be absent).
inline std::span<std::int32_t> PivotList(std::span<std::int32_t> order, int n) {
  KESTREL_ASSERT(n < 2 || order.size() >= static_cast<std::size_t>(n));
  return n >= 2 ? order.first(static_cast<std::size_t>(n)) : std::span<std::int32_t>();
}

// The first n entries of v, matching PivotList(order, n).
inline std::span<double> PermutedPart(std::span<double> v, int n) {
  KESTREL_ASSERT(n < 2 || v.size() >= static_cast<std::size_t>(n));
  return n >= 2 ? v.first(static_cast<std::size_t>(n)) : std::span<double>();
}

// Moves v (as long as the list) by `direction`. Fewer than two entries:
// nothing to do. Returns 0, or kInconsistent when an entry lies outside
// 0 .. n-1 (checked before anything moves; v and the list are then
// unchanged).
[[nodiscard]] int PermuteByIndexList(PermuteDirection direction, std::span<std::int32_t> list,
                                     std::span<double> v);

// Scatters v back along a list that a gather has just checked (the scatter
// cannot fail then).
inline void ScatterAlongCheckedList(std::span<std::int32_t> list, std::span<double> v) {
  [[maybe_unused]] const int status = PermuteByIndexList(PermuteDirection::kScatter, list, v);
  KESTREL_ASSERT(status == 0);
}

// Always the scatter; the direction argument is not read.
int PermuteInPlace(int direction, std::span<std::int32_t> list, std::span<double> v);

}  // namespace kestrel::optimizer
