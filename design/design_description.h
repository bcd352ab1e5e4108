#pragma once
// The effect-level description of one MODEL or HETERO statement: its CLASS
// and continuous variables, its effects, the defaults for level order and
// coding, and (once levelized) the design columns with their names.
#include <cstdint>

#include "interface/completion_code.h"
#include "interface/data_set.h"
#include "interface/host_object.h"
#include "interface/statements.h"
#include "module/host/catalogue_message.h"
#include "module/host/findings.h"

namespace kestrel {

struct EffectNode;
struct DesignDescription;
struct ConstructedEffect;
struct ConstructedEffectTable;
struct DesignSummary;

namespace design_flag_a {
inline constexpr std::uint8_t kSkipColumnDescriptions = 0x01;
inline constexpr std::uint8_t kSecondReader = 0x02;
inline constexpr std::uint8_t kLevelOrderRead = 0x04;
inline constexpr std::uint8_t kEffectPassWithoutResponses = 0x08;
inline constexpr std::uint8_t kReducedColumns = 0x10;
inline constexpr std::uint8_t kRawContinuous = 0x20;
inline constexpr std::uint8_t kNoIntercept = 0x40;
}  // namespace design_flag_a

namespace design_flag_b {
inline constexpr std::uint8_t kZeroWeightsAllowed = 0x10;
inline constexpr std::uint8_t kSplitSplines = 0x20;
inline constexpr std::uint8_t kLevelizeEveryRow = 0x40;
inline constexpr std::uint8_t kNamesMadeUnique = 0x80;
}  // namespace design_flag_b

// Reference settings of a CLASS variable (or a level index once resolved).
inline constexpr std::int32_t kReferenceFirst = -1;
inline constexpr std::int32_t kReferenceLast = -2;
inline constexpr std::int32_t kReferenceByText = -3;

// The representative raw value of one level.
struct LevelValue {
  double number;     // numeric variable
  const char* text;  // character variable: copy of the raw text
  std::int32_t length;
  std::int32_t reserved;
};

struct DesignVariable {
  nuv::VariableAttributes* variable;
  std::int32_t level_count;      // continuous records: the range code
  char** level_texts;            // in final level order
  char** sorted_texts;           // the same texts in byte order
  std::int32_t* sorted_indexes;  // final index of each sorted text
  std::int32_t formatted_width;
  std::int32_t display_width;
  std::int32_t raw_width;
  std::int32_t offset;
  std::int32_t order;  // ORDER letter; 'U' unset
  std::int32_t keep_leading_blanks;
  std::int32_t reordered;
  std::int32_t width_shortfall_reported;
  // The record's own width-shortfall message (name, formatted width); a
  // zero group or number: the design library's (172/14).
  CatalogueMessage<message_argument::Text, message_argument::Int> width_message;
  std::int32_t coding;
  std::int32_t missing_as_level;
  std::int32_t missing_excluded;
  const char* reference_text;
  std::int32_t reference;
  std::int32_t saved_reference;
  std::int32_t keep_level_order;
  std::int32_t descending;
  std::int32_t spare_index[2];
  std::int32_t label_switch;
  double* coding_matrix;  // levels x (levels - 1)
  LevelValue* level_values;
  double centre;  // continuous records: centre of the range
  double half_range;
};

struct DesignEffect {
  char* name;
  const char* shown_name;
  std::int32_t first_column;
  std::int32_t column_count;
  std::int32_t class_part_count;
  std::int32_t continuous_count;
  std::int32_t* continuous;  // indexes into the continuous records
  std::int32_t crossed_count;
  std::int32_t* crossed;  // indexes into the CLASS records
  std::int32_t nested_count;
  std::int32_t* nested;
  std::int32_t constructed_count;
  std::int32_t* constructed;
  std::int32_t class_member_total;
  std::int32_t* class_members;  // crossed, then nested
  std::int32_t combination_count;
  std::int32_t combination_width;
  std::int32_t* combinations;  // rows: crossed levels, then nested levels
  std::int32_t* column_rows;
  std::int32_t* column_level_rows;  // reduced-column form
  std::int32_t variable_total;
  std::int32_t* variables;
  DesignDescription* design;
  std::uint8_t level_byte;
  std::uint8_t copy_flag;
  EffectNode* source;
};

// The value and level-combination column of one effect for the current
// observation.
struct EffectRowEntry {
  double value;
  std::int32_t column;
  std::int32_t reserved;
};

struct DesignDescription {
  std::int32_t column_total;
  std::uint8_t flags_a;
  std::uint8_t flags_b;
  std::uint8_t constructed_resolved;
  std::uint8_t column_naming_mode;
  std::int32_t class_count;
  DesignVariable* classes;
  std::int32_t continuous_count;
  DesignVariable* continuous;
  std::int32_t constructed_count;
  std::int32_t parsed_effect_count;
  std::int32_t* replication;
  std::int32_t effect_count;
  DesignEffect* effects;
  EffectRowEntry* row_entries;
  std::int32_t default_order;
  std::int32_t default_coding;
  std::int32_t default_missing_as_level;
  std::int32_t default_reference;
  char label_separator;
  std::uint8_t generated_names;
  std::uint8_t levelization_byte;
  std::uint8_t reserved;
  std::int32_t default_descending;
  char** column_names;
  char** column_labels;
  std::int32_t longest_name;
  std::int32_t longest_label;
  std::int32_t width_rule;  // -1 by attributes, 0 sixteen, else that width
  std::int32_t widest_value;
  std::int32_t total_width;
  std::int32_t effect_name_limit;
  std::int32_t status;
  // The constructed-effect table (constructed_count records); none in
  // designs the grammars make.
  ConstructedEffect* constructed_effects;
  // The two weighted summaries that standardise polynomial variables
  // (frequency-weighted, then frequency times weight); null when no
  // constructed effect asks for them.
  DesignSummary* summaries[2];
  // Owner of the table, the name map, the lookup list and the summaries;
  // shared by the BY-group copies of the design. Null when the step has no
  // EFFECT statement.
  ConstructedEffectTable* constructed_table;
};

inline void RaiseDesignStatus(DesignDescription* design, std::int32_t status) {
  if (status > design->status) design->status = status;
}

// Fills the description from the statement's effect list (slot
// `effect_slot`) and the step's variable lists (slots of the first
// statement). Returns 0, or 1012 (also kept as the design's status) when a
// listed variable is not in the data set: the caller writes the error and
// ends the model; or 3000 when an EFFECT statement of the step was refused
// (its group-174 finding is in `findings`, the design's status raised by
// the refusal). The EFFECT statements' warnings go to `findings` too: the
// caller issues them.
[[nodiscard]] int ResolveModelEffects(DesignDescription* design, nuv::Handle data_set,
                                      nuv::ParsedStatement* first_statement, int continuous_slot,
                                      int class_slot, nuv::ParsedStatement* statement, int effect_slot,
                                      int no_intercept, int reduced_columns, int effect_name_limit,
                                      Findings& findings);

// Index of the first item equal byte for byte, or count.
int FindEqualItem(const void* list, int count, const void* item, int item_length);

// The formatted width of a CLASS variable under a width rule.
std::int32_t FormattedWidthByRule(const nuv::VariableAttributes& variable, std::int32_t rule);

// Gives a new CLASS record the design's defaults (ORDER unset, coding,
// missing-as-level, reference, descending; no spare indexes), as the CLASS
// statement's variables get them: a record left at zero would ask for the
// first level as reference and an ORDER letter the level sorting does not
// know.
void ApplyClassDefaults(const DesignDescription& design, DesignVariable& record);

inline constexpr char kInterceptName[] = "Intercept";

}  // namespace kestrel

namespace kestrel {
// The copy of a resolved design that one BY group levelizes: the record,
// fresh CLASS records keeping only the variable, ORDER letter, coding,
// reference text, reference, descending flag and spare indexes, continuous
// records keeping only the variable, the effect records byte for byte (their
// member lists stay shared) and a row-entry array of its own. Null when the
// pool has no memory.
DesignDescription* CopyDesignDescription(const DesignDescription* source, nuv::HostPool* pool);
}  // namespace kestrel
