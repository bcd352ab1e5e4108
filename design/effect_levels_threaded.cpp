// The threaded collection of effect level combinations: the reading thread
// reads every observation, maps its raw CLASS values to level indexes
// through the first worker's raw-value trees that the threaded levelization
// kept (no formatting), and hands rows of level indexes in chunks to the
// workers; each worker keeps a tree of combinations per effect; at the end
// the reading thread merges the workers' trees. Also the release of
// everything the threaded levelization left in the context.
#include <algorithm>
#include <cstring>
#include <vector>

#include "design/design_host.h"
#include "design/effect_levels.h"
#include "design/levelize_pool.h"
#include "design/pool_blocks.h"
#include "module/host/debug_assert.h"
#include "module/host/memory.h"
#include "module/host/threads.h"

namespace kestrel {

namespace {

constexpr std::int32_t kRecordsPerBlock = 50;
constexpr std::int32_t kRecordKeyOffset = 24;
constexpr std::int64_t kBudgetPerMemoryUnit = 102;
constexpr int kMemoryRecordSize = 64;

// The effects with CLASS members, in effect order: slot k is the k-th.
std::vector<int> SlotEffects(const DesignDescription& design) {
  std::vector<int> effects;
  for (int e = 0; e < design.effect_count; ++e) {
    if (design.effects[e].class_member_total > 0) effects.push_back(e);
  }
  return effects;
}

// What the reading thread of one collection holds.
struct Reader {
  std::vector<double> numeric_raw;
  std::vector<RawTextSlot> character_raw;
  std::vector<std::vector<char>> character_buffers;
  std::vector<double> responses;
  std::vector<std::uint8_t> probe;
  std::vector<char> text;
  double weight = 0;
  double frequency = 0;
};

int EffectLevelWorkUnit(void* argument) {
  auto& worker = *static_cast<LevelizeWorkerState*>(argument);
  LevelizePool& pool = *worker.owner;
  const DesignDescription& design = *pool.design;
  const LevelizeChunk& chunk = *worker.chunk;
  for (int r = 0; r < chunk.row_count; ++r) {
    std::memcpy(worker.level_row, chunk.rows + static_cast<std::ptrdiff_t>(r) * chunk.row_size,
                sizeof(std::int32_t) * static_cast<std::size_t>(design.class_count));
    int slot = 0;
    for (int e = 0; e < design.effect_count; ++e) {
      const DesignEffect& effect = design.effects[e];
      if (effect.class_member_total == 0) continue;
      const int k = slot++;
      NodeBlocks& blocks = worker.slot_records[k];
      std::uint8_t* record = nullptr;
      if (blocks.block == nullptr || blocks.used == blocks.per_block) {
        auto* block = static_cast<std::uint8_t*>(
            NamedPoolAllocate(blocks.pool, static_cast<std::int64_t>(blocks.per_block) * blocks.node_size));
        if (block == nullptr) return kUnitOutOfMemory;
        blocks.block = block;
        blocks.used = 0;
      }
      record = blocks.block + static_cast<std::ptrdiff_t>(blocks.used) * blocks.node_size;
      auto* key = reinterpret_cast<std::int32_t*>(record + kRecordKeyOffset);
      int n = 0;
      bool negative = false;
      for (int i = 0; i < effect.nested_count; ++i) key[n++] = worker.level_row[effect.nested[i]];
      for (int i = 0; i < effect.crossed_count; ++i) key[n++] = worker.level_row[effect.crossed[i]];
      for (int i = 0; i < n; ++i) negative = negative || key[i] < 0;
      // A member without a level gives the row no combination of this effect.
      if (negative) continue;
      nuv::TreeObject* tree = worker.slot_trees[k];
      if (tree->insert(tree, record) == record) blocks.used += 1;
    }
  }
  return 0;
}

// Every raw value in the first worker's trees learns its level index.
void IndexRawValues(LevelizePool& pool, const DesignDescription& design, Reader& reader) {
  LevelizeWorkerState& first = pool.workers[0];
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    nuv::TreeObject* tree = first.raw_trees[i];
    const int w = record.formatted_width;
    reader.text.assign(static_cast<std::size_t>(w) + 1, ' ');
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
      std::memcpy(reader.text.data(), formatted, static_cast<std::size_t>(w));
      *level = ClassLevelIndex(record, reader.text.data());
    }
  }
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
  pool.level_stride = RoundUpTo8(4 * static_cast<std::int64_t>(design.class_count));
  std::int32_t chunk_size = std::max(pool.chunk_size, 1);
  std::int32_t memory[kMemoryRecordSize / 4] = {};
  const std::int64_t budget = HostMemoryInfo(memory, kMemoryRecordSize) == 0
                                  ? std::max(memory[0], 0) * kBudgetPerMemoryUnit
                                  : 0;
  const std::int64_t per_row = static_cast<std::int64_t>(pool.worker_count) * pool.level_stride;
  if (per_row * chunk_size > budget)
    chunk_size = static_cast<std::int32_t>(std::max<std::int64_t>(budget / per_row, 1));
  for (int w = 0; w < pool.worker_count; ++w) {
    LevelizeWorkerState& worker = pool.workers[w];
    worker.slot_trees = AllocateZeroed<nuv::TreeObject*>(named, m);
    worker.slot_records = AllocateZeroed<NodeBlocks>(named, m);
    worker.level_row = AllocateZeroed<std::int32_t>(named, design.class_count);
    if (worker.slot_trees == nullptr || worker.slot_records == nullptr || worker.level_row == nullptr)
      return false;
    for (int k = 0; k < m; ++k) {
      const nuv::TreeKeyDescription key{design.effects[slots[k]].class_member_total, kRecordKeyOffset,
                                        nuv::kTreeKeyIntegers, 1};
      worker.slot_trees[k] = pool.trees->create_tree(pool.trees, &key);
      NodeBlocks& blocks = worker.slot_records[k];
      blocks.pool = CreateNamedPool(nullptr);
      blocks.per_block = kRecordsPerBlock;
      blocks.node_size = pool.record_sizes[k];
      if (worker.slot_trees[k] == nullptr || blocks.pool == nullptr) return false;
    }
    LevelizeChunk& chunk = pool.chunks[w];
    chunk.worker = w;
    chunk.chunk_size = chunk_size;
    chunk.row_size = pool.level_stride;
    chunk.rows = AllocateZeroed<std::uint8_t>(named,
                                              static_cast<std::int64_t>(chunk_size) * pool.level_stride);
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
LevelizePool* EffectLevelPoolCreate(DesignContext* context, Reader& reader) {
  auto* pool = static_cast<LevelizePool*>(context->levelize_pool);
  const DesignDescription* design = context->design;
  // A design with constructed effects would need ConstructedMembersUsable
  // for the rows it admits after all; no grammar declares one, so such a
  // design collects on this thread.
  if (pool == nullptr || context->thread_flag != 1 || design->class_count <= 0 || pool->worker_count <= 0 ||
      design->constructed_count > 0 || pool->ready == 0 || pool->raw_trees_kept == 0 ||
      pool->changed == nullptr || context->variable_hook != nullptr) {
    return nullptr;
  }
  const std::vector<int> slots = SlotEffects(*design);
  pool->design = context->design;
  pool->workers_made = 0;
  pool->attempt_running = 0;
  if (slots.empty() || !MakeEffectWorkers(*pool, *design, slots)) {
    ReleaseLevelization(context);
    return nullptr;
  }
  IndexRawValues(*pool, *design, reader);
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& record = design->classes[i];
    if (IsCharacterRecord(record)) {
      const int length = record.variable->raw_value_length;
      reader.character_buffers.emplace_back(static_cast<std::size_t>(length) + 1, ' ');
      reader.character_raw.push_back(RawTextSlot{reader.character_buffers.back().data(), length, 0});
    } else {
      reader.numeric_raw.push_back(0);
    }
  }
  // The buffers moved while the vector grew: point the slots at them again.
  for (std::size_t c = 0; c < reader.character_raw.size(); ++c) {
    reader.character_raw[c].buffer = reader.character_buffers[c].data();
  }
  reader.probe.assign(
      static_cast<std::size_t>(kCharacterRawKeyOffset + std::max(pool->largest_raw_length, 8) + 8), 0);
  pool->effect_workers_ready = 1;
  return pool;
}

// The level of raw CLASS value i of the current row, or -1.
std::int32_t LevelOfRawValue(LevelizePool& pool, const DesignVariable& record, int i, Reader& reader,
                             const void* value) {
  nuv::TreeObject* tree = pool.workers[0].raw_trees[i];
  std::uint8_t* probe = reader.probe.data();
  if (IsCharacterRecord(record)) {
    const int length = record.variable->raw_value_length;
    auto* node = reinterpret_cast<CharacterRawNode*>(probe);
    std::memcpy(node->key, value, static_cast<std::size_t>(length));
    std::memset(node->key + length, ' ', static_cast<std::size_t>(pool.largest_raw_length - length));
  } else {
    std::memcpy(probe + kNumericRawKeyOffset, value, sizeof(double));
  }
  void* found = tree->find(tree, probe);
  if (found == nullptr) return -1;
  return IsCharacterRecord(record) ? static_cast<CharacterRawNode*>(found)->level_index
                                   : static_cast<NumericRawNode*>(found)->level_index;
}

// 0 when the row is taken, else the flags that exclude it.
std::uint32_t MapRowLevels(DesignContext* context, LevelizePool& pool, Reader& reader, bool with_values) {
  DesignDescription* design = context->design;
  FetchTargets targets;
  targets.continuous = context->numeric_row;
  targets.numeric_raw = reader.numeric_raw.data();
  targets.character_raw = reader.character_raw.data();
  targets.responses = with_values && !reader.responses.empty() ? reader.responses.data() : nullptr;
  targets.weight = with_values ? &reader.weight : nullptr;
  targets.frequency = with_values ? &reader.frequency : nullptr;
  context->fetch(context, "zubywf", &targets);
  std::uint32_t flags = 0;
  if (targets.responses != nullptr) {
    for (double response : reader.responses) {
      if (IsNonFinite(response)) flags = observation_flag::kResponseMissing;
    }
  }
  if (flags == 0) {
    for (int i = 0; i < design->continuous_count; ++i) {
      if (design->continuous[i].variable != nullptr && IsNonFinite(context->numeric_row[i])) {
        flags = observation_flag::kRegressorMissing;
      }
    }
  }
  int numeric = 0;
  int character = 0;
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& record = design->classes[i];
    const void* value =
        IsCharacterRecord(record)
            ? static_cast<const void*>(reader.character_raw[static_cast<std::size_t>(character++)].buffer)
            : static_cast<const void*>(&reader.numeric_raw[static_cast<std::size_t>(numeric++)]);
    const std::int32_t level = LevelOfRawValue(pool, record, i, reader, value);
    context->level_indexes[i] = level;
    if (level < 0) flags |= observation_flag::kRegressorMissing;
  }
  return flags;
}

