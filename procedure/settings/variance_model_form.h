#pragma once
// The form of a model's variance part as the lower layers read it (the
// parameter names and counts, the OUTEST columns), taken from the decoded
// model flags.
#include "design/variance_parameters.h"
#include "procedure/run_state/model_settings.h"

namespace kestrel {

VarianceModelForm VarianceModelFormOf(const ModelFlags& flags);

}  // namespace kestrel
