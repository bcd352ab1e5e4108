// The threaded levelization: set-up, the reading thread's attempt, the
// workers' work on a chunk, the merge and the release.
#include <algorithm>
#include <cstring>
#include <limits>

#include "design/design_host.h"
#include "design/levelize_pool.h"
#include "design/levelize_rows.h"
#include "design/pool_blocks.h"
#include "kernels/thread_switches.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/threads.h"

namespace kestrel {

namespace {

constexpr char kPoolName[] = "Levelize pool";
constexpr std::int32_t kFormattedNodesPerBlock = 50;
constexpr std::int32_t kRawNodesPerBlock = 25;
constexpr std::int64_t kPassBlockKind = 12294;
constexpr std::int64_t kRawTextKind = 12292;
constexpr int kObservationCountItem = 3;
constexpr std::int64_t kBudgetPerMemoryUnit = 256;
// This floor wins over the memory budget when ChunkSize works the size out itself; a chunk size
// that the caller set can still be cut below it.
constexpr std::int32_t kSmallestChunk = 20;
constexpr std::int32_t kChunkWithoutCount = 1000;
// From this many rows on, a chunk is a quarter instead of half of a worker's even share. With 8
// workers, 199999 rows give 199999 / 16 = 12499 rows a chunk, and 200000 rows give 200000 / 32 =
// 6250, before the budget is applied.
constexpr std::int64_t kQuarterShareFrom = 200000;
// More workers than this gain nothing and cost a thread each.
constexpr int kMostWorkers = 256;

// SetUp replaces a letter that fails this test with the design's default order.
bool KnownOrder(std::int32_t letter) {
  return letter == 'D' || letter == 'F' || letter == 'I' || letter == 'M' || letter == 'X' || letter == 'Y' ||
         letter == 'Z';
}

// Orders that need every row counted: the worker formats every value.
bool CountsEveryRow(std::int32_t letter) {
  // For the other letters LevelizeWorkUnit skips a raw value the worker has already met, so a
  // node's count then tells how many distinct raw values gave that text, not how many rows.
  return letter == 'F' || letter == 'X' || letter == 'Y' || letter == 'Z';
}

// ---- the work unit ----

// Puts the formatted text of the value into the worker's FormatSlot output.
int FormatValue(LevelizeWorkerState& worker, int i, bool character, const std::uint8_t* value,
                int value_size) {
  // The slot belongs to this worker alone, so it is filled and read without a lock. Its output
  // lasts until the worker's next FormatValue, so a caller must use it before formatting another
  // value.
  FormatSlot* slot = worker.format_slot;
  if (character) {
    std::memcpy(slot->raw_text, value, static_cast<std::size_t>(value_size));
    slot->raw_text[value_size] = '\0';
    slot->raw_length = value_size;
  } else {
    // The value sits at a byte offset of a row record, so its bytes are copied instead of being
    // read through a double pointer.
    std::memcpy(&slot->number, value, sizeof slot->number);
  }
  return FetchFormattedValue(slot, i);
}

// The value's raw-value node: found, or new (formatted here). Sets *formatted
// when the slot's output holds the value's formatted text.
enum class RawLookup { kFound, kNew, kNoMemory, kFormatFailed };

// On kNew the value's text is left in the worker's format slot, ready for AddFormattedValue. On
// kFound nothing was formatted and the slot still holds an earlier value, so the caller must call
// FormatValue itself if it needs the text.
RawLookup FindOrAddRawValue(LevelizeWorkerState& worker, int i, const DesignVariable& record,
                            const std::uint8_t* value, int value_size, bool keep_formatted) {
  LevelizePool& pool = *worker.owner;
  const bool character = IsCharacterRecord(record);
  auto* probe = reinterpret_cast<std::uint8_t*>(worker.pad);
  const std::uint8_t* key = FillRawProbe(pool, character, probe, value, value_size);
  // The index holds every node of the worker's raw-value tree: a value it
  // lacks is new to the tree too.
  RecordIndex& index = worker.raw_index[i];
  const std::uint64_t hash = HashKey(key, index.key_length);
  if (FindRecord(index, key, hash) != nullptr) return RawLookup::kFound;
  std::uint8_t* fresh = NextNode(worker.raw_nodes[i]);
  if (fresh == nullptr) return RawLookup::kNoMemory;
  // The key is copied in its padded form, exactly as it was hashed, so the tree and the index
  // compare the same bytes.
  std::memcpy(fresh + index.key_offset, key, static_cast<std::size_t>(index.key_length));
  char* formatted_copy = nullptr;
  if (character) {
    auto* node = reinterpret_cast<CharacterRawNode*>(fresh);
    // The pointer leads into the node itself, so a byte copy of the node still points at the
    // original; MergeRawTrees sets it again for that reason.
    node->key_at = node->key;
    // The formatted copy starts behind the key, which takes the largest raw length of all
    // character variables and not just this variable's own. MakeWorker sizes the node for both
    // parts.
    formatted_copy = node->key + pool.largest_raw_length;
    node->level_index = -1;
  } else {
    auto* node = reinterpret_cast<NumericRawNode*>(fresh);
    formatted_copy = node->formatted;
    node->level_index = -1;
  }
  nuv::TreeObject* tree = worker.raw_trees[i];
  [[maybe_unused]] void* inserted = tree->insert(tree, fresh);
  KESTREL_ASSERT(inserted == fresh);
  // Counting the node used right after the insert matters: until then NextNode would hand out the
  // same memory again, although the tree already holds it.
  worker.raw_nodes[i].used += 1;
  if (!AddRecord(index, fresh, hash)) return RawLookup::kNoMemory;
  if (FormatValue(worker, i, character, value, value_size) != formatted_value_status::kOk) {
    return RawLookup::kFormatFailed;
  }
  if (keep_formatted) {
    // The copy the effect-level pass looks levels up by.
    const int w = record.formatted_width;
    // The text is cut to the variable's formatted width or blank-padded up to it. With a width of
    // 8, an output of 5 characters is followed by 3 blanks, and one of 12 keeps its first 8.
    const auto length = static_cast<int>(std::min<std::int64_t>(worker.format_slot->output_length, w));
    std::memset(formatted_copy, ' ', static_cast<std::size_t>(w));
    std::memcpy(formatted_copy, worker.format_slot->output, static_cast<std::size_t>(length));
    if (record.keep_leading_blanks == 0) JustifyText(formatted_copy, w, 'l');
  }
  return RawLookup::kNew;
}

// Raw value rule of the single-thread pass: a missing numeric value
// replaces, a smaller one replaces one that is not missing; a raw text that
// compares lower replaces.
void KeepRepresentative(bool character, double* number, char* text, int length, double candidate_number,
                        const char* candidate_text) {
  // The result does not depend on the order in which finite numbers arrive: 5, 3, 4 leaves 3. Once
  // a missing value is kept, a finite one no longer replaces it, but another missing value does.
  // Both the workers and MergeLevels use this rule, so a level split over several workers ends
  // with the same kind of representative.
  if (character) {
    if (std::memcmp(candidate_text, text, static_cast<std::size_t>(length)) < 0) {
      std::memcpy(text, candidate_text, static_cast<std::size_t>(length));
    }
  } else if (IsNonFinite(candidate_number) || (!IsNonFinite(*number) && candidate_number < *number)) {
    *number = candidate_number;
  }
}

// Reads the text from the worker's format slot, so the value must have been formatted successfully
// just before. Returns false only when there is no memory for a node.
bool AddFormattedValue(LevelizeWorkerState& worker, int i, bool character, const std::uint8_t* value,
                       int value_size, std::int64_t increment, std::int64_t row_number) {
  LevelizePool& pool = *worker.owner;
  const int widest = pool.design->widest_value;
  // The node is filled before it is known whether the text is new, since the insert is also the
  // lookup. If the tree already has the key, the node is not counted used and the next call gets
  // it again, cleared.
  auto* node = reinterpret_cast<WorkerLevelNode*>(NextNode(worker.formatted_nodes[i]));
  if (node == nullptr) return false;
  const FormatSlot& slot = *worker.format_slot;
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(slot.output_length, widest));
  // The tree compares the widest formatted length of the design, so the key is blank-padded to
  // that length, whatever the variable's own width. Equal texts would otherwise differ in their
  // tails.
  std::memset(node->key, ' ', static_cast<std::size_t>(widest));
  std::memcpy(node->key, slot.output, length);
  node->key_at = node->key;
  double number = 0;
  if (!character) std::memcpy(&number, value, sizeof number);
  nuv::TreeObject* tree = worker.formatted_trees[i];
  auto* found = static_cast<WorkerLevelNode*>(tree->insert(tree, node));
  if (found == node) {
    worker.formatted_nodes[i].used += 1;
    node->count = increment;
    // A worker gets its blocks in reading order, so the row that makes the node has the lowest row
    // number this worker will see for the text. That is why the branch for a known text leaves
    // first_row alone.
    node->first_row = row_number;
    node->raw_number = character ? 0 : number;
    node->raw_length = character ? value_size : 0;
    if (character) {
      // The raw text lies behind the key in the same node; MakeWorker adds the variable's raw
      // length to the node size for it.
      node->raw_text = node->key + widest;
      std::memcpy(node->raw_text, value, static_cast<std::size_t>(value_size));
    }
    return true;
  }
  // The new node is dropped here; only its count and its raw value pass into the one the tree
  // already holds.
  found->count += increment;
  KeepRepresentative(character, &found->raw_number, found->raw_text, found->raw_length, number,
                     reinterpret_cast<const char*>(value));
  return true;
}

// The worker's share of the pass: every row of its block that can be
// levelized (or every row when the design levelizes them all) widens its
// ranges and adds each CLASS value to its trees.
int LevelizeWorkUnit(void* argument) {
  // Runs on the worker's thread and touches only this worker's trees, ranges and format slot,
  // while the design, pass and plan are read. Returns 0 when the block is done, or the unit's
  // failure code at the first value that fails, leaving the rest of the block unread.
  auto& worker = *static_cast<LevelizeWorkerState*>(argument);
  LevelizePool& pool = *worker.owner;
  const DesignDescription& design = *pool.design;
  const LevelizePass& pass = *pool.pass;
  const RowRecordPlan& plan = pool.plan;
  const LevelizeChunk& chunk = *worker.chunk;
  const bool every_row = (design.flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  // The threaded pass runs only without a frequency variable: every row counts 1.
  const std::int64_t increment = FrequencyIncrement(false, 0);
  // The last block handed over may be empty; the loop then does nothing and the unit succeeds.
  for (int r = 0; r < chunk.row_count; ++r) {
    // The offset is computed in pointer width, as row number times row size could exceed 32 bits
    // in a large block.
    const std::uint8_t* row = chunk.rows + static_cast<std::ptrdiff_t>(r) * chunk.row_size;
    if (!RecordUsable(pass, design, plan, row) && !every_row) continue;
    WidenRanges(worker.minimum, worker.maximum, design.continuous_count, plan, row);
    // Row numbers run over the whole data set, not the block: with first_row 1001, the row at r =
    // 4 is number 1005. Skipped rows keep their numbers.
    const std::int64_t row_number = chunk.first_row + r;
    for (int i = 0; i < design.class_count; ++i) {
      const DesignVariable& record = design.classes[i];
      const bool character = IsCharacterRecord(record);
      const std::uint8_t* value = row + plan.raw[i];
      const int size = pool.value_sizes[i];
      // When every row is levelized, rows that are not usable get this far too, so a missing value
      // must be dropped here unless the variable takes missing as a level. A variable that
      // excludes missing values drops them in either mode.
      if ((every_row && record.missing_as_level == 0) || record.missing_excluded != 0) {
        double number = 0;
        if (!character) std::memcpy(&number, value, sizeof number);
        const bool missing = character ? TrimmedTextLength(reinterpret_cast<const char*>(value), size) == 0
                                       : IsNonFinite(number);
        // Skips this variable only; the row's other CLASS values are still added.
        if (missing) continue;
      }
      const RawLookup lookup = FindOrAddRawValue(worker, i, record, value, size, pool.effect_levels != 0);
      if (lookup == RawLookup::kNoMemory) return kUnitOutOfMemory;
      if (lookup == RawLookup::kFormatFailed) return kUnitFormatFailed;
      if (lookup == RawLookup::kFound) {
        // The raw value was met before, so its text already has a node in the formatted tree.
        // Orders that do not count rows need nothing more, which saves formatting repeated values.
        if (!CountsEveryRow(record.order)) continue;
        if (FormatValue(worker, i, character, value, size) != formatted_value_status::kOk) {
          return kUnitFormatFailed;
        }
      }
      if (!AddFormattedValue(worker, i, character, value, size, increment, row_number))
        return kUnitOutOfMemory;
    }
  }
  return 0;
}

// ---- set-up ----

// The workers read the rows from records the reading thread moved through
// the context's data set (ReadsRowRecords), each counting 1: a usability
// hook or a frequency variable keeps the pass on one thread.
bool ThreadsWanted(DesignContext* context, const DesignDescription* design, const LevelizePass* pass) {
  // The last checks hold the pass to rows that come from this very context, because
  // RunThreadedLevelization casts the pass's data source back to a DesignContext.
  if (context->thread_flag != 1 || design->class_count <= 0 || pass->usability_hook != nullptr ||
      pass->has_frequency || pass->data_source != context || !ReadsRowRecords(context)) {
    return false;
  }
  for (int i = 0; i < design->class_count; ++i) {
    const nuv::VariableAttributes* v = design->classes[i].variable;
    // MakeFormatPool addresses the variables by these numbers, so each CLASS variable must have a
    // positive one.
    if (v == nullptr || v->number <= 0) return false;
  }
  return true;
}

// Two workers per processor, up to the limit: 4 processors give 8 workers, and 200 would give 400
// and are held to 256. A result of 0 makes SetUp fail, and the pass stays on one thread.
int WorkerCount() {
  const ThreadOptions options = ReadThreadOptions();
  if (options.status != nuv::completion::kSuccess || options.threads_on == 0) return 0;
  const std::int64_t workers = 2 * static_cast<std::int64_t>(options.cpu_count);
  return workers <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(workers, kMostWorkers));
}

// The row records of the pass: continuous and raw CLASS values.
void PlanRecords(LevelizePool& pool, const DesignDescription& design) {
  // The plan writes its offsets into the pool's own array, so SetUp must have allocated
  // value_offsets and value_sizes before this runs.
  pool.plan.raw = pool.value_offsets;
  pool.plan.formatted = nullptr;
  PlanRowRecord(design, 0, RowRecordParts{false, false}, pool.plan);
  pool.row_size = pool.plan.size;
  pool.largest_raw_length = 0;
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    pool.value_sizes[i] = IsCharacterRecord(record) ? record.variable->raw_value_length : 8;
    if (IsCharacterRecord(record))
      pool.largest_raw_length = std::max(pool.largest_raw_length, pool.value_sizes[i]);
  }
}

