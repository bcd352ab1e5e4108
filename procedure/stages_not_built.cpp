// Stages of a step that are not built yet. Each ends the model or the step
// with an ERROR naming what is missing; none of them pretends to succeed.
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/run_state.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
// A stage that is not available fails like an extension that cannot be used.
constexpr int kStageNotAvailable = completion::kFailed;

const char* ProcedureName(const StepRunState& run) {
  return run.mode == ProcedureMode::Merlin ? "MERLIN" : "KESTREL";
}
}  // namespace

void ReportStageNotAvailable(StepRunState& run, const char* stage) {
  HostLogPrintf("ERROR: PROC %s cannot finish this step; not available yet in this release: %s.",
                ProcedureName(run), stage);
  run.step_status = kStageNotAvailable;
}

}  // namespace kestrel
