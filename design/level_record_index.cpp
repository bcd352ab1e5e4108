/*
 * Open-addressing hash table of record pointers with linear probing. HashKey turns a key into a
 * hash that the caller passes to FindRecord and, when that returns null, to AddRecord, which does
 * not look for duplicates itself. Capacity is a power of two so that a mask picks the slot, and
 * growth keeps at least half of the slots empty, which is what ends an unsuccessful probe. The
 * index points at the caller's records and frees none of them.
 */
#include "design/level_record_index.h"

#include <cstring>

#include "module/host/debug_assert.h"

namespace kestrel {

namespace {

constexpr std::int32_t kFirstCapacity = 64;
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// Multiplication carries upwards only, so the shifts bring high bits down to the low ones that the
// slot mask uses.
std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

bool KeyEquals(const RecordIndex& index, const void* record, const void* key) {
  return std::memcmp(static_cast<const std::uint8_t*>(record) + index.key_offset, key,
                     static_cast<std::size_t>(index.key_length)) == 0;
}

// Allocates empty slot arrays of the given capacity.
bool AllocateSlots(RecordIndex& index, std::int32_t capacity) {
  const auto records_bytes = static_cast<std::int64_t>(sizeof(void*)) * capacity;
  const auto hashes_bytes = static_cast<std::int64_t>(sizeof(std::uint64_t)) * capacity;
  auto* records = static_cast<void**>(NamedPoolAllocate(index.pool, records_bytes));
  auto* hashes = static_cast<std::uint64_t*>(NamedPoolAllocate(index.pool, hashes_bytes));
  // If one allocation fails the other is given back and index stays as it was, so a failed Grow
  // leaves the old table usable.
  if (records == nullptr || hashes == nullptr) {
    if (records != nullptr) NamedPoolFree(index.pool, records, 0);
    if (hashes != nullptr) NamedPoolFree(index.pool, hashes, 0);
    return false;
  }
  // The hashes need no clearing, since they are read just for slots whose record is set.
  std::memset(records, 0, static_cast<std::size_t>(records_bytes));
  index.records = records;
  index.hashes = hashes;
  index.capacity = capacity;
  return true;
}

void Place(RecordIndex& index, void* record, std::uint64_t hash) {
  const auto mask = static_cast<std::uint64_t>(index.capacity - 1);
  std::uint64_t slot = hash & mask;
  while (index.records[slot] != nullptr) slot = (slot + 1) & mask;
  index.records[slot] = record;
  index.hashes[slot] = hash;
}

bool Grow(RecordIndex& index) {
  void** old_records = index.records;
  std::uint64_t* old_hashes = index.hashes;
  const std::int32_t old_capacity = index.capacity;
  if (!AllocateSlots(index, 2 * old_capacity)) return false;
  for (std::int32_t s = 0; s < old_capacity; ++s) {
    if (old_records[s] != nullptr) Place(index, old_records[s], old_hashes[s]);
  }
  NamedPoolFree(index.pool, old_records, 0);
  NamedPoolFree(index.pool, old_hashes, 0);
  return true;
}

}  // namespace

std::uint64_t HashKey(const void* key, std::int32_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(key);
  std::uint64_t h = static_cast<std::uint64_t>(length) * kMultiplier;
  std::int32_t at = 0;
  for (; at + 8 <= length; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    h = (h ^ word) * kMultiplier;
  }
  // The last 1 to 7 bytes are padded with zeros into one word, so 11 bytes give two words. The
  // length in the seed tells apart keys that padding would make equal.
  if (at < length) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, static_cast<std::size_t>(length - at));
    h = (h ^ word) * kMultiplier;
  }
  return Mix(h);
}

bool MakeRecordIndex(RecordIndex& index, nuv::NamedPool* pool, std::int32_t key_offset,
                     std::int32_t key_length) {
  KESTREL_ASSERT(pool != nullptr && key_offset >= 0 && key_length > 0);
  index = RecordIndex{};
  index.pool = pool;
  index.key_offset = key_offset;
  index.key_length = key_length;
  return AllocateSlots(index, kFirstCapacity);
}

void* FindRecord(const RecordIndex& index, const void* key, std::uint64_t hash) {
  const auto mask = static_cast<std::uint64_t>(index.capacity - 1);
  for (std::uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
    void* record = index.records[slot];
    if (record == nullptr) return nullptr;
    if (index.hashes[slot] == hash && KeyEquals(index, record, key)) return record;
  }
}

bool AddRecord(RecordIndex& index, void* record, std::uint64_t hash) {
  KESTREL_ASSERT(record != nullptr && index.records != nullptr);
  // Tested before placing: with 64 slots the 32nd record still fits, while the 33rd gives 66 > 64
  // and doubles the table.
  if (2 * (index.count + 1) > index.capacity && !Grow(index)) return false;
  Place(index, record, hash);
  index.count += 1;
  return true;
}

}  // namespace kestrel
