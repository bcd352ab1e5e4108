#pragma once
// Zero-filled arrays from a named pool and the 8-byte rounding of record
// sizes, shared by the format pool and the threaded levelization passes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/host/memory.h"

namespace kestrel {

// `count` zeroed elements of T from the pool; null for no elements, no pool
// or a pool that cannot give them (sizes in 64 bits).
template <typename T>
T* AllocateZeroed(nuv::NamedPool* pool, std::int64_t count) {
  if (count <= 0 || pool == nullptr) return nullptr;
  const std::int64_t bytes = static_cast<std::int64_t>(sizeof(T)) * count;
  void* block = NamedPoolAllocate(pool, bytes);
  if (block != nullptr) std::memset(block, 0, static_cast<std::size_t>(bytes));
  return static_cast<T*>(block);
}

inline std::int32_t RoundUpTo8(std::int64_t n) { return static_cast<std::int32_t>((n + 7) / 8 * 8); }

}  // namespace kestrel
