#include "procedure/model_data/model_rows.h"

#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {
// Rows are laid out in the statement-time design columns (a level absent
// from the group holds 0 there), so the order lists the parameters in use
// by their statement-time index and then the response.
void SetOrder(ModelStatementSlot& slot) {
  std::vector<std::int32_t> order;
  for (std::size_t i = 0; i < slot.parameters.size(); ++i) {
    if (slot.parameters[i].status == parameter_status::kInUse) order.push_back(static_cast<std::int32_t>(i));
  }
  order.push_back(static_cast<std::int32_t>(slot.parameters.size()));
  slot.rows.SetValueOrder(std::move(order));
}
}  // namespace

int RewindModelRows(RunState& run) {
  ModelStatementSlot* slot = CurrentModelSlot(run);
  if (slot == nullptr) return 0;
  SetOrder(*slot);
  slot->rows.Rewind();
  return 1;
}

int RewindModelRowsSkipLeading(RunState& run) {
  ModelStatementSlot* slot = CurrentModelSlot(run);
  if (slot == nullptr) return 0;
  SetOrder(*slot);
  return slot->rows.RewindSkipLeading() ? 1 : 0;
}

int ReadModelRow(RunState& run, std::span<double> values) {
  ModelStatementSlot* slot = CurrentModelSlot(run);
  return slot != nullptr && slot->rows.ReadOrdered(values) ? 1 : 0;
}

int ModelRowValueCount(RunState& run) {
  ModelStatementSlot* slot = CurrentModelSlot(run);
  return slot != nullptr ? CountKeptModelColumns(run) : 0;
}

int SwitchToDataSetReader(RunState& run) {
  if (ModelStatementSlot* slot = CurrentModelSlot(run)) slot->rows.SwitchToDataSet();
  return 0;
}

}  // namespace kestrel
