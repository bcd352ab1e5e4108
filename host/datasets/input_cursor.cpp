#include "host/datasets/input_cursor.h"

#include "host/core/session.h"
#include "host/datasets/by_line.h"

namespace nuvhost {

namespace {

void ClearElementRows(InputDataSet& data_set) {
  data_set.element.current_row = nullptr;
  data_set.element.next_row = nullptr;
  data_set.element.flags &= ~nuv::kPipeEnd;
}

// The output objects of the step label their tables with the BY values of
// the group now being processed, and the log names the group after its
// first message.
void PublishByValues(const InputDataSet& data_set) {
  if (!Session::HasCurrent()) return;
  StepRecord* step = Session::Current().current_step();
  if (step == nullptr) return;
  step->current_by.clear();
  Session::Current().SetLogByGroup({});
  if (!data_set.HasCurrentGroup()) return;
  step->current_by = ByValuesOfGroup(data_set, data_set.CurrentGroup());
  if (step->current_by.empty()) return;
  Session::Current().SetLogByGroup(RenderByLine(step->current_by));
}

// Past the last group (or before the first) the step's messages belong to
// no group. The BY values stay for the output objects made after the loop,
// which are labelled with the last group as before.
void LeaveLogByGroup() {
  if (Session::HasCurrent()) Session::Current().SetLogByGroup({});
}

}  // namespace

void RewindToStart(InputDataSet& data_set) {
  LeaveLogByGroup();
  data_set.group = -1;
  data_set.next_row = 0;
  data_set.current_row = -1;
  ClearElementRows(data_set);
}

Outcome RewindToGroupStart(InputDataSet& data_set) {
  if (!data_set.HasCurrentGroup()) {
    return Outcome::Fail(ds_status::kWrongState,
                         "the data set " + data_set.Display() +
                             " cannot be rewound to the start of its current BY group: it has "
                             "no current BY group");
  }
  data_set.next_row = data_set.CurrentGroup().begin;
  data_set.current_row = -1;
  ClearElementRows(data_set);
  return Outcome::Ok();
}

bool AdvanceGroup(InputDataSet& data_set) {
  const auto group_count = static_cast<std::int64_t>(data_set.groups.size());
  if (data_set.group < group_count) ++data_set.group;
  data_set.current_row = -1;
  ClearElementRows(data_set);
  if (!data_set.HasCurrentGroup()) {
    data_set.next_row = data_set.table.RowCount();
    LeaveLogByGroup();
    return false;
  }
  data_set.next_row = data_set.CurrentGroup().begin;
  PublishByValues(data_set);
  return true;
}

Outcome AdvanceRow(InputDataSet& data_set, std::int64_t* row) {
  if (!AdvanceRowInGroup(data_set, row)) {
    return Outcome::Fail(ds_status::kWrongState,
                         "no observation of the data set " + data_set.Display() +
                             " can be read: it has no current BY group (the next group must be "
                             "made current first)");
  }
  return Outcome::Ok();
}

}  // namespace nuvhost
