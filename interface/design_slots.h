#pragma once
// Records the effects library and the design code exchange with the host
// beyond the shared slot list: the growable list of an option slot as the
// parser's list services (interface/parser_slots.h) grow it, the kinds of
// variable lists, and the extensions of the levelization (qzeavl trees and
// qzeaa text maps).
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
inline constexpr int kRange = 2;           // a-b
inline constexpr int kRangeInOrder = 3;    // a--b
inline constexpr int kNumericRange = 4;    // a-NUMERIC-b
inline constexpr int kCharacterRange = 5;  // a-CHARACTER-b
inline constexpr int kPrefix = 6;          // pre:
inline constexpr int kAllNumeric = 7;      // _NUMERIC_
inline constexpr int kAllCharacter = 8;    // _CHARACTER_
}  // namespace variable_list

// Code of HostLoadVariableFormats and HostFormatOpen for "the variable's own
// format".
inline constexpr int kVariableFormatCode = 70;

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
  int (*release)(TreeObject* self);                     // +16
  void* (*insert)(TreeObject* self, void* record);      // +24: the record in the tree
  void* (*find)(TreeObject* self, const void* probe);   // +32: null when absent
  void* (*first)(TreeObject* self);                     // +40
  void* (*next)(TreeObject* self, const void* record);  // +48: null after the last
  int (*clear)(TreeObject* self);                       // +56
};
static_assert(offsetof(TreeObject, release) == 16);
static_assert(offsetof(TreeObject, clear) == 56);

struct TreeExtension {
  void* reserved0;
  void* reserved8;
  int (*release)(TreeExtension* self);                                             // +16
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
  int (*release)(MapObject* self);                                     // +16
  int (*insert)(MapObject* self, const char* key, const void* value);  // +24: 0 stored
  int (*find)(MapObject* self, const char* key, void* value_out);      // +32: 0 found, 1 absent
};
static_assert(offsetof(MapObject, insert) == 24);
static_assert(offsetof(MapObject, find) == 32);

struct MapExtension {
  void* reserved0;
  void* reserved8;
  int (*release)(MapExtension* self);                                             // +16
  MapObject* (*create_map)(MapExtension* self, const MapCreationRecord* record);  // +24
};
static_assert(offsetof(MapExtension, create_map) == 24);

}  // namespace nuv
