#pragma once
// What the statement pass asks of the extensions, the output definitions
// and the per-model records.
#include "interface/statements.h"
#include "procedure/statement_pass/statement_pass.h"

namespace kestrel {

struct StepRunState;

struct RunState;
struct ByGroupRunState;
struct ModelRunState;
struct ModelStatementSlot;

// Loads the covariance extension and asks it for the estimator; the step
// goes on without it (message 328/550 or 328/551) when it cannot be had.
void LoadCovarianceExtension(StepRunState& step_run, ModelRunState& model_run);
// Loads the optimisation-engine bridge; false (with the log diagnostic and
// message 328/3) when any step of the load fails.
bool LoadEngineBridge(StepRunState& run);
// OUTEST row width, the output row buffer, the OUTEST data set and the
// per-model and per-OUTPUT arrays.
void DefineOutputs(RunState& run, StatementPassState& state);
// The model's STARTUP= flag byte (every procedure): 1 when GARCH=(STARTUP=)
// was given on the current MODEL statement.
void RecordStartupFlag(StepRunState& step_run, ByGroupRunState& group_run, const nuv::ParsedStatement& model);
// MERLIN's read layout of a model: regressors, dependent, HETERO variables.
void DefineMerlinRowLayout(RunState& run, nuv::ParsedStatement& model);

// The variables a MODEL statement brings to the OUTEST data set: KESTREL's
// from the model's slot, MERLIN's from the statement's variable list.
void CollectKestrelOutestVariables(const ModelStatementSlot& slot, LagUnion& variables);
void CollectMerlinOutestVariables(const nuv::ParsedStatement& model, LagUnion& variables);

}  // namespace kestrel