// Needs the worker count and the row size, so it runs after PlanRecords. Take a budget of 8000000
// bytes, 4 workers and rows of 100 bytes, so one row for each worker costs 400. A caller's chunk
// of 30000 rows would need 12000000 bytes and is cut to 8000000 / 400 = 20000.
std::int32_t ChunkSize(const LevelizePool& pool, nuv::Handle data_set) {
  const std::int64_t budget = MemoryBudget(kBudgetPerMemoryUnit);
  const std::int64_t cost = static_cast<std::int64_t>(pool.worker_count) * pool.row_size;
  if (pool.made_here == 0 && pool.chunk_size > 0) {
    if (static_cast<std::int64_t>(pool.chunk_size) * cost > budget) {
      return static_cast<std::int32_t>(std::max<std::int64_t>(budget / cost, 1));
    }
    return pool.chunk_size;
  }
  std::int64_t n = 0;
  // A failed query is treated like an empty or unknown count: the share stays at
  // kChunkWithoutCount.
  if (xoinfo(data_set, kObservationCountItem, &n) != 0) n = 0;
  std::int64_t share = kChunkWithoutCount;
  if (n >= kQuarterShareFrom) {
    share = n / (4 * static_cast<std::int64_t>(pool.worker_count));
  } else if (n >= 1) {
    share = n / (2 * static_cast<std::int64_t>(pool.worker_count));
  }
  // Sizes chosen here may use a fifth of the budget. With 8000000 bytes, 4 workers and 100-byte
  // rows the limit is 8000000 / 2000 = 4000 rows, so a data set of 100000 rows, whose share is
  // 12500, gets chunks of 4000.
  const std::int64_t by_budget = budget / (5 * cost);
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(kSmallestChunk, std::min<std::int64_t>({share, by_budget, INT32_MAX})));
}

