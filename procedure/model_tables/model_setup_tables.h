#pragma once
// The two tables that open a model's output: the Dependent factoid (the
// model's label and its response variable) and, for a KESTREL model with
// CLASS variables, the ClassLevels table of the current BY group's levels.
#include "interface/statements.h"

namespace kestrel {

struct RunState;

// The model set-up after the settings decode, before the report options
// are filled from the flags: completes the option bytes the decode leaves
// (model_setup_options.h) and sets up which cross-product matrices the
// model's OLS pass publishes (cross_product_printing.h).
void CompleteModelSetup(RunState& run, const nuv::ParsedStatement& model);

// Writes both tables into the model's open output group when the model
// prints. Call it right after the group is opened, before the fit.
void WriteModelSetupTables(RunState& run, const nuv::ParsedStatement& model);

}  // namespace kestrel
