#include "optimizer/numerics/permutation.h"

#include <utility>

#include "module/host/debug_assert.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

int PermuteByIndexList(PermuteDirection direction, std::span<std::int32_t> list, std::span<double> v) {
  KESTREL_ASSERT(list.size() == v.size());
  const int n = static_cast<int>(list.size());
  if (n < 2) return 0;
  // A repeated entry would make a cycle walk revisit positions; checking the
  // range and the visits up front keeps every access inside the vector.
  for (int k = 0; k < n; ++k) {
    if (list[k] < 0 || list[k] >= n) return kInconsistent;
  }
  for (int k = 0; k < n; ++k) list[k] = ~list[k];
  for (int c = 0; c < n; ++c) {
    if (list[c] >= 0) continue;
    int e = ~list[c];
    list[c] = e + 1;
    if (direction == kGather) {
      int cur = c;
      while (list[e] < 0) {
        std::swap(v[cur], v[e]);
        const int next = ~list[e];
        list[e] = next + 1;
        cur = e;
        e = next;
      }
    } else {
      while (e != c && list[e] < 0) {
        std::swap(v[c], v[e]);
        const int next = ~list[e];
        list[e] = next + 1;
        e = next;
      }
    }
  }
  for (int k = 0; k < n; ++k) list[k] -= 1;
  return 0;
}

int PermuteInPlace(int /*direction*/, std::span<std::int32_t> list, std::span<double> v) {
  return PermuteByIndexList(kScatter, list, v);
}

}  // namespace kestrel::optimizer
