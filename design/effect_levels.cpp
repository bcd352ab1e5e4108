#include "design/effect_levels.h"

#include <cstring>
#include <set>
#include <vector>

#include "design/design_host.h"

namespace kestrel {

namespace {

// Key of an observation's combination: nested levels first, then crossed.
void FillKey(const DesignEffect& effect, const std::int32_t* levels, std::vector<std::int32_t>& key) {
  key.clear();
  for (int i = 0; i < effect.nested_count; ++i) key.push_back(levels[effect.nested[i]]);
  for (int i = 0; i < effect.crossed_count; ++i) key.push_back(levels[effect.crossed[i]]);
}

}  // namespace

void CollectEffectLevels(DesignContext* context) {
  DesignDescription* design = context->design;
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    effect.combination_count = effect.class_member_total == 0 ? 1 : 0;
    effect.combinations = nullptr;
  }
  if (design->class_count == 0) return;
  // This build collects on the reading thread; a threaded attempt's state is
  // released first.
  if (context->thread_flag == 1) ReleaseLevelization(context);

  const bool with_values = (design->flags_a & design_flag_a::kEffectPassWithoutResponses) == 0;
  std::vector<double> responses(with_values ? static_cast<std::size_t>(context->response_count) : 0);
  double weight = 0;
  double frequency = 0;
  std::vector<std::set<std::vector<std::int32_t>>> trees(static_cast<std::size_t>(design->effect_count));
  std::vector<std::int32_t> key;
  const bool every_row = (design->flags_b & design_flag_b::kLevelizeEveryRow) != 0;
  constexpr std::uint32_t kIgnoredFlags = observation_flag::kNoLevel | observation_flag::kEmptyMember;

  context->start_rows(context);
  while (context->next_row(context) != 0) {
    const std::uint32_t flags = MapObservationLevels(
        context, with_values && !responses.empty() ? responses.data() : nullptr,
        with_values ? &weight : nullptr, with_values ? &frequency : nullptr);
    if (!every_row && (flags & ~kIgnoredFlags) != 0) continue;
    for (int e = 0; e < design->effect_count; ++e) {
      const DesignEffect& effect = design->effects[e];
      if (effect.class_member_total == 0) continue;
      FillKey(effect, context->level_indexes, key);
      bool negative = false;
      for (std::int32_t level : key) negative |= level < 0;
      if (negative && every_row) continue;
      if (negative) continue;  // a level-less member has no combination
      auto& tree = trees[static_cast<std::size_t>(e)];
      if (tree.find(key) == tree.end()) tree.insert(key);
    }
  }

  nuv::HostPool* pool = context->data_source->pool;
  for (int e = 0; e < design->effect_count; ++e) {
    DesignEffect& effect = design->effects[e];
    if (effect.class_member_total == 0) continue;
    const auto& tree = trees[static_cast<std::size_t>(e)];
    const int n = effect.class_member_total;
    effect.combination_count = static_cast<std::int32_t>(tree.size());
    effect.combination_width = n;
    effect.combinations = PoolArray<std::int32_t>(pool, static_cast<std::int64_t>(tree.size()) * n);
    int r = 0;
    for (const auto& combination : tree) {
      std::int32_t* row = effect.combinations + static_cast<std::ptrdiff_t>(r) * n;
      // Stored crossed first, then nested: the CLASS member list's order.
      for (int i = 0; i < effect.crossed_count; ++i)
        row[i] = combination[static_cast<std::size_t>(effect.nested_count + i)];
      for (int i = 0; i < effect.nested_count; ++i)
        row[effect.crossed_count + i] = combination[static_cast<std::size_t>(i)];
      ++r;
    }
  }
}

}  // namespace kestrel
