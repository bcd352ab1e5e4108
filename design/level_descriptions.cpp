// The second way of naming design columns, for a design whose column
// naming mode is 0: temporary level-description tables (a name record per
// constructed effect and CLASS variable, an entry per basis value or level,
// a column record per design column) are named by the name-record routines,
// and only each column's final name and label are kept in the design.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "design/design_host.h"
#include "design/level_descriptions.h"
#include "design/name_records.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kTemporaryPoolBlock = 1024;

// Fields are padded with blanks and carry no terminator; longer text is cut. At width 5, "AB"
// becomes "AB" and three blanks, and "ABCDEFG" becomes "ABCDE".
void Put(char* field, int width, std::string_view text) {
  std::memset(field, ' ', static_cast<std::size_t>(width));
  std::memcpy(field, text.data(), std::min(text.size(), static_cast<std::size_t>(width)));
}

std::string_view NameOf(const nuv::VariableAttributes* v) {
  return v != nullptr ? std::string_view(v->name, v->name_length) : std::string_view();
}

// A variable without a label is labelled by its name, and a null variable gives empty text.
std::string_view LabelOf(const nuv::VariableAttributes* v) {
  if (v != nullptr && v->label != nullptr && v->label_length > 0) return {v->label, v->label_length};
  return NameOf(v);
}

NameEntry* NewEntry(nuv::HostPool* pool, NameRecord* record, std::string_view name, std::string_view label) {
  auto* entry = PoolArray<NameEntry>(pool, 1);
  if (entry == nullptr) return nullptr;
  // The blank fill covers the pointers as well, so next and record must be set after it.
  std::memset(entry, ' ', sizeof *entry);
  entry->next = nullptr;
  entry->record = record;
  Put(entry->name_part, kNameWidth, name);
  Put(entry->label, kLabelWidth, label);
  // The second pair starts as a copy of the first; the CLASS loop in BuildLevelDescriptions
  // overwrites it for codings that do not show the level's text.
  Put(entry->second_name, kNameWidth, name);
  Put(entry->second_label, kLabelWidth, label);
  Put(entry->name, kNameWidth, name);
  return entry;
}

// Coded name and label of level k (from 1) of a CLASS variable, by its
// coding: true with the texts for the coded ones, false for the codings
// that show the level itself.
bool CodedLevel(int coding, int k, std::string& name, std::string& label) {
  const char* stem = nullptr;
  switch (coding) {
    case 1:
      stem = "OEFF";
      break;
    case 3:
      stem = "OREF";
      break;
    case 4:
      stem = "POLY";
      break;
    case 5:
      stem = "OPOLY";
      break;
    case 8:
      stem = "OORD";
      break;
    case 10:
      stem = "OBATH";
      break;
    default:
      return false;
  }
  // Coding 1 with k = 3 gives the name "OEFF3" and the label "OEFF 3".
  name = std::string(stem) + std::to_string(k);
  label = std::string(stem) + " " + std::to_string(k);
  return true;
}

// A coding that neither this nor CodedLevel accepts, such as 6, gets blank second texts.
bool ShowsLevelText(int coding) { return coding == 0 || coding == 2 || coding == 7 || coding == 9; }

// A NUL-terminated copy of the fixed-width text without trailing blanks.
char* KeepText(nuv::HostPool* pool, const char* field, int width, bool check_name) {
  // Text that is all blank is kept as an empty string, not as null; null means that the allocation
  // failed.
  const int n = TrimmedTextLength(field, width);
  char* text = PoolArray<char>(pool, n + 1);
  if (text == nullptr) return nullptr;
  std::memcpy(text, field, static_cast<std::size_t>(n));
  if (check_name && n > 0) HostCheckName(text, n);
  text[n] = '\0';
  return text;
}

}  // namespace

