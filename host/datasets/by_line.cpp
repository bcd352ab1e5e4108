/*
 * Turns the BY values of a group into text in two steps: ByValuesOfGroup copies them from the
 * group's first row, in key order, and RenderByLine joins them as name=value pairs.
 */
#include "host/datasets/by_line.h"

#include "host/datasets/shown_number.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

std::string RenderByLine(const std::vector<ByValue>& by) {
  std::string line;
  for (const ByValue& value : by) {
    if (!line.empty()) line += ' ';
    line += value.name + "=" + (value.is_character ? value.text : ShownNumber(value.number));
  }
  return line;
}

std::vector<ByValue> ByValuesOfGroup(const InputDataSet& data_set, const GroupRange& group) {
  std::vector<ByValue> values;
  // An empty table without BY keys still forms the group {0, 0}; returning here keeps row 0 from
  // being read in columns that have no rows.
  if (group.begin >= group.end) return values;
  const auto row = static_cast<std::size_t>(group.begin);
  for (const ByKey& key : data_set.by_keys) {
    const Column& column = data_set.table.columns[static_cast<std::size_t>(key.column)];
    ByValue& value = values.emplace_back();
    value.name = column.name;
    value.is_character = column.is_character;
    if (column.is_character) {
      value.text = std::string(TrimTrailingBlanks(column.texts[row]));
    } else {
      value.number = column.numbers[row];
    }
  }
  return values;
}

}  // namespace nuvhost
