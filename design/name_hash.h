#pragma once
// The bucket function of the 101-bucket name tables, and the growable
// blank-padded name buffer.
#include <cstdint>

namespace kestrel {

// XOR of the text's 4-byte big-endian chunks (a short last chunk in the low
// bytes), modulo the table size; 0 for a length of 0 or less.
int NameHash(const char* text, int table_size, int length);

struct NameBuffer {
  std::int16_t capacity;
  std::int16_t length;
  char* text;
};

// destination := a copy of the source text (blank-padded over its capacity;
// a new text area from the host's default pool when the source is longer).
void CopyNameBuffer(const NameBuffer& source, NameBuffer& destination);

}  // namespace kestrel
