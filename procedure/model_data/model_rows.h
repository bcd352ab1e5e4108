#pragma once
// The row routines every estimation pass of KESTREL reads the current
// model's BY group through, wherever the rows are kept.
#include <span>

namespace kestrel {

struct RunState;
struct StepRunState;
struct ByGroupRunState;

// Starts the current model's rows again (1), or after its leading unusable
// rows (1; 0 when the rows run out first).
int RewindModelRows(StepRunState& step_run, ByGroupRunState& group_run);
int RewindModelRowsSkipLeading(StepRunState& step_run, ByGroupRunState& group_run);
// The next row as the model's values: the regressor parameters in use, in
// parameter order, the response, then the HETERO values in use (without the
// HETERO intercept); 1 when a row was read, 0 at the end.
int ReadModelRow(StepRunState& step_run, ByGroupRunState& group_run, std::span<double> values);
// The number of values ReadModelRow delivers.
int ModelRowValueCount(StepRunState& step_run, ByGroupRunState& group_run);
// The current model's rows as ReadModelRow delivers them, when they are
// held in memory in that form (ModelGroupRows::RowsAsDelivered), with the
// value order set; empty otherwise.
std::span<const double> ModelRowsAsDelivered(StepRunState& step_run, ByGroupRunState& group_run);
// From now on rows are re-read from the data set (OUTPUT pass, graphs).
int SwitchToDataSetReader(StepRunState& step_run, ByGroupRunState& group_run);
// The same, and every row is read as it is delivered, so that the input data
// set's current observation is the row just read (the OUTPUT pass copies
// input variables and fetches TRANSFORM= values from it).
int SwitchToDataSetRowByRow(RunState& run);

}  // namespace kestrel
