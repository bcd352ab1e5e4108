#pragma once
// The quasi-Newton technique (technique 11 without nonlinear constraints):
// minimises the context's objective subject to its bounds and linear
// constraints with a factored quasi-Newton approximation of the Hessian over
// the free space of the active set.
//
// One iteration: ratio test against the inactive constraints, line search
// (the line-search slot, SearchStepLength when null), active-set
// bookkeeping, the iteration hook, the factor update (the update slot, or
// DFP / BFGS by the update kind when null) and the next direction. Recoverable
// failures restart: the initial factor is rebuilt at the current point
// (unconstrained problems keep an LDL' factor, constrained ones a Cholesky
// factor); a factor that cannot be solved with, or a direction that is not
// downhill, adds a ridge of 1e-4 growing by 4 up to 2^30.
//
// Hook protocol: 10 once before the first iteration, 1 after each, and the
// end code of Finish (a negative Termination code) at the end; 100 restarts at
// the current point, any other non-zero answer ends the run and is
// returned. The active set is the installed activeSetOperations (the bounds-only set
// when null). A change of the active set during a step carries the factor
// over with bounds only (a parameter that reaches a bound leaves the factor,
// one that is released joins it with a unit row, and the update of the step
// follows); with linear constraints it rebuilds the factor. Without linear
// constraints a GCONV stop stands only when the relative projected gradient max_j |g_j| max(|x_j|, 1)
// / max(|f|, 1) is within the same tolerance (at least 1e-6): -g'd reads
// the factor, which can make it small far from a minimum. A GCONV stop the
// Hessian does not check (confirmStopByCurvature off, or no Hessian) is
// then tested by one objective evaluation at the next quasi-Newton step
// (stop_trial_step.h): where f falls there clearly beyond the model, the
// run goes on; and, where the objective's functions name a ridge, by one
// evaluation along it (stop_ridge_probe.h): where the curvature found
// there fails the GCONV test, the run goes on. At most
// kMaxTrialRefutations times a run.
//
// Work: xSaved, gradientSaved, direction, reducedDirection (n), diffVector,
// packedHessian (the factor). Allocates nothing.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/hessian_factor.h"

namespace kestrel::optimizer {

int OptimizeQuasiNewton(const SolverParts& run);

// Evaluation and initial factor at a (re)start: objective, gradient (or
// Hessian when useHessian), a feasible point and the active set, the
// initial matrix reduced and factored in `factorKind` (kPackedLdl or kPackedCholesky).
// Returns kSuccess or kObjectiveFailedAtStart, kDerivativesFailedAtStart,
// kNoProgress (ridge limit) or kNotFeasible;
// clears useHessian when the given Hessian cannot be factored.
[[nodiscard]] Termination StartQuasiNewton(const SolverParts& run, FactorKind factorKind, bool& useHessian);

}  // namespace kestrel::optimizer
