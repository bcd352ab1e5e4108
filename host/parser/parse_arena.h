#pragma once
// Memory of one step's parse: statement records, option slots, lists and
// texts handed to the module. Blocks are zero-filled and live until the
// arena is released with the step's parse session. A step of many
// statements asks for many small blocks: they are cut from larger pages in
// turn, so that each is not a heap allocation of its own (under
// AddressSanitizer each is, so that a write past one is still caught).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nuvhost {

class ParseArena {
 public:
  // A zero-filled block, aligned for any scalar; throws std::bad_alloc.
  void* Allocate(std::size_t size);
  template <typename T>
  T* Make(std::size_t count = 1) {
    return static_cast<T*>(Allocate(sizeof(T) * count));
  }
  // A NUL-terminated copy.
  char* CopyText(std::string_view text);
  std::size_t bytes() const { return bytes_; }

 private:
  // A block of its own for `units` units.
  std::max_align_t* NewBlock(std::size_t units);

  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::max_align_t* page_free_ = nullptr;  // the unused units of the last page
  std::size_t page_units_left_ = 0;
  std::size_t bytes_ = 0;
};

// The largest list the parser builds (items of one option), so that a
// number range such as 1 TO 1E9 cannot exhaust the machine.
inline constexpr std::int64_t kLargestParsedList = 1000000;

}  // namespace nuvhost
