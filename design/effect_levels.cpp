#include "design/effect_levels.h"

#include <algorithm>
#include <cstring>

#include "design/design_host.h"
#include "design/level_row_trail.h"
#include "design/levelize_pass.h"
#include "design/row_blocks.h"
#include "design/row_routines.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// The levels met of each effect of one CLASS member, a flag per level of
// that member, put into the effect's tree at the end of the pass: the same
// set as inserting each row's one-level key, without a tree search a row.
class SingleMemberLevelsSeen {
 public:
  explicit SingleMemberLevelsSeen(const DesignDescription& design)
      : records_(static_cast<std::size_t>(design.effect_count), -1),
        seen_(static_cast<std::size_t>(design.effect_count)) {
    for (int e = 0; e < design.effect_count; ++e) {
      const DesignEffect& effect = design.effects[e];
      if (effect.class_member_total != 1 || effect.nested_count + effect.crossed_count != 1) continue;
      const std::int32_t record = effect.nested_count == 1 ? effect.nested[0] : effect.crossed[0];
      records_[static_cast<std::size_t>(e)] = record;
      seen_[static_cast<std::size_t>(e)].assign(
          static_cast<std::size_t>(std::max(design.classes[record].level_count, 0)), 0);
    }
  }
  // Whether the row's combination of effect e is taken here (a member
  // without a level gives none).
  bool Note(int e, const std::int32_t* levels) {
    const std::int32_t record = records_[static_cast<std::size_t>(e)];
    if (record < 0) return false;
    const std::int32_t level = levels[record];
    std::vector<std::uint8_t>& seen = seen_[static_cast<std::size_t>(e)];
    if (level >= 0 && static_cast<std::size_t>(level) >= seen.size()) return false;
    if (level >= 0) seen[static_cast<std::size_t>(level)] = 1;
    return true;
  }
  void PutInto(CombinationTrees& trees) const {
    for (std::size_t e = 0; e < seen_.size(); ++e) {
      for (std::size_t level = 0; level < seen_[e].size(); ++level) {
        const auto key = static_cast<std::int32_t>(level);
        if (seen_[e][level] != 0) trees[e].Insert(&key);
      }
    }
  }

 private:
  std::vector<std::int32_t> records_;  // per effect: its one CLASS member, or -1
  std::vector<std::vector<std::uint8_t>> seen_;
};

// The row's level combination of every effect with CLASS members.
void AddCombinations(const DesignDescription& design, const std::int32_t* levels, CombinationKey& key,
                     CombinationTrees& trees, SingleMemberLevelsSeen& single) {
  for (int e = 0; e < design.effect_count; ++e) {
    const DesignEffect& effect = design.effects[e];
    if (effect.class_member_total == 0) continue;
    if (single.Note(e, levels)) continue;
    // A member without a level gives the row no combination of this effect.
    if (!FillCombinationKey(effect, levels, key)) continue;
    trees[static_cast<std::size_t>(e)].Insert(key.data());
  }
}

