/*
 * Cuts a table into runs of equal BY values in one pass, comparing each row with the one before it
 * through CompareOnKey. The first key that differs settles a pair of rows: it either closes the
 * running group or, when the order is wrong and NOTSORTED is off, ends the pass with a message
 * built by the text helpers.
 */
#include "host/datasets/by_groups.h"

#include "host/core/shown_text.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

std::string ValueText(const Column& column, std::int64_t row) {
  const auto r = static_cast<std::size_t>(row);
  if (column.is_character) return "'" + Excerpt(TrimTrailingBlanks(column.texts[r])) + "'";
  const std::string text = NumberText(column.numbers[r]);
  // A number with no text is shown as "?", so the message never ends in a bare "=".
  return text.empty() ? "?" : text;
}

std::string ObservationText(const Table& table, std::int64_t row) {
  return "observation " + std::to_string(row + 1) + " (file line " +
         std::to_string(table.lines[static_cast<std::size_t>(row)]) + ")";
}

}  // namespace

int CompareOnKey(const Table& table, const ByKey& key, std::int64_t a, std::int64_t b) {
  const Column& column = table.columns[static_cast<std::size_t>(key.column)];
  const auto ia = static_cast<std::size_t>(a);
  const auto ib = static_cast<std::size_t>(b);
  const int order = column.is_character ? CompareTexts(column.texts[ia], column.texts[ib])
                                        : CompareNumbers(column.numbers[ia], column.numbers[ib]);
  // Negating for a descending key lets callers read a positive result as "out of order" in either
  // direction.
  return key.descending ? -order : order;
}

Outcome BuildByGroups(const Table& table, std::span<const ByKey> keys, bool notsorted,
                      const std::string& display, std::vector<GroupRange>* groups) {
  groups->clear();
  const std::int64_t rows = table.RowCount();
  if (keys.empty()) {
    groups->push_back(GroupRange{0, rows});
    return Outcome::Ok();
  }
  std::int64_t begin = 0;
  for (std::int64_t row = 1; row < rows; ++row) {
    for (const ByKey& key : keys) {
      const int order = CompareOnKey(table, key, row - 1, row);
      // Equal on this key, so the next key decides; a row equal on all keys stays in the running
      // group.
      if (order == 0) continue;
      if (order > 0 && !notsorted) {
        const Column& column = table.columns[static_cast<std::size_t>(key.column)];
        return Outcome::Fail(
            ds_status::kByOrder,
            "the data set " + display + " is not sorted in " + (key.descending ? "descending" : "ascending") +
                " order of the BY variable " + column.name + ": " + ObservationText(table, row) + " has " +
                column.name + " = " + ValueText(column, row) + " after " + column.name + " = " +
                ValueText(column, row - 1) + " in " + ObservationText(table, row - 1) +
                " (sort the data set or add NOTSORTED to the BY statement)");
      }
      groups->push_back(GroupRange{begin, row});
      begin = row;
      // Later keys matter only within equal earlier ones. With rows (1,2), (1,3), (2,1) the third
      // row differs on the first key, so the drop from 3 to 1 is not checked; the groups are
      // {0,1}, {1,2}, {2,3}.
      break;
    }
  }
  // The last run has no following row to close it; a table without rows gets no group when there
  // are keys.
  if (rows > 0) groups->push_back(GroupRange{begin, rows});
  return Outcome::Ok();
}

}  // namespace nuvhost
