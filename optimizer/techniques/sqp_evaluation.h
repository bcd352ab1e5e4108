#pragma once
// Evaluations of the SQP problem at the iterate's x, in the constraint-row
// order of the workspace (linear equalities, nonlinear equalities, linear
// inequalities, nonlinear inequalities).
#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

// f and the row values c (ws.values). False when the objective or the
// nonlinear constraints failed.
bool EvaluateSqpValues(const SearchParts& run, SqpWorkspace& ws);

// The constraint gradients (ws.jacobian). False when the Jacobian failed.
bool EvaluateSqpJacobian(const SearchParts& run, SqpWorkspace& ws);

// g and the constraint gradients. False when either failed.
bool EvaluateSqpDerivatives(const SearchParts& run, SqpWorkspace& ws);

// Violation of row k with value c: |c| for an equality, max(0, -c) else.
inline double RowViolation(const ProblemShape& shape, int k, double c) {
  const bool equality = k < shape.linearEqualityRowCount + shape.nonlinearEqualityCount;
  return equality ? (c < 0.0 ? -c : c) : (c < 0.0 ? -c : 0.0);
}

}  // namespace kestrel::optimizer