// A pass over every row (levelized for every row) uses only the CLASS
// levels: with the data set's own fetch, no usability hook and no
// constructed effect, the levels come from the formatted values alone, as
// MapObservationLevels finds them, without mapping anything else.
bool LevelsAloneServe(const DesignContext* context) {
  const DesignDescription* design = context->design;
  return (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0 && context->variable_hook == nullptr &&
         (design->constructed_count <= 0 || design->constructed_effects == nullptr) &&
         (context->fetch == nullptr || context->fetch == &FetchRowByLetters);
}

// The levels of the observation whose formatted values were just taken.
void LookUpLevelsAlone(DesignContext* context, const MappedFieldsLayout& fields) {
  const DesignDescription* design = context->design;
  for (const MappedFieldsLayout::FormattedClass& field : fields.classes) {
    context->level_indexes[field.record] = ClassLevelIndex(design->classes[field.record],
                                                           context->formatted[field.record]);
  }
}

void MapLevelsAlone(DesignContext* context, const MappedFieldsLayout& fields) {
  FetchMappedFields(context, fields, nullptr);
  LookUpLevelsAlone(context, fields);
}

// Keeps each row's levels in the context's record, when one is asked for
// (see RowLevelRecord), while the pass reads the rows.
class RowLevelKeeper {
 public:
  RowLevelKeeper(DesignContext* context, bool levels_alone)
      : record_(context->row_levels),
        context_(context),
        width_(static_cast<std::size_t>(std::max(context->design->class_count, 0))) {
    if (record_ == nullptr) return;
    record_->complete = false;
    record_->levels.clear();
    record_->width = static_cast<std::int32_t>(width_);
    keeping_ = levels_alone && width_ > 0 && record_->row_limit > 0;
  }
  void Keep() {
    if (!keeping_) return;
    if (record_->Rows() >= record_->row_limit) {
      keeping_ = false;
      record_->levels = {};
      return;
    }
    const std::int32_t* levels = context_->level_indexes;
    record_->levels.insert(record_->levels.end(), levels, levels + width_);
  }
  // Every row was read: the record holds them all.
  void Finish() {
    if (keeping_) record_->complete = true;
  }

 private:
  RowLevelRecord* record_;
  const DesignContext* context_;
  std::size_t width_;
  bool keeping_ = false;
};

void CollectOnThisThread(DesignContext* context, CombinationTrees& trees) {
  DesignDescription* design = context->design;
  const bool levels_alone = LevelsAloneServe(context);
  RowLevelKeeper keeper(context, levels_alone);
  const MappedFieldsLayout fields = levels_alone ? MeasureMappedFields(*context) : MappedFieldsLayout{};
  const bool with_values = (design->flags_a & design_flag_a::kEffectPassWithoutResponses) == 0;
  std::vector<double> responses(with_values ? static_cast<std::size_t>(context->response_count) : 0);
  double weight = 0;
  double frequency = 0;
  CombinationKey key;
  SingleMemberLevelsSeen single(*design);
  const bool every_row = (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  constexpr std::uint32_t kIgnoredFlags = observation_flag::kNoLevel | observation_flag::kEmptyMember;

  LevelRowTrail* trail = context->level_trail;
  if (levels_alone && trail != nullptr && trail->ResolveLevels(*design)) {
    // The level pass read these rows in this order and kept which text each
    // value had: their levels need no second read.
    for (std::int64_t row = 0; row < trail->Rows(); ++row) {
      const std::span<const std::int32_t> levels = trail->LevelsOf(row);
      for (const MappedFieldsLayout::FormattedClass& field : fields.classes) {
        context->level_indexes[field.record] = levels[static_cast<std::size_t>(field.record)];
      }
      keeper.Keep();
      AddCombinations(*design, context->level_indexes, key, trees, single);
    }
    keeper.Finish();
    single.PutInto(trees);
    return;
  }
  context->start_rows(context);
  if (levels_alone && DesignRowBlocks::Applies(*context)) {
    // The same rows and formatted values, a block of rows a host call.
    DesignRowBlocks blocks;
    blocks.Start(context, true);
    while (const char* record = blocks.Next(context)) {
      TakeMappedFields(context, fields, record, nullptr, true);
      LookUpLevelsAlone(context, fields);
      keeper.Keep();
      AddCombinations(*design, context->level_indexes, key, trees, single);
    }
    keeper.Finish();
    single.PutInto(trees);
    return;
  }
  while (context->next_row(context) != 0) {
    if (levels_alone) {
      MapLevelsAlone(context, fields);
      keeper.Keep();
      AddCombinations(*design, context->level_indexes, key, trees, single);
      continue;
    }
    const std::uint32_t flags = MapObservationLevels(
        context, with_values && !responses.empty() ? responses.data() : nullptr,
        with_values ? &weight : nullptr, with_values ? &frequency : nullptr);
    if (!every_row && (flags & ~kIgnoredFlags) != 0) continue;
    AddCombinations(*design, context->level_indexes, key, trees, single);
  }
  keeper.Finish();
  single.PutInto(trees);
}

void MakeTables(DesignContext* context, const CombinationTrees& trees) {
  DesignDescription* design = context->design;
  nuv::HostPool* pool = context->data_source->pool;
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    if (effect.class_member_total == 0) continue;
    const CombinationTree& tree = trees[static_cast<std::size_t>(e)];
    const int n = effect.class_member_total;
    KESTREL_ASSERT(tree.width() == n);
    effect.combination_count = static_cast<std::int32_t>(tree.size());
    effect.combination_width = n;
    effect.combinations = PoolArray<std::int32_t>(pool, tree.size() * n);
    const std::vector<std::int32_t> keys = tree.InOrder();
    for (std::int64_t r = 0; r < tree.size(); ++r) {
      const std::int32_t* combination = keys.data() + static_cast<std::ptrdiff_t>(r) * n;
      std::int32_t* row = effect.combinations + static_cast<std::ptrdiff_t>(r) * n;
      // Stored crossed first, then nested: the CLASS member list's order.
      for (int i = 0; i < effect.crossed_count; ++i) row[i] = combination[effect.nested_count + i];
      for (int i = 0; i < effect.nested_count; ++i) row[effect.crossed_count + i] = combination[i];
    }
  }
}

}  // namespace

bool CombinationPassTakesLevelsAlone(const DesignContext* context) {
  return (context->design->flags_a & design_flag_a::kReducedColumns) == 0 && LevelsAloneServe(context);
}

CombinationTrees MakeCombinationTrees(const DesignDescription& design) {
  CombinationTrees trees;
  trees.reserve(static_cast<std::size_t>(std::max(design.effect_count, 0)));
  for (int e = 0; e < design.effect_count; ++e)
    trees.emplace_back(std::max(design.effects[e].class_member_total, 1));
  return trees;
}

bool FillCombinationKey(const DesignEffect& effect, const std::int32_t* levels, CombinationKey& key) {
  key.clear();
  bool complete = true;
  for (int i = 0; i < effect.nested_count; ++i) key.push_back(levels[effect.nested[i]]);
  for (int i = 0; i < effect.crossed_count; ++i) key.push_back(levels[effect.crossed[i]]);
  for (std::int32_t level : key) complete = complete && level >= 0;
  return complete;
}

int CollectEffectLevels(DesignContext* context, Findings& findings) {
  DesignDescription* design = context->design;
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    effect.combination_count = effect.class_member_total == 0 ? 1 : 0;
    effect.combinations = nullptr;
  }
  if (design->class_count == 0) return 0;
  CombinationTrees trees = MakeCombinationTrees(*design);
  bool failed = false;
  if (context->thread_flag == 1 && CollectEffectLevelsThreaded(context, trees, &failed) == 1) {
    if (failed) {
      // No worker tree was merged: collect every combination again on this
      // thread, reading every row from the start, rather than fit the model
      // without its CLASS columns.
      HandOverAtOnce(context->found_while_reading, messages::kCollectedAgain);
      for (CombinationTree& tree : trees) tree.Clear();
      CollectOnThisThread(context, trees);
    }
  } else {
    if (context->thread_flag == 1) ReleaseLevelization(context);
    CollectOnThisThread(context, trees);
  }
  for (CombinationTree& tree : trees) findings.Append(tree.TakeFindings());
  MakeTables(context, trees);
  return 0;
}

}  // namespace kestrel
