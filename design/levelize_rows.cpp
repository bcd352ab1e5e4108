/*
 * Plans how one observation is laid out as a flat record, asks the host for layouts that fill such
 * records, and feeds the records to the worker threads. PlanRowRecord fixes the offsets first;
 * OpenRowRecords and OpenFormattedRecords then turn the same plan into host layouts, so their
 * output lands where the plan's readers look. ReadPoolRows runs on the reading thread, fills one
 * worker's chunk at a time and passes it over through that worker's link. The remaining functions
 * handle the node blocks, trees and lookup keys, the memory estimate, and the stopping of workers.
 */
#include "design/levelize_rows.h"

#include <algorithm>
#include <cstring>

#include "design/pool_blocks.h"
#include "design/row_routines.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/memory.h"

namespace kestrel {

namespace {

// Sizes the host's layout service takes for a slot: a value moved as it is
// stored, or formatted.
constexpr int kLayoutRaw = 8;
constexpr int kLayoutFormatted = 4;
constexpr int kMemoryRecordSize = 64;
constexpr std::int64_t kKilobytesPerMegabyte = 1024;

int RawLength(const DesignVariable& record) {
  return IsCharacter(record.variable) ? record.variable->raw_value_length : 8;
}

// Only the fill state is reset; hand_overs, chunk_size and row_size keep their values, and old
// record bytes stay until they are overwritten.
LevelizeChunk& StartChunk(LevelizeChunk& chunk, std::int64_t first_row) {
  chunk.row_count = 0;
  chunk.cursor = chunk.rows;
  chunk.first_row = first_row;
  return chunk;
}

}  // namespace

// Offsets are handed out by a running size. With two continuous variables, one response, a
// character CLASS variable of raw length 5 and then a numeric one, and formatted widths 8 and 3,
// the continuous values start at 0, the response at 16, the numeric raw value at 24, the raw text
// at 32, the formatted texts at 40 and 56, and the size is 64.
void PlanRowRecord(const DesignDescription& design, int response_count, RowRecordParts parts,
                   RowRecordPlan& plan) {
  KESTREL_ASSERT(plan.raw != nullptr || design.class_count == 0);
  KESTREL_ASSERT(!parts.formatted || plan.formatted != nullptr || design.class_count == 0);
  std::int64_t size = 0;
  plan.continuous = 0;
  size += 8 * static_cast<std::int64_t>(design.continuous_count);
  plan.responses = -1;
  if (parts.responses) {
    plan.responses = static_cast<std::int32_t>(size);
    size += 8 * static_cast<std::int64_t>(response_count);
  }
  plan.numeric_raw = static_cast<std::int32_t>(size);
  // Numeric variables get their offsets in a loop of their own, which keeps their doubles side by
  // side; raw[i] therefore need not grow with i.
  for (int i = 0; i < design.class_count; ++i) {
    if (IsCharacter(design.classes[i].variable)) continue;
    plan.raw[i] = static_cast<std::int32_t>(size);
    size += 8;
  }
  for (int i = 0; i < design.class_count; ++i) {
    if (!IsCharacter(design.classes[i].variable)) continue;
    plan.raw[i] = static_cast<std::int32_t>(size);
    // Room for a terminating zero: the text is handed on as a C string.
    size += RoundUpTo8(RawLength(design.classes[i]) + 1);
  }
  // Later code tests this pointer to learn whether the record has formatted texts. The array it
  // pointed to is not freed here.
  if (!parts.formatted) plan.formatted = nullptr;
  for (int i = 0; parts.formatted && i < design.class_count; ++i) {
    plan.formatted[i] = static_cast<std::int32_t>(size);
    size += RoundUpTo8(static_cast<std::int64_t>(design.classes[i].formatted_width) + 1);
  }
  // The minimum of 8 keeps the record size above zero even for a design without variables, so a
  // cursor stepping by it still advances.
  plan.size = RoundUpTo8(std::max<std::int64_t>(size, 8));
}

bool ReadsRowRecords(const DesignContext* context) {
  return context != nullptr && context->fetch == &FetchRowByLetters && context->data_source != nullptr &&
         context->data_source->data_set != nullptr;
}

// Returns null when the host cannot begin a layout; otherwise the caller keeps the handle until
// CloseRowRecords. Variables without attributes get no slot, so their bytes in the record are not
// written through this layout.
nuv::Handle OpenRowRecords(DesignContext* context, const RowRecordPlan& plan, bool formatted) {
  KESTREL_ASSERT(ReadsRowRecords(context) && context->design != nullptr);
  ModelDataSource* source = context->data_source;
  const int mode = formatted ? 1 : context->fetch_mode;
  const bool with_formatted = formatted && plan.formatted != nullptr;
  EnsureRowLayouts(context, mode);
  const DesignDescription& design = *context->design;
  // A plan without responses has offset -1; the count is then 0 and no slot is added at a negative
  // offset.
  const int responses = plan.responses >= 0 ? context->response_count : 0;
  nuv::Handle layout = nullptr;
  if (HostLayoutBegin(source->data_set, design.continuous_count + responses + 2 * design.class_count + 1,
                      &layout) != 0 ||
      layout == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < design.continuous_count; ++i) {
    if (const nuv::VariableAttributes* v = design.continuous[i].variable) {
      HostLayoutAdd(layout, v->number, plan.continuous + 8 * i, 8, kLayoutRaw);
    }
  }
  for (int j = 0; j < responses; ++j) {
    // A character response never reaches the passes: the driver refuses it.
    const nuv::VariableAttributes* v = context->responses[j].variable;
    if (v != nullptr && !IsCharacter(v))
      HostLayoutAdd(layout, v->number, plan.responses + 8 * j, 8, kLayoutRaw);
  }
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    if (record.variable == nullptr) continue;
    HostLayoutAdd(layout, record.variable->number, plan.raw[i], RawLength(record), kLayoutRaw);
    if (with_formatted) {
      HostLayoutAdd(layout, record.variable->number, plan.formatted[i], record.formatted_width,
                    kLayoutFormatted);
    }
  }
  HostLayoutEnd(layout);
  return layout;
}

