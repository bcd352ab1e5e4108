#pragma once
// The errors of the design library's results that are not catalogue
// messages: the design routines return the condition, the procedure writes
// the text right after the call, where the routine used to.
#include "design/design_context.h"

namespace kestrel {

// After zlev: the error for a character response (kResponseNotNumeric);
// the end of the step with the design's code for kStepEnds (whose message
// the design has reported).
void ReportLevelizationFailure(const DesignContext& context, int levelize_status);

// After ResolveModelEffects: the error for a variable of the model that is
// not in the input data set (status 1012).
void WriteEffectResolutionError(int resolve_status);

}  // namespace kestrel
