#pragma once
// The two tables that open a model's output: the Dependent factoid (the
// model's label and its response variable) and, for a KESTREL model with
// CLASS variables, the ClassLevels table of the current BY group's levels.
#include "interface/statements.h"

namespace kestrel {

struct RunState;

// Writes both tables into the model's open output group; does nothing when
// the model does not print. Call it right after the group is opened, before
// any result of the fit.
void WriteModelSetupTables(RunState& run, const nuv::ParsedStatement& model);

}  // namespace kestrel
