// The per-row plan of a levelized design: worked out once per BY group, then
// every row maps its observation and builds its places through it.
#include "design/row_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "design/combination_table.h"
#include "design/levelize_pass.h"
#include "design/row_routines.h"
#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"

namespace kestrel {

namespace {

bool IsResponseLevelSlot(const DesignContext& context, const std::int32_t* slot) {
  if (context.response_links == nullptr) return false;
  for (int j = 0; j < context.response_count; ++j) {
    if (context.response_links[j] == slot) return true;
  }
  return false;
}

// Whether the plan can stand for MapObservationLevels and BuildDesignRow on
// this design (see DesignRowPlan::planned).
bool PlanCovers(const DesignContext& context) {
  const DesignDescription& design = *context.design;
  if ((design.flags_a & design_flag_a::kReducedColumns) != 0) return false;
  if (design.class_count > 0 && context.variable_hook != nullptr) return false;
  for (int e = 0; e < design.effect_count; ++e) {
    const DesignEffect& effect = design.effects[e];
    if (effect.constructed_count > 0 && design.constructed_effects != nullptr) return false;
    if (effect.class_member_total > kLongestCombinationKey) return false;
  }
  return true;
}

void PlanValues(const DesignContext& context, DesignRowPlan& plan) {
  const DesignDescription& design = *context.design;
  plan.raw_continuous = (design.flags_a & design_flag_a::kRawContinuous) != 0;
  for (int i = 0; i < design.class_count; ++i) {
    if (design.classes[i].variable == nullptr) continue;
    plan.classes.push_back(i);
    plan.response_linked.push_back(IsResponseLevelSlot(context, &context.level_indexes[i]) ? 1 : 0);
  }
  for (int i = 0; i < design.continuous_count; ++i) {
    if (design.continuous[i].variable != nullptr) plan.continuous.push_back(i);
  }
}

// The one continuous member (with a host variable) of an effect without
// CLASS members, or -1.
int SingleContinuousMember(const DesignDescription& design, const DesignEffect& effect) {
  if (effect.class_member_total != 0) return -1;
  int single = -1;
  for (int m = 0; m < effect.continuous_count; ++m) {
    const int index = effect.continuous[m];
    if (design.continuous[index].variable == nullptr) continue;
    if (single >= 0) return -1;
    single = index;
  }
  return single;
}

// An effect of one CLASS member: the table row of each of its levels, by
// the same look-up every row would make, so that a row takes its column by
// its level alone.
void PlanLevelColumns(const DesignDescription& design, const DesignEffect& effect,
                      DesignRowPlan::EffectStep& step, DesignRowPlan& plan) {
  step.rule = DesignRowPlan::ColumnRule::kByLevel;
  step.level_record = effect.nested_count == 1 ? effect.nested[0] : effect.crossed[0];
  step.level_count = std::max(design.classes[step.level_record].level_count, 0);
  step.first_level_column = static_cast<std::int32_t>(plan.level_columns.size());
  for (std::int32_t level = 0; level < step.level_count; ++level) {
    plan.level_columns.push_back(FindCombination(effect, &level));
  }
}

void PlanEffects(const DesignDescription& design, DesignRowPlan& plan) {
  for (int e = 0; e < design.effect_count; ++e) {
    const DesignEffect& effect = design.effects[e];
    if (const int member = SingleContinuousMember(design, effect); member >= 0) {
      plan.single_members.push_back(DesignRowPlan::SingleMember{e, member});
      continue;
    }
    DesignRowPlan::EffectStep step;
    step.effect = e;
    step.first_member = static_cast<std::int32_t>(plan.continuous_members.size());
    for (int m = 0; m < effect.continuous_count; ++m) {
      const int index = effect.continuous[m];
      if (design.continuous[index].variable != nullptr) plan.continuous_members.push_back(index);
    }
    step.member_count = static_cast<std::int32_t>(plan.continuous_members.size()) - step.first_member;
    step.first_column = effect.first_column;
    step.column_count = effect.column_count;
    if (effect.class_member_total == 0) {
      step.rule = DesignRowPlan::ColumnRule::kFirst;
    } else if (effect.combinations == nullptr) {
      step.rule = DesignRowPlan::ColumnRule::kNoTable;
    } else if (effect.class_member_total == 1 && effect.nested_count + effect.crossed_count == 1) {
      PlanLevelColumns(design, effect, step, plan);
    } else {
      step.rule = DesignRowPlan::ColumnRule::kLookUp;
    }
    plan.effects.push_back(step);
  }
  std::vector<std::uint8_t> single(static_cast<std::size_t>(design.continuous_count), 0);
  for (const DesignRowPlan::SingleMember& member : plan.single_members) {
    single[static_cast<std::size_t>(member.member)] = 1;
  }
  plan.continuous_tested_by_effects = plan.raw_continuous &&
                                      std::all_of(plan.continuous.begin(), plan.continuous.end(),
                                                  [&](std::int32_t i) {
                                                    return single[static_cast<std::size_t>(i)] != 0;
                                                  });
}

// Each design column's place in the row, when none has two: then every
// effect's value can go straight to its place.
void PlanPlaces(const DesignDescription& design, DesignRowPlan& plan) {
  const auto columns = static_cast<std::size_t>(std::max(design.column_total, 0));
  plan.places.assign(columns, -1);
  plan.scatter = plan.planned;
  for (std::size_t p = 0; p < plan.sources.size(); ++p) {
    const std::int32_t column = plan.sources[p];
    if (column < 0) continue;
    KESTREL_ASSERT(static_cast<std::size_t>(column) < columns);
    std::int32_t& place = plan.places[static_cast<std::size_t>(column)];
    if (place >= 0) plan.scatter = false;
    place = static_cast<std::int32_t>(p);
  }
  for (int e = 0; e < design.effect_count; ++e) {
    const DesignEffect& effect = design.effects[e];
    const std::int64_t end = static_cast<std::int64_t>(effect.first_column) + effect.column_count;
    if (effect.first_column < 0 || end > static_cast<std::int64_t>(columns)) plan.scatter = false;
  }
  if (!plan.scatter) {
    plan.design_row.assign(std::max<std::size_t>(columns, 1), 0.0);
    return;
  }
  // An effect without CLASS members writes its value to column 0 of its
  // own columns on every row (when it has a column): that place is never
  // left over from an earlier row.
  std::vector<std::uint8_t> written(plan.sources.size(), 0);
  const auto fix = [&](int e) {
    const DesignEffect& effect = design.effects[e];
    if (effect.column_count < 1) return;
    const std::int32_t place = plan.places[static_cast<std::size_t>(effect.first_column)];
    if (place < 0) return;
    plan.fixed_places.push_back(DesignRowPlan::FixedPlace{e, place});
    written[static_cast<std::size_t>(place)] = 1;
  };
  for (const DesignRowPlan::SingleMember& single : plan.single_members) fix(single.effect);
  for (std::size_t k = 0; k < plan.effects.size(); ++k) {
    if (plan.effects[k].rule == DesignRowPlan::ColumnRule::kFirst) {
      fix(plan.effects[k].effect);
    } else {
      plan.varying_effects.push_back(static_cast<std::int32_t>(k));
    }
  }
  for (std::size_t p = 0; p < written.size(); ++p) {
    if (written[p] == 0) plan.cleared_places.push_back(static_cast<std::int32_t>(p));
  }
  // Room for every place a row can write: the rows then write the list
  // without allocating.
  plan.written_places.reserve(plan.fixed_places.size() + plan.varying_effects.size());
  for (const DesignRowPlan::FixedPlace& fixed : plan.fixed_places) plan.written_places.push_back(fixed.place);
}

// The values of the mapped observation at their places (the plan
// scatters, every other place already 0); the places written are listed in
// plan.written_places, the fixed ones first.
void ScatterPlannedValues(DesignRowPlan& plan, std::span<double> row) {
  const EffectRowEntry* entries = plan.design->row_entries;
  for (const DesignRowPlan::FixedPlace& fixed : plan.fixed_places) {
    row[static_cast<std::size_t>(fixed.place)] = entries[fixed.effect].value;
  }
  plan.written_places.resize(plan.fixed_places.size());
  const std::int32_t* places = plan.places.data();
  for (const std::int32_t k : plan.varying_effects) {
    const DesignRowPlan::EffectStep& step = plan.effects[static_cast<std::size_t>(k)];
    const EffectRowEntry& entry = entries[step.effect];
    const int c = entry.column;
    if (c < 0 || c >= step.column_count) continue;
    const std::int32_t place = places[step.first_column + c];
    if (place < 0) continue;
    row[static_cast<std::size_t>(place)] = entry.value;
    plan.written_places.push_back(place);
  }
}

}  // namespace

DesignRowPlan PlanDesignRows(const DesignContext& context, std::span<const std::int32_t> sources) {
  KESTREL_ASSERT(context.design != nullptr);
  DesignRowPlan plan;
  plan.design = context.design;
  plan.sources.assign(sources.begin(), sources.end());
  plan.planned = PlanCovers(context);
  if (plan.planned) {
    plan.fields = MeasureMappedFields(context);
    PlanValues(context, plan);
    PlanEffects(*context.design, plan);
  }
  PlanPlaces(*context.design, plan);
  return plan;
}

namespace {

// The context's own fetch of the observation's values, with the formatted
// CLASS values when `formatted` (else the read layout without them).
void FetchPlannedFields(DesignContext* context, const DesignRowPlan& plan, double* responses,
                        bool formatted) {
  if (context->fetch == nullptr) context->fetch = &FetchRowByLetters;
  if (context->fetch == &FetchRowByLetters) {
    if (formatted) {
      FetchMappedFields(context, plan.fields, responses);
    } else {
      FetchMappedValues(context, plan.fields, responses);
    }
    return;
  }
  FetchTargets targets;
  targets.continuous = context->numeric_row;
  targets.formatted = context->formatted;
  targets.responses = responses;
  context->fetch(context, "zcywf", &targets);
}

// The mapping after the fetch: the CLASS levels looked up from the
// formatted values, or taken from `known_levels` (one per plan.classes
// entry) when it is not empty.
std::uint32_t MapFetchedObservation(DesignContext* context, const DesignRowPlan& plan, double* responses,
                                    std::span<const std::int32_t> known_levels);

}  // namespace

std::uint32_t MapPlannedObservation(DesignContext* context, const DesignRowPlan& plan, double* responses) {
  KESTREL_ASSERT(context->design == plan.design);
  if (!plan.planned) return MapObservationLevels(context, responses, nullptr, nullptr);
  FetchPlannedFields(context, plan, responses, true);
  return MapFetchedObservation(context, plan, responses, {});
}

std::uint32_t MapPlannedObservationAtLevels(DesignContext* context, const DesignRowPlan& plan,
                                            double* responses, std::span<const std::int32_t> levels) {
  KESTREL_ASSERT(context->design == plan.design && plan.planned && levels.size() == plan.classes.size());
  FetchPlannedFields(context, plan, responses, levels.empty());
  return MapFetchedObservation(context, plan, responses, levels);
}

std::uint32_t MapPlannedRecord(DesignContext* context, const DesignRowPlan& plan, const char* record,
                               bool formatted, double* responses) {
  KESTREL_ASSERT(context->design == plan.design && plan.planned && (formatted || plan.classes.empty()));
  TakeMappedFields(context, plan.fields, record, responses, formatted);
  return MapFetchedObservation(context, plan, responses, {});
}

std::uint32_t MapPlannedRecordAtLevels(DesignContext* context, const DesignRowPlan& plan, const char* record,
                                       bool formatted, double* responses,
                                       std::span<const std::int32_t> levels) {
  KESTREL_ASSERT(context->design == plan.design && plan.planned && levels.size() == plan.classes.size());
  TakeMappedFields(context, plan.fields, record, responses, formatted && levels.empty());
  return MapFetchedObservation(context, plan, responses, levels);
}

void RecordPlannedLevels(const DesignContext& context, const DesignRowPlan& plan,
                         std::span<std::int32_t> levels) {
  KESTREL_ASSERT(levels.size() == plan.classes.size());
  for (std::size_t k = 0; k < plan.classes.size(); ++k) levels[k] = context.level_indexes[plan.classes[k]];
}

namespace {

std::uint32_t MapFetchedObservation(DesignContext* context, const DesignRowPlan& plan, double* responses,
                                    std::span<const std::int32_t> known_levels) {
  DesignDescription* design = context->design;
  std::uint32_t flags = 0;
  for (std::size_t k = 0; k < plan.classes.size(); ++k) {
    const int i = plan.classes[k];
    const int level = known_levels.empty() ? ClassLevelIndex(design->classes[i], context->formatted[i])
                                           : known_levels[k];
    context->level_indexes[i] = level;
    if (level >= 0) continue;
    flags |= plan.response_linked[k] != 0 ? observation_flag::kResponseMissing
                                          : observation_flag::kRegressorMissing | observation_flag::kNoLevel;
  }
  double* numeric = context->numeric_row;
  bool continuous_missing = false;
  if (plan.continuous_tested_by_effects) {
    // Tested with the effects below.
  } else if (plan.raw_continuous) {
    for (const std::int32_t i : plan.continuous) continuous_missing |= IsNonFinite(numeric[i]);
  } else {
    for (const std::int32_t i : plan.continuous) {
      double& value = numeric[i];
      if (IsNonFinite(value)) {
        continuous_missing = true;
        continue;
      }
      const DesignVariable& record = design->continuous[i];
      value = record.half_range > 0 ? (value - record.centre) / record.half_range : 0;
    }
  }
  if (continuous_missing) flags |= observation_flag::kContinuousMissing | observation_flag::kRegressorMissing;
  if (responses != nullptr) {
    for (int j = 0; j < context->response_count; ++j) {
      if (IsNonFinite(responses[j])) flags |= observation_flag::kResponseMissing;
    }
  }
  bool effect_missing = false;
  for (const DesignRowPlan::SingleMember& single : plan.single_members) {
    // 1.0 times the member, as the general product gives it.
    const double member = numeric[single.member];
    const bool missing = IsNonFinite(member);
    EffectRowEntry& entry = design->row_entries[single.effect];
    entry.value = missing ? nuv::kOrdinaryMissing : member;
    entry.column = 0;
    effect_missing |= missing;
  }
  if (effect_missing) {
    flags |= observation_flag::kEffectMissing;
    if (plan.continuous_tested_by_effects) {
      flags |= observation_flag::kContinuousMissing | observation_flag::kRegressorMissing;
    }
  }
  const std::int32_t* members = plan.continuous_members.data();
  const std::int32_t* level_columns = plan.level_columns.data();
  std::int32_t key[kLongestCombinationKey];
  for (const DesignRowPlan::EffectStep& step : plan.effects) {
    double value = 1.0;
    for (int m = 0; m < step.member_count; ++m) {
      const double member = numeric[members[step.first_member + m]];
      value = IsNonFinite(value) || IsNonFinite(member) ? nuv::kOrdinaryMissing : value * member;
      if (IsNonFinite(value)) flags |= observation_flag::kEffectMissing;
    }
    EffectRowEntry& entry = design->row_entries[step.effect];
    entry.value = value;
    switch (step.rule) {
      case DesignRowPlan::ColumnRule::kFirst:
        entry.column = 0;
        break;
      case DesignRowPlan::ColumnRule::kNoTable:
        entry.column = -1;
        break;
      case DesignRowPlan::ColumnRule::kByLevel:
      case DesignRowPlan::ColumnRule::kLookUp: {
        const DesignEffect& effect = design->effects[step.effect];
        const std::int32_t level = step.rule == DesignRowPlan::ColumnRule::kByLevel
                                       ? context->level_indexes[step.level_record]
                                       : -1;
        int found = -1;
        if (level >= 0 && level < step.level_count) {
          found = level_columns[step.first_level_column + level];
        } else {
          CombinationKey(effect, context->level_indexes, key);
          found = FindCombination(effect, key);
        }
        if (found >= 0) {
          entry.column = found;
        } else {
          entry.column = effect.combination_count;
          flags |= observation_flag::kRegressorMissing | observation_flag::kEffectMissing;
        }
        break;
      }
    }
  }
  return flags;
}

}  // namespace

void BuildPlannedRow(DesignContext* context, DesignRowPlan& plan, std::span<double> row) {
  KESTREL_ASSERT(context->design == plan.design && row.size() == plan.sources.size());
  if (!plan.scatter) {
    BuildDesignRow(context, nullptr, nullptr, plan.design_row.data());
    for (std::size_t p = 0; p < row.size(); ++p) {
      const std::int32_t column = plan.sources[p];
      row[p] = column >= 0 ? plan.design_row[static_cast<std::size_t>(column)] : 0.0;
    }
    return;
  }
  for (const std::int32_t place : plan.cleared_places) row[static_cast<std::size_t>(place)] = 0.0;
  plan.kept_row = nullptr;
  ScatterPlannedValues(plan, row);
}

std::span<const std::int32_t> BuildPlannedRowInPlace(DesignContext* context, DesignRowPlan& plan,
                                                     std::span<double> row) {
  KESTREL_ASSERT(context->design == plan.design && row.size() == plan.sources.size());
  if (!plan.scatter) {
    BuildPlannedRow(context, plan, row);
    return {};
  }
  if (plan.kept_row == row.data()) {
    // Every other place not written below still holds the 0 it was given.
    for (std::size_t k = plan.fixed_places.size(); k < plan.written_places.size(); ++k) {
      row[static_cast<std::size_t>(plan.written_places[k])] = 0.0;
    }
  } else {
    for (const std::int32_t place : plan.cleared_places) row[static_cast<std::size_t>(place)] = 0.0;
  }
  ScatterPlannedValues(plan, row);
  plan.kept_row = row.data();
  return plan.written_places;
}

namespace {

// The direct effects of a plan's one-member effects and constants (the
// effects of no member whose column is 0): runs of members with a place,
// the others, and the checked constants' largest magnitude.
void PlanDirectRuns(DesignRowPlan& plan, std::size_t checked_places) {
  const auto place_of = [&plan](std::int32_t effect) {
    for (const DesignRowPlan::FixedPlace& fixed : plan.fixed_places) {
      if (fixed.effect == effect) return fixed.place;
    }
    return std::int32_t{-1};
  };
  const auto checked = [checked_places](std::int32_t place) {
    return place >= 0 && static_cast<std::size_t>(place) < checked_places;
  };
  for (const DesignRowPlan::SingleMember& single : plan.single_members) {
    plan.direct_effects.push_back({single.effect, single.member, place_of(single.effect)});
  }
  for (const DesignRowPlan::EffectStep& step : plan.effects) {
    if (step.rule != DesignRowPlan::ColumnRule::kFirst || step.member_count != 0) continue;
    plan.direct_effects.push_back({step.effect, -1, place_of(step.effect)});
  }
  for (const DesignRowPlan::DirectEffect& direct : plan.direct_effects) {
    if (direct.member >= 0 && direct.place >= 0) {
      const std::uint64_t mask = checked(direct.place) ? ~std::uint64_t{0} : 0;
      if (!plan.direct_runs.empty()) {
        DesignRowPlan::DirectRun& last = plan.direct_runs.back();
        if (direct.member == last.member + last.count && direct.place == last.place + last.count &&
            direct.effect == last.effect + last.count && mask == last.checked_mask) {
          ++last.count;
          continue;
        }
      }
      plan.direct_runs.push_back({direct.member, direct.place, direct.effect, 1, mask});
      continue;
    }
    plan.direct_others.push_back(direct);
    if (direct.member < 0 && checked(direct.place)) plan.direct_constant_peak = MagnitudeBits(1.0);
  }
}

}  // namespace

namespace {

bool PlanDirect(const DesignContext& context, DesignRowPlan& plan, std::size_t checked_places,
                bool numeric_row_needed) {
  plan.direct = false;
  plan.direct_effects.clear();
  plan.direct_runs.clear();
  plan.direct_others.clear();
  plan.direct_constant_peak = 0;
  if (!plan.planned || !plan.scatter || !plan.classes.empty()) return false;
  if (!plan.raw_continuous || !plan.continuous_tested_by_effects) return false;
  if ((numeric_row_needed && context.numeric_row == nullptr) || context.response_count != 1) return false;
  if (plan.fields.character_responses.size() != 1 || plan.fields.character_responses[0] != 0) return false;
  // Every other effect is a constant: value 1.0 (the empty product), column 0.
  const bool constants = std::all_of(plan.effects.begin(), plan.effects.end(), [](const auto& step) {
    return step.rule == DesignRowPlan::ColumnRule::kFirst && step.member_count == 0;
  });
  if (!constants || !plan.varying_effects.empty()) return false;
  PlanDirectRuns(plan, checked_places);
  plan.direct = true;
  return true;
}

}  // namespace

bool PlanDirectRecords(const DesignContext& context, DesignRowPlan& plan, std::size_t checked_places) {
  return PlanDirect(context, plan, checked_places, true);
}

bool PlanDirectColumns(const DesignContext& context, DesignRowPlan& plan) {
  // Read column by column, a design without continuous values (the
  // intercept and the response alone) needs no numeric row of the context.
  return PlanDirect(context, plan, std::numeric_limits<std::size_t>::max(), plan.fields.continuous_count > 0);
}

namespace {

struct DirectEffectsPut {
  std::uint64_t largest = 0;  // of the values at the checked places
  bool effect_missing = false;
};

// The values of the plan's direct effects (PlanDirectRuns) in their row
// entries and at their places of `places`, from the continuous values.
DirectEffectsPut PutDirectEffects(const DesignRowPlan& plan, const double* numeric, double* places) {
  // As MapFetchedObservation for this plan, each value put in its place
  // as it is made. The members with a place are taken as they stand, their
  // largest magnitude noted on the way; a row with a member that is not
  // finite (rare) then writes those members again as missing values.
  EffectRowEntry* entries = plan.design->row_entries;
  // A value's magnitude bits reach those of infinity exactly when it is
  // not finite (IsNonFinite): the largest over every member says both.
  std::uint64_t largest = plan.direct_constant_peak;
  std::uint64_t unchecked = 0;
  for (const DesignRowPlan::DirectRun& run : plan.direct_runs) {
    const double* from = numeric + run.member;
    double* to = places + run.place;
    EffectRowEntry* entry = entries + run.effect;
    std::uint64_t& peak_of_run = run.checked_mask != 0 ? largest : unchecked;
    std::uint64_t run_peak = peak_of_run;
    for (std::int32_t k = 0; k < run.count; ++k) {
      const double value = from[k];
      run_peak = std::max(run_peak, MagnitudeBits(value));
      to[k] = value;
      entry[k].value = value;
      entry[k].column = 0;
    }
    peak_of_run = run_peak;
  }
  const bool non_finite = std::max(largest, unchecked) >= kExponentMask;
  bool effect_missing = false;
  if (non_finite) {
    effect_missing = true;
    largest = plan.direct_constant_peak;
    for (const DesignRowPlan::DirectRun& run : plan.direct_runs) {
      for (std::int32_t k = 0; k < run.count; ++k) {
        double& value = places[run.place + k];
        if (IsNonFinite(value)) value = nuv::kOrdinaryMissing;
        entries[run.effect + k].value = value;
        largest = std::max(largest, MagnitudeBits(value) & run.checked_mask);
      }
    }
  }
  for (const DesignRowPlan::DirectEffect& direct : plan.direct_others) {
    double value = 1.0;
    if (direct.member >= 0) {
      const double member = numeric[direct.member];
      const bool missing = IsNonFinite(member);
      value = missing ? nuv::kOrdinaryMissing : member;
      effect_missing |= missing;
    }
    EffectRowEntry& entry = entries[direct.effect];
    entry.value = value;
    entry.column = 0;
    if (direct.place >= 0) places[direct.place] = value;
  }
  return {largest, effect_missing};
}

// As TakeMappedFields for a direct record: the continuous values and the
// response, taken from the record where the plan found them.
void TakeRecordFields(DesignContext* context, const DesignRowPlan& plan, const char* record,
                      double* response) {
  std::memcpy(context->numeric_row, record + plan.fields.continuous,
              sizeof(double) * static_cast<std::size_t>(plan.fields.continuous_count));
  std::memcpy(response, record + plan.fields.responses, sizeof(double));
}

}  // namespace

std::uint32_t MapDirectRecord(DesignContext* context, DesignRowPlan& plan, const char* record,
                              double* response, std::span<double> row) {
  std::uint64_t peak = 0;
  return MapDirectRecord(context, plan, record, response, row, peak);
}

std::uint32_t MapDirectRecord(DesignContext* context, DesignRowPlan& plan, const char* record,
                              double* response, std::span<double> row, std::uint64_t& peak) {
  KESTREL_ASSERT(plan.direct && context->design == plan.design && row.size() == plan.sources.size());
  TakeRecordFields(context, plan, record, response);
  const double* numeric = context->numeric_row;
  // As BuildPlannedRowInPlace: no effect varies its place, so a row kept
  // from the last call needs no clearing.
  if (plan.kept_row != row.data()) {
    for (const std::int32_t place : plan.cleared_places) row[static_cast<std::size_t>(place)] = 0.0;
    plan.written_places.resize(plan.fixed_places.size());
    plan.kept_row = row.data();
  }
  const DirectEffectsPut put = PutDirectEffects(plan, numeric, row.data());
  peak = put.largest;
  const bool effect_missing = put.effect_missing;
  std::uint32_t flags = IsNonFinite(*response) ? observation_flag::kResponseMissing : 0;
  if (effect_missing) {
    flags |= observation_flag::kEffectMissing | observation_flag::kContinuousMissing |
             observation_flag::kRegressorMissing;
  }
  return flags;
}

namespace {

// The value of an effect of one CLASS member alone, in its level's column.
constexpr double kLevelColumnValue = 1.0;

// The row entry of such an effect (a kByLevel step) for the level indexes:
// the value, and the column of the level's combination, or one past the
// combinations when the level has none; returns the flags that then mark
// the row.
std::uint32_t PutLevelColumn(const DesignDescription& design, const DesignRowPlan& plan,
                             const DesignRowPlan::EffectStep& step, const std::int32_t* level_indexes) {
  const std::int32_t level = level_indexes[step.level_record];
  int found = -1;
  if (level >= 0 && level < step.level_count) {
    found = plan.level_columns[static_cast<std::size_t>(step.first_level_column + level)];
  } else {
    const DesignEffect& effect = design.effects[step.effect];
    std::int32_t key[kLongestCombinationKey];
    CombinationKey(effect, level_indexes, key);
    found = FindCombination(effect, key);
  }
  EffectRowEntry& entry = design.row_entries[step.effect];
  entry.value = kLevelColumnValue;
  if (found >= 0) {
    entry.column = found;
    return 0;
  }
  entry.column = design.effects[step.effect].combination_count;
  return observation_flag::kRegressorMissing | observation_flag::kEffectMissing;
}

}  // namespace

bool PlanDirectRecordsAtLevels(const DesignContext& context, DesignRowPlan& plan,
                               std::size_t checked_places) {
  plan.direct_at_levels = false;
  plan.direct_effects.clear();
  plan.direct_runs.clear();
  plan.direct_others.clear();
  plan.direct_constant_peak = 0;
  if (!plan.planned || !plan.scatter || plan.classes.empty()) return false;
  if (!plan.raw_continuous || !plan.continuous_tested_by_effects) return false;
  if (context.numeric_row == nullptr || context.level_indexes == nullptr || context.response_count != 1) {
    return false;
  }
  if (plan.fields.character_responses.size() != 1 || plan.fields.character_responses[0] != 0) return false;
  const bool responses_apart = std::all_of(plan.response_linked.begin(), plan.response_linked.end(),
                                           [](std::uint8_t linked) { return linked == 0; });
  // Every other effect is a constant (value 1.0, column 0) or one CLASS
  // member alone (value 1.0, the column of its level).
  const bool simple = std::all_of(plan.effects.begin(), plan.effects.end(), [](const auto& step) {
    return step.member_count == 0 && (step.rule == DesignRowPlan::ColumnRule::kFirst ||
                                      step.rule == DesignRowPlan::ColumnRule::kByLevel);
  });
  if (!responses_apart || !simple) return false;
  PlanDirectRuns(plan, checked_places);
  plan.direct_checked_places = checked_places;
  plan.direct_at_levels = true;
  return true;
}

namespace {

// As TakeMappedFields for a record whose CLASS levels are known: the
// continuous values and the response taken from the record, the levels put
// where the level look-up would have, and the flags those alone decide.
std::uint32_t TakeRecordAtLevels(DesignContext* context, const DesignRowPlan& plan, const char* record,
                                 double* response, std::span<const std::int32_t> levels) {
  TakeRecordFields(context, plan, record, response);
  std::int32_t* level_indexes = context->level_indexes;
  std::uint32_t flags = IsNonFinite(*response) ? observation_flag::kResponseMissing : 0;
  for (std::size_t k = 0; k < plan.classes.size(); ++k) {
    level_indexes[plan.classes[k]] = levels[k];
    if (levels[k] < 0) flags |= observation_flag::kRegressorMissing | observation_flag::kNoLevel;
  }
  return flags;
}

}  // namespace

std::uint32_t MapDirectRecordAtLevels(DesignContext* context, const DesignRowPlan& plan, const char* record,
                                      double* response, std::span<const std::int32_t> levels) {
  KESTREL_ASSERT(plan.direct_at_levels && context->design == plan.design &&
                 levels.size() == plan.classes.size());
  std::uint32_t flags = TakeRecordAtLevels(context, plan, record, response, levels);
  // As MapFetchedObservation for this plan.
  DesignDescription* design = context->design;
  const double* numeric = context->numeric_row;
  const std::int32_t* level_indexes = context->level_indexes;
  EffectRowEntry* entries = design->row_entries;
  bool effect_missing = false;
  for (const DesignRowPlan::SingleMember& single : plan.single_members) {
    const double member = numeric[single.member];
    const bool missing = IsNonFinite(member);
    EffectRowEntry& entry = entries[single.effect];
    entry.value = missing ? nuv::kOrdinaryMissing : member;
    entry.column = 0;
    effect_missing |= missing;
  }
  if (effect_missing) {
    flags |= observation_flag::kEffectMissing | observation_flag::kContinuousMissing |
             observation_flag::kRegressorMissing;
  }
  for (const DesignRowPlan::EffectStep& step : plan.effects) {
    if (step.rule == DesignRowPlan::ColumnRule::kFirst) {
      EffectRowEntry& entry = entries[step.effect];
      entry.value = 1.0;
      entry.column = 0;
      continue;
    }
    flags |= PutLevelColumn(*design, plan, step, level_indexes);
  }
  return flags;
}

std::uint32_t MapDirectRecordAtLevels(DesignContext* context, DesignRowPlan& plan, const char* record,
                                      double* response, std::span<const std::int32_t> levels,
                                      std::span<double> row, std::uint64_t& peak) {
  KESTREL_ASSERT(plan.direct_at_levels && context->design == plan.design &&
                 levels.size() == plan.classes.size() && row.size() == plan.sources.size());
  std::uint32_t flags = TakeRecordAtLevels(context, plan, record, response, levels);
  const double* numeric = context->numeric_row;
  // As BuildPlannedRowInPlace: a row kept from the last call needs only
  // the places its CLASS columns took cleared.
  if (plan.kept_row == row.data()) {
    for (std::size_t k = plan.fixed_places.size(); k < plan.written_places.size(); ++k) {
      row[static_cast<std::size_t>(plan.written_places[k])] = 0.0;
    }
  } else {
    for (const std::int32_t place : plan.cleared_places) row[static_cast<std::size_t>(place)] = 0.0;
  }
  plan.written_places.resize(plan.fixed_places.size());
  plan.kept_row = row.data();
  // As MapFetchedObservation for this plan, each value put in its place
  // as it is made.
  DesignDescription* design = context->design;
  const std::int32_t* level_indexes = context->level_indexes;
  const DirectEffectsPut put = PutDirectEffects(plan, numeric, row.data());
  std::uint64_t largest = put.largest;
  if (put.effect_missing) {
    flags |= observation_flag::kEffectMissing | observation_flag::kContinuousMissing |
             observation_flag::kRegressorMissing;
  }
  // The effects of one CLASS member: value 1.0 in the column of the level.
  const EffectRowEntry* entries = design->row_entries;
  const std::int32_t* places = plan.places.data();
  for (const std::int32_t k : plan.varying_effects) {
    const DesignRowPlan::EffectStep& step = plan.effects[static_cast<std::size_t>(k)];
    flags |= PutLevelColumn(*design, plan, step, level_indexes);
    const int c = entries[step.effect].column;
    if (c < 0 || c >= step.column_count) continue;
    const std::int32_t place = places[step.first_column + c];
    if (place < 0) continue;
    row[static_cast<std::size_t>(place)] = kLevelColumnValue;
    plan.written_places.push_back(place);
    if (static_cast<std::size_t>(place) < plan.direct_checked_places) {
      largest = std::max(largest, MagnitudeBits(kLevelColumnValue));
    }
  }
  peak = largest;
  return flags;
}

}  // namespace kestrel
