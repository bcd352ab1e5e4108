#include "host/datasets/input_cursor.h"

#include "host/core/session.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

void ClearElementRows(InputDataSet& data_set) {
  data_set.element.current_row = nullptr;
  data_set.element.next_row = nullptr;
  data_set.element.flags &= ~nuv::kPipeEnd;
}

// "g=2 region=East": the group as the log names it.
std::string ByGroupText(const std::vector<ByValue>& by) {
  std::string text;
  for (const ByValue& value : by) {
    if (!text.empty()) text += ' ';
    text += value.name + '=' + (value.is_character ? value.text : NumberText(value.number));
  }
  return text;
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
  const GroupRange& group = data_set.CurrentGroup();
  if (group.begin >= group.end) return;
  const auto row = static_cast<std::size_t>(group.begin);
  for (const ByKey& key : data_set.by_keys) {
    const Column& column = data_set.table.columns[static_cast<std::size_t>(key.column)];
    ByValue value;
    value.name = column.name;
    value.is_character = column.is_character;
    if (column.is_character) {
      value.text = std::string(TrimTrailingBlanks(column.texts[row]));
    } else {
      value.number = column.numbers[row];
    }
    step->current_by.push_back(std::move(value));
  }
  Session::Current().SetLogByGroup(ByGroupText(step->current_by));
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
