#pragma once
// Storage of a numeric column. Two things differ from std::vector<double>'s
// defaults, both because a column of a large file is written once, value by
// value, right after it is sized:
// - resize leaves new elements uninitialised: the reader writes every one,
//   and zeroing them first would touch every page twice, taking all the page
//   faults on the one thread that sizes the column;
// - a large column asks the kernel for huge pages, so that the threads that
//   fill it take one fault per 2 MB instead of one per 4 kB. It is mapped
//   on its own, aligned to the huge pages, and unmapped when freed: from the
//   heap, an aligned block needs a free stretch larger than itself, which the
//   memory other large blocks left there seldom is, so the heap grew by
//   fresh pages each time (a million-row step's graph columns held 10 MB
//   more than the same columns unaligned).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace nuvhost {

template <typename T>
class ColumnAllocator {
 public:
  using value_type = T;

  ColumnAllocator() = default;
  template <typename U>
  explicit ColumnAllocator(const ColumnAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (!IsLarge(bytes)) return std::allocator<T>{}.allocate(n);
    // A huge page more than the block, then the ends beyond the aligned
    // block given back.
    const std::size_t mapped_bytes = RoundUp(bytes, PageSize()) + kHugePage;
    void* mapped = ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto mapped_begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t block_begin = RoundUp(mapped_begin, kHugePage);
    const std::uintptr_t block_end = block_begin + RoundUp(bytes, PageSize());
    const std::uintptr_t mapped_end = mapped_begin + mapped_bytes;
    if (block_begin > mapped_begin) ::munmap(mapped, block_begin - mapped_begin);
    if (mapped_end > block_end) ::munmap(reinterpret_cast<void*>(block_end), mapped_end - block_end);
    void* block = reinterpret_cast<void*>(block_begin);
    // Only a hint: without huge pages the column works the same.
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (!IsLarge(bytes)) {
      std::allocator<T>{}.deallocate(block, n);
      return;
    }
    ::munmap(block, RoundUp(bytes, PageSize()));
  }

  // Value-initialisation (resize, the size constructor) default-initialises
  // instead: a double is left as the memory held it.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const ColumnAllocator<U>& /*other*/) const noexcept {
    return true;
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // The mapping unit (4 kB on x86-64; a 2 MB huge page is a multiple of
  // every page size).
  static std::size_t PageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }
  static bool IsLarge(std::size_t bytes) { return bytes >= 2 * kHugePage; }
  static constexpr std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t unit) {
    return (value + unit - 1) / unit * unit;
  }
};

using ColumnValues = std::vector<double, ColumnAllocator<double>>;

// Faults in, ready for writing, the huge pages of a large column (or of a
// large table of row records kept the same way) that begin inside rows
// [first, first + count). Threads that fill disjoint row ranges of a column
// call this on their own range first: each page is then cleared
// by one thread, in one call, instead of by whichever thread writes to it
// first while the others wait. Only a hint: on a kernel without it the
// writes fault the pages in as usual.
template <typename T>
void PrepareRowsForWriting([[maybe_unused]] std::vector<T, ColumnAllocator<T>>& column,
                           [[maybe_unused]] std::size_t first, [[maybe_unused]] std::size_t count) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (column.size() * sizeof(T) < 2 * kHugePage) return;  // not in huge pages
  const auto whole_begin = reinterpret_cast<std::uintptr_t>(column.data());
  const std::uintptr_t whole_end = whole_begin + column.size() * sizeof(T);
  const auto RoundUp = [](std::uintptr_t address) {
    return (address + kHugePage - 1) / kHugePage * kHugePage;
  };
  const std::uintptr_t start = RoundUp(whole_begin + first * sizeof(T));
  const std::uintptr_t end = std::min(RoundUp(whole_begin + (first + count) * sizeof(T)), whole_end);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}

}  // namespace nuvhost
