#pragma once
// The largest single violation of the constraints at ctx.x, in the units of
// the constraint (not scaled, not compared with a tolerance); 0 when nothing
// is violated. Linear rows a'x >= b (equalities a'x = b first), nonlinear
// c(x) >= 0 (equalities c(x) = 0 first); a fixed parameter must equal its
// lower bound. A failing constraint routine gives DBL_MAX.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Bounds, linear and nonlinear constraints.
double MeasureMaxViolation(OptimizerContext& ctx);

// Linear and nonlinear constraints, bounds left out.
double MeasureGeneralViolation(OptimizerContext& ctx);

}  // namespace kestrel::optimizer