// Uses the same offsets as the full record, so a formatted-only fetch can complete a record whose
// raw values are already in place.
nuv::Handle OpenFormattedRecords(DesignContext* context, const RowRecordPlan& plan) {
  KESTREL_ASSERT(ReadsRowRecords(context) && context->design != nullptr);
  if (plan.formatted == nullptr) return nullptr;
  const DesignDescription& design = *context->design;
  nuv::Handle layout = nullptr;
  if (HostLayoutBegin(context->data_source->data_set, design.class_count + 1, &layout) != 0 ||
      layout == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    if (record.variable == nullptr) continue;
    HostLayoutAdd(layout, record.variable->number, plan.formatted[i], record.formatted_width,
                  kLayoutFormatted);
  }
  HostLayoutEnd(layout);
  return layout;
}

// Clearing the handle makes a second call harmless and lets ReadPoolRows open a new layout, since
// it does so only when the handle is null.
void CloseRowRecords(nuv::Handle& layout) {
  if (layout == nullptr) return;
  HostLayoutRelease(layout);
  layout = nullptr;
}

// Row numbers start at 1. With chunks of 100 and 250 rows, the chunks start at rows 1, 101 and
// 201, and the last one holds 50 rows.
BlockReadResult ReadPoolRows(LevelizePool& pool, DesignContext* context, std::uint32_t* failure_code) {
  KESTREL_ASSERT(context != nullptr && pool.worker_count > 0 && pool.chunks != nullptr);
  const std::int32_t size = pool.plan.size;
  pool.attempt_running = 1;
  pool.row_counter = 0;
  for (int k = 0; k < pool.worker_count; ++k) pool.chunks[k].hand_overs = 0;
  int current = 0;
  LevelizeChunk* chunk = &StartChunk(pool.chunks[0], 1);
  std::int64_t& rows = pool.row_counter;
  while (context->next_row(context) != 0) {
    // The layout is opened at the first row, so a failure here returns before any chunk has been
    // handed over.
    if (pool.row_layout == nullptr) {
      pool.row_layout = OpenRowRecords(context, pool.plan, false);
      if (pool.row_layout == nullptr) return BlockReadResult::kNoLayout;
    }
    KESTREL_ASSERT(chunk->row_count < chunk->chunk_size && chunk->row_size == size);
    FetchRowRecord(pool.row_layout, chunk->cursor);
    chunk->cursor += size;
    ++rows;
    if (++chunk->row_count == chunk->chunk_size) {
      // The chunk is updated before HandOver because the worker may use it from then on; the
      // reader fills a chunk again only after FindIdleWorker has returned its worker.
      chunk->hand_overs += 1;
      HandOver(pool.links[current]);
      current = FindIdleWorker(pool.links, pool.worker_count, failure_code);
      if (current < 0) return BlockReadResult::kWorkerFailed;
      // The counter already includes the row just stored, so the next chunk begins one later.
      chunk = &StartChunk(pool.chunks[current], rows + 1);
    }
  }
  // The last chunk is handed over even when it is empty, as after 200 rows in chunks of 100;
  // workers must accept a row count of 0.
  chunk->hand_overs += 1;
  HandOver(pool.links[current]);
  return WaitUntilAllIdle(pool.links, pool.worker_count, failure_code) ? BlockReadResult::kDone
                                                                       : BlockReadResult::kWorkerFailed;
}

