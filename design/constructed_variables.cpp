// The design's variable records grown for constructed effects, the names of
// effects that use them, and the release of the table.
#include <algorithm>
#include <cstring>
#include <string>

#include "design/constructed_build.h"
#include "design/design_host.h"
#include "interface/completion_code.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Grows the design's class and continuous variable arrays as constructed effects bring in new
// variables, builds effect names from those records, and prepares and releases the constructed
// effects. Lookups compare the data set's variable number, which this helper stamps on the
// attributes it fetches, so added records can be found again. Growing an array moves it to a new
// pool block: indexes stay valid, pointers into the old block do not. PrepareConstructedEffects
// reads class records by index, so they must be in place before it runs.
nuv::VariableAttributes* Attributes(nuv::Handle data_set, std::int32_t number) {
  nuv::VariableAttributes* attributes = nullptr;
  if (data_set == nullptr || HostVariableAttributes(data_set, number, &attributes) != 0) return nullptr;
  if (attributes != nullptr) attributes->number = number;
  return attributes;
}

}  // namespace

std::string DesignVariableName(const DesignVariable& record) {
  return record.variable != nullptr
             ? std::string(record.variable->name, static_cast<std::size_t>(record.variable->name_length))
             : std::string();
}

// Takes a data set variable number and returns a position in classes, or -1. Records without
// attributes are passed over.
int FindClassVariable(const DesignDescription& design, std::int32_t number) {
  for (int i = 0; i < design.class_count; ++i) {
    const nuv::VariableAttributes* v = design.classes[i].variable;
    if (v != nullptr && v->number == number) return i;
  }
  return -1;
}

bool AnyClassVariable(const DesignDescription& design, std::span<const std::int32_t> numbers) {
  return std::any_of(numbers.begin(), numbers.end(),
                     [&](std::int32_t number) { return FindClassVariable(design, number) >= 0; });
}

// Returns the position of the class record, adding one if the variable is new, so repeated calls
// give the same index. A failed lookup or allocation returns -1 before the design has been
// touched.
int AddClassVariable(nuv::Handle data_set, DesignDescription* design, std::int32_t number) {
  KESTREL_ASSERT(design != nullptr);
  const int found = FindClassVariable(*design, number);
  if (found >= 0) return found;
  nuv::VariableAttributes* attributes = Attributes(data_set, number);
  if (attributes == nullptr) return -1;
  nuv::HostPool* pool = SecondPool();
  auto* grown = PoolArray<DesignVariable>(pool, design->class_count + 1);
  if (grown == nullptr) return -1;
  if (design->class_count > 0) {
    std::memcpy(grown, design->classes,
                sizeof(DesignVariable) * static_cast<std::size_t>(design->class_count));
  }
  // Freed only after its records are copied; pointers to class records taken before the call are
  // stale from here on.
  PoolBlockFree(pool, design->classes);
  design->classes = grown;
  HostLoadVariableFormats(data_set, &number, 1);
  DesignVariable& record = grown[design->class_count];
  record.variable = attributes;
  ApplyClassDefaults(*design, record);
  record.formatted_width = FormattedWidthByRule(*attributes, design->width_rule);
  // The offset is the total before this variable's own width is added: after widths 8 and 3 the
  // next record starts at 11 and, if 4 wide, moves the total to 15.
  record.offset = design->total_width;
  design->total_width += record.formatted_width;
  design->widest_value = std::max(design->widest_value, record.formatted_width);
  // Raised last, because the old count is the index of the new record, which is also the value
  // returned.
  return design->class_count++;
}

// Resolves each number to a continuous index and sets it to 0 once resolved, so a positive number
// left behind marks a variable that could not be used. Its index stays -1 and the result is 1, but
// the remaining numbers are still handled. Entries that arrive as 0 or less are skipped without an
// error.
int AddContinuousMembers(nuv::Handle data_set, DesignDescription* design, std::span<std::int32_t> numbers,
                         std::vector<std::int32_t>* indexes) {
  KESTREL_ASSERT(design != nullptr && indexes != nullptr);
  indexes->assign(numbers.size(), -1);
  std::vector<nuv::VariableAttributes*> added;
  int result = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] <= 0) continue;
    for (int r = 0; r < design->continuous_count; ++r) {
      const nuv::VariableAttributes* v = design->continuous[r].variable;
      if (v != nullptr && v->number == numbers[i]) {
        (*indexes)[i] = r;
        numbers[i] = 0;
        break;
      }
    }
    if (numbers[i] <= 0) continue;
    // Catches a variable requested twice in one call, which is not in the design yet. With 4
    // records present, a request for 9 and 9 gives index 4 twice and adds one record.
    for (std::size_t a = 0; a < added.size(); ++a) {
      if (added[a]->number == numbers[i]) {
        (*indexes)[i] = design->continuous_count + static_cast<std::int32_t>(a);
        numbers[i] = 0;
        break;
      }
    }
    if (numbers[i] <= 0) continue;
    nuv::VariableAttributes* attributes = Attributes(data_set, numbers[i]);
    if (attributes == nullptr || attributes->type != nuv::kVariableNumeric) {
      // Covers a variable that cannot be fetched as well as one that is not numeric.
      result = 1;
      continue;
    }
    (*indexes)[i] = design->continuous_count + static_cast<std::int32_t>(added.size());
    added.push_back(attributes);
    numbers[i] = 0;
  }
  if (added.empty()) return result;
  nuv::HostPool* pool = SecondPool();
  const int count = design->continuous_count + static_cast<int>(added.size());
  auto* grown = PoolArray<DesignVariable>(pool, count);
  if (grown == nullptr) return 1;
  if (design->continuous_count > 0) {
    std::memcpy(grown, design->continuous,
                sizeof(DesignVariable) * static_cast<std::size_t>(design->continuous_count));
  }
  PoolBlockFree(pool, design->continuous);
  // Follows the order of added, which the indexes handed out above already assume.
  for (std::size_t a = 0; a < added.size(); ++a) grown[design->continuous_count + a].variable = added[a];
  design->continuous = grown;
  design->continuous_count = count;
  return result;
}

