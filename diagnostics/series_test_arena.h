#pragma once
// The private work memory of one RunSeriesTest call: every work array of
// the test comes from here before the test runs, and all of it goes when
// the arena does, on every way out of the call. A test therefore never
// leaks into its caller's memory and never allocates inside its row loops.
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace kestrel {

class SeriesTestArena {
 public:
  SeriesTestArena() = default;
  SeriesTestArena(const SeriesTestArena&) = delete;
  SeriesTestArena& operator=(const SeriesTestArena&) = delete;

  // A zeroed array of `count` values, empty for count 0. A block that
  // cannot be had leaves an empty span and marks the arena failed.
  template <typename T>
  std::span<T> Take(std::size_t count) {
    static_assert(std::is_trivial_v<T>);
    if (count == 0 || failed_) return {};
    if (count > kLargestBlock / sizeof(T)) {
      failed_ = true;
      return {};
    }
    std::unique_ptr<T[]> block(new (std::nothrow) T[count]());
    if (!block) {
      failed_ = true;
      return {};
    }
    std::span<T> out(block.get(), count);
    try {
      blocks_.push_back(Block(std::move(block)));
    } catch (const std::bad_alloc&) {
      failed_ = true;
      return {};
    }
    return out;
  }

  // True once a block could not be had.
  bool failed() const { return failed_; }

 private:
  // No work array of a test comes near this; a larger request is a fault of
  // the sizes, refused rather than attempted.
  static constexpr std::size_t kLargestBlock = std::size_t{1} << 40;

  // A block of any element type, released with the type it was made with.
  class Block {
   public:
    template <typename T>
    explicit Block(std::unique_ptr<T[]> block)
        : memory_(block.release(), [](void* p) { delete[] static_cast<T*>(p); }) {}

   private:
    std::unique_ptr<void, void (*)(void*)> memory_;
  };

  std::vector<Block> blocks_;
  bool failed_ = false;
};

}  // namespace kestrel
