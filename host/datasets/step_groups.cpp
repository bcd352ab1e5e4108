/*
 * Keeps per-output records of the BY groups that gave or lost rows, and compares them with the
 * labels of the step's input groups. Group indexes are 0-based and shared by both sides: index g
 * in an output's flags means label g of StepByGroupsOf.
 */
#include "host/datasets/step_groups.h"

#include <algorithm>

#include "host/datasets/by_line.h"

namespace nuvhost {

namespace {

// The group as the listing's BY line names it.
std::string GroupLabel(const InputDataSet& input, const GroupRange& group) {
  return RenderByLine(ByValuesOfGroup(input, group));
}

}  // namespace

void NoteRowOfGroup(OutputDataSet& data_set, std::int64_t group) {
  // Rows received outside BY processing leave no mark.
  if (group < 0) return;
  const auto index = static_cast<std::size_t>(group);
  // The flags grow only as far as the highest group noted: group 3 on an empty vector gives false,
  // false, false, true.
  if (data_set.groups_with_rows.size() <= index) data_set.groups_with_rows.resize(index + 1, false);
  data_set.groups_with_rows[index] = true;
}

void NoteLostRowOfGroup(OutputDataSet& data_set, std::int64_t group) {
  std::vector<std::int64_t>& lost = data_set.groups_with_lost_rows;
  // A group is listed once however many rows it lost, in order of first loss.
  if (std::find(lost.begin(), lost.end(), group) == lost.end()) lost.push_back(group);
}

StepByGroups StepByGroupsOf(const std::vector<DataSet*>& open_data_sets) {
  StepByGroups result;
  for (const DataSet* data_set : open_data_sets) {
    // The kind test is what makes the downcast below valid.
    if (data_set->kind != DataSetKind::Input) continue;
    const auto* input = static_cast<const InputDataSet*>(data_set);
    const auto count = static_cast<std::int64_t>(input->groups.size());
    if (input->by_keys.empty() || count < 2) continue;
    // AdvanceGroup leaves the position one past the last group once the
    // loop has asked for a group after it; a rewind sets it back to -1.
    result.every_group_visited = input->group >= count;
    for (const GroupRange& group : input->groups) result.labels.push_back(GroupLabel(*input, group));
    // The first input with BY keys and at least two groups decides; with none, the result has no
    // labels.
    break;
  }
  return result;
}

std::vector<std::string> GroupsWithoutRows(const OutputDataSet& data_set, const StepByGroups& groups) {
  std::vector<std::string> missing;
  for (std::size_t g = 0; g < groups.labels.size(); ++g) {
    // Groups after the last noted one lie beyond the vector and count as having no rows.
    const bool has_rows = g < data_set.groups_with_rows.size() && data_set.groups_with_rows[g];
    if (!has_rows) missing.push_back(groups.labels[g]);
  }
  return missing;
}

bool HasRowsOfSomeGroup(const OutputDataSet& data_set) {
  return std::find(data_set.groups_with_rows.begin(), data_set.groups_with_rows.end(), true) !=
         data_set.groups_with_rows.end();
}

}  // namespace nuvhost
