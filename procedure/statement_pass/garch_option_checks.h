#pragma once
// Checks of the GARCH options of a KESTREL MODEL statement that the
// statement and sizing passes make once per step (not once per BY group):
//
// - DIST=T with TYPE=EGARCH: the exponential model has the normal
//   likelihood only; warning 328/127 and DIST= becomes NORMAL.
// - STARTUP=ESTIMATE with TYPE=STATIONARY: the stationary pre-sample is the
//   unconditional variance, so there is nothing to estimate; warning
//   328/136 and STARTUP= is dropped.
// - INITIAL= with more values than the model's parameters (and start-up
//   values under STARTUP=INITONE/INITTWO) can use: warning 328/8117 naming
//   both counts; the first values are used.
// - DIST=T on a model with neither GARCH= nor a HETERO statement: the
//   least-squares and autoregressive fits have no error distribution to
//   choose; warning 328/8194 and DIST= becomes NORMAL.
// (A value of INITIAL= that is not a number, or too large for a double, is
// a syntax error of the statement parser, which ends the step.)
// Each warning raises the step's completion code to at least 4.
#include "interface/statements.h"

namespace kestrel {

struct StepRunState;

struct ModelRunState;

// Statement pass, once per MODEL statement, before the statement's options
// are read into the step's flags.
void CheckGarchStatementOptions(StepRunState& run, nuv::ParsedStatement& model);

// Statement pass, once per MODEL statement, when the HETERO statement that
// follows it (or none) is known.
void CheckStudentTNeedsVarianceModel(StepRunState& run, nuv::ParsedStatement& model, bool has_hetero);

// Sizing pass, after the model's settings are decoded (the parameter count
// is known then).
void CheckStartValueCount(StepRunState& step_run, ModelRunState& model_run);

}  // namespace kestrel