// Joins continuous, constructed, crossed and nested members in that order. Each part ends in an
// asterisk that is later overwritten or dropped: A*B* becomes A*B( and, with C nested, A*B(C*,
// then A*B(C). An effect with nested members alone reads (C).
void JoinEffectMemberNames(DesignDescription* design, DesignEffect* effect) {
  KESTREL_ASSERT(design != nullptr && effect != nullptr);
  std::string name;
  for (int i = 0; i < effect->continuous_count; ++i)
    name += DesignVariableName(design->continuous[effect->continuous[i]]) + "*";
  for (int i = 0; i < effect->constructed_count; ++i)
    name += design->constructed_effects[effect->constructed[i]].name + "*";
  for (int i = 0; i < effect->crossed_count; ++i)
    name += DesignVariableName(design->classes[effect->crossed[i]]) + "*";
  if (effect->nested_count > 0) {
    if (name.empty()) {
      name = "(";
    } else {
      name.back() = '(';
    }
    for (int i = 0; i < effect->nested_count; ++i)
      name += DesignVariableName(design->classes[effect->nested[i]]) + "*";
    name.back() = ')';
  } else if (!name.empty()) {
    name.pop_back();
  }
  // A limit of 0 or less means no limit. The cut comes after joining, so a long name can lose its
  // closing parenthesis.
  if (design->effect_name_limit > 0 && static_cast<int>(name.size()) > design->effect_name_limit)
    name.resize(static_cast<std::size_t>(design->effect_name_limit));
  // The previous name is neither freed nor changed, which lets ExpandConstructedMembers keep it as
  // shown_name. The new pointer can be null, and that caller checks for it.
  effect->name = PoolText(SecondPool(), name.data(), static_cast<int>(name.size()));
}

int PrepareConstructedEffects(DesignDescription* design, Findings& findings) {
  KESTREL_ASSERT(design != nullptr);
  if (design->constructed_count <= 0 || design->constructed_effects == nullptr) return 0;
  int result = 0;
  for (int c = 0; c < design->constructed_count; ++c) {
    const ConstructedEffect& record = design->constructed_effects[c];
    if (record.kind != constructed_kind::kMultiMember || record.class_members.empty()) continue;
    const auto counting = std::count_if(
        record.class_members.begin(), record.class_members.end(),
        [&](std::int32_t m) { return design->classes[m].missing_as_level != 0; });
    // The members must agree on missing_as_level: of three members, 0 or 3 may have it set, while
    // 1 or 2 is a finding. The loop goes on, so each disagreeing record is reported.
    if (counting == 0 || counting == static_cast<std::ptrdiff_t>(record.class_members.size())) continue;
    findings.Add(messages::kMembersDisagree,
                 MessageText{static_cast<int>(record.name.size()), record.name.c_str()});
    result = nuv::completion::kRejectedStatement;
  }
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    // Counting missing values as a level overrides excluding them, so the two flags do not stay
    // set together.
    if (record.missing_as_level != 0 && record.missing_excluded != 0) record.missing_excluded = 0;
  }
  // The sums are cleared even after a finding; the rejected status is raised at the end.
  for (DesignSummary* summary : design->summaries) {
    if (summary == nullptr) continue;
    std::fill(summary->sum_wd.begin(), summary->sum_wd.end(), 0.0);
    std::fill(summary->sum_wd2.begin(), summary->sum_wd2.end(), 0.0);
  }
  if (result != 0) RaiseDesignStatus(design, result);
  return result;
}

// Clears the table pointer along with the effects, count and summaries, so a second call does
// nothing and PrepareConstructedEffects returns early. Record pointers taken from the table must
// not be used afterwards.
void ReleaseConstructedEffects(DesignDescription* design) {
  if (design == nullptr || design->constructed_table == nullptr) return;
  delete design->constructed_table;
  design->constructed_table = nullptr;
  design->constructed_effects = nullptr;
  design->constructed_count = 0;
  design->summaries[0] = nullptr;
  design->summaries[1] = nullptr;
}

}  // namespace kestrel
