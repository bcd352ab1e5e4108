#pragma once
// Storage of a numeric column. Two things differ from std::vector<double>'s
// defaults, both because a column of a large file is written once, value by
// value, right after it is sized:
// - resize leaves new elements uninitialised: the reader writes every one,
//   and zeroing them first would touch every page twice, taking all the page
//   faults on the one thread that sizes the column;
// - a large column asks the kernel for huge pages, so that the threads that
//   fill it take one fault per 2 MB instead of one per 4 kB.
#include <sys/mman.h>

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
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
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
    // The unsized form: the sized one is declared only where the compiler
    // has sized deallocation on, which clang before 19 has not by default.
    ::operator delete (block, std::align_val_t{kHugePage});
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
  static bool IsLarge(std::size_t bytes) { return bytes >= 2 * kHugePage; }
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
