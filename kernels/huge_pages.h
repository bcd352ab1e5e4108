#pragma once
// Advice to the operating system for arrays of many megabytes that are
// filled once, row after row. Where the first touch of fresh memory is dear
// (one page fault per 4 KiB, each costing much more on a virtual machine),
// backing the array with transparent huge pages takes one fault per 2 MiB
// instead. Advice only: the array works the same without it.
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrel {

inline constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// Offers the whole 2 MiB pages inside [data, data + bytes) for huge pages;
// an array of less than two such pages is left alone.
inline void AdviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace kestrel
