/*
 * Turns the status of two design routines into a log message or the end of the step, and stays
 * silent for a status it does not handle.
 */
#include "procedure/messages/design_errors.h"

#include "design/row_routines.h"
#include "interface/completion_code.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"

namespace kestrel {

void ReportLevelizationFailure(const DesignContext& context, int levelize_status) {
  if (levelize_status == zlev_result::kStepEnds) EndStep(context.step_end_code);
  if (levelize_status != zlev_result::kResponseNotNumeric) return;
  for (int j = 0; j < context.response_count; ++j) {
    const nuv::VariableAttributes* v = context.responses[j].variable;
    // The loop stops at the first character response, so one message is written at most, and none
    // when every response is numeric.
    if (!IsCharacter(v)) continue;
    IssueMessage(messages::kResponseNotNumeric, MessageText{static_cast<int>(v->name_length), v->name});
    return;
  }
}

void WriteEffectResolutionError(int resolve_status) {
  if (resolve_status != nuv::completion::kFailed) return;
  IssueMessage(messages::kModelVariableNotInData);
}

}  // namespace kestrel
