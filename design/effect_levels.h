#pragma once
// The level combinations that occur in the data for every effect with CLASS
// members: one pass over the rows, one sorted table per effect. The pass
// runs on the reading thread alone, or hands rows of level indexes to the
// threaded levelization's workers (effect_levels_threaded.cpp).
#include <cstdint>
#include <vector>

#include "design/combination_tree.h"
#include "design/design_context.h"

namespace kestrel {

// One combination: the levels of the nested members, then of the crossed
// members.
using CombinationKey = std::vector<std::int32_t>;
// One per effect; an effect without CLASS members has an empty tree of
// width 1 that nothing fills.
using CombinationTrees = std::vector<CombinationTree>;

// A tree for every effect of the design, each as wide as its key.
CombinationTrees MakeCombinationTrees(const DesignDescription& design);

// The CLASS levels of every row the combination pass read, kept for a later
// pass over the same rows in the same order, which then needs neither the
// formatted values nor the level look-up: `width` levels a row (one per
// CLASS record of the design, in record order), rows in reading order. The
// pass keeps them when it reads every row on the calling thread from the
// formatted values alone and there are at most `row_limit` rows; otherwise
// `complete` stays false and `levels` empty.
struct RowLevelRecord {
  std::int64_t row_limit = 0;
  std::int32_t width = 0;
  bool complete = false;
  std::vector<std::int32_t> levels;
  std::int64_t Rows() const { return width > 0 ? static_cast<std::int64_t>(levels.size()) / width : 0; }
};

// Whether the combination pass over the context's rows takes their levels
// from the formatted CLASS values alone (and so may take them from the
// level pass's trail of those values instead).
bool CombinationPassTakesLevelsAlone(const DesignContext* context);

// Collects the combinations of every effect (counts and tables). Returns 0,
// or the completion code the step ends with when the threaded collection's
// workers failed (the failure is reported; no effect has combinations).
// What the combination trees found goes to `findings`.
[[nodiscard]] int CollectEffectLevels(DesignContext* context, Findings& findings);

// The threaded collection: 1 when it ran (the combinations are in `trees`,
// or *failed is set after a worker failure), 0 when it could not be set up
// (the caller collects on its own thread).
int CollectEffectLevelsThreaded(DesignContext* context, CombinationTrees& trees, bool* failed);

// The key of an effect's combination from the level indexes; false when a
// member has no level.
bool FillCombinationKey(const DesignEffect& effect, const std::int32_t* levels, CombinationKey& key);

}  // namespace kestrel
