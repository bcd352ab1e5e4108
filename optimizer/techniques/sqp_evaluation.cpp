/*
 * Fills the SQP workspace with constraint values and gradients at the iterate's current x, copying
 * nonlinear rows from the results of the evaluation slots and working out linear rows from their
 * coefficients. Source maps each workspace row to where its data comes from, so values and
 * Jacobian share one row order. The slots must run before the row loops, which read their results.
 */
#include "optimizer/techniques/sqp_evaluation.h"

#include <algorithm>
#include <cstddef>

#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// Source of row k: a linear row (>= 0) or nonlinear constraint -(j + 1).
int Source(const ProblemShape& shape, int k) {
  // Example with le = 1, me = 2, li = 1: rows 0 to 4 give 0, -1, -2, 1, -3, so row 4 is nonlinear
  // constraint 2. The offset of 1 keeps nonlinear constraint 0 apart from linear row 0.
  const int le = shape.linearEqualityRowCount;
  const int me = shape.nonlinearEqualityCount;
  const int li = shape.linearRowCount - le;
  if (k < le) return k;
  if (k < le + me) return -(k - le + 1);
  if (k < le + me + li) return le + (k - le - me);
  return -(me + (k - le - me - li) + 1);
}

}  // namespace

bool EvaluateSqpValues(const SearchParts& run, SqpWorkspace& ws) {
  const ProblemShape& shape = run.Shape();
  ConstraintData& constraints = run.Constraints();
  ActiveSetState& activeSet = run.ActiveSet();
  const int n = shape.paramCount;
  if (!EvaluateObjectiveSlot(run)) return false;
  if (shape.nonlinearCount > 0 && !EvaluateConstraintSlot(run)) return false;
  for (int k = 0; k < ws.rowCount(); ++k) {
    const int source = Source(run.Shape(), k);
    if (source < 0) {
      ws.values[k] = constraints.nonlinearValues[-source - 1];
      continue;
    }
    ReadLinearRow(run, source, RowWork(run.Shape(), activeSet));
    // Starting from the negated right-hand side makes the value a'x - b, which is negative when an
    // inequality is violated.
    double ax = -constraints.linearRhs[source];
    for (int j = 0; j < n; ++j) ax += activeSet.rowWork[j] * run.Iterate().x[j];
    ws.values[k] = ax;
  }
  return true;
}

bool EvaluateSqpJacobian(const SearchParts& run, SqpWorkspace& ws) {
  const ProblemShape& shape = run.Shape();
  const int n = shape.paramCount;
  if (shape.nonlinearCount > 0) {
    if (!EvaluateJacobianSlot(run)) return false;
  }
  for (int k = 0; k < ws.rowCount(); ++k) {
    const int source = Source(run.Shape(), k);
    const std::span<double> row = Block(std::span<double>(ws.jacobian), static_cast<std::size_t>(k) * n, n);
    if (source < 0) {
      std::ranges::copy(
          Block(run.Constraints().nonlinearJacobian, static_cast<std::size_t>(-source - 1) * n, n),
          row.begin());
    } else {
      ReadLinearRow(run, source, row);
    }
  }
  return true;
}

bool EvaluateSqpDerivatives(const SearchParts& run, SqpWorkspace& ws) {
  return EvaluateGradientSlot(run) && EvaluateSqpJacobian(run, ws);
}

}  // namespace kestrel::optimizer