// Builds worker k together with the chunk, format slot and link of the same index. On false the
// worker may be half built; what was made stays in the pool, and LevelizePoolFree releases it,
// testing the arrays for null. That relies on the zeroed allocations.
bool MakeWorker(LevelizePool& pool, int k, const DesignDescription& design) {
  LevelizeWorkerState& worker = pool.workers[k];
  nuv::NamedPool* named = pool.named_pool;
  const int classes = design.class_count;
  worker.owner = &pool;
  worker.index = k;
  worker.chunk = &pool.chunks[k];
  worker.formatted_trees = AllocateZeroed<nuv::TreeObject*>(named, classes);
  worker.raw_trees = AllocateZeroed<nuv::TreeObject*>(named, classes);
  worker.formatted_nodes = AllocateZeroed<NodeBlocks>(named, classes);
  worker.raw_nodes = AllocateZeroed<NodeBlocks>(named, classes);
  // The probe record of the raw-value lookups: a node's header and key.
  worker.pad = AllocateZeroed<char>(named, kCharacterRawKeyOffset + std::max(pool.largest_raw_length, 8) + 8);
  const int continuous = design.continuous_count;
  worker.raw_index = AllocateZeroed<RecordIndex>(named, classes);
  worker.minimum = AllocateZeroed<double>(named, continuous);
  worker.maximum = AllocateZeroed<double>(named, continuous);
  if (worker.formatted_trees == nullptr || worker.raw_trees == nullptr || worker.formatted_nodes == nullptr ||
      worker.raw_nodes == nullptr || worker.pad == nullptr || worker.raw_index == nullptr ||
      (continuous > 0 && (worker.minimum == nullptr || worker.maximum == nullptr))) {
    return false;
  }
  // The ranges start inverted, so the first value a worker meets sets both ends.
  for (int i = 0; i < continuous; ++i) {
    worker.minimum[i] = std::numeric_limits<double>::max();
    worker.maximum[i] = -std::numeric_limits<double>::max();
  }
  const std::int32_t widest = design.widest_value;
  for (int i = 0; i < classes; ++i) {
    const DesignVariable& record = design.classes[i];
    const bool character = IsCharacterRecord(record);
    const std::int32_t w = record.formatted_width;
    // Room for the node's header, the key at the widest formatted length and, for text, the raw
    // value behind it. A widest length of 16 and a raw length of 10 give 98, rounded up to 104.
    const std::int32_t formatted_size = RoundUpTo8(widest + 72 +
                                                   (character ? record.variable->raw_value_length : 0));
    // The raw node holds its key and then the formatted copy. For text with w = 8 and a largest
    // raw length of 20 that is 68, rounded up to 72; a numeric node with w = 8 takes 40.
    const std::int32_t raw_size = character ? RoundUpTo8(w + pool.largest_raw_length + 40)
                                            : RoundUpTo8(w + 32);
    worker.formatted_trees[i] = CreateTree(pool.trees, widest, kWorkerLevelKeyOffset, nuv::kTreeKeyBytes);
    worker.raw_trees[i] = character ? CreateTree(pool.trees, pool.largest_raw_length, kCharacterRawKeyOffset,
                                                 nuv::kTreeKeyBytes)
                                    // The double's bytes: a total order, missing values included.
                                    : CreateTree(pool.trees, sizeof(double), kNumericRawKeyOffset,
                                                 nuv::kTreeKeyBytes);
    // The order of the tests matters: the record index takes its memory from the raw nodes' pool,
    // which MakeBlocks has to create first.
    if (worker.formatted_trees[i] == nullptr || worker.raw_trees[i] == nullptr ||
        !MakeBlocks(worker.formatted_nodes[i], kFormattedNodesPerBlock, formatted_size) ||
        !MakeBlocks(worker.raw_nodes[i], kRawNodesPerBlock, raw_size) ||
        !MakeRecordIndex(worker.raw_index[i], worker.raw_nodes[i].pool, RawKeyOffset(character),
                         RawKeyLength(pool, character))) {
      return false;
    }
  }
  LevelizeChunk& chunk = pool.chunks[k];
  chunk.worker = k;
  chunk.chunk_size = pool.chunk_size;
  chunk.row_size = pool.row_size;
  chunk.rows = AllocateZeroed<std::uint8_t>(named,
                                            static_cast<std::int64_t>(pool.row_size) * pool.chunk_size);
  chunk.cursor = chunk.rows;
  worker.format_slot = &pool.format_pool->slots[k];
  worker.link = &pool.links[k];
  // The links of all workers share one sync object, so the reading thread can wait on a single
  // object for a change in any worker.
  worker.link->changed = pool.changed;
  // The run keeps the address of the row count, not its value, because the chunk is filled again
  // for each block.
  worker.run = WorkerRun{worker.link, &LevelizeWorkUnit, &worker, &chunk.row_count};
  return chunk.rows != nullptr;
}

