/*
 * Ranks a series by sorting it and then inverting the permutation the sort carried along.
 * RankSeries fills the permutation with 0 .. n-1, IndexedMergeSort moves it in step with the
 * values, and a last loop turns sorted positions into ranks. The caller's RankWork supplies the
 * buffers and must be sized by Reserve first.
 */
#include "diagnostics/series_ranks.h"

#include <cstddef>

#include "module/host/debug_assert.h"

namespace kestrel {

void IndexedMergeSort(std::span<double> values, std::span<std::int32_t> index, std::span<double> value_buffer,
                      std::span<std::int32_t> index_buffer) {
  const std::size_t count = values.size();
  if (count < 2) return;
  const bool with_index = !index.empty() && !index_buffer.empty();
  KESTREL_ASSERT(value_buffer.size() >= count);
  KESTREL_ASSERT(!with_index || (index.size() >= count && index_buffer.size() >= count));
  const std::size_t left_count = count / 2;
  auto part_index = [&](std::size_t offset, std::size_t length) {
    return with_index ? index.subspan(offset, length) : std::span<std::int32_t>{};
  };
  // Both halves can share the same buffers because each call has copied its result back before the
  // next one starts.
  IndexedMergeSort(values.first(left_count), part_index(0, left_count), value_buffer, index_buffer);
  IndexedMergeSort(values.subspan(left_count), part_index(left_count, count - left_count), value_buffer,
                   index_buffer);

  // Taking from the left part while its value is not greater keeps equal
  // values in the order in which they came.
  std::size_t left = 0;
  std::size_t right = left_count;
  std::size_t out = 0;
  while (left < left_count && right < count) {
    const std::size_t from = values[left] <= values[right] ? left++ : right++;
    value_buffer[out] = values[from];
    if (with_index) index_buffer[out] = index[from];
    ++out;
  }
  // One part is used up at this point, so this copies what is left of the other.
  for (std::size_t rest = left < left_count ? left : right, end = left < left_count ? left_count : count;
       rest < end; ++rest, ++out) {
    value_buffer[out] = values[rest];
    if (with_index) index_buffer[out] = index[rest];
  }
  for (std::size_t i = 0; i < count; ++i) values[i] = value_buffer[i];
  if (with_index) {
    for (std::size_t i = 0; i < count; ++i) index[i] = index_buffer[i];
  }
}

void RankWork::Reserve(std::size_t count) {
  value_buffer.resize(count);
  permutation.resize(count);
  ranks.resize(count);
  index_buffer.resize(count);
}

std::span<const std::int32_t> RankSeries(std::span<double> values, RankWork& work) {
  const std::size_t n = values.size();
  KESTREL_ASSERT(work.ranks.size() >= n && work.permutation.size() >= n);
  std::span<std::int32_t> permutation(work.permutation.data(), n);
  for (std::size_t i = 0; i < n; ++i) permutation[i] = static_cast<std::int32_t>(i);
  IndexedMergeSort(values, permutation, work.value_buffer, work.index_buffer);
  for (std::size_t j = 0; j < n; ++j) {
    // For 30, 10, 20 the sorted permutation is 1, 2, 0, which gives the ranks 3, 1, 2.
    work.ranks[static_cast<std::size_t>(permutation[j])] = static_cast<std::int32_t>(j + 1);
  }
  // The result views work.ranks, so the next ranking with the same work overwrites it.
  return {work.ranks.data(), n};
}

}  // namespace kestrel
