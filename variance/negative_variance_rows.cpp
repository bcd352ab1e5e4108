/*
 * Takes a tolerance from the largest finite diagonal value, collects the free, estimated
 * parameters whose variance lies below minus that tolerance, and overwrites their rows of the
 * packed triangle with the missing value.
 */
#include "variance/negative_variance_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"

namespace kestrel::variance {

std::vector<int> MissNegativeVarianceRows(std::span<const GarchParameterState> states,
                                          std::span<const char> parameter_status, std::span<double> packed,
                                          double missing) {
  const auto n = static_cast<int>(states.size());
  KESTREL_ASSERT(packed.size() == static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2);
  const auto diagonal = [&packed](int i) { return packed[static_cast<std::size_t>(PackedIndex(i, i))]; };
  // The rounding of the diagonal: n units of the largest variance.
  double largest = 0.0;
  for (int i = 0; i < n; ++i) {
    if (std::isfinite(diagonal(i))) largest = std::max(largest, std::fabs(diagonal(i)));
  }
  // With n = 3 and a largest variance of 4 this is about 2.7e-15: -1e-15 counts as zero, -1e-12 is
  // marked.
  const double rounding = n * std::numeric_limits<double>::epsilon() * largest;
  std::vector<int> rows;
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const bool estimated = at < parameter_status.size() && parameter_status[at] == '1';
    if (states[at] != GarchParameterState::kFree || !estimated) continue;
    // A NaN variance fails this comparison, so its row is not marked.
    if (!(diagonal(i) < -rounding)) continue;
    rows.push_back(i);
  }
  for (const int i : rows) {
    // The packed triangle stores each pair once, so this blanks the column too.
    for (int j = 0; j < n; ++j) packed[static_cast<std::size_t>(PackedIndex(i, j))] = missing;
  }
  return rows;
}

}  // namespace kestrel::variance