// The format pool gets one slot per worker, so that workers can format at the same time. A format
// pool that was made but is refused here stays in the pool and is released by LevelizePoolFree.
bool MakeFormatPool(LevelizePool& pool, const DesignDescription& design, nuv::Handle data_set) {
  auto* numbers = AllocateZeroed<std::int32_t>(pool.named_pool, design.class_count);
  if (numbers == nullptr) return false;
  for (int i = 0; i < design.class_count; ++i) numbers[i] = design.classes[i].variable->number;
  int status = 0;
  pool.format_pool = FormatPoolCreate(data_set, numbers, design.class_count, pool.worker_count, &status,
                                      design.width_rule);
  NamedPoolFree(pool.named_pool, numbers, 0);
  if (pool.format_pool == nullptr || status != format_pool_status::kOk) return false;
  // The workers' texts must be the ones a single-thread pass reads.
  for (int i = 0; i < design.class_count; ++i) {
    // Keys, node sizes and the final levels are laid out by the design's formatted widths, so a
    // single differing width rejects the threaded pass.
    if (pool.format_pool->widths[i] != design.classes[i].formatted_width) return false;
  }
  return true;
}

// The order of steps matters: the arrays come before the record plan, the row size before the
// chunk size, and the format pool before the workers that take its slots. On false the caller must
// release what was made with LevelizePoolFree.
bool SetUp(LevelizePool& pool, DesignContext* context) {
  DesignDescription& design = *context->design;
  nuv::Handle data_set = context->data_source->data_set;
  // A worker count set by the caller is kept only for a pool that was not made here; otherwise the
  // count is worked out anew for each attempt.
  if (pool.made_here != 0 || pool.worker_count <= 0) pool.worker_count = WorkerCount();
  if (pool.worker_count <= 0) return false;
  pool.effect_levels = pool.force_effect_levels;
  for (int e = 0; e < design.effect_count; ++e) {
    if (design.effects[e].class_member_total > 0) pool.effect_levels = 1;
  }
  pool.named_pool = CreateNamedPool(kPoolName);
  if (pool.named_pool == nullptr) return false;
  pool.class_count = design.class_count;
  pool.workers = AllocateZeroed<LevelizeWorkerState>(pool.named_pool, pool.worker_count);
  pool.chunks = AllocateZeroed<LevelizeChunk>(pool.named_pool, pool.worker_count);
  pool.links = AllocateZeroed<WorkerLink>(pool.named_pool, pool.worker_count);
  pool.value_offsets = AllocateZeroed<std::int32_t>(pool.named_pool, design.class_count);
  pool.value_sizes = AllocateZeroed<std::int32_t>(pool.named_pool, design.class_count);
  pool.changed = CreateSyncObject();
  if (pool.workers == nullptr || pool.chunks == nullptr || pool.links == nullptr ||
      pool.value_offsets == nullptr || pool.value_sizes == nullptr || pool.changed == nullptr) {
    return false;
  }
  // Every ORDER letter is final before any thread starts.
  for (int i = 0; i < design.class_count; ++i) {
    // This changes the design itself, which the workers then read without a lock.
    if (!KnownOrder(design.classes[i].order)) design.classes[i].order = design.default_order;
  }
  PlanRecords(pool, design);
  pool.trees = reinterpret_cast<nuv::TreeExtension*>(LoadHostExtension("qzeavl"));
  if (pool.trees == nullptr) return false;
  pool.chunk_size = ChunkSize(pool, data_set);
  if (!MakeFormatPool(pool, design, data_set)) return false;
  for (int k = 0; k < pool.worker_count; ++k) {
    if (!MakeWorker(pool, k, design)) return false;
  }
  pool.workers_made = 1;
  // Threads start only after every worker has been built, so a failure while building leaves no
  // thread running on a half-made pool.
  for (int k = 0; k < pool.worker_count; ++k) {
    if (!StartWorker(pool.links[k], &pool.workers[k].run)) return false;
  }
  return true;
}

