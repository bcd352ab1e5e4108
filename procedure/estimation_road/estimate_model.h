#pragma once
// The road of one MODEL statement in one BY group: MERLIN's (the group's rows
// read through the model's read layout, the regression fit and its result
// tables) and KESTREL's (least squares, then the AR, HETERO or GARCH road the
// model asks for).
#include <string>
#include <vector>

#include "interface/statements.h"

namespace kestrel {

struct StepRunState;

struct ModelRunState;

struct RunState;
struct PdlModel;

// Names of the design columns: the intercept, each regressor (a
// distributed-lag variable replaced by its degree labels), the response.
std::vector<std::string> MerlinColumnNames(StepRunState& run, const nuv::ParsedStatement& model,
                                           const PdlModel* pdl);

// Fills the run state's result-table options from the decoded flags.
void FillMerlinReportOptions(ModelRunState& run);

// Fits one MERLIN MODEL statement in the current BY group; leaves the
// model's status in the step status.
void EstimateMerlinModel(RunState& run, nuv::ParsedStatement* statement);

}  // namespace kestrel
