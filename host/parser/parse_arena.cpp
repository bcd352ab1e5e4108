#include "host/parser/parse_arena.h"

#include <cstring>

namespace nuvhost {

void* ParseArena::Allocate(std::size_t size) {
  const std::size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  // Cleared explicitly: value-initialising max_align_t leaves its padding.
  auto block = std::make_unique_for_overwrite<std::max_align_t[]>(units == 0 ? 1 : units);
  void* address = block.get();
  std::memset(address, 0, (units == 0 ? 1 : units) * sizeof(std::max_align_t));
  blocks_.push_back(std::move(block));
  bytes_ += size;
  return address;
}

char* ParseArena::CopyText(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

}  // namespace nuvhost
