#include "procedure/model_data/model_rows.h"

#include <vector>

#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {
// Rows are laid out in the statement-time columns (a level absent from the
// group holds 0 there): regressor i at place i, then the HETERO values of
// their own, then the response. A read delivers the regressors in use, the
// response and the HETERO values in use.
std::vector<std::int32_t> ValueOrder(const ModelStatementSlot& slot) {
  std::vector<std::uint8_t> status;
  status.reserve(slot.parameters.size());
  for (const ParameterColumn& parameter : slot.parameters) status.push_back(parameter.status);
  std::vector<HeteroOrderItem> hetero;
  hetero.reserve(slot.hetero.parameters.size());
  for (const ParameterColumn& parameter : slot.hetero.parameters) {
    hetero.push_back(HeteroOrderItem{parameter.status, parameter.row_position});
  }
  const bool intercept_first = !slot.hetero.parameters.empty() &&
                               slot.hetero.parameters.front().intercept != 0;
  return BuildValueOrder(status, hetero, intercept_first, slot.rows.Layout().Columns());
}

void SetOrder(ModelStatementSlot& slot) {
  std::int32_t place = 0;
  for (const ParameterColumn& parameter : slot.parameters) {
    // The entry records where the parameter's value lies in a row.
    if (parameter.name != nullptr) parameter.name->row_position = place;
    ++place;
  }
  slot.rows.SetValueOrder(ValueOrder(slot));
}
}  // namespace

void RewindModelRows(ModelStatementSlot& slot) {
  SetOrder(slot);
  slot.rows.Rewind();
}

bool RewindModelRowsSkipLeading(ModelStatementSlot& slot) {
  SetOrder(slot);
  return slot.rows.RewindSkipLeading();
}

bool ReadModelRow(ModelStatementSlot& slot, std::span<double> values) {
  return slot.rows.ReadOrdered(values);
}

int ModelRowValueCount(const ModelStatementSlot& slot) { return static_cast<int>(ValueOrder(slot).size()); }

std::span<const double> ModelRowsAsDelivered(ModelStatementSlot& slot) {
  SetOrder(slot);
  return slot.rows.RowsAsDelivered();
}

const GroupRowColumns* ModelColumnsAsDelivered(ModelStatementSlot& slot) {
  SetOrder(slot);
  return slot.rows.ColumnsAsDelivered();
}

void SwitchToDataSetReader(ModelStatementSlot& slot) { slot.rows.SwitchToDataSet(); }

void SwitchToDataSetRowByRow(ModelStatementSlot& slot) { slot.rows.SwitchToDataSetRowByRow(); }

}  // namespace kestrel
