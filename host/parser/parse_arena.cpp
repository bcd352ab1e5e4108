#include "host/parser/parse_arena.h"

#include <cstring>

#include "host/core/heap_pages.h"

namespace nuvhost {

namespace {

// Units of a page the small blocks are cut from (64 KiB), and the largest
// block cut from one: a larger block is allocated by itself, so that a page
// never wastes more than this at its end.
constexpr std::size_t kPageUnits = (std::size_t{64} << 10) / sizeof(std::max_align_t);
constexpr std::size_t kLargestCutUnits = kPageUnits / 16;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCutFromPages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCutFromPages = false;
#else
constexpr bool kCutFromPages = true;
#endif
#else
constexpr bool kCutFromPages = true;
#endif

}  // namespace

std::max_align_t* ParseArena::NewBlock(std::size_t units) {
  // Reserved first, so that a failure leaves no block unowned.
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(units));
  // A step's statements take page after page, held to its end.
  FaultInNewHeapPages();
  return blocks_.back().get();
}

void* ParseArena::Allocate(std::size_t size) {
  const std::size_t needed = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  const std::size_t units = needed == 0 ? 1 : needed;
  std::max_align_t* address = nullptr;
  if (!kCutFromPages || units > kLargestCutUnits) {
    address = NewBlock(units);
  } else {
    if (units > page_units_left_) {
      page_free_ = NewBlock(kPageUnits);
      page_units_left_ = kPageUnits;
    }
    address = page_free_;
    page_free_ += units;
    page_units_left_ -= units;
  }
  // Cleared explicitly: value-initialising max_align_t leaves its padding.
  std::memset(address, 0, units * sizeof(std::max_align_t));
  bytes_ += size;
  return address;
}

char* ParseArena::CopyText(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

}  // namespace nuvhost
