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

}  // namespace nuvhost
