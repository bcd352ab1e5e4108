#pragma once
// Work arrays of many megabytes (the HAC scores, the Fourier
// buffers and spectra). They are aligned to 2 MiB and offered to the kernel
// for transparent huge pages, so filling one costs one page fault per
// 2 MiB instead of one per 4 KiB; on virtual machines, where a page fault
// is dear, that is most of the cost of a fresh array.
#include <cstddef>
#include <memory>
#include <span>

namespace nuvhost::qzehccme {

// Whether a new array is zero-filled. An array that its user writes whole
// before reading skips the fill: on these machines the first touch of fresh
// memory is what costs, and the fill would touch every page once more.
enum class LargeFill { kZeroed, kUnfilled };

namespace detail {
void* AllocateLarge(std::size_t bytes, LargeFill fill);  // null when out of memory
struct FreeLarge {
  void operator()(void* block) const;
};
}  // namespace detail

template <class T>
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t count, LargeFill fill = LargeFill::kZeroed)
      : block_(static_cast<T*>(detail::AllocateLarge(count * sizeof(T), fill))), size_(block_ ? count : 0) {}

  bool allocated() const { return size_ > 0 || block_ != nullptr; }
  std::size_t size() const { return size_; }
  T* data() { return block_.get(); }
  const T* data() const { return block_.get(); }
  T& operator[](std::size_t i) { return block_.get()[i]; }
  const T& operator[](std::size_t i) const { return block_.get()[i]; }
  std::span<T> span() { return {block_.get(), size_}; }
  std::span<const T> span() const { return {block_.get(), size_}; }

 private:
  std::unique_ptr<T, detail::FreeLarge> block_;
  std::size_t size_ = 0;
};

}  // namespace nuvhost::qzehccme