// ---- the reading thread ----

// Copies every raw value the other workers met into the first worker's
// raw-value trees, so that they alone map raw values to levels afterwards.
bool MergeRawTrees(LevelizePool& pool, const DesignDescription& design) {
  // May run only when every worker is idle, as it reads their trees from the reading thread.
  // Returns false when there is no memory for a copy.
  LevelizeWorkerState& first = pool.workers[0];
  for (int i = 0; i < design.class_count; ++i) {
    nuv::TreeObject* into = first.raw_trees[i];
    const bool character = IsCharacterRecord(design.classes[i]);
    for (int k = 1; k < pool.worker_count; ++k) {
      nuv::TreeObject* from = pool.workers[k].raw_trees[i];
      for (void* node = from->first(from); node != nullptr; node = from->next(from, node)) {
        // Looks in the tree and not in the first worker's record index, because the copies added
        // here are not entered in that index.
        if (into->find(into, node) != nullptr) continue;
        std::uint8_t* copy = NextNode(first.raw_nodes[i]);
        if (copy == nullptr) return false;
        // The whole node is copied, formatted text included. The workers' nodes for one variable
        // have the same size, so the first worker's size fits the source.
        std::memcpy(copy, node, static_cast<std::size_t>(first.raw_nodes[i].node_size));
        if (character) {
          auto* c = reinterpret_cast<CharacterRawNode*>(copy);
          // Without this the copy's key pointer would lead into the other worker's node, whose
          // blocks LevelizePoolFree releases.
          c->key_at = c->key;
        }
        into->insert(into, copy);
        first.raw_nodes[i].used += 1;
      }
    }
  }
  return true;
}

