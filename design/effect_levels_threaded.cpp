// The threaded collection of effect level combinations: the reading thread
// reads every observation into blocks of row records (continuous values,
// responses and raw CLASS values, moved by one host layout) and hands each
// full block to a worker; the worker maps the raw CLASS values to level
// indexes through the first worker's raw-value trees that the threaded
// levelization kept (no formatting; the trees are only read while workers
// run) and keeps a tree of combinations per effect; at the end the reading
// thread merges the workers' trees. Also the release of everything the
// threaded levelization left in the context.
#include <algorithm>
#include <cstring>
#include <vector>

#include "design/design_host.h"
#include "design/effect_levels.h"
#include "design/levelize_pool.h"
#include "design/levelize_rows.h"
#include "design/pool_blocks.h"
#include "module/host/debug_assert.h"
#include "module/host/memory.h"
#include "module/host/threads.h"

namespace kestrel {

namespace {

constexpr std::int32_t kRecordsPerBlock = 50;
constexpr std::int32_t kRecordKeyOffset = 24;
constexpr std::int64_t kBudgetPerMemoryUnit = 102;

// The effects with CLASS members, in effect order: slot k is the k-th.
std::vector<int> SlotEffects(const DesignDescription& design) {
  std::vector<int> effects;
  for (int e = 0; e < design.effect_count; ++e) {
    if (design.effects[e].class_member_total > 0) effects.push_back(e);
  }
  return effects;
}

// The level of a raw CLASS value (in a row record), or -1: found through
// the worker's own index of the first worker's raw-value nodes, or looked
// up in the first worker's raw-value tree of the variable (only read while
// workers run) and then indexed.
std::int32_t LevelOfRawValue(LevelizeWorkerState& worker, const DesignVariable& record, int i,
                             const std::uint8_t* value) {
  const LevelizePool& pool = *worker.owner;
  const bool character = IsCharacterRecord(record);
  auto* probe = reinterpret_cast<std::uint8_t*>(worker.pad);
  const std::int32_t size = character ? record.variable->raw_value_length : 8;
  const std::uint8_t* key = FillRawProbe(pool, character, probe, value, size);
  RecordIndex& index = worker.level_index[i];
  const std::uint64_t hash = HashKey(key, index.key_length);
  void* found = FindRecord(index, key, hash);
  if (found == nullptr) {
    nuv::TreeObject* tree = pool.workers[0].raw_trees[i];
    found = tree->find(tree, probe);
    if (found == nullptr) return -1;
    // Without room the value is simply looked up in the tree next time.
    AddRecord(index, found, hash);
  }
  return character ? static_cast<CharacterRawNode*>(found)->level_index
                   : static_cast<NumericRawNode*>(found)->level_index;
}

// The row's level indexes into the worker's level row; returns 0 when the
// row counts, else the flags that leave it out: a missing response, else a
// missing continuous value; a CLASS value without a level.
std::uint32_t MapRecordLevels(LevelizeWorkerState& worker, const std::uint8_t* row) {
  const LevelizePool& pool = *worker.owner;
  const DesignDescription& design = *pool.design;
  const RowRecordPlan& plan = pool.plan;
  std::uint32_t flags = 0;
  for (int j = 0; plan.responses >= 0 && j < pool.response_count; ++j) {
    double response = 0;
    std::memcpy(&response, row + plan.responses + 8 * j, sizeof response);
    if (IsNonFinite(response)) flags = observation_flag::kResponseMissing;
  }
  for (int i = 0; flags == 0 && i < design.continuous_count; ++i) {
    double value = 0;
    std::memcpy(&value, row + plan.continuous + 8 * i, sizeof value);
    if (design.continuous[i].variable != nullptr && IsNonFinite(value))
      flags = observation_flag::kRegressorMissing;
  }
  for (int i = 0; i < design.class_count; ++i) {
    const std::int32_t level = LevelOfRawValue(worker, design.classes[i], i, row + plan.raw[i]);
    worker.level_row[i] = level;
    if (level < 0) flags |= observation_flag::kRegressorMissing;
  }
  return flags;
}

// The worker's share: every row of its block that counts (or every row when
// the design levelizes them all) adds its combination of each effect with
// CLASS members to the worker's tree of that effect.
int EffectLevelWorkUnit(void* argument) {
  auto& worker = *static_cast<LevelizeWorkerState*>(argument);
  const DesignDescription& design = *worker.owner->design;
  const LevelizeChunk& chunk = *worker.chunk;
  const bool every_row = (design.flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  for (int r = 0; r < chunk.row_count; ++r) {
    const std::uint8_t* row = chunk.rows + static_cast<std::ptrdiff_t>(r) * chunk.row_size;
    if (MapRecordLevels(worker, row) != 0 && !every_row) continue;
    int slot = 0;
    for (int e = 0; e < design.effect_count; ++e) {
      const DesignEffect& effect = design.effects[e];
      if (effect.class_member_total == 0) continue;
      const int k = slot++;
      NodeBlocks& blocks = worker.slot_records[k];
      std::uint8_t* record = NextNode(blocks);
      if (record == nullptr) return kUnitOutOfMemory;
      auto* key = reinterpret_cast<std::int32_t*>(record + kRecordKeyOffset);
      int n = 0;
      bool negative = false;
      for (int i = 0; i < effect.nested_count; ++i) key[n++] = worker.level_row[effect.nested[i]];
      for (int i = 0; i < effect.crossed_count; ++i) key[n++] = worker.level_row[effect.crossed[i]];
      for (int i = 0; i < n; ++i) negative = negative || key[i] < 0;
      // A member without a level gives the row no combination of this effect.
      if (negative) continue;
      // The index holds every record of the slot's tree: a combination it
      // lacks is new to the tree too.
      RecordIndex& index = worker.slot_index[k];
      const std::uint64_t hash = HashKey(key, index.key_length);
      if (FindRecord(index, key, hash) != nullptr) continue;
      nuv::TreeObject* tree = worker.slot_trees[k];
      [[maybe_unused]] void* inserted = tree->insert(tree, record);
      KESTREL_ASSERT(inserted == record);
      blocks.used += 1;
      if (!AddRecord(index, record, hash)) return kUnitOutOfMemory;
    }
  }
  return 0;
}

// Every raw value in the first worker's trees learns its level index.
void IndexRawValues(LevelizePool& pool, const DesignDescription& design) {
  LevelizeWorkerState& first = pool.workers[0];
  std::vector<char> text;
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    nuv::TreeObject* tree = first.raw_trees[i];
    const int w = record.formatted_width;
    text.assign(static_cast<std::size_t>(w) + 1, ' ');
    for (void* node = tree->first(tree); node != nullptr; node = tree->next(tree, node)) {
      char* formatted = nullptr;
      std::int32_t* level = nullptr;
      if (IsCharacterRecord(record)) {
        auto* c = static_cast<CharacterRawNode*>(node);
        formatted = c->key + pool.largest_raw_length;
        level = &c->level_index;
      } else {
        auto* numeric = static_cast<NumericRawNode*>(node);
        formatted = numeric->formatted;
        level = &numeric->level_index;
      }
      std::memcpy(text.data(), formatted, static_cast<std::size_t>(w));
      *level = ClassLevelIndex(record, text.data());
    }
  }
}

// The row records of the collection: continuous values, the responses when
// the pass reads them, raw CLASS values.
bool PlanRecords(LevelizePool& pool, const DesignDescription& design, int response_count, bool with_values) {
  pool.plan.raw = AllocateZeroed<std::int32_t>(pool.named_pool, design.class_count);
  if (pool.plan.raw == nullptr) return false;
  pool.plan.formatted = nullptr;
  pool.response_count = with_values ? response_count : 0;
  PlanRowRecord(design, pool.response_count, RowRecordParts{with_values, false}, pool.plan);
  pool.row_size = pool.plan.size;
  return true;
}

// Rows per block: the levelization's, cut so that every worker's block
// stays within the budget (102 x the host's memory figure, in 64 bits).
std::int32_t BlockRows(const LevelizePool& pool) {
  std::int32_t rows = std::max(pool.chunk_size, 1);
  const std::int64_t budget = MemoryBudget(kBudgetPerMemoryUnit);
  const std::int64_t per_row = static_cast<std::int64_t>(pool.worker_count) * pool.row_size;
  if (per_row * rows > budget) rows = static_cast<std::int32_t>(std::max<std::int64_t>(budget / per_row, 1));
  return rows;
}

bool MakeEffectWorkers(LevelizePool& pool, const DesignDescription& design, const std::vector<int>& slots) {
  const int m = static_cast<int>(slots.size());
  nuv::NamedPool* named = pool.named_pool;
  pool.effect_slots = m;
  pool.record_sizes = AllocateZeroed<std::int32_t>(named, m);
  if (pool.record_sizes == nullptr) return false;
  for (int k = 0; k < m; ++k) {
    pool.record_sizes[k] = RoundUpTo8(
        4 * static_cast<std::int64_t>(design.effects[slots[k]].class_member_total) + 32);
  }
  const std::int32_t block_rows = BlockRows(pool);
  for (int w = 0; w < pool.worker_count; ++w) {
    LevelizeWorkerState& worker = pool.workers[w];
    worker.slot_trees = AllocateZeroed<nuv::TreeObject*>(named, m);
    worker.slot_records = AllocateZeroed<NodeBlocks>(named, m);
    worker.level_row = AllocateZeroed<std::int32_t>(named, design.class_count);
    worker.level_index = AllocateZeroed<RecordIndex>(named, design.class_count);
    worker.slot_index = AllocateZeroed<RecordIndex>(named, m);
    if (worker.slot_trees == nullptr || worker.slot_records == nullptr || worker.level_row == nullptr ||
        worker.pad == nullptr || worker.level_index == nullptr || worker.slot_index == nullptr) {
      return false;
    }
    for (int i = 0; i < design.class_count; ++i) {
      const bool character = IsCharacterRecord(design.classes[i]);
      if (!MakeRecordIndex(worker.level_index[i], named, RawKeyOffset(character),
                           RawKeyLength(pool, character)))
        return false;
    }
    for (int k = 0; k < m; ++k) {
      worker.slot_trees[k] = CreateTree(pool.trees, design.effects[slots[k]].class_member_total,
                                        kRecordKeyOffset, nuv::kTreeKeyIntegers);
      if (worker.slot_trees[k] == nullptr ||
          !MakeBlocks(worker.slot_records[k], kRecordsPerBlock, pool.record_sizes[k]) ||
          !MakeRecordIndex(worker.slot_index[k], worker.slot_records[k].pool, kRecordKeyOffset,
                           4 * design.effects[slots[k]].class_member_total)) {
        return false;
      }
    }
    LevelizeChunk& chunk = pool.chunks[w];
    chunk.worker = w;
    chunk.chunk_size = block_rows;
    chunk.row_size = pool.row_size;
    chunk.rows = AllocateZeroed<std::uint8_t>(named, static_cast<std::int64_t>(block_rows) * pool.row_size);
    chunk.cursor = chunk.rows;
    chunk.row_count = 0;
    if (chunk.rows == nullptr) return false;
    worker.chunk = &chunk;
    worker.link = &pool.links[w];
    *worker.link = WorkerLink{};
    worker.link->changed = pool.changed;
    worker.run = WorkerRun{worker.link, &EffectLevelWorkUnit, &worker, &chunk.row_count};
  }
  pool.workers_made = 1;
  for (int w = 0; w < pool.worker_count; ++w) {
    if (!StartWorker(pool.links[w], &pool.workers[w].run)) return false;
  }
  return true;
}

// The pool made ready for the collection, or null (everything released).
LevelizePool* EffectLevelPoolCreate(DesignContext* context, bool with_values) {
  auto* pool = static_cast<LevelizePool*>(context->levelize_pool);
  const DesignDescription* design = context->design;
  // A design with constructed effects would need ConstructedMembersUsable
  // for the rows it admits after all; no grammar declares one, so such a
  // design collects on this thread.
  if (pool == nullptr || context->thread_flag != 1 || design->class_count <= 0 || pool->worker_count <= 0 ||
      design->constructed_count > 0 || pool->ready == 0 || pool->raw_trees_kept == 0 ||
      pool->changed == nullptr || context->variable_hook != nullptr || !ReadsRowRecords(context)) {
    return nullptr;
  }
  const std::vector<int> slots = SlotEffects(*design);
  pool->design = context->design;
  pool->workers_made = 0;
  pool->attempt_running = 0;
  if (slots.empty() || !PlanRecords(*pool, *design, context->response_count, with_values) ||
      !MakeEffectWorkers(*pool, *design, slots)) {
    ReleaseLevelization(context);
    return nullptr;
  }
  IndexRawValues(*pool, *design);
  pool->effect_workers_ready = 1;
  return pool;
}

void MergeWorkerTrees(LevelizePool& pool, const DesignDescription& design, CombinationTrees& trees) {
  const std::vector<int> slots = SlotEffects(design);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    CombinationTree& into = trees[static_cast<std::size_t>(slots[k])];
    for (int w = 0; w < pool.worker_count; ++w) {
      nuv::TreeObject* tree = pool.workers[w].slot_trees[k];
      for (void* record = tree->first(tree); record != nullptr; record = tree->next(tree, record)) {
        const auto* key = reinterpret_cast<const std::int32_t*>(static_cast<std::uint8_t*>(record) +
                                                                kRecordKeyOffset);
        into.Insert(key);
      }
    }
  }
}

}  // namespace

