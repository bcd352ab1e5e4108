#pragma once
// The form of a GARCH-family model as the feasible set and the start values
// read it (variance_constraint_set.h), from the model's settings.
#include "variance/parameter_layout.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

VarianceFamily FamilyOfSettings(const VarianceModelSettings& settings);

// The lag spans of the shape point into `settings`' own lists.
VarianceModelShape ShapeOfSettings(const VarianceModelSettings& settings, HeteroCoefficients hetero,
                                   bool trust_region);

}  // namespace kestrel::variance
