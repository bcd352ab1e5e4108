#pragma once
// The stages the handler runs for every step. Each is built in its own part
// of the procedure; a stage that is not built yet ends the step with a clear
// message, never with a made-up result.
#include <cstdint>

#include "interface/statements.h"

namespace kestrel {

struct StepRunState;

struct RunState;
struct ByGroupRunState;
struct ModelRunState;

// Turns the step's statements into the run state; leaves the outcome in the
// step status.
void RunStatementPass(RunState& run);
// Decodes one MODEL statement into the run state's settings and flags.
void DecodeModelSettings(RunState& run, nuv::ParsedStatement* statement);
// Levelizes the CLASS variables and installs the row routines (KESTREL);
// nonzero when the group's remaining statements must be skipped.
int PrepareModelData(RunState& run);
// Fits one model; leaves the model's status in the step status.
void EstimateModel(RunState& run, nuv::ParsedStatement* statement);
// Writes the OUTPUT data set of one OUTPUT statement for the current group.
void WriteOutputDataSet(RunState& run, nuv::ParsedStatement* statement);
// Draws the fit-diagnostics graphs of the model just estimated.
void BuildFitPlotData(RunState& run);
// Releases the parts of the design context named by the mask.
void ReleaseDesign(ByGroupRunState& run, unsigned mask);

// Regressor count K of a KESTREL model: its regressors not dropped, plus
// one (0 without a slot).
int CountKeptColumns(const struct ModelStatementSlot* slot);
// Design columns of the current model's slot plus its extra columns.
int ModelSlotDesignColumns(StepRunState& run);
// The two item counts of the current model's restriction sets.
struct RestrictionItemCounts {
  int first = 0;
  int second = 0;
};
RestrictionItemCounts ModelRestrictionItemCounts(StepRunState& run);

// Statement-pass neighbours built with the parts they belong to.
// Model slots: one per MODEL statement (KESTREL); nonzero when not made.
int AllocateModelSlots(StepRunState& step_run, ByGroupRunState& group_run);
// The distributed-lag terms of a MERLIN MODEL statement; nonzero status on failure.
[[nodiscard]] int SetupPdlTerms(RunState& run, nuv::ParsedStatement* model);
// Compiles a MERLIN RESTRICT or TEST statement for the MODEL before it.
int CompileRestrict(StepRunState& step_run, ModelRunState& model_run, nuv::ParsedStatement* statement,
                    nuv::ParsedStatement* model);
int CompileTest(StepRunState& step_run, ModelRunState& model_run, nuv::ParsedStatement* statement,
                nuv::ParsedStatement* model);
// The number of variables and the row width of an OUTPUT statement.
void CountOutputVariables(StepRunState& run, nuv::ParsedStatement* output, std::int32_t* count,
                          std::int32_t* width);
// Defines the variables of an OUTPUT statement's data set.
void DefineOutputVariables(RunState& run, nuv::ParsedStatement* output);
// Creates the OUTEST data set with its variables; returns its writer.
void* DefineOutestDataSet(StepRunState& step_run, const ModelRunState& model_run);
// Fills a model's HETERO record; returns its parameter count (the MODEL's
// slot, null where it has none).
int ReadHeteroOptions(struct ModelStatementSlot* slot, struct HeteroSpec* hetero_spec,
                      nuv::ParsedStatement* hetero, nuv::ParsedStatement* model);

// An internal check of the step failed (`what` names what was missing): the
// internal error in the log and completion 9999 for the step.
void ReportInternalGuard(StepRunState& run, const char* what);

}  // namespace kestrel
