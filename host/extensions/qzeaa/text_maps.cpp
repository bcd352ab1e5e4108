/*
 * Keeps copies of fixed-width keys and values in a hash map behind an object of function pointers.
 * Creation fixes both widths and returns the address of the map's first member; the callbacks cast
 * that address back to reach the contents. The map lives until its release callback is called.
 */
#include "host/extensions/qzeaa/text_maps.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace nuvhost::qzeaa {

namespace {

struct Map {
  nuv::MapObject object{};
  int key_length = 0;
  int value_size = 0;
  std::unordered_map<std::string, std::string> values;
};
// The cast in Of is valid only while object is the first member.
static_assert(offsetof(Map, object) == 0);

Map* Of(nuv::MapObject* self) { return reinterpret_cast<Map*>(self); }

int ReleaseMap(nuv::MapObject* self) {
  delete Of(self);
  return 0;
}

int Insert(nuv::MapObject* self, const char* key, const void* value) {
  Map* map = Of(self);
  // Exactly key_length bytes are read, so no terminator is needed and blanks or zero bytes are
  // part of the key. A second insert under the same key replaces the value.
  map->values[std::string(key, static_cast<std::size_t>(map->key_length))] = std::string(
      static_cast<const char*>(value), static_cast<std::size_t>(map->value_size));
  return 0;
}

int Find(nuv::MapObject* self, const char* key, void* value_out) {
  Map* map = Of(self);
  auto at = map->values.find(std::string(key, static_cast<std::size_t>(map->key_length)));
  // A result of 1 means not found, and value_out is left untouched.
  if (at == map->values.end()) return 1;
  std::memcpy(value_out, at->second.data(), at->second.size());
  return 0;
}

nuv::MapObject* CreateMap(nuv::MapExtension*, const nuv::MapCreationRecord* record) {
  // Widths must be positive because they are later cast to an unsigned size, where -1 would become
  // a huge length.
  if (record == nullptr || record->value_size <= 0 || record->key_length <= 0) return nullptr;
  auto* map = new Map;
  map->key_length = record->key_length;
  map->value_size = record->value_size;
  map->object.release = &ReleaseMap;
  map->object.insert = &Insert;
  map->object.find = &Find;
  return &map->object;
}

int ReleaseExtension(nuv::MapExtension* self) {
  delete self;
  return 0;
}

}  // namespace

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new nuv::MapExtension{};
  extension->release = &ReleaseExtension;
  extension->create_map = &CreateMap;
  return reinterpret_cast<nuv::ExtensionObject*>(extension);
}

}  // namespace nuvhost::qzeaa
