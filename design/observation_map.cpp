// Mapping the current observation: its values, the level of every CLASS
// variable, the value and column of every effect, and the flags that say
// whether (and why not) the observation can be used.
#include <cstring>
#include <vector>

#include "design/combination_table.h"
#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "design/levelize_pass.h"
#include "design/row_routines.h"
#include "interface/missing_values.h"

namespace kestrel {

namespace {

// Compares addresses, not levels: a response link points at the very element of level_indexes that
// belongs to the response's CLASS variable.
bool IsResponseLinked(const DesignContext* context, const std::int32_t* slot) {
  for (int j = 0; j < context->response_count; ++j) {
    if (context->response_links != nullptr && context->response_links[j] == slot) return true;
  }
  return false;
}

bool HasConstructedEffects(const DesignDescription& design) {
  return design.constructed_count > 0 && design.constructed_effects != nullptr;
}

// Once the design scan has built the lookup tables, every level lookup
// finds its member level for the observation (kept on its record for the
// basis); a lookup that finds none leaves a regressor-side value missing.
std::uint32_t LookUpMemberLevels(DesignContext* context, DesignDescription* design) {
  if (design->levelization_byte == 0) return 0;
  std::uint32_t flags = 0;
  for (int c = 0; c < design->constructed_count; ++c) {
    ConstructedEffect& record = design->constructed_effects[c];
    if (record.kind != constructed_kind::kLevelLookup) continue;
    record.lookup_level = FindLookupLevel(*context, &record);
    if (record.lookup_level == lookup_result::kNone) flags |= observation_flag::kRegressorMissing;
  }
  return flags;
}

// Whether every effect can use the observation: its constructed members
// usable and none of its CLASS members without a level. When so, a missing
// value that only variables outside the effects have must not cost the row.
bool EveryEffectUsable(DesignContext* context, DesignDescription* design) {
  for (int e = 0; e < design->effect_count; ++e) {
    const DesignEffect& effect = design->effects[e];
    if (effect.constructed_count > 0) {
      std::uint32_t effect_flags = 0;
      // The flags go to a local that is thrown away, because this is a trial; the caller's flags
      // are set later, in its loop over the effects.
      if (ConstructedMembersUsable(&effect_flags, context, design, e) == 0) return false;
    }
    for (int m = 0; m < effect.class_member_total; ++m) {
      if (context->level_indexes[effect.class_members[m]] == -1) return false;
    }
  }
  return true;
}

}  // namespace

// Fetches the row, then finds CLASS levels, scales the continuous values, and computes each
// effect's value and column from those. The order matters, as each stage reads what the earlier
// ones left in the context. The result is a set of flags, 0 when nothing is missing; the row
// buffers and row entries are overwritten on each call.
std::uint32_t MapObservationLevels(DesignContext* context, double* responses, double* weight,
                                   double* frequency) {
  DesignDescription* design = context->design;
  std::uint32_t flags = 0;
  if (context->fetch == nullptr) context->fetch = &FetchRowByLetters;
  FetchTargets targets;
  targets.continuous = context->numeric_row;
  targets.formatted = context->formatted;
  targets.responses = responses;
  targets.weight = weight;
  targets.frequency = frequency;
  context->fetch(context, "zcywf", &targets);

  std::vector<std::int32_t> hook_flags;
  if (design->class_count > 0 && context->variable_hook != nullptr) {
    // One entry per CLASS variable, zero unless the hook sets it. A variable whose entry stays
    // zero raises no flag when its level is not found. Without a hook the vector is empty and each
    // unfound level counts.
    hook_flags.assign(static_cast<std::size_t>(design->class_count), 0);
    context->variable_hook(hook_flags.data(), nullptr);
  }
  // Effect-missing caused by an unfound level is held apart, so that it can be withdrawn below
  // without touching the same flag raised by other causes.
  std::uint32_t pending = 0;
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& record = design->classes[i];
    if (record.variable == nullptr) continue;
    const int level = ClassLevelIndex(record, context->formatted[i]);
    // Stored even when negative, because EveryEffectUsable and the combination keys read it
    // afterwards.
    context->level_indexes[i] = level;
    if (level >= 0) continue;
    if (!hook_flags.empty() && hook_flags[static_cast<std::size_t>(i)] == 0) continue;
    if (IsResponseLinked(context, &context->level_indexes[i])) {
      flags |= observation_flag::kResponseMissing;
    } else {
      flags |= observation_flag::kRegressorMissing | observation_flag::kNoLevel;
      if ((design->flags_a & design_flag_a::kReducedColumns) != 0)
        pending |= observation_flag::kEffectMissing;
    }
  }
  if (HasConstructedEffects(*design)) {
    flags |= LookUpMemberLevels(context, design);
    // Comes before the continuous values are checked, so a missing continuous value found below
    // still marks the row as missing.
    if ((flags & observation_flag::kRegressorMissing) != 0 && EveryEffectUsable(context, design)) {
      flags &= ~observation_flag::kRegressorMissing;
      pending &= ~observation_flag::kEffectMissing;
    }
  }
  const bool raw = (design->flags_a & design_flag_a::kRawContinuous) != 0;
  for (int i = 0; i < design->continuous_count; ++i) {
    const DesignVariable& record = design->continuous[i];
    if (record.variable == nullptr) continue;
    double& value = context->numeric_row[i];
    if (IsNonFinite(value)) {
      // The value is left as it is and not scaled, so that the effect products below see it as
      // missing too.
      flags |= observation_flag::kContinuousMissing | observation_flag::kRegressorMissing;
      continue;
    }
    // Scales in place, so the effect products use the scaled value. With centre 10 and half range
    // 4, a value of 12 becomes 0.5. A variable with no spread gives 0 instead of a division by
    // zero.
    if (!raw) value = record.half_range > 0 ? (value - record.centre) / record.half_range : 0;
  }
  // The pointer is null when the caller tests only the weight; the response values are then not
  // examined.
  if (responses != nullptr) {
    for (int j = 0; j < context->response_count; ++j) {
      if (IsNonFinite(responses[j])) flags |= observation_flag::kResponseMissing;
    }
  }
  for (int e = 0; e < design->effect_count; ++e) {
    const DesignEffect& effect = design->effects[e];
    EffectRowEntry& entry = design->row_entries[e];
    if (effect.constructed_count > 0 && design->constructed_effects != nullptr)
      ConstructedMembersUsable(&flags, context, design, e);
    // An effect without continuous members keeps 1, the neutral factor of the product.
    double value = 1.0;
    for (int m = 0; m < effect.continuous_count; ++m) {
      const int index = effect.continuous[m];
      if (design->continuous[index].variable == nullptr) continue;
      const double member = context->numeric_row[index];
      // Once one member is missing the product stays missing, whatever members follow.
      value = IsNonFinite(value) || IsNonFinite(member) ? nuv::kOrdinaryMissing : value * member;
      if (IsNonFinite(value)) flags |= observation_flag::kEffectMissing;
    }
    entry.value = value;
  }
  // With reduced columns entry.column is not touched here; unfound levels were already reported
  // through pending.
  if ((design->flags_a & design_flag_a::kReducedColumns) == 0) {
    std::int32_t key[kLongestCombinationKey];
    for (int e = 0; e < design->effect_count; ++e) {
      const DesignEffect& effect = design->effects[e];
      EffectRowEntry& entry = design->row_entries[e];
      // Without CLASS members there are no combinations to tell apart, so the column is 0.
      if (effect.class_member_total == 0) {
        entry.column = 0;
        continue;
      }
      if (effect.combinations == nullptr) {
        entry.column = -1;
        continue;
      }
      CombinationKey(effect, context->level_indexes, key);
      const int found = effect.combinations != nullptr ? FindCombination(effect, key) : -1;
      if (found >= 0) {
        entry.column = found;
      } else {
        // A combination that the table does not hold gets the combination count as its column, and
        // the flags mark the row as unusable for the regressors.
        entry.column = effect.combination_count;
        flags |= observation_flag::kRegressorMissing | observation_flag::kEffectMissing;
      }
    }
  }
  return flags | pending;
}

}  // namespace kestrel
