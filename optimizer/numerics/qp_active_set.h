#pragma once
// The active-set iteration of the quadratic subproblem (technique 16): a
// Newton-type direction from the reduced Hessian factor, projection of the
// step onto the bounds, a ratio test, backtracking by 0.1, activation of
// reached bounds and release of constraints by multiplier sign after every
// step. The iteration hook (normally the iteration monitor) decides when to
// stop; the routine returns the hook's final answer.
//
// The hook is called with 10 once at the start, 1 after every iteration,
// and a final code: 1 after a normal end, or -1 objective failed at the
// start point, -2 Hessian failed at the start point, -3 objective failed
// and the step can no longer change x, -4 gradient failed or objective rose
// and the step can no longer change x, -5 no descent direction even along
// steepest descent, -6 the point cannot be made feasible. A hook answer of
// 100 restarts from the current point.
//
// Direct results (no final hook call): -2 the Hessian failed while the
// active set was updated, -5 the ridge modification gave up,
// kInconsistent when the factor is kept by the active set (qpFactorGiven)
// but a ridge is in use.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/active_set_operations.h"

namespace kestrel::optimizer {

// Work used besides the context's vectors: rotationWork (the direction in
// the free space), reducedDirection (a copy of the direction), diffVector,
// packedWork (the factor).
// `stopping` is the run's own stopping rules (run.Stopping() read
// writable): the QP sets minIter when its gradient test is met, so that
// the monitor stops.
int SolveQpActiveSet(const SolverParts& run, StoppingRules& stopping,
                     const ActiveSetOperations& ops = BoundActiveSetOperations());

}  // namespace kestrel::optimizer
