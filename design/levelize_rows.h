#pragma once
// The rows of the levelization passes, moved by the host straight into the
// passes' own row records. Each pass knows once which values it needs
// (continuous values, responses, raw and formatted CLASS values); one host
// layout maps exactly those to fixed offsets of a record, so reading a row
// costs the next-row call and one layout fetch, with no letter string to
// parse and nothing copied afterwards. The threaded passes fill whole
// blocks of records on the reading thread and hand each full block to an
// idle worker (one hand-over per block), which then does all the per-row
// work on it.
#include <cstdint>

#include "design/design_context.h"
#include "design/levelize_pool.h"
#include "module/host/data_sets.h"

namespace kestrel {

// Fills the plan; `raw` (and `formatted` when asked for) must hold
// class_count entries.
void PlanRowRecord(const DesignDescription& design, int response_count, RowRecordParts parts,
                   RowRecordPlan& plan);

// True when the passes may read their records through their own layout:
// the context fetches through the input data set's read layouts.
bool ReadsRowRecords(const DesignContext* context);

// Makes the layout that moves the current observation into a record of the
// plan, with the formatted CLASS values when `formatted` is set and the plan
// has room for them. The context's own read layouts are made first when
// missing (the first fetch of a pass would make them), so that the checks
// of the CLASS variables' formatted widths are reported as before. Null
// when the host cannot make the layout.
nuv::Handle OpenRowRecords(DesignContext* context, const RowRecordPlan& plan, bool formatted);
// The layout that moves the current observation's formatted CLASS values
// alone into a record of the plan (which must have room for them), for a
// pass that moves the rest with OpenRowRecords(..., false); null when the
// host cannot make it.
nuv::Handle OpenFormattedRecords(DesignContext* context, const RowRecordPlan& plan);
void CloseRowRecords(nuv::Handle& layout);

// Moves the current observation into the record.
inline void FetchRowRecord(nuv::Handle layout, std::uint8_t* record) { HostLayoutFetch(layout, record); }

// How the reading thread's part of a threaded attempt ended.
enum class BlockReadResult { kDone, kWorkerFailed, kNoLayout };

// The reading thread of a threaded pass, once the caller has started the
// rows: reads every row the context's next-row routine delivers into the
// pool's chunks, as row records of the pool's plan, and hands each full
// chunk (then the last, also when empty) to an idle worker; one hand-over
// per block, nothing else per row. A chunk's first row number is the count
// of rows read before it plus one. Sets the pool's row counter, hand-over
// counts and attempt flag; leaves the layout it made in the pool (released
// with the pool's workers). kDone once every worker is idle with every
// block worked on; kWorkerFailed with the worker's code in *failure_code;
// kNoLayout when the host could not make the layout (nothing handed over).
BlockReadResult ReadPoolRows(LevelizePool& pool, DesignContext* context, std::uint32_t* failure_code);

// Node storage of the workers' trees: nodes come `per_block` at a time from
// the blocks' own pool. NextNode gives the next free node, cleared (a new
// block when the current one is used up; null when the pool has no
// memory); the caller counts it used once it keeps it.
std::uint8_t* NextNode(NodeBlocks& blocks);
bool MakeBlocks(NodeBlocks& blocks, std::int32_t per_block, std::int32_t node_size);
void ReleaseBlocks(NodeBlocks& blocks);

// A tree of the tree extension keyed by `units` units of `kind` at `offset`;
// ReleaseTree empties and releases one (null afterwards; nothing for null).
nuv::TreeObject* CreateTree(nuv::TreeExtension* trees, std::int32_t units, std::int32_t offset,
                            std::int32_t kind);
void ReleaseTree(nuv::TreeObject*& tree);

// Puts a raw value (`value_size` bytes of a row record) as the key of the
// probe record of a raw-value lookup: the double, or the text blank-padded
// to the largest raw length. Returns the key's address in the probe.
const std::uint8_t* FillRawProbe(const LevelizePool& pool, bool character, std::uint8_t* probe,
                                 const std::uint8_t* value, std::int32_t value_size);

// The memory budget of the threaded passes' blocks, in bytes (64 bits):
// `per_unit` x the host's memory figure. The rules were made for a figure
// in kilobytes (256 x the figure in bytes is then a quarter of the memory);
// this host reports megabytes, so its figure is taken in kilobytes first.
// 0 when the host gives no figure.
std::int64_t MemoryBudget(std::int64_t per_unit);

// Stops every worker of the pool (waiting until each has ended) and
// releases their objects; returns the first failure code a worker's
// failure object carried, 0 when none did.
std::uint32_t StopWorkers(LevelizePool& pool);

}  // namespace kestrel
