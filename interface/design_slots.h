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

namespace nuv {

// ---- extension qzeavl: balanced trees over the caller's records ----
// Key description: `units` key units of `unit_kind` at byte `offset` of each
// record (unit kinds: 1 bytes compared unsigned, 8 doubles, 9 signed 32-bit
// integers); `flag` is 1.
struct TreeKeyDescription {
  std::int32_t units;
  std::int32_t offset;
  std::int32_t unit_kind;
  std::int32_t flag;
};
inline constexpr std::int32_t kTreeKeyBytes = 1;
inline constexpr std::int32_t kTreeKeyDoubles = 8;
inline constexpr std::int32_t kTreeKeyIntegers = 9;

struct TreeObject;
struct TreeObject {
  void* reserved0;
  void* reserved8;
  int (*release)(TreeObject* self);                        // +16
  void* (*insert)(TreeObject* self, void* record);         // +24: the record in the tree
  void* (*find)(TreeObject* self, const void* probe);      // +32: null when absent
  void* (*first)(TreeObject* self);                        // +40
  void* (*next)(TreeObject* self, const void* record);     // +48: null after the last
  int (*clear)(TreeObject* self);                          // +56
};
static_assert(offsetof(TreeObject, release) == 16);
static_assert(offsetof(TreeObject, clear) == 56);

struct TreeExtension {
  void* reserved0;
  void* reserved8;
  int (*release)(TreeExtension* self);                                      // +16
  TreeObject* (*create_tree)(TreeExtension* self, const TreeKeyDescription* key);  // +24
};
static_assert(offsetof(TreeExtension, release) == 16);
static_assert(offsetof(TreeExtension, create_tree) == 24);

// ---- extension qzeaa: text-to-value maps ----
struct MapCreationRecord {
  std::int32_t value_size;
  std::int32_t key_length;
  std::int32_t passed[3];  // 12, 2, 5: the extension's own settings
  std::int32_t memory;     // the host's memory figure
};

struct MapObject;
struct MapObject {
  void* reserved0;
  void* reserved8;
  int (*release)(MapObject* self);                                  // +16
  int (*insert)(MapObject* self, const char* key, const void* value);  // +24: 0 stored
  int (*find)(MapObject* self, const char* key, void* value_out);   // +32: 0 found, 1 absent
};
static_assert(offsetof(MapObject, insert) == 24);
static_assert(offsetof(MapObject, find) == 32);

struct MapExtension {
  void* reserved0;
  void* reserved8;
  int (*release)(MapExtension* self);                                    // +16
  MapObject* (*create_map)(MapExtension* self, const MapCreationRecord* record);  // +24
};
static_assert(offsetof(MapExtension, create_map) == 24);

}  // namespace nuv
