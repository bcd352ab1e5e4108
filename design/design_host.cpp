/*
 * Copies text into pool memory; the terminating NUL is the extra byte PoolArray has cleared.
 */
#include "design/design_host.h"

#include <cstring>

namespace kestrel {

char* PoolText(nuv::HostPool* pool, const char* text, int length) {
  char* copy = PoolArray<char>(pool, length + 1);
  if (copy != nullptr && length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
  return copy;
}

}  // namespace kestrel
