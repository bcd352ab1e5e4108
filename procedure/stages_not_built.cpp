// Stages of a step that are not built yet. Each ends the model or the step
// with an ERROR naming what is missing; none of them pretends to succeed.
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
// A stage that is not available fails like an extension that cannot be used.
constexpr int kStageNotAvailable = completion::kExtensionFailed;

const char* ProcedureName(const RunState& run) {
  return run.mode == ProcedureMode::Merlin ? "MERLIN" : "KESTREL";
}
}  // namespace

void ReportStageNotAvailable(RunState& run, const char* stage) {
  HostLogPrintf("ERROR: PROC %s: %s is not available yet in this release.", ProcedureName(run),
                stage);
  run.step_status = kStageNotAvailable;
}

void RunStatementPass(RunState& run) { ReportStageNotAvailable(run, "statement processing"); }

int CountKeptColumns(RunState& run) {
  ReportStageNotAvailable(run, "counting the regressors of a MODEL statement");
  return 1;
}

// No model slot has design columns before the design of a step is built.
int ModelSlotDesignColumns(RunState& /*run*/) { return 0; }

// No restriction sets exist before RESTRICT and TEST statements are parsed.
RestrictionItemCounts ModelRestrictionItemCounts(RunState& /*run*/) { return {}; }


int PrepareModelData(RunState& run) {
  ReportStageNotAvailable(run, "reading model rows");
  return 1;
}

void EstimateModel(RunState& run, nuv::ParsedStatement* /*statement*/) {
  ReportStageNotAvailable(run, "model estimation");
}

void WriteOutputDataSet(RunState& run, nuv::ParsedStatement* /*statement*/) {
  ReportStageNotAvailable(run, "the OUTPUT statement");
}

void BuildFitPlotData(RunState& /*run*/) {}

}  // namespace kestrel
