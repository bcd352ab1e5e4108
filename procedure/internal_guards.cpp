// Checks of the step's own state that no user program can fail: a failure
// is a fault of the procedure, reported as an internal error with
// completion 9999 rather than as something the user could change.
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
const char* ProcedureName(const StepRunState& run) {
  return run.mode == ProcedureMode::Merlin ? "MERLIN" : "KESTREL";
}
}  // namespace

void ReportInternalGuard(StepRunState& run, const char* what) {
  IssueMessage(messages::kInternalGuardReached, TextArgument(ProcedureName(run)), TextArgument(what));
  run.step_status = completion::kInternalCheck;
}

}  // namespace kestrel
