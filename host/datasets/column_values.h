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

#include <cstddef>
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
    ::operator delete (block, bytes, std::align_val_t{kHugePage});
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

}  // namespace nuvhost
