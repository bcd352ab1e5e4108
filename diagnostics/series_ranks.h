#pragma once
// Ranks of a series by a stable merge sort that carries a permutation, as
// the rank von Neumann and Wong-Li tests take them: the value that ends at
// sorted position j gets rank j + 1 at the position it had in the series,
// so tied values get distinct consecutive ranks in the order in which they
// occur (no average ranks).
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// Sorts `values` ascending in place, stably, with `index` permuted alike.
// The top level splits into count/2 and (count + 1)/2 values. An empty
// `index` sorts the values alone. The buffers hold at least values.size()
// elements (the index buffer may be empty with an empty index); the
// recursion depth is about log2(count) and nothing is allocated.
void IndexedMergeSort(std::span<double> values, std::span<std::int32_t> index, std::span<double> value_buffer,
                      std::span<std::int32_t> index_buffer);

// Work of the ranking, sized once for the longest series it will rank.
struct RankWork {
  std::vector<double> value_buffer;
  std::vector<std::int32_t> permutation;
  std::vector<std::int32_t> ranks;
  std::vector<std::int32_t> index_buffer;

  void Reserve(std::size_t count);
};

// Ranks 1 .. n of `values` into work.ranks[0 .. n); the values end sorted
// ascending. `work` must have been reserved for at least values.size().
std::span<const std::int32_t> RankSeries(std::span<double> values, RankWork& work);

}  // namespace kestrel
