/*
 * Merges two effect lists into one design: it copies the first design and, when the second brings
 * names the first lacks, gives the copy longer arrays from the same pool. A name lookup decides
 * which effects are added, and both source designs are only read.
 */
#include "procedure/model_slots/combined_design.h"

#include <vector>

#include "design/design_host.h"
#include "procedure/model_names/parameter_names.h"

namespace kestrel {

namespace {
// A null name reads as empty, because a string_view must not be built from a null pointer.
std::string_view EffectName(const DesignEffect& effect) {
  return effect.name != nullptr ? std::string_view(effect.name) : std::string_view();
}
}  // namespace

int FindEffectByName(const DesignDescription& design, std::string_view name) {
  for (int e = 0; e < design.effect_count; ++e) {
    if (SameName(EffectName(design.effects[e]), name)) return e;
  }
  return -1;
}

DesignDescription* CombineModelDesigns(const DesignDescription& model, const DesignDescription* hetero,
                                       nuv::HostPool* pool) {
  DesignDescription* combined = CopyDesignDescription(&model, pool);
  if (combined == nullptr) return nullptr;
  std::vector<const DesignEffect*> effects;
  for (int e = 0; e < model.effect_count; ++e) effects.push_back(&model.effects[e]);
  if (hetero != nullptr) {
    for (int e = 0; e < hetero->effect_count; ++e) {
      // The lookup goes against the MODEL effects alone: with A, B there and B, C in the HETERO
      // list, only C is added, giving A, B, C.
      if (FindEffectByName(model, EffectName(hetero->effects[e])) < 0) effects.push_back(&hetero->effects[e]);
    }
  }
  const auto count = static_cast<std::int64_t>(effects.size());
  if (count == model.effect_count) return combined;
  combined->effects = PoolArray<DesignEffect>(pool, count);
  combined->row_entries = PoolArray<EffectRowEntry>(pool, count);
  if (combined->effects == nullptr || combined->row_entries == nullptr) return nullptr;
  for (std::size_t e = 0; e < effects.size(); ++e) {
    DesignEffect& effect = combined->effects[e];
    // This also brings over the source's design pointer and level results, which the assignments
    // below replace.
    effect = *effects[e];
    // Levels and columns are the levelization's to find.
    effect.design = combined;
    effect.combinations = nullptr;
    effect.combination_count = 0;
    effect.column_rows = nullptr;
    effect.column_level_rows = nullptr;
  }
  combined->effect_count = static_cast<std::int32_t>(count);
  return combined;
}

}  // namespace kestrel