int CollectEffectLevelsThreaded(DesignContext* context, CombinationTrees& trees, bool* failed) {
  *failed = false;
  DesignDescription* design = context->design;
  const bool with_values = (design->flags_a & design_flag_a::kEffectPassWithoutResponses) == 0;
  LevelizePool* ready = EffectLevelPoolCreate(context, with_values);
  if (ready == nullptr) return 0;
  LevelizePool& pool = *ready;
  pool.status = PoolStatus::kReady;
  context->start_rows(context);
  std::uint32_t failure = 0;
  const BlockReadResult result = ReadPoolRows(pool, context, &failure);
  switch (result) {
    case BlockReadResult::kDone:
      MergeWorkerTrees(pool, *design, trees);
      break;
    case BlockReadResult::kWorkerFailed:
      pool.status = failure == kWorkerOutOfMemory ? PoolStatus::kWorkerOutOfMemory
                                                  : PoolStatus::kWorkerWaitFailed;
      *failed = true;
      break;
    case BlockReadResult::kNoLayout:
      // No row was handed over: the caller collects on its own thread.
      ReleaseLevelization(context);
      return 0;
  }
  ReleaseLevelization(context);
  return 1;
}

void ReleaseLevelization(DesignContext* context) {
  if (context == nullptr || context->levelize_pool == nullptr) return;
  auto& pool = *static_cast<LevelizePool*>(context->levelize_pool);
  const std::uint32_t failure = StopWorkers(pool);
  if (pool.design != nullptr) ReportWorkerFailure(&pool, pool.design, failure, context->found_while_reading);
  pool.attempt_running = 0;
  CloseRowRecords(pool.row_layout);
  for (int w = 0; pool.workers != nullptr && w < pool.worker_count; ++w) {
    LevelizeWorkerState& worker = pool.workers[w];
    for (int k = 0; k < pool.effect_slots; ++k) {
      if (worker.slot_trees != nullptr) ReleaseTree(worker.slot_trees[k]);
      if (worker.slot_records != nullptr) ReleaseBlocks(worker.slot_records[k]);
    }
  }
  if (pool.raw_trees_kept != 0 && pool.workers != nullptr) {
    LevelizeWorkerState& first = pool.workers[0];
    for (int i = 0; i < pool.class_count; ++i) {
      if (first.raw_trees != nullptr) ReleaseTree(first.raw_trees[i]);
      if (first.raw_nodes != nullptr) ReleaseBlocks(first.raw_nodes[i]);
    }
    pool.raw_trees_kept = 0;
  }
  if (pool.changed != nullptr) {
    pool.changed->release(pool.changed);
    pool.changed = nullptr;
  }
  if (pool.trees != nullptr) pool.trees->release(pool.trees);
  if (pool.named_pool != nullptr) NamedPoolDestroy(pool.named_pool);
  pool.trees = nullptr;
  pool.named_pool = nullptr;
  pool.workers = nullptr;
  pool.links = nullptr;
  pool.chunks = nullptr;
  pool.record_sizes = nullptr;
  pool.value_offsets = nullptr;
  pool.value_sizes = nullptr;
  pool.plan.raw = nullptr;
  pool.effect_slots = 0;
  pool.class_count = 0;
  pool.workers_made = 0;
  pool.effect_workers_ready = 0;
  pool.ready = 0;
}

void FreeLevelizePool(DesignContext* context) {
  if (context == nullptr || context->levelize_pool == nullptr) return;
  auto* pool = static_cast<LevelizePool*>(context->levelize_pool);
  pool->force_effect_levels = 0;
  ReleaseLevelization(context);
  if (pool->made_here != 0) PoolBlockFree(SecondPool(), pool);
  context->levelize_pool = nullptr;
}

}  // namespace kestrel