// Does not advance `used`: the caller raises it once the node is kept. Until then another call
// returns the same node, zeroed again. Full blocks are not freed here but go with their pool.
std::uint8_t* NextNode(NodeBlocks& blocks) {
  if (blocks.block == nullptr || blocks.used == blocks.per_block) {
    const std::int64_t bytes = static_cast<std::int64_t>(blocks.per_block) * blocks.node_size;
    auto* block = static_cast<std::uint8_t*>(NamedPoolAllocate(blocks.pool, bytes));
    if (block == nullptr) return nullptr;
    blocks.block = block;
    blocks.used = 0;
  }
  std::uint8_t* node = blocks.block + static_cast<std::ptrdiff_t>(blocks.used) * blocks.node_size;
  std::memset(node, 0, static_cast<std::size_t>(blocks.node_size));
  return node;
}

// The NextNode call allocates the first block without using up a node, so lack of memory shows at
// set-up. After a failure the pool may still exist, and ReleaseBlocks frees it.
bool MakeBlocks(NodeBlocks& blocks, std::int32_t per_block, std::int32_t node_size) {
  blocks.pool = CreateNamedPool(nullptr);
  blocks.per_block = per_block;
  blocks.node_size = node_size;
  return blocks.pool != nullptr && NextNode(blocks) != nullptr;
}

void ReleaseBlocks(NodeBlocks& blocks) {
  if (blocks.pool != nullptr) NamedPoolDestroy(blocks.pool);
  blocks = NodeBlocks{};
}

nuv::TreeObject* CreateTree(nuv::TreeExtension* trees, std::int32_t units, std::int32_t offset,
                            std::int32_t kind) {
  const nuv::TreeKeyDescription key{units, offset, kind, 1};
  return trees->create_tree(trees, &key);
}

void ReleaseTree(nuv::TreeObject*& tree) {
  if (tree == nullptr) return;
  tree->clear(tree);
  tree->release(tree);
  tree = nullptr;
}

// Writes the key at the offset it has in a tree node, so the probe can stand in for a node in a
// lookup. With a largest raw length of 8, a 3-byte text is followed by 5 blanks; without them,
// leftovers of an earlier, longer value would enter the comparison.
const std::uint8_t* FillRawProbe(const LevelizePool& pool, bool character, std::uint8_t* probe,
                                 const std::uint8_t* value, std::int32_t value_size) {
  std::uint8_t* key = probe + RawKeyOffset(character);
  if (character) {
    KESTREL_ASSERT(value_size <= pool.largest_raw_length);
    std::memcpy(key, value, static_cast<std::size_t>(value_size));
    std::memset(key + value_size, ' ', static_cast<std::size_t>(pool.largest_raw_length - value_size));
  } else {
    std::memcpy(key, value, sizeof(double));
  }
  return key;
}

// Returns 0 when the host gives no information or a negative figure. A first word of 2048 gives
// 2097152 times per_unit.
std::int64_t MemoryBudget(std::int64_t per_unit) {
  std::int32_t record[kMemoryRecordSize / 4] = {};
  if (HostMemoryInfo(record, kMemoryRecordSize) != 0) return 0;
  const std::int64_t kilobytes = static_cast<std::int64_t>(std::max(record[0], 0)) * kKilobytesPerMegabyte;
  return kilobytes * per_unit;
}

std::uint32_t StopWorkers(LevelizePool& pool) {
  std::uint32_t failure = 0;
  // The loop goes on after a failure so that each worker is stopped; the first nonzero code is the
  // one returned.
  for (int k = 0; pool.links != nullptr && k < pool.worker_count; ++k) {
    const std::uint32_t code = StopWorker(pool.links[k]);
    if (failure == 0) failure = code;
  }
  return failure;
}

}  // namespace kestrel
