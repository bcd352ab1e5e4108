#include "host/parser/parse_arena.h"

#include <cstring>

namespace nuvhost {

void* ParseArena::Allocate(std::size_t size) {
  const std::size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  auto block = std::make_unique<std::max_align_t[]>(units == 0 ? 1 : units);  // value-initialised
  void* address = block.get();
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
