#pragma once
// Texts as the module hands them to the output service: a 16-byte counted
// record (capacity, length, pointer), or characters of a fixed width that
// may end early with a zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace nuvhost {

struct CountedText {
  std::int16_t capacity;
  std::int16_t length;
  std::uint8_t reserved4[4];
  const char* text;
};
static_assert(sizeof(CountedText) == 16);
static_assert(offsetof(CountedText, length) == 2);
static_assert(offsetof(CountedText, text) == 8);

// The characters up to the first zero byte, at most `length` of them.
inline std::string TextUpToTerminator(const char* text, std::size_t length) {
  const void* end = std::memchr(text, '\0', length);
  if (end != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(end) - text);
  return std::string(text, length);
}

}  // namespace nuvhost
