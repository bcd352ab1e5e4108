#pragma once
// Sequential quadratic programming for problems with nonlinear constraints
// (technique 11 with nonlinear constraints). Each iteration solves the
// quadratic subproblem
//   min g'd + d'Bd/2  subject to  l - x <= d <= u - x,
//   a'd = or >= b - a'x (linear rows),  c_j + J_j d = or >= 0 (nonlinear),
// with the active-set QP iteration in the workspace's own context; takes
// the multipliers of the subproblem's active constraints (least squares
// on the stationarity condition), searches along d on the L1 merit
// function f + sum_eq w|c| + sum_ineq w max(0, -c) with Powell's weights
// w = max(|lambda|, (w + |lambda|) / 2), and updates the Cholesky factor of
// B by the damped BFGS formula with the change of the Lagrangian gradient.
//
// The context must point sqpWorkspace at a workspace made for its sizes.
// Hook protocol as the other techniques: 10 before the first iteration, 1
// after each (maxProjGradient then holds the larger of the largest
// Lagrangian-gradient component and the largest violation), and a negative
// technique_code at a failure; 100 restarts from the current point with the
// initial Hessian approximation. Returns the hook's final answer, or
// kInconsistent without a workspace.
#include "optimizer/framework/optimizer_context.h"

namespace kestrel::optimizer {

int OptimizeSqp(OptimizerContext& ctx);

}  // namespace kestrel::optimizer