void MergeWorkerTrees(LevelizePool& pool, const DesignDescription& design, CombinationTrees& trees) {
  const std::vector<int> slots = SlotEffects(design);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const int n = design.effects[slots[k]].class_member_total;
    auto& into = trees[static_cast<std::size_t>(slots[k])];
    for (int w = 0; w < pool.worker_count; ++w) {
      nuv::TreeObject* tree = pool.workers[w].slot_trees[k];
      for (void* record = tree->first(tree); record != nullptr; record = tree->next(tree, record)) {
        const auto* key = reinterpret_cast<const std::int32_t*>(static_cast<std::uint8_t*>(record) +
                                                                kRecordKeyOffset);
        into.insert(CombinationKey(key, key + n));
      }
    }
  }
}

}  // namespace

int CollectEffectLevelsThreaded(DesignContext* context, CombinationTrees& trees, bool* failed) {
  *failed = false;
  Reader reader;
  LevelizePool* ready = EffectLevelPoolCreate(context, reader);
  if (ready == nullptr) return 0;
  LevelizePool& pool = *ready;
  DesignDescription* design = context->design;
  const bool with_values = (design->flags_a & design_flag_a::kEffectPassWithoutResponses) == 0;
  if (with_values) reader.responses.assign(static_cast<std::size_t>(context->response_count), 0);
  const bool every_row = (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  pool.status = 0;
  pool.row_counter = 0;
  for (int k = 0; k < pool.worker_count; ++k) {
    pool.chunks[k].row_count = 0;
    pool.chunks[k].cursor = pool.chunks[k].rows;
    pool.chunks[k].hand_overs = 0;
  }
  pool.attempt_running = 1;
  int current = 0;
  std::uint32_t failure = 0;
  bool stopped = false;
  const std::size_t row_bytes = sizeof(std::int32_t) * static_cast<std::size_t>(design->class_count);
  context->start_rows(context);
  while (!stopped && context->next_row(context) != 0) {
    const std::uint32_t flags = MapRowLevels(context, pool, reader, with_values);
    pool.row_counter += 1;
    if (flags != 0 && !every_row) continue;
    LevelizeChunk& chunk = pool.chunks[current];
    std::memcpy(chunk.cursor, context->level_indexes, row_bytes);
    chunk.cursor += chunk.row_size;
    chunk.row_count += 1;
    if (chunk.row_count == chunk.chunk_size) {
      chunk.hand_overs += 1;
      HandOver(pool.links[current]);
      current = FindIdleWorker(pool.links, pool.worker_count, &failure);
      if (current < 0) {
        stopped = true;
      } else {
        pool.chunks[current].row_count = 0;
        pool.chunks[current].cursor = pool.chunks[current].rows;
      }
    }
  }
  if (!stopped) {
    pool.chunks[current].hand_overs += 1;
    HandOver(pool.links[current]);
    stopped = !WaitUntilAllIdle(pool.links, pool.worker_count, &failure);
  }
  if (stopped) {
    pool.status = failure == kWorkerOutOfMemory ? kStatusOutOfMemory : kStatusWaitFailed;
    *failed = true;
  } else {
    MergeWorkerTrees(pool, *design, trees);
  }
  ReleaseLevelization(context);
  return 1;
}

void ReleaseLevelization(DesignContext* context) {
  if (context == nullptr || context->levelize_pool == nullptr) return;
  auto& pool = *static_cast<LevelizePool*>(context->levelize_pool);
  std::uint32_t failure = 0;
  for (int w = 0; pool.links != nullptr && w < pool.worker_count; ++w) {
    const std::uint32_t code = StopWorker(pool.links[w]);
    if (failure == 0) failure = code;
  }
  if (pool.design != nullptr) ReportWorkerFailure(&pool, pool.design, failure);
  pool.attempt_running = 0;
  for (int w = 0; pool.workers != nullptr && w < pool.worker_count; ++w) {
    LevelizeWorkerState& worker = pool.workers[w];
    for (int k = 0; k < pool.effect_slots; ++k) {
      if (worker.slot_trees != nullptr && worker.slot_trees[k] != nullptr) {
        worker.slot_trees[k]->clear(worker.slot_trees[k]);
        worker.slot_trees[k]->release(worker.slot_trees[k]);
        worker.slot_trees[k] = nullptr;
      }
      if (worker.slot_records != nullptr && worker.slot_records[k].pool != nullptr) {
        NamedPoolDestroy(worker.slot_records[k].pool);
        worker.slot_records[k] = NodeBlocks{};
      }
    }
  }
  if (pool.raw_trees_kept != 0 && pool.workers != nullptr) {
    LevelizeWorkerState& first = pool.workers[0];
    for (int i = 0; i < pool.class_count; ++i) {
      if (first.raw_trees != nullptr && first.raw_trees[i] != nullptr) {
        first.raw_trees[i]->clear(first.raw_trees[i]);
        first.raw_trees[i]->release(first.raw_trees[i]);
        first.raw_trees[i] = nullptr;
      }
      if (first.raw_nodes != nullptr && first.raw_nodes[i].pool != nullptr) {
        NamedPoolDestroy(first.raw_nodes[i].pool);
        first.raw_nodes[i] = NodeBlocks{};
      }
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
