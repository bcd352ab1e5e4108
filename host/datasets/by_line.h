#pragma once
// "b=2 region=East": the BY values of a group as the listing's BY line
// shows them and as the log names the group, numbers as the listing shows
// them (shown_number.h), character values as they stand.
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/datasets/data_set_objects.h"

namespace nuvhost {

std::string RenderByLine(const std::vector<ByValue>& by);

// The BY values of a group of the data set, from its first row (character
// values without their trailing blanks); none for an empty group.
std::vector<ByValue> ByValuesOfGroup(const InputDataSet& data_set, const GroupRange& group);

}  // namespace nuvhost
