#pragma once
// Host operations used by the effects library and the design code that the
// shared slot list does not name: the parser's token and variable-list
// services, the balanced level tree, and the records the format service
// reads. Both the module's stubs and the host's registry take their types
// from here.
#include <cstddef>
#include <cstdint>

#include "interface/data_set.h"
#include "interface/host_object.h"
#include "interface/service_slots.h"
#include "interface/statements.h"

namespace nuv {

// The growable list of an option slot as the host's list routines see it:
// the part of an OptionSlot from its count on.
struct GrowableList {
  std::int32_t count;     // +0
  std::int32_t capacity;  // +4
  void* items;            // +8
};
static_assert(sizeof(GrowableList) == 16);
static_assert(offsetof(OptionSlot, list) + offsetof(GrowableList, items) == offsetof(OptionSlot, items));

// Kinds of HostCountVariableList / HostFillVariableList.
namespace variable_list {
inline constexpr int kSingle = 1;
inline constexpr int kRange = 2;            // a-b
inline constexpr int kRangeInOrder = 3;     // a--b
inline constexpr int kNumericRange = 4;     // a-NUMERIC-b
inline constexpr int kCharacterRange = 5;   // a-CHARACTER-b
inline constexpr int kPrefix = 6;           // pre:
inline constexpr int kAllNumeric = 7;       // _NUMERIC_
inline constexpr int kAllCharacter = 8;     // _CHARACTER_
}  // namespace variable_list

// Code of HostLoadVariableFormats and HostFormatOpen for "the variable's own
// format".
inline constexpr int kVariableFormatCode = 70;

namespace design_svc {
using ParseContext = ServiceSlot<31, 137, void*()>;
using ParseNextListToken = ServiceSlot<31, 36, TokenNode*(void* parse_context, TokenNode* node,
                                                         void* descriptor)>;
using ParsePushBack = ServiceSlot<31, 162, int(void* parse_context, TokenNode* node)>;
using ParseNodeNumber = ServiceSlot<31, 8, int(TokenNode* node, double* out, int instruction)>;
using ParseNodeName = ServiceSlot<31, 7, int(TokenNode* node, char* buffer, int size, int mode)>;
// Number of variables the name, range or keyword selects; the list is left
// empty (its items are filled by HostFillVariableList).
using CountVariableList = ServiceSlot<31, 240, int(Handle data_set, GrowableList* out, int mode,
                                                   int zero, const char* first, int first_length,
                                                   const char* last, int last_length, int kind)>;
// Fills `count` variable numbers into list->items (room for count int32 made
// by the caller) and sets list->count.
using FillVariableList = ServiceSlot<31, 239, int(void* state, Handle data_set, int zero,
                                                  const char* first, int first_length,
                                                  const char* last, int last_length,
                                                  GrowableList* list, int zero_again, int kind,
                                                  int count)>;
// Index of a new element at the end of the list (grown as needed); negative
// on failure.
using ListAddItem = ServiceSlot<31, 241, int(GrowableList* list, int element_size)>;
using TreeInsert = svc::TreeInsert;  // (root, node, key length, key offset as a pointer-sized int)
using TreePrepareWalk = svc::TreePrepareWalk;
}  // namespace design_svc

}  // namespace nuv
