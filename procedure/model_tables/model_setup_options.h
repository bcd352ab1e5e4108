#pragma once
// The model set-up's decisions on the MODEL statement's options that the
// settings decode does not take: the OUTEST row type, LAGDEP= naming a
// variable, MERLIN's STB, CENTER (only for a model without regressors, and
// then without intercept), and the iteration history that needs printing.
#include "interface/statements.h"

namespace kestrel {

struct StepRunState;
struct ModelRunState;

// Catalogue number (group 328) of the warning that drops CENTER.
inline constexpr int kCenterWithRegressorsMessage = 88;

// Runs after the decode of the current model and before its fit; updates
// ModelFlags and the report options the result tables read.
void ResolveModelFlags(StepRunState& step_run, ModelRunState& model_run, const nuv::ParsedStatement& model);

}  // namespace kestrel
