#pragma once
// The row routines every estimation pass of KESTREL reads the current
// model's BY group through, wherever the rows are kept.
#include <span>

namespace kestrel {

struct ModelStatementSlot;
struct GroupRowColumns;

// Starts the model's rows again, or after its leading unusable rows (false
// when the rows run out first).
void RewindModelRows(ModelStatementSlot& slot);
bool RewindModelRowsSkipLeading(ModelStatementSlot& slot);
// The next row as the model's values: the regressor parameters in use, in
// parameter order, the response, then the HETERO values in use (without the
// HETERO intercept); false at the end.
bool ReadModelRow(ModelStatementSlot& slot, std::span<double> values);
// The number of values ReadModelRow delivers.
int ModelRowValueCount(const ModelStatementSlot& slot);
// The model's rows as ReadModelRow delivers them, when they are held in
// memory in that form (ModelGroupRows::RowsAsDelivered), with the value
// order set; empty otherwise.
std::span<const double> ModelRowsAsDelivered(ModelStatementSlot& slot);
// The model's rows as the data set's columns (ModelGroupRows::
// ColumnsAsDelivered), with the value order set; null when they are not.
const GroupRowColumns* ModelColumnsAsDelivered(ModelStatementSlot& slot);
// From now on rows are re-read from the data set (OUTPUT pass, graphs).
void SwitchToDataSetReader(ModelStatementSlot& slot);
// The same, and every row is read as it is delivered, so that the input data
// set's current observation is the row just read (the OUTPUT pass copies
// input variables and fetches TRANSFORM= values from it).
void SwitchToDataSetRowByRow(ModelStatementSlot& slot);

}  // namespace kestrel
