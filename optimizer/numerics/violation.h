#pragma once
// The largest single violation of the constraints at x, in the units of
// the constraint (not scaled, not compared with a tolerance); 0 when nothing
// is violated. Linear rows a'x >= b (equalities a'x = b first), nonlinear
// c(x) >= 0 (equalities c(x) = 0 first); a fixed parameter must equal its
// lower bound. A failing constraint routine gives DBL_MAX.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// The evaluations of the constraints (run), the bound states of fixed
// parameters and the row work vector (activeSet).

// Bounds, linear and nonlinear constraints.
double MeasureMaxViolation(const EvaluationParts& run, const ActiveSetState& activeSet);

// Linear and nonlinear constraints, bounds left out.
double MeasureGeneralViolation(const EvaluationParts& run, const ActiveSetState& activeSet);

}  // namespace kestrel::optimizer
