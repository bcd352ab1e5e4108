/*
 * Maps a name text to a bucket number and copies names between growable, blank-padded buffers; the
 * two functions share no state.
 */
#include "design/name_hash.h"

#include <cstring>

#include "design/design_host.h"

namespace kestrel {

int NameHash(const char* text, int table_size, int length) {
  if (length <= 0 || table_size <= 0) return 0;
  std::uint32_t h = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  for (int start = 0; start < length; start += 4) {
    std::uint32_t chunk = 0;
    const int end = start + 4 < length ? start + 4 : length;
    // Bytes are read as unsigned so that characters above 127 do not sign-extend into the chunk.
    // "ABCDE" gives 0x41424344 and 0x45, whose XOR is 0x41424301, which is bucket 56 of 101.
    for (int i = start; i < end; ++i) chunk = (chunk << 8) | bytes[i];
    h ^= chunk;
  }
  return static_cast<int>(h % static_cast<std::uint32_t>(table_size));
}

void CopyNameBuffer(const NameBuffer& source, NameBuffer& destination) {
  if (source.length > destination.capacity) {
    destination.text = PoolArray<char>(DefaultPool(), source.length, 12294);
    destination.capacity = source.length;
  } else if (destination.capacity > 0) {
    std::memset(destination.text, ' ', static_cast<std::size_t>(destination.capacity));
  }
  destination.length = source.length;
  if (source.length > 0) std::memcpy(destination.text, source.text, static_cast<std::size_t>(source.length));
}

}  // namespace kestrel
