// Resolving a statement's parsed effects into its design description.
#include "design/design_description.h"

#include <cstring>

#include "design/constructed_build.h"
#include "design/design_host.h"
#include "design/effect_context.h"
#include "design/effect_node.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Used when the caller passes a limit of zero or less.
constexpr std::int32_t kDefaultEffectNameLimit = 20;
constexpr std::int32_t kUnsetOrder = 'U';
// Width under rule -1 for a numeric variable without a format, which has neither a format width
// nor a character length to go by.
constexpr std::int32_t kDefaultWidth = 12;
constexpr std::int32_t kFixedWidth = 16;

// Returns the destination, so that allocation and copy fit in one expression. A zero count touches
// nothing, which matters because PoolArray gives null for an empty list.
std::int32_t* CopyCodes(const std::int32_t* codes, int count, std::int32_t* into) {
  if (count > 0) std::memcpy(into, codes, sizeof(std::int32_t) * static_cast<std::size_t>(count));
  return into;
}

// On failure record.variable keeps the null of its cleared block. On success the number is written
// into the attributes themselves, and the record points at them rather than holding a copy.
bool FillVariableRecord(DesignVariable& record, nuv::Handle data_set, std::int32_t number) {
  nuv::VariableAttributes* attributes = nullptr;
  if (data_set == nullptr || HostVariableAttributes(data_set, number, &attributes) != 0 ||
      attributes == nullptr) {
    return false;
  }
  attributes->number = number;
  record.variable = attributes;
  return true;
}

}  // namespace

// The design's default_order is not handed down: the record starts with the unset letter, which
// differs from the 'M' that ResolveModelEffects puts in the design.
void ApplyClassDefaults(const DesignDescription& design, DesignVariable& record) {
  record.order = kUnsetOrder;
  record.coding = design.default_coding;
  record.missing_as_level = design.default_missing_as_level;
  record.reference = design.default_reference;
  record.descending = design.default_descending;
  record.spare_index[0] = -1;
  record.spare_index[1] = -1;
}

// Rule -1 goes by the attributes, a format first: an unformatted character variable of length 8
// gets 8, an unformatted numeric one 12. Rule 0 gives 16, and any other value is itself the width,
// so rule 5 gives 5.
std::int32_t FormattedWidthByRule(const nuv::VariableAttributes& variable, std::int32_t rule) {
  if (rule == -1) {
    if (HasFormat(variable)) return variable.format_width;
    if (variable.type == nuv::kVariableCharacter) return variable.length;
    return kDefaultWidth;
  }
  if (rule == 0) return kFixedWidth;
  return rule;
}

// Items lie item_length bytes apart and are compared whole. A result equal to count means not
// found, so an empty list returns 0 without that being a hit.
int FindEqualItem(const void* list, int count, const void* item, int item_length) {
  const auto* bytes = static_cast<const std::uint8_t*>(list);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(bytes + static_cast<std::ptrdiff_t>(i) * item_length, item,
                    static_cast<std::size_t>(item_length)) == 0) {
      return i;
    }
  }
  return count;
}

