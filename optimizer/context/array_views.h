#pragma once
// Views of the arrays the optimiser's records hold (storage their owner
// sized once per problem): the leading part a routine works on, or a block
// inside one. An array that was not given is empty, and so is every view
// of it, so a routine can tell "not given" from "given" by the span alone.
// A given array must hold the elements asked for; debug and sanitizer
// builds check it.
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::optimizer {

// The first `count` elements of `array` (a negative count asks for none).
template <class T, std::integral Int>
std::span<T> Leading(std::span<T> array, Int count) {
  if (array.empty()) return {};
  KESTREL_ASSERT(array.size() >= sizes::Count(count));
  return array.first(sizes::Count(count));
}

// The `count` elements of `array` from position `offset` on.
template <class T, std::integral Offset, std::integral Int>
std::span<T> Block(std::span<T> array, Offset offset, Int count) {
  if (array.empty()) return {};
  KESTREL_ASSERT(std::cmp_greater_equal(offset, 0) &&
                 array.size() >= sizes::Count(offset) + sizes::Count(count));
  return array.subspan(sizes::Count(offset), sizes::Count(count));
}

// Everything of `array` from position `offset` on.
template <class T, std::integral Offset>
std::span<T> From(std::span<T> array, Offset offset) {
  if (array.empty()) return {};
  KESTREL_ASSERT(std::cmp_greater_equal(offset, 0) && array.size() >= sizes::Count(offset));
  return array.subspan(sizes::Count(offset));
}

// True when `view` holds at least `count` elements (a negative count asks for none).
template <class T, std::integral Int>
constexpr bool SpanHolds(std::span<T> view, Int count) {
  return view.size() >= sizes::Count(count);
}

}  // namespace kestrel::optimizer