// Adds the workers' formatted values to the pass's own level trees, copying everything into the
// pass's pool so that the workers' nodes can be released afterwards.
void MergeLevels(LevelizePool& pool, LevelizePass* pass, const DesignDescription& design) {
  // A node whose key was already in the tree is kept here for the next value, so a repeated level
  // costs no new allocation.
  LevelNode* spare = nullptr;
  for (int i = 0; i < design.class_count; ++i) pass->level_counts[i] = 0;
  for (int i = 0; i < design.class_count; ++i) {
    const DesignVariable& record = design.classes[i];
    const bool character = IsCharacterRecord(record);
    const int w = record.formatted_width;
    for (int k = 0; k < pool.worker_count; ++k) {
      nuv::TreeObject* tree = pool.workers[k].formatted_trees[i];
      for (void* item = tree->first(tree); item != nullptr; item = tree->next(tree, item)) {
        const auto* node = static_cast<const WorkerLevelNode*>(item);
        LevelNode* level = spare;
        if (level == nullptr) {
          level = static_cast<LevelNode*>(pass->pool->allocate(pass->pool, pass->node_size, kPassBlockKind));
        }
        // A spare node still carries the key of the value it was last filled for, so it is cleared
        // before each use.
        std::memset(level, 0, static_cast<std::size_t>(pass->node_size));
        // The worker's key is padded to the widest length of the design, while a level's key has
        // the variable's own width. With 16 and 8, the first 8 bytes are taken.
        std::memcpy(level->key, node->key, static_cast<std::size_t>(w));
        auto* found = static_cast<LevelNode*>(
            HostTreeInsert(&pass->level_trees[i], level, w, kLevelKeyOffset));
        if (found == level) {
          spare = nullptr;
          if (character) {
            level->raw.text = static_cast<char*>(
                pass->pool->allocate(pass->pool, node->raw_length + 1, kRawTextKind));
            std::memcpy(level->raw.text, node->raw_text, static_cast<std::size_t>(node->raw_length));
            level->raw_length = node->raw_length;
          } else {
            level->raw.number = node->raw_number;
          }
          level->count = node->count;
          level->first_appearance = node->first_row;
          pass->level_counts[i] += 1;
        } else {
          spare = level;
          found->count += node->count;
          // Blocks go to whichever worker is idle, so a later worker may hold the earlier row. If
          // one worker has a count of 4 from row 1200 and the next a count of 3 from row 300, the
          // level ends with count 7 and first appearance 300.
          found->first_appearance = std::min(found->first_appearance, node->first_row);
          KeepRepresentative(character, &found->raw.number, found->raw.text, found->raw_length,
                             node->raw_number, node->raw_text);
        }
      }
    }
  }
  // After the last value at most one node is left over, and no tree holds it.
  if (spare != nullptr) pass->pool->free(pass->pool, spare, -1, 4);
}

