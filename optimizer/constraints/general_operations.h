#pragma once
// The active set over bounds and general linear (and nonlinear) constraints
// as the operations record that the QP iteration, the probes and the
// null-space step drive (install it in slots.activeSetOperations, or pass it
// to SolveQpActiveSet). The context must carry the basis arrays
// (nullSpaceBasis, constraintFactor), the lists and the linear-row routine.
#include "optimizer/numerics/active_set_operations.h"

namespace kestrel::optimizer {

const ActiveSetOperations& GeneralActiveSetOperations();

}  // namespace kestrel::optimizer