// Builds entries for basis values, levels and continuous variables, lists for each design column
// the entries it is made of, has the columns named from those lists, and copies the results into
// the design. Returns 1 when the name arrays or the temporary pool cannot be had; an entry that
// cannot be allocated only shortens its table.
int BuildLevelDescriptions(DesignContext* context) {
  DesignDescription* design = context->design;
  // Two pools are in use: this one holds the arrays and texts that stay with the design, while the
  // temporary one holds the working tables and is destroyed at the end.
  nuv::HostPool* keep = context->data_source->pool;
  if (design->column_names == nullptr) design->column_names = PoolArray<char*>(keep, design->column_total);
  if (design->column_labels == nullptr) design->column_labels = PoolArray<char*>(keep, design->column_total);
  if (design->column_total > 0 && (design->column_names == nullptr || design->column_labels == nullptr))
    return 1;
  nuv::HostPool* pool = HostPoolCreate(0, kTemporaryPoolBlock, 0);
  if (pool == nullptr) return 1;
  // Constructed effects come first in both records and entries, and CLASS variable i follows at
  // constructed + i. With 2 constructed effects, CLASS variable 1 is at index 3.
  const int constructed = design->constructed_effects != nullptr ? design->constructed_count : 0;
  NameRecord* records = NewNameRecords(constructed + design->class_count, pool);
  // Per constructed effect and CLASS variable, its entries in order.
  std::vector<std::vector<NameEntry*>> entries(static_cast<std::size_t>(constructed + design->class_count));
  for (int c = 0; c < constructed; ++c) {
    const ConstructedEffect& effect = design->constructed_effects[c];
    NameRecord& record = records[c];
    Put(record.name, kNameWidth, effect.name);
    Put(record.label_prefix, kLabelWidth, effect.name);
    // The tail is the address of the link to fill next, so entries are appended in order without a
    // special case for the first. The vector beside the list holds the same entries for access by
    // index.
    NameEntry** tail = &record.entries;
    for (const std::string& label : effect.labels) {
      NameEntry* entry = NewEntry(pool, &record, label, label);
      if (entry == nullptr) break;
      entries[static_cast<std::size_t>(c)].push_back(entry);
      *tail = entry;
      tail = &entry->next;
    }
  }
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& variable = design->classes[i];
    NameRecord& record = records[constructed + i];
    record.class_variable = 1;
    Put(record.name, kNameWidth, NameOf(variable.variable));
    Put(record.label_prefix, kLabelWidth, LabelOf(variable.variable));
    record.prefix_limit = variable.spare_index[0];
    record.label_prefix_limit = variable.spare_index[1];
    NameEntry** tail = &record.entries;
    for (int l = 0; l < variable.level_count; ++l) {
      // The level text is taken at its full formatted width, not up to a terminator.
      const std::string_view level(variable.level_texts[l],
                                   static_cast<std::size_t>(variable.formatted_width));
      NameEntry* entry = NewEntry(pool, &record, level, level);
      if (entry == nullptr) break;
      std::string coded_name;
      std::string coded_label;
      // Levels count from 0 here but from 1 in coded names, hence l + 1. Only the second pair
      // changes; the first keeps the level's own text.
      if (CodedLevel(variable.coding, l + 1, coded_name, coded_label)) {
        Put(entry->second_name, kNameWidth, coded_name);
        Put(entry->second_label, kLabelWidth, coded_label);
      } else if (!ShowsLevelText(variable.coding)) {
        Put(entry->second_name, kNameWidth, "");
        Put(entry->second_label, kLabelWidth, "");
      }
      entries[static_cast<std::size_t>(constructed + i)].push_back(entry);
      *tail = entry;
      tail = &entry->next;
    }
  }
  // Continuous members name themselves: entries without a record.
  std::vector<NameEntry*> continuous(static_cast<std::size_t>(design->continuous_count));
  for (int i = 0; i < design->continuous_count; ++i) {
    const nuv::VariableAttributes* v = design->continuous[i].variable;
    continuous[static_cast<std::size_t>(i)] = NewEntry(pool, nullptr, NameOf(v), LabelOf(v));
  }

  std::vector<ColumnRecord> columns(static_cast<std::size_t>(design->column_total));
  // One list per column, sized up front. The column records point into these lists, so they must
  // live until BuildColumnRecordNames has run.
  std::vector<std::vector<NameEntry*>> members(columns.size());
  for (int e = 0; e < design->effect_count; ++e) {
    const DesignEffect& effect = design->effects[e];
    const int width = effect.combination_width;
    for (int j = 0; j < effect.column_count; ++j) {
      const auto column = static_cast<std::size_t>(effect.first_column + j);
      std::vector<NameEntry*>& list = members[column];
      for (int m = 0; m < effect.continuous_count; ++m)
        list.push_back(continuous[static_cast<std::size_t>(effect.continuous[m])]);
      // The rows are stored one after another, combination_width numbers for each column. At width
      // 3, column j = 2 uses numbers 6 to 8. An effect without rows gets only its continuous
      // members.
      const std::int32_t* row = effect.column_rows != nullptr
                                    ? effect.column_rows + static_cast<std::ptrdiff_t>(j) * width
                                    : nullptr;
      // The position runs on through both loops: with one constructed and two CLASS members,
      // row[0] is a basis index, and row[1] and row[2] are level indexes.
      int at = 0;
      for (int m = 0; m < effect.constructed_count && row != nullptr; ++m, ++at) {
        const auto& owned = entries[static_cast<std::size_t>(effect.constructed[m])];
        // A negative index, or one past the entries that were made, adds no member, so the column
        // is named from the members that remain.
        if (row[at] >= 0 && row[at] < static_cast<int>(owned.size()))
          list.push_back(owned[static_cast<std::size_t>(row[at])]);
      }
      for (int m = 0; m < effect.class_member_total && row != nullptr; ++m, ++at) {
        const auto& owned = entries[static_cast<std::size_t>(constructed + effect.class_members[m])];
        if (row[at] >= 0 && row[at] < static_cast<int>(owned.size()))
          list.push_back(owned[static_cast<std::size_t>(row[at])]);
      }
      ColumnRecord& record = columns[column];
      // Taken only once the list is complete, because a further push_back could move its storage.
      record.member_count = static_cast<std::int32_t>(list.size());
      record.members = list.data();
    }
  }

  const int record_count = constructed + design->class_count;
  // The flag is set on each record before the naming call reads the table.
  for (int r = 0; r < record_count; ++r) records[r].trim_labels = 1;
  if (records != nullptr) BuildColumnNames(records, record_count);
  BuildColumnRecordNames(columns.data(), static_cast<std::int32_t>(columns.size()));

  const bool intercept = (design->flags_a & design_flag_a::kNoIntercept) == 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // Only column 0 can be the intercept, and its fixed text replaces whatever name was composed.
    // With kNoIntercept set, column 0 is treated like the others.
    if (c == 0 && intercept) {
      design->column_names[c] = PoolText(keep, kInterceptName, static_cast<int>(sizeof kInterceptName - 1));
      design->column_labels[c] = PoolText(keep, kInterceptName, static_cast<int>(sizeof kInterceptName - 1));
    } else {
      // The texts are copied into the design's pool because the column records are local to this
      // call. Names go through the host's name check, labels do not.
      design->column_names[c] = KeepText(keep, columns[c].name, kNameWidth, true);
      design->column_labels[c] = KeepText(keep, columns[c].label, kLabelWidth, false);
    }
    // The maximum starts from the value already in the design, so it can grow here but not shrink.
    if (design->column_names[c] != nullptr)
      design->longest_name = std::max(design->longest_name,
                                      static_cast<std::int32_t>(std::strlen(design->column_names[c])));
    if (design->column_labels[c] != nullptr)
      design->longest_label = std::max(design->longest_label,
                                       static_cast<std::int32_t>(std::strlen(design->column_labels[c])));
  }
  // Frees the records and entries together; by now the design holds its own copies of the texts.
  HostPoolDestroy(pool);
  return 0;
}

}  // namespace kestrel
