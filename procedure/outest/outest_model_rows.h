#pragma once
// The OUTEST rows of the model the estimation driver has just fitted: what
// the driver's OUTEST hook writes, and which models this release can write.
#include <functional>

#include "interface/statements.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;

// The hook that writes the current model's OUTEST rows from its finished
// fit, or an empty function when the model's rows are written elsewhere
// (the GARCH road writes its own; MERLIN has no OUTEST data set). Call
// after the model's settings are decoded.
std::function<void(const ModelEstimation&)> OutestRowHook(RunState& run, const nuv::ParsedStatement& model);

}  // namespace kestrel
