#pragma once
// Sequential quadratic programming for problems with nonlinear constraints
// (technique 11 with nonlinear constraints), with a variable-metric
// Lagrangian Hessian and a watchdog. One iteration:
//  1. adjusts the weights w of the exact-penalty merit function
//     PSI = f + sum_eq w|c| + sum_ineq w max(0, -c) to the latest
//     multipliers (meritVariant 1: w = max(|lambda|, (|lambda| + w) / 2);
//     otherwise the least weights, proportional to |lambda|, that make the
//     penalty's predicted reduction twice |g'd|; weights never fall);
//  2. searches along the subproblem's step d for a factor that the merit
//     function accepts: the reduction achieved must be a share of the
//     reduction the linearisation predicts (0.5, 0.2, then 0.1), or, while
//     the search is not strict, the merit or Lagrangian value must not rise;
//  3. evaluates the derivatives there and updates the Cholesky factor of B
//     by BFGS (DFP with updateKind 2) with the change of the Lagrangian
//     gradient, damped (Powell) when s'y < 0.1 s'Bs;
//  4. keeps the best point seen (lowest merit, or less violation) and
//     returns to it after six iterations without a new one, or three with
//     a poor reduction ratio (the watchdog);
//  5. solves the next quadratic subproblem (sqp_subproblem.h), relaxed when
//     its linearisation is inconsistent, and derives the Lagrangian
//     quantities from its multipliers;
//  6. reports the iteration through the iteration hook.
// A stop the hook grants on the model's measures (ABSGCONV, GCONV, FCONV2:
// the Lagrangian gradient -B d and |g'd| + sum |lambda c|) stands only when
// the first-order conditions hold at x without B (sqp_stop_check.h): a
// multiplier of the wrong sign restarts the run from x (B rebuilt, at most
// 20 times), any other shortfall lets it go on iterating.
// With feasibilityMaxIter > 0 a start whose constraint values have a norm
// above 0.1 first runs the feasibility subproblem (sqp_feasibility.h), and
// a run that ends without progress while violating a constraint by more
// than 1e-4 tries it once more.
//
// Context fields with their meaning here: lagrangianGradient (g - the
// multipliers times the constraint and bound gradients), lagrangianValue,
// lagrangianGradientMax, maxViolation, slope (|g'd| + sum |lambda c|),
// maxProjGradient (largest |g_j|), stepLength, updateSkipped (0 normal, 1
// merit above the best point's, 2 no update: s'Bs < 1e-12, 3 damped
// update). The first factor is the modified Cholesky factor of the Hessian
// routine's matrix when hessianAtStart is set (after an objective
// evaluation when refreshObjective asks for it), else a diagonal of at
// least 1.
//
// The work areas must point sqpWorkspace at a workspace made for its sizes.
// Hook protocol: 10 before the first iteration, 1 after each, and the end
// code (a Termination code: -3 the return to the best point failed to
// evaluate, -4 the derivatives failed after a step, -5 no acceptable step
// or no first subproblem) at the end, after the best point has been taken
// back when it is better; 100 restarts from the current point. Returns the
// hook's final answer (the end code when it answers 0), or at once -1 when
// a start point cannot be evaluated, -2 when the Hessian routine fails, -3
// when the best point cannot be evaluated at the end, and kInconsistent
// without a fitting workspace or in constraint mode 2.
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

int OptimizeSqp(const SolverParts& run);

}  // namespace kestrel::optimizer
