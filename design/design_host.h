#pragma once
// The host operations the design code calls, as thin stubs over the service
// tables, and the pool helpers every design routine allocates through.
#include <cstdint>
#include <cstring>

#include "interface/design_slots.h"
#include "interface/parser_slots.h"
#include "module/host/call_layer.h"
#include "module/host/kernel.h"

namespace kestrel {

// Block kinds the design code asks its pools for (cleared blocks).
inline constexpr std::int64_t kDesignBlockKind = 12292;
inline constexpr std::int64_t kDesignScratchKind = 12294;

// A cleared block of `count` T from the pool; null when the pool is empty-
// handed (or count is 0).
template <typename T>
T* PoolArray(nuv::HostPool* pool, std::int64_t count, std::int64_t kind = kDesignBlockKind) {
  if (count <= 0 || pool == nullptr) return nullptr;
  const auto bytes = static_cast<std::int64_t>(sizeof(T)) * count;
  void* block = pool->allocate(pool, bytes, kind);
  if (block != nullptr) std::memset(block, 0, static_cast<std::size_t>(bytes));
  return static_cast<T*>(block);
}

inline void PoolBlockFree(nuv::HostPool* pool, void* block) {
  if (pool != nullptr && block != nullptr) pool->free(pool, block, -1, 4);
}

// A NUL-terminated copy of `length` bytes in the pool.
char* PoolText(nuv::HostPool* pool, const char* text, int length);

inline nuv::HostPool* SecondPool() { return Host()->second_pool; }
inline nuv::HostPool* DefaultPool() { return Host()->default_pool; }

// ---- statement parser ----
inline void* HostParseContext() { return CallHost<nuv::parser_svc::ParseContext>(); }
inline nuv::TokenNode* HostParseNextListToken(void* parse_context, nuv::TokenNode* node) {
  return CallHost<nuv::parser_svc::ParseNextToken>(parse_context, node, nullptr);
}
inline int HostParsePushBack(void* parse_context, nuv::TokenNode* node) {
  return CallHost<nuv::parser_svc::ParsePushBack>(parse_context, node);
}
inline int HostParseNodeNumber(nuv::TokenNode* node, double* out) {
  return CallHost<nuv::parser_svc::ParseNodeNumber>(node, out, 0);
}
inline int HostParseNodeName(nuv::TokenNode* node, char* buffer, int mode = 100) {
  return CallHost<nuv::parser_svc::ParseNodeName>(node, buffer, 33, mode);
}
inline int HostCountVariableList(nuv::Handle data_set, nuv::GrowableList* out, int mode, const char* first,
                                 int first_length, const char* last, int last_length, int kind) {
  return CallHost<nuv::parser_svc::CountVariableList>(data_set, out, mode, 0, first, first_length, last,
                                                      last_length, kind);
}
inline int HostFillVariableList(void* state, nuv::Handle data_set, const char* first, int first_length,
                                const char* last, int last_length, nuv::GrowableList* list, int kind,
                                int count) {
  return CallHost<nuv::parser_svc::FillVariableList>(state, data_set, 0, first, first_length, last,
                                                     last_length, list, 0, kind, count);
}
inline int HostListAddItem(nuv::GrowableList* list) {
  return CallHost<nuv::parser_svc::ListAddItem>(list, 4);
}

// ---- level trees: nodes begin with the tree links; key at key_offset ----
inline void* HostTreeInsert(void** root, void* node, int key_length, int key_offset) {
  return CallHost<nuv::svc::TreeInsert>(root, node, key_length,
                                        reinterpret_cast<void*>(static_cast<std::intptr_t>(key_offset)));
}
inline int HostTreePrepareWalk(void** root) { return CallHost<nuv::svc::TreePrepareWalk>(root); }

// ---- formats ----
inline int HostLoadVariableFormats(nuv::Handle data_set, const std::int32_t* numbers, int count) {
  return CallHost<nuv::svc::LoadVariableFormats>(data_set, nuv::kVariableFormatCode, numbers, count);
}

}  // namespace kestrel

#include "kernels/text_routines.h"

namespace kestrel {
// Length of a fixed-width text without its trailing blanks, as an int.
inline int TrimmedTextLength(const char* text, int length) {
  return text == nullptr ? 0 : static_cast<int>(TrimmedLength(text, length));
}
}  // namespace kestrel

namespace kestrel {
// A variable has a format when either format field or the format width is
// set (a w.d format has no name).
inline bool HasFormat(const nuv::VariableAttributes& v) {
  return v.format_name_length != 0 || v.informat_name_length != 0 || v.format_width != 0;
}
}  // namespace kestrel