// A code that is neither of the two known worker failures is reported as a failed wait.
[[nodiscard]] PoolStatus StatusOfFailure(std::uint32_t code) {
  if (code == kWorkerOutOfMemory) return PoolStatus::kWorkerOutOfMemory;
  if (code == kWorkerFormatFailed) return PoolStatus::kWorkerFormatFailed;
  return PoolStatus::kWorkerWaitFailed;
}

}  // namespace

// Returns 1 when the workers are running and the pass can go to RunThreadedLevelization. On 0
// nothing of the attempt is left running, and the context's thread flag is cleared, so later calls
// stay on one thread while it remains 0.
int LevelizePoolCreate(DesignContext* context, LevelizePass* pass) {
  KESTREL_ASSERT(context != nullptr && pass != nullptr && context->design != nullptr);
  DesignDescription* design = context->design;
  // Whatever an earlier levelization of the step kept for a combination
  // pass that did not run goes before this attempt makes its own.
  ReleaseLevelization(context);
  auto* pool = static_cast<LevelizePool*>(context->levelize_pool);
  const bool wanted = ThreadsWanted(context, design, pass);
  if (wanted && pool == nullptr) {
    pool = PoolArray<LevelizePool>(SecondPool(), 1, kPassBlockKind);
    if (pool != nullptr) {
      // Marks a pool whose worker count and chunk size are chosen here, as opposed to one the
      // caller placed in the context with its own figures.
      pool->made_here = 1;
      context->levelize_pool = pool;
    }
  }
  if (pool != nullptr) {
    pool->status = PoolStatus::kReady;
    pool->effect_levels = 0;
    pool->ready = 0;
    pool->workers_made = 0;
    pool->design = design;
    pool->pass = pass;
    // The pass gets the pool even if the set-up then fails, so a non-null pointer does not mean
    // that the workers are ready.
    pass->threaded = pool;
  }
  if (wanted && pool != nullptr && SetUp(*pool, context)) {
    pool->ready = 1;
    return 1;
  }
  if (pool != nullptr) {
    // The worker count may be cleared only after this call, which uses it to find the workers
    // whose trees and blocks it must release.
    LevelizePoolFree(pool, design, 1, context->found_while_reading);
    pool->worker_count = 0;
    pool->status = PoolStatus::kSetupFailed;
    pool->effect_levels = 0;
  }
  context->thread_flag = 0;
  return 0;
}

