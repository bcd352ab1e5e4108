#pragma once
// The quadratic subproblem of an SQP iteration: from the point's gradient
// g, constraint values c, constraint gradients (ws.jacobian) and the factor
// L of B = L L' (ws.factor), find the step d and the multipliers of
//   min g'd + d'Bd/2  subject to  l - x <= d <= u - x,
//   a_k'd + c_k = 0 (equality rows),  a_k'd + c_k >= 0 (inequality rows).
// When no d satisfies the rows (an inconsistent linearisation), the rows
// are relaxed by a variable xi in [0, 1]: a_k'd + c_k xi = 0 for an
// equality, a_k'd + min(c_k, 0) xi >= -max(c_k, 0) for an inequality, and
// xi carries the linear cost -max(1000 max|g|, 1e6) and a curvature 1e-6
// times that, so that the subproblem removes as large a part xi of the
// violations as the linearisation allows (xi = 1 is the plain subproblem).
// (d, xi) = 0 satisfies the relaxed rows, so that subproblem always has a
// feasible start.
//
// Before each solve the rows are screened: a row whose coefficients on d
// vanish, a row that repeats an earlier one, and an equality row that is a
// combination of earlier kept equality rows (right-hand side included: a
// contradicting one is kept) are dropped, so that the active-set iteration
// does not meet them; ws.rowMap maps the kept rows back.
//
// run is the SQP problem (x, gradient, bounds, counts); ws.values,
// ws.jacobian and ws.factor describe the point. Outputs: ws.step (d),
// ws.multipliers (one per constraint row, 0 for dropped or inactive rows),
// ws.boundMultipliers; all zero on a failure.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

enum class SqpSubproblemResult : std::int32_t {
  kSolved = 0,
  kNoSolution = -1,          // neither form could be solved
  kRelaxationVanished = -2,  // xi ended at or below 1e-6
  kSolverFailed = -5,        // the solver's point violates the rows
};

namespace sqp_subproblem {
inline constexpr double kSmallestRelaxation = 1e-6;
}  // namespace sqp_subproblem

struct SqpSubproblemOutcome {
  SqpSubproblemResult result = SqpSubproblemResult::kSolved;
  bool relaxed = false;   // the relaxed form was solved
  double relaxation = 1;  // xi
  int droppedRows = 0;    // rows screened out before the last solve
};

SqpSubproblemOutcome SolveSqpSubproblem(const SearchParts& run, SqpWorkspace& ws);

// Screens the subproblem rows already built in ws.qp (qp.linearRows with
// `width` coefficients per row: n, or n + 1 with xi; qp.linearRhs; the first
// `equalityRows` are equalities) in place and fills ws.rowMap; returns the
// number dropped and leaves qp.linearRowCount and
// qp.linearEqualityRowCount at the kept rows.
int ScreenSubproblemRows(SqpWorkspace& ws, int rows, int equalityRows, int width);

}  // namespace kestrel::optimizer
