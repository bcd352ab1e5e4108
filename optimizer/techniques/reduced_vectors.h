#pragma once
// Full-space vectors into the reduced coordinates of the current active set.
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::optimizer {

// out := the reduced coordinates of the full-space vector v: Z'v with the
// null-space basis, the free components in freeIndexList order with bounds
// only, else a copy. The inverse of ScatterReduced on the free space.
void GatherFreeComponents(const OptimizerContext& ctx, const double* v, double* out);

}  // namespace kestrel::optimizer
