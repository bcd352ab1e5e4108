#pragma once
// The BY groups of a step as its output data sets saw them: each output
// notes the groups that were current while it received rows, so that a step
// that fails in some groups (after it went through all of them) can keep the
// rows of the groups that were fitted and name the groups left out, instead
// of throwing every group's rows away.
#include <cstdint>
#include <string>
#include <vector>

#include "host/datasets/data_set_objects.h"

namespace nuvhost {

// Records that `data_set` received a row while BY group `group` (0-based,
// -1 when no group is current) was current.
void NoteRowOfGroup(OutputDataSet& data_set, std::int64_t group);

// The BY groups of the step's input at the step's end.
struct StepByGroups {
  // The step went through every group of an input with more than one (the
  // group loop ran to its end, not stopped in the middle of a group).
  bool every_group_visited = false;
  // One label per group, "g=2" or "g=2 h=A".
  std::vector<std::string> labels;
};

// Records that a row of `data_set` could not be written while BY group
// `group` was current.
void NoteLostRowOfGroup(OutputDataSet& data_set, std::int64_t group);

// Reads the step's BY input among the open data sets (none: no groups).
StepByGroups StepByGroupsOf(const std::vector<DataSet*>& open_data_sets);

// The labels of the groups that gave `data_set` no row.
std::vector<std::string> GroupsWithoutRows(const OutputDataSet& data_set, const StepByGroups& groups);

// Whether `data_set` received a row in any group.
bool HasRowsOfSomeGroup(const OutputDataSet& data_set);

}  // namespace nuvhost