// Returns true when the pass holds the full result. On false no worker's levels or ranges have
// been merged into the pass, because merging begins only after the last step that can report
// failure.
bool RunThreadedLevelization(LevelizePass* pass, DesignDescription* design) {
  auto& pool = *static_cast<LevelizePool*>(pass->threaded);
  KESTREL_ASSERT(pool.worker_count > 0 && pool.ready != 0);
  pass->single_pass = 0;
  pass->start(pass);
  std::uint32_t failure = 0;
  auto* context = static_cast<DesignContext*>(pass->data_source);
  const BlockReadResult result = ReadPoolRows(pool, context, &failure);
  // The raw trees are merged first, and only when effect levels will look values up in them.
  if (result == BlockReadResult::kDone && (pool.effect_levels == 0 || MergeRawTrees(pool, *design))) {
    for (int k = 0; k < pool.worker_count; ++k) {
      MergeRanges(*pass, design->continuous_count, pool.workers[k].minimum, pool.workers[k].maximum);
    }
    MergeLevels(pool, pass, *design);
    // With abort at 0 the first worker's raw trees survive this call if effect levels need them;
    // the threads end in either case.
    LevelizePoolFree(&pool, design, 0, context->found_while_reading);
    return true;
  }
  switch (result) {
    case BlockReadResult::kDone:  // the raw trees could not be merged
      pool.status = PoolStatus::kWorkerOutOfMemory;
      break;
    case BlockReadResult::kWorkerFailed:
      // The status is set before the pool is freed because ReportWorkerFailure, called from there,
      // chooses its message by it.
      pool.status = StatusOfFailure(failure);
      break;
    case BlockReadResult::kNoLayout:  // no row was handed over: as a set-up that failed
      pool.status = PoolStatus::kSetupFailed;
      break;
  }
  pool.effect_levels = 0;
  LevelizePoolFree(&pool, design, 1, context->found_while_reading);
  pool.worker_count = 0;
  return false;
}

void ReportWorkerFailure(LevelizePool* pool, DesignDescription* design, std::uint32_t stop_failure_code,
                         const FindingsReceiver& receiver) {
  // Nothing is reported unless an attempt was running, and the flag is cleared below, so a second
  // release of the same pool does not repeat the messages.
  if (pool->attempt_running == 0) return;
  if (stop_failure_code != 0) {
    HandOverAtOnce(receiver, messages::kWorkerFailed);
    RaiseDesignStatus(design, nuv::completion::kFailed);
    // A worker can fail after the attempt has taken its last chunk: the
    // attempt then has no failure status of its own, so say why here.
    if (!WorkerFailureMessage(pool->status)) pool->status = StatusOfFailure(stop_failure_code);
  }
  pool->attempt_running = 0;
  if (const auto failure = WorkerFailureMessage(pool->status)) {
    HandOverAtOnce(receiver, *failure);
    RaiseDesignStatus(design, nuv::completion::kFailed);
  }
}

void LevelizePoolFree(LevelizePool* pool, DesignDescription* design, int abort,
                      const FindingsReceiver& receiver) {
  if (pool == nullptr) return;
  // The workers are stopped before anything is released, since they use the trees, blocks and
  // format slots freed below. The code StopWorkers returns goes straight into the report.
  ReportWorkerFailure(pool, design, StopWorkers(*pool), receiver);
  CloseRowRecords(pool->row_layout);
  // After a normal end the pool's shell must live on if effect levels are wanted, because the kept
  // trees and their nodes depend on it. A later call with abort set releases the rest.
  const bool keep = abort == 0 && (pool->effect_levels != 0 || pool->force_effect_levels != 0);
  for (int k = 0; pool->workers != nullptr && k < pool->worker_count; ++k) {
    LevelizeWorkerState& worker = pool->workers[k];
    for (int i = 0; i < pool->class_count; ++i) {
      if (worker.formatted_trees != nullptr) ReleaseTree(worker.formatted_trees[i]);
      if (worker.formatted_nodes != nullptr) ReleaseBlocks(worker.formatted_nodes[i]);
      // MergeRawTrees has gathered the raw values in worker 0, so its raw trees and their blocks
      // are the ones to keep; those of the other workers go.
      const bool kept_raw = keep && pool->effect_levels != 0 && k == 0;
      if (kept_raw) continue;
      if (worker.raw_trees != nullptr) ReleaseTree(worker.raw_trees[i]);
      if (worker.raw_nodes != nullptr) ReleaseBlocks(worker.raw_nodes[i]);
    }
  }
  if (keep && pool->effect_levels != 0 && pool->workers != nullptr) pool->raw_trees_kept = 1;
  pool->workers_made = 0;
  FormatPoolFree(&pool->format_pool);
  if (pool->changed != nullptr && !keep) {
    pool->changed->release(pool->changed);
    pool->changed = nullptr;
  }
  if (!keep) {
    // The trees made through the extension were released in the loop above, so the extension can
    // go now.
    if (pool->trees != nullptr) pool->trees->release(pool->trees);
    if (pool->named_pool != nullptr) NamedPoolDestroy(pool->named_pool);
    pool->trees = nullptr;
    pool->named_pool = nullptr;
    // The worker, chunk, link and offset arrays were allocated from the named pool and went with
    // it. Clearing the pointers keeps a later call from walking them: the worker loop stops at
    // once when workers is null.
    pool->workers = nullptr;
    pool->chunks = nullptr;
    pool->links = nullptr;
    pool->value_offsets = nullptr;
    pool->value_sizes = nullptr;
    pool->plan.raw = nullptr;
    pool->class_count = 0;
    pool->ready = 0;
  }
}

}  // namespace kestrel
