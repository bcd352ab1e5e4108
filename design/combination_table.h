#pragma once
// Looking up an observation's level combination in an effect's sorted
// combination table: the rows hold the crossed levels, then the nested
// levels, and are sorted with the nested part compared first.
#include <cstddef>
#include <cstdint>

#include "design/design_description.h"

namespace kestrel {

// The longest key a lookup builds (effects have at most 16 named parts).
inline constexpr int kLongestCombinationKey = 64;

// Compares the observation's combination (nested then crossed, in `key`)
// with table row r (crossed then nested), nested part first.
inline int CompareCombination(const DesignEffect& effect, const std::int32_t* key, int r) {
  const std::int32_t* row = effect.combinations + static_cast<std::ptrdiff_t>(r) * effect.class_member_total;
  for (int i = 0; i < effect.nested_count; ++i) {
    const std::int32_t a = key[i];
    const std::int32_t b = row[effect.crossed_count + i];
    if (a != b) return a < b ? -1 : 1;
  }
  for (int i = 0; i < effect.crossed_count; ++i) {
    const std::int32_t a = key[effect.nested_count + i];
    const std::int32_t b = row[i];
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The table row of the combination in `key`, or -1 when the table does not
// hold it: the last row is compared first, then the first, then a
// bisection between them.
inline int FindCombination(const DesignEffect& effect, const std::int32_t* key) {
  const int count = effect.combination_count;
  if (count <= 0) return -1;
  const int last = count - 1;
  int c = CompareCombination(effect, key, last);
  if (c == 0) return last;
  if (c > 0) return -1;
  c = CompareCombination(effect, key, 0);
  if (c == 0) return 0;
  if (c < 0) return -1;
  int lo = 0;
  int hi = last;
  while (lo < hi - 1) {
    const int mid = (lo + hi) / 2;
    c = CompareCombination(effect, key, mid);
    if (c == 0) return mid;
    if (c > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return -1;
}

// The observation's key of an effect from the level indexes: the nested
// members' levels in member order, then the crossed members'; at most
// kLongestCombinationKey of them.
inline void CombinationKey(const DesignEffect& effect, const std::int32_t* level_indexes, std::int32_t* key) {
  const int n = effect.class_member_total < kLongestCombinationKey ? effect.class_member_total
                                                                   : kLongestCombinationKey;
  int k = 0;
  for (int i = 0; i < effect.nested_count && k < n; ++i) key[k++] = level_indexes[effect.nested[i]];
  for (int i = 0; i < effect.crossed_count && k < n; ++i) key[k++] = level_indexes[effect.crossed[i]];
}

}  // namespace kestrel
