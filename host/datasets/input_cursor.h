#pragma once
// Position of an input data set: the current BY group and the row it reads
// next. Rewinding and stepping touch only this position; the observations
// stay in memory unchanged.
#include <cstdint>

#include "host/datasets/data_set_objects.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

// Rewind codes of HostDataSetRewind.
inline constexpr int kRewindBeforeFirst = 70;  // before the first observation of the data set
inline constexpr int kRewindGroupStart = 66;   // before the first observation of the current group

// Before the first observation, with no current group.
void RewindToStart(InputDataSet& data_set);
// Before the first observation of the current group.
Outcome RewindToGroupStart(InputDataSet& data_set);
// Makes the next BY group current; false when there is none. The step's
// record gets the group's BY values.
bool AdvanceGroup(InputDataSet& data_set);
// Reads the next row of the current group: *row is its index, or -1 at the
// group's end.
Outcome AdvanceRow(InputDataSet& data_set, std::int64_t* row);

// AdvanceRow for the per-row services: the same step without building an
// Outcome; false (and no step) when the data set has no current group, for
// which AdvanceRow gives the failure.
inline bool AdvanceRowInGroup(InputDataSet& data_set, std::int64_t* row) {
  *row = -1;
  if (!data_set.HasCurrentGroup()) return false;
  if (data_set.next_row < data_set.CurrentGroup().end) {
    *row = data_set.next_row++;
    data_set.current_row = *row;
  }
  return true;
}

}  // namespace nuvhost
