#pragma once
// Name records of the level-description tables: the routines that name the
// design columns of a design whose column naming mode is 0 (one record per
// constructed effect and per CLASS variable, one entry per basis value or
// level, one column record per design column). Texts are fixed-width and
// blank-padded, not NUL-terminated.
#include <cstdint>

#include "interface/host_object.h"

namespace kestrel {

inline constexpr int kNameWidth = 32;
inline constexpr int kLabelWidth = 256;
// The longest label prefix kept when prefix and entry label do not fit.
inline constexpr int kLongestLabelPrefix = 128;

struct NameRecord;

// One basis value of a constructed effect or one level of a CLASS variable.
struct NameEntry {
  NameEntry* next;
  char name_part[kNameWidth];  // the level's or basis value's own name
  char label[kLabelWidth];
  char second_name[kNameWidth];  // the coded name (OREF3, ...) or the level's
  char second_label[kLabelWidth];
  NameRecord* record;
  char name[kNameWidth];  // the record's name prefix and the second name, made valid
};

struct NameRecord {
  char name[kNameWidth];
  char label[kLabelWidth];
  char label_prefix[kLabelWidth];
  std::int32_t reserved_length;
  std::int32_t prefix_limit;        // -1: derive from the name length limit
  std::int32_t label_prefix_limit;  // -1: take the whole prefix
  const std::int32_t* requested_name_length;
  const char* separator;  // null: a single blank
  std::int32_t separator_length;
  NameEntry* entries;
  char second_name[kNameWidth];
  std::uint8_t trim_labels;     // drop the entries' common leading blanks
  std::uint8_t class_variable;  // the record of a CLASS variable (its entries are levels)
};

// One design column of the tables: its member entries (constructed, then
// CLASS members) and the join text of its labels (" * " when none).
struct ColumnRecord {
  char name[kNameWidth];
  char label[kLabelWidth];
  std::int32_t member_count;
  NameEntry** members;
  const char* join;
  std::int32_t join_length;
};

// How names are limited and cleaned, from the session's VALIDVARNAME.
enum class NameRule {
  kStandard,  // 32 characters; numeric-looking level names are spelt out
  kV6,        // 8 characters
  kAny,       // 32 characters; level names keep their characters
};
NameRule SessionNameRule();

// count records, blank-filled with both limits -1; null when the pool has no
// memory (or count is not positive).
NameRecord* NewNameRecords(std::int32_t count, nuv::HostPool* pool);

// Names and labels of the entries of each record.
void BuildColumnNames(NameRecord* records, std::int32_t count);
void BuildColumnNames(NameRecord* records, std::int32_t count, NameRule rule);

// Names and labels of the design-column records from their members.
void BuildColumnRecordNames(ColumnRecord* columns, std::int32_t count);
void BuildColumnRecordNames(ColumnRecord* columns, std::int32_t count, NameRule rule);

// Length of the prefix a record's name contributes to its entries' names.
int NamePrefixLength(const NameRecord& record, NameRule rule);

// A level name that looks like a number, spelt out with letters: '+' P,
// '-' N, '.' D, any other character that is not a name character '_'
// (-1.5 becomes N1D5). Other names are left alone. `text` is kNameWidth
// wide, blank-padded.
void SpellNumericName(char* text);

}  // namespace kestrel
