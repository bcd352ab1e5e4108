#pragma once
// A hash index over records that carry their key at a fixed offset: the
// threaded levelization's workers look a row's raw value (or a level
// combination) up here first, in about one probe, instead of walking a
// tree for every row. The index only points at records that a tree
// already holds; the trees stay what the merge and the later passes read.
#include <cstdint>

#include "module/host/memory.h"

namespace kestrel {

struct RecordIndex {
  nuv::NamedPool* pool;     // where the slot arrays come from
  void** records;           // per slot: the record, or null
  std::uint64_t* hashes;    // per slot: its key's hash
  std::int32_t capacity;    // slots, a power of two
  std::int32_t count;       // records indexed
  std::int32_t key_offset;  // where a record's key starts
  std::int32_t key_length;  // bytes of key
};

// The hash of `length` key bytes.
std::uint64_t HashKey(const void* key, std::int32_t length);

// An empty index over records keyed by `key_length` bytes at `key_offset`;
// false when the pool has no memory.
bool MakeRecordIndex(RecordIndex& index, nuv::NamedPool* pool, std::int32_t key_offset,
                     std::int32_t key_length);

// The indexed record whose key equals `key` (hash `hash`), or null.
void* FindRecord(const RecordIndex& index, const void* key, std::uint64_t hash);

// Indexes a record not yet in the index (its key has hash `hash`); grows
// the index when it is half full. False when the pool has no memory.
bool AddRecord(RecordIndex& index, void* record, std::uint64_t hash);

}  // namespace kestrel
