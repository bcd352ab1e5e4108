#pragma once
// The form of a model's GARCH part as the feasible set and the start values
// read it (variance/variance_constraint_set.h), from the decoded model
// flags. The lag lists and the positions are the caller's.
#include "procedure/run_state/model_settings.h"
#include "variance/variance_constraint_set.h"

namespace kestrel {

// TYPE= as one family: the exponential, quadratic, threshold and power
// forms first, then the integrated, stationary and nonnegative types, then
// NELSONCAO (the default); a GARCH part with none of them is NOCONSTRAINT.
variance::VarianceFamily VarianceFamilyOf(const ModelFlags& flags);

// Everything of the shape the flags give: the family, ARCH0, ARCH-in-mean,
// Student t, STARTUP=ESTIMATE and the trust-region technique.
void ApplyVarianceFlags(const ModelFlags& flags, variance::VarianceModelShape& shape);

}  // namespace kestrel
