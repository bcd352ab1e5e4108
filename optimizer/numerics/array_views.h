#pragma once
// Views of arrays the optimiser's records point at (storage their owner
// sized), as spans of a stated length. A null array is an empty view, so a
// routine can tell "not given" from "given" by the span alone.
#include <concepts>
#include <cstddef>
#include <span>

#include "module/sizes.h"

namespace kestrel::optimizer {

template <class T, std::integral Int>
std::span<T> ArrayView(T* data, Int count) {
  return data != nullptr ? std::span<T>(data, sizes::Count(count)) : std::span<T>();
}

// True when `view` holds at least `count` elements (a negative count asks for none).
template <class T, std::integral Int>
constexpr bool SpanHolds(std::span<T> view, Int count) {
  return view.size() >= sizes::Count(count);
}

}  // namespace kestrel::optimizer
