#pragma once
// The threaded levelization: the reading thread (the procedure's) reads
// every observation and hands chunks of raw CLASS values to 2 x CPUCOUNT
// worker threads; each worker keeps its own trees of formatted values
// (formatting through its FormatSlot) and of raw values (a cache, so a raw
// value is formatted once per worker); at the end the reading thread merges
// the workers' trees into the pass's level trees, so that the levels come
// out as a single-thread pass finds them. The threaded effect-level
// collection borrows the pool, its workers' layout and the first worker's
// raw-value trees (effect_levels_threaded.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "design/design_context.h"
#include "design/format_pool.h"
#include "design/level_record_index.h"
#include "design/levelize_pass.h"
#include "design/worker_team.h"
#include "interface/design_slots.h"
#include "module/host/catalogue_messages.h"

namespace kestrel {

// A node of a worker's formatted-value tree; the key (the formatted text,
// blank-padded to the design's widest value) starts at byte 64, the raw
// text of a character value follows it.
struct WorkerLevelNode {
  std::uint8_t tree[16];
  std::int64_t count;       // +16
  std::int64_t first_row;   // +24
  double raw_number;        // +32: 0 for a character variable
  std::int32_t raw_length;  // +40
  std::int32_t reserved44;
  char* raw_text;  // +48
  char* key_at;    // +56
  char key[8];     // +64
};
static_assert(offsetof(WorkerLevelNode, count) == 16);
static_assert(offsetof(WorkerLevelNode, raw_number) == 32);
static_assert(offsetof(WorkerLevelNode, key) == 64);
inline constexpr std::int32_t kWorkerLevelKeyOffset = 64;

// A node of a numeric raw-value tree: the raw value is the key.
struct NumericRawNode {
  std::uint8_t tree[16];
  double raw;                // +16
  std::int32_t level_index;  // +24
  char formatted[4];         // +28: formatted width bytes
};
static_assert(offsetof(NumericRawNode, raw) == 16);
static_assert(offsetof(NumericRawNode, formatted) == 28);
inline constexpr std::int32_t kNumericRawKeyOffset = 16;

// A node of a character raw-value tree: the raw text, blank-padded to the
// largest raw length, is the key; the formatted copy follows it.
struct CharacterRawNode {
  std::uint8_t tree[16];
  std::int32_t level_index;  // +16
  std::int32_t reserved20;
  char* key_at;  // +24
  char key[8];   // +32
};
static_assert(offsetof(CharacterRawNode, level_index) == 16);
static_assert(offsetof(CharacterRawNode, key) == 32);
inline constexpr std::int32_t kCharacterRawKeyOffset = 32;

// A block of row records handed to one worker at a time. The records are
// the rows as read, one after the other; the r-th has the row number
// first_row + r.
struct LevelizeChunk {
  std::int32_t row_count;
  std::int32_t chunk_size;
  std::int32_t hand_overs;
  std::int32_t worker;
  std::int32_t row_size;  // bytes per row record
  std::int64_t first_row;
  std::uint8_t* rows;
  std::uint8_t* cursor;
};

struct LevelizePool;

// Node blocks of one tree: nodes come `per_block` at a time from the pool.
struct NodeBlocks {
  nuv::NamedPool* pool;
  std::uint8_t* block;
  std::int32_t used;
  std::int32_t per_block;
  std::int32_t node_size;
};

struct LevelizeWorkerState {
  LevelizePool* owner;
  std::int32_t index;
  LevelizeChunk* chunk;
  FormatSlot* format_slot;
  nuv::TreeObject** formatted_trees;  // per CLASS variable
  nuv::TreeObject** raw_trees;
  NodeBlocks* formatted_nodes;
  NodeBlocks* raw_nodes;
  char* pad;         // the probe record of raw-value lookups
  WorkerLink* link;  // the pool's link of this worker
  // The ranges of the continuous values of the rows this worker levelized.
  double* minimum;
  double* maximum;
  // Per CLASS variable: the worker's raw-value nodes by key (levelization),
  // then the first worker's (effect-level collection).
  RecordIndex* raw_index;
  RecordIndex* level_index;
  // Per effect slot: the worker's combination records by key.
  RecordIndex* slot_index;
  WorkerRun run;
  // The effect-level collection's per-slot trees and records.
  nuv::TreeObject** slot_trees;
  NodeBlocks* slot_records;
  std::int32_t* level_row;
};

// How the pool's threaded attempt stands: ready (or not tried), a set-up
// that failed (no message), or a worker's failure (a message of group 174).
enum class PoolStatus : std::int32_t {
  kReady,
  kSetupFailed,
  kWorkerWaitFailed,
  kWorkerOutOfMemory,
  kWorkerFormatFailed,
};

// The catalogue message of a worker's failure; none for the others.
constexpr std::optional<CatalogueMessage<>> WorkerFailureMessage(PoolStatus status) {
  switch (status) {
    case PoolStatus::kReady:
    case PoolStatus::kSetupFailed:
      break;
    case PoolStatus::kWorkerWaitFailed:
      return messages::kWorkerWaitFailed;
    case PoolStatus::kWorkerOutOfMemory:
      return messages::kWorkerOutOfMemory;
    case PoolStatus::kWorkerFormatFailed:
      return messages::kWorkerFormatFailed;
  }
  return std::nullopt;
}

struct LevelizePool {
  std::int64_t row_counter;
  std::uint8_t attempt_running;
  std::uint8_t effect_levels;  // keep the first worker's raw trees for the effect-level pass
  std::uint8_t ready;
  std::uint8_t workers_made;
  std::uint8_t raw_trees_kept;
  std::uint8_t force_effect_levels;
  std::uint8_t effect_workers_ready;
  std::int32_t row_size;  // bytes per row record of the current pass
  PoolStatus status;
  std::int32_t class_count;
  std::int32_t worker_count;
  std::int32_t largest_raw_length;
  std::int32_t made_here;
  std::int32_t chunk_size;
  std::int32_t* value_offsets;  // where each CLASS variable's raw value lies in a row record
  std::int32_t* value_sizes;
  // The row records of the current pass and the layout that fills them
  // (made at the first row, released with the pass's workers).
  RowRecordPlan plan;
  nuv::Handle row_layout;
  nuv::NamedPool* named_pool;
  nuv::TreeExtension* trees;
  nuv::MapExtension* maps;
  LevelizeChunk* chunks;
  LevelizeWorkerState* workers;
  WorkerLink* links;  // one per worker, side by side for the reading thread's scans
  FormatPool* format_pool;
  nuv::SyncObject* changed;
  DesignDescription* design;
  LevelizePass* pass;
  // The effect-level collection.
  std::int32_t effect_slots;
  std::int32_t* record_sizes;
  std::int32_t response_count;  // responses in a row record
};

// Sets up the threaded attempt for the pass: 1 ready, 0 not (the context's
// thread flag is then 0 and the pool, if any, has worker count 0 and status
// kSetupFailed). No message either way.
[[nodiscard]] int LevelizePoolCreate(DesignContext* context, LevelizePass* pass);

// The threaded attempt inside LevelizeSinglePass: true when the levels are
// in the pass's trees; false after a worker failure (reported when the
// attempt is released), and the caller then runs the single-thread pass.
bool RunThreadedLevelization(LevelizePass* pass, DesignDescription* design);

// Stops the workers and releases what the attempt made; with abort 0 and the
// effect-level flag set the first worker's raw-value trees, the named pool
// and the extensions stay for the effect-level collection.
// A worker failure found as the workers stop goes to `receiver` at once.
void LevelizePoolFree(LevelizePool* pool, DesignDescription* design, int abort,
                      const FindingsReceiver& receiver);

// Reports a failed attempt (174/66 and the worker's failure) and raises the design's
// status; clears the attempt-running flag. The reading thread calls it once
// the workers have stopped, and hands each finding to `receiver` at once, so
// it comes before whatever the pass run again on one thread writes.
void ReportWorkerFailure(LevelizePool* pool, DesignDescription* design, std::uint32_t stop_failure_code,
                         const FindingsReceiver& receiver);

// Where a raw-value node's key lies and how long it is: the raw double, or
// the raw text blank-padded to the largest raw length.
inline std::int32_t RawKeyOffset(bool character) {
  return character ? kCharacterRawKeyOffset : kNumericRawKeyOffset;
}
inline std::int32_t RawKeyLength(const LevelizePool& pool, bool character) {
  return character ? pool.largest_raw_length : static_cast<std::int32_t>(sizeof(double));
}

// A CLASS variable whose raw values are text.
inline bool IsCharacterRecord(const DesignVariable& record) {
  return record.variable != nullptr && record.variable->type == nuv::kVariableCharacter;
}

}  // namespace kestrel