// Works in order of dependence: defaults, variable records, the constructed-effect table, then the
// effects that refer to them. It reads width_rule and constructed_resolved without setting them,
// so both must hold their values on entry. Besides the codes the header names, it returns
// kOutOfMemory when an effect's expansion or variable list fails.
int ResolveModelEffects(DesignDescription* design, nuv::Handle data_set,
                        nuv::ParsedStatement* first_statement, int continuous_slot, int class_slot,
                        nuv::ParsedStatement* statement, int effect_slot, int no_intercept,
                        int reduced_columns, int effect_name_limit, Findings& findings) {
  KESTREL_ASSERT(design != nullptr && first_statement != nullptr && statement != nullptr);
  KESTREL_ASSERT(effect_slot >= 0 && continuous_slot >= 0 && class_slot >= 0);
  nuv::HostPool* pool = SecondPool();
  design->effect_name_limit = effect_name_limit > 0 ? effect_name_limit : kDefaultEffectNameLimit;
  // RaiseDesignStatus can only increase the status, so it has to start from 0 here.
  design->status = 0;
  // The defaults must be in place before the CLASS loop, where ApplyClassDefaults copies them into
  // the records.
  design->default_descending = 0;
  design->default_order = 'M';
  design->default_coding = 0;
  design->default_missing_as_level = 0;
  design->default_reference = kReferenceLast;
  design->label_separator = ' ';

  // Continuous records, in the order the effects library met them.
  const nuv::GrowableList* continuous = SlotList(first_statement, continuous_slot);
  const std::int32_t* continuous_numbers = SlotCodes(first_statement, continuous_slot);
  design->continuous_count = first_statement->slots[continuous_slot].present != 0 ? continuous->count : 0;
  design->continuous = PoolArray<DesignVariable>(pool, design->continuous_count);
  bool variables_found = true;
  for (int i = 0; i < design->continuous_count; ++i) {
    // The &= still runs the fill after an earlier failure, so one missing variable does not leave
    // the later records empty.
    variables_found &= FillVariableRecord(design->continuous[i], data_set, continuous_numbers[i]);
  }

  // CLASS records, in CLASS-statement order.
  const nuv::GrowableList* classes = SlotList(first_statement, class_slot);
  const std::int32_t* class_numbers = SlotCodes(first_statement, class_slot);
  design->class_count = first_statement->slots[class_slot].present != 0 ? classes->count : 0;
  design->widest_value = 0;
  design->total_width = 0;
  if (design->class_count > 0) {
    // Loaded for the whole list before the loop below takes format widths from the attributes.
    if (data_set != nullptr) HostLoadVariableFormats(data_set, class_numbers, design->class_count);
    design->classes = PoolArray<DesignVariable>(pool, design->class_count);
    for (int i = 0; i < design->class_count; ++i) {
      DesignVariable& record = design->classes[i];
      ApplyClassDefaults(*design, record);
      if (FillVariableRecord(record, data_set, class_numbers[i])) {
        record.formatted_width = FormattedWidthByRule(*record.variable, design->width_rule);
      } else {
        variables_found = false;
      }
      // Offsets are running sums of the widths: widths 8, 12 and 5 give offsets 0, 8 and 20, a
      // total of 25 and a widest value of 12. A variable that was not found adds 0.
      record.offset = design->total_width;
      design->total_width += record.formatted_width;
      if (record.formatted_width > design->widest_value) design->widest_value = record.formatted_width;
    }
  }
  // The step's EFFECT statements become the constructed-effect table once
  // per design (neither grammar declares one, so the table stays empty).
  // A refused EFFECT statement has its finding in the list; the statement
  // cannot be accepted, whatever status the refusal left on the design.
  if (design->constructed_resolved == 0 &&
      BuildConstructedEffects(design, data_set, first_statement, findings) != 0)
    return nuv::completion::kRejectedStatement;

  // Effects: the intercept first (unless NOINT), then the statement's; an
  // effect crossed with constructed effects becomes a run of copies.
  const nuv::GrowableList* effects = SlotList(statement, effect_slot);
  auto* const* nodes = static_cast<EffectNode* const*>(effects->items);
  const int parsed = statement->slots[effect_slot].present != 0 ? effects->count : 0;
  design->parsed_effect_count = parsed;
  design->replication = PoolArray<std::int32_t>(pool, parsed);
  int replicated_total = 0;
  for (int i = 0; i < parsed; ++i) {
    // Counted in a pass of its own because the effect array is allocated once, at its full size.
    // Counts 1, 4 and 1 make a total of 6.
    design->replication[i] = ReplicationCount(*design, *nodes[i]);
    // The effects library names only EFFECT statements of the step, each of
    // which has its entry in the name map once the table is built.
    KESTREL_ASSERT(design->replication[i] >= 1);
    if (design->replication[i] < 1) {
      RaiseDesignStatus(design, nuv::completion::kFailed);
      return nuv::completion::kRejectedStatement;
    }
    replicated_total += design->replication[i];
  }
  // The extra record is room for the intercept; under NOINT it is simply left over at the end.
  design->effects = PoolArray<DesignEffect>(pool, replicated_total + 1);
  // Slot 0 is held back for the intercept, which is filled in after the loop.
  int at = no_intercept != 0 ? 0 : 1;
  for (int i = 0; i < parsed; ++i) {
    const EffectNode* node = nodes[i];
    DesignEffect& effect = design->effects[at];
    effect.design = design;
    effect.source = const_cast<EffectNode*>(node);
    int length = node->name_length;
    while (length > 0 && node->name[length - 1] == ' ') --length;
    // Trailing blanks are dropped for this comparison only. A match takes the standard spelling of
    // the name; other names are copied at their full length.
    if (length == 9 && HostCompareCollated(node->name, length, kInterceptName, 9, 0) == 0) {
      effect.name = PoolText(pool, kInterceptName, 9);
    } else {
      effect.name = PoolText(pool, node->name, node->name_length);
    }
    effect.shown_name = effect.name;
    effect.continuous_count = node->continuous.count;
    effect.continuous = CopyCodes(node->continuous.codes, node->continuous.count,
                                  PoolArray<std::int32_t>(pool, node->continuous.count));
    effect.crossed_count = node->crossed.count;
    effect.nested_count = node->nested.count;
    effect.class_member_total = node->crossed.count + node->nested.count;
    if (effect.class_member_total > 0) {
      // Crossed and nested indexes share one block, crossed first. With 2 crossed and 1 nested
      // member the block has 6 entries, nested begins at entry 2, and the copies here fill only
      // the first 3.
      effect.class_members = PoolArray<std::int32_t>(pool, 2 * effect.class_member_total);
      CopyCodes(node->crossed.codes, node->crossed.count, effect.class_members);
      CopyCodes(node->nested.codes, node->nested.count, effect.class_members + node->crossed.count);
      effect.crossed = effect.class_members;
      effect.nested = effect.class_members + node->crossed.count;
    }
    // Must follow the member lists set above, since the expansion works on this effect record.
    if (!ExpandConstructedMembers(design, pool, &effect, design->replication[i])) {
      RaiseDesignStatus(design, nuv::completion::kOutOfMemory);
      return nuv::completion::kOutOfMemory;
    }
    // Steps over the whole run of copies: with an intercept and counts 1, 4 and 1, the effects
    // start at slots 1, 2 and 6.
    at += design->replication[i];
  }
  // The intercept is not in this count yet; it is added below, before the count sizes row_entries.
  design->effect_count = replicated_total;
  if (no_intercept != 0) design->flags_a |= design_flag_a::kNoIntercept;
  if (reduced_columns != 0) design->flags_a |= design_flag_a::kReducedColumns;
  if (no_intercept == 0) {
    // Its member lists, counts and source stay null or zero from the cleared block, so code
    // walking the effects must accept an effect without a source node.
    DesignEffect& intercept = design->effects[0];
    intercept.design = design;
    intercept.name = PoolText(pool, kInterceptName, 9);
    ++design->effect_count;
  }
  design->row_entries = PoolArray<EffectRowEntry>(pool, design->effect_count);
  for (int e = 0; e < design->effect_count; ++e) {
    if (!BuildConstructedVariableList(design, pool, &design->effects[e])) {
      RaiseDesignStatus(design, nuv::completion::kOutOfMemory);
      return nuv::completion::kOutOfMemory;
    }
  }
  // A variable the data set cannot describe leaves the design unusable: the
  // model must end rather than be fitted without it.
  if (!variables_found) {
    // Reported only now, after the effects are built, so a refused EFFECT statement or an
    // expansion failure returns its own code first.
    RaiseDesignStatus(design, nuv::completion::kFailed);
    return nuv::completion::kFailed;
  }
  return 0;
}

}  // namespace kestrel

