#pragma once
// The token nodes the parser hands the module: the record of
// interface/statements.h (next at +0, length at +42, text at +48) with the
// token as written at +24 and the host's source token after it.
#include <cstddef>
#include <cstdint>

#include "host/parser/source_tokens.h"
#include "interface/statements.h"

namespace nuvhost {

struct HostTokenNode {
  HostTokenNode* next;  // +0
  std::uint8_t reserved8[16];
  const char* written;  // +24: the token as written
  std::uint8_t reserved32[10];
  std::uint16_t length;  // +42: length of the text at +48
  std::uint8_t reserved44[4];
  const char* text;  // +48: the value text (a quoted string's characters)
  // host field
  const SourceToken* token;  // the source token (its kind, number and position)
};
static_assert(offsetof(HostTokenNode, length) == offsetof(nuv::TokenNode, length));
static_assert(offsetof(HostTokenNode, text) == offsetof(nuv::TokenNode, text));
static_assert(offsetof(HostTokenNode, written) == 24);

inline HostTokenNode* AsHostNode(nuv::TokenNode* node) { return reinterpret_cast<HostTokenNode*>(node); }
inline nuv::TokenNode* AsModuleNode(HostTokenNode* node) { return reinterpret_cast<nuv::TokenNode*>(node); }

}  // namespace nuvhost
