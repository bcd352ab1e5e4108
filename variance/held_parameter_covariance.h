#pragma once
// A parameter held at a bound or fixed has no variance of its own: its row
// and column of the bordered inverse G M G are zero but for rounding, and
// are made exactly 0 (standard error 0, no covariance with the others).
// Both likelihood drivers (GARCH and HETERO) apply it, on both paths.
#include <span>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"
#include "variance/likelihood_fit_result.h"

namespace kestrel::variance {

inline void ClearHeldParameterRows(std::span<const GarchParameterState> states, std::span<double> packed) {
  const auto n = static_cast<int>(states.size());
  KESTREL_ASSERT(packed.size() == static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2);
  for (int i = 0; i < n; ++i) {
    if (states[static_cast<std::size_t>(i)] == GarchParameterState::kFree) continue;
    for (int j = 0; j < n; ++j) packed[static_cast<std::size_t>(PackedIndex(i, j))] = 0.0;
  }
}

}  // namespace kestrel::variance