namespace kestrel {

// Starts from a shallow copy and then replaces what a levelization writes. Pointers not replaced,
// such as replication, the summaries and the constructed-effect table, still lead to the source's
// memory, so that memory must outlive the copy.
DesignDescription* CopyDesignDescription(const DesignDescription* source, nuv::HostPool* pool) {
  KESTREL_ASSERT(source != nullptr);
  auto* copy = PoolArray<DesignDescription>(pool, 1);
  if (copy == nullptr) return nullptr;
  *copy = *source;
  copy->classes = PoolArray<DesignVariable>(pool, source->class_count);
  for (int i = 0; i < source->class_count; ++i) {
    const DesignVariable& from = source->classes[i];
    DesignVariable& to = copy->classes[i];
    // Fields not listed here, among them level_count, the level texts and coding_matrix, stay
    // zero, so no levels of the source carry over.
    to.variable = from.variable;
    to.order = from.order;
    to.coding = from.coding;
    to.reference_text = from.reference_text;
    to.reference = from.reference;
    to.descending = from.descending;
    to.spare_index[0] = from.spare_index[0];
    to.spare_index[1] = from.spare_index[1];
    // Widths come from the description as resolved.
    to.formatted_width = from.formatted_width;
    // Still fits the copy because the widths and total_width are carried over unchanged too.
    to.offset = from.offset;
    to.missing_as_level = from.missing_as_level;
  }
  copy->continuous = PoolArray<DesignVariable>(pool, source->continuous_count);
  for (int i = 0; i < source->continuous_count; ++i)
    copy->continuous[i].variable = source->continuous[i].variable;
  copy->effects = PoolArray<DesignEffect>(pool, source->effect_count);
  for (int e = 0; e < source->effect_count; ++e) {
    copy->effects[e] = source->effects[e];
    // Without this the effect would lead back to the source design and its CLASS records.
    copy->effects[e].design = copy;
    // The record copy brought over the source's level combinations; they are dropped so that the
    // copy neither uses nor shares them.
    copy->effects[e].combinations = nullptr;
    copy->effects[e].combination_count = 0;
    copy->effects[e].column_rows = nullptr;
    copy->effects[e].column_level_rows = nullptr;
  }
  copy->row_entries = PoolArray<EffectRowEntry>(pool, source->effect_count);
  // Names, labels and the column total are cleared together, so the total does not promise columns
  // whose arrays are null.
  copy->column_names = nullptr;
  copy->column_labels = nullptr;
  copy->column_total = 0;
  return copy;
}

}  // namespace kestrel
