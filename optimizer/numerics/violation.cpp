/*
 * Keeps a running maximum that starts at 0 and can only be raised, first by the bounds and then by
 * the linear rows and nonlinear values in GeneralViolation. Both measures share that helper; when
 * it reports failure, the maximum gathered so far is dropped for DBL_MAX, so the point compares as
 * worst.
 */
#include "optimizer/numerics/violation.h"

#include <algorithm>
#include <cmath>

#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// Linear and nonlinear part; false when the constraint routine failed.
bool GeneralViolation(const EvaluationParts& run, const ActiveSetState& activeSet, double& v) {
  const ProblemShape& shape = run.Shape();
  ConstraintData& constraints = run.Constraints();
  const int n = shape.paramCount;
  if (shape.hasLinear != 0) {
    for (int r = 0; r < shape.linearRowCount; ++r) {
      ReadLinearRow(run, r, RowWork(run.Shape(), activeSet));
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += activeSet.rowWork[i] * run.Iterate().x[i];
      const double rho = ax - constraints.linearRhs[r];
      // With a'x = 3 and b = 5, rho is -2 and the violation 2 for either kind; a'x = 7 counts 2
      // for an equality and 0 for an inequality.
      v = std::max(v, r < shape.linearEqualityRowCount ? std::fabs(rho) : std::max(0.0, -rho));
    }
  }
  if (shape.hasNonlinear != 0) {
    // Without a constraint routine the values already stored in nonlinearValues are used.
    if (Provides(run.Slots(), EvalTarget::kConstraints) && !EvaluateConstraintSlot(run)) return false;
    const int m = shape.nonlinearCount;
    const int equalities = std::min(m, shape.nonlinearEqualityCount);
    for (int k = 0; k < equalities; ++k) v = std::max(v, std::fabs(constraints.nonlinearValues[k]));
    for (int k = equalities; k < m; ++k) v = std::max(v, std::max(0.0, -constraints.nonlinearValues[k]));
  }
  return true;
}

}  // namespace

double MeasureMaxViolation(const EvaluationParts& run, const ActiveSetState& activeSet) {
  const ProblemShape& shape = run.Shape();
  IterateState& iterate = run.Iterate();
  ConstraintData& constraints = run.Constraints();
  double v = 0.0;
  if (shape.hasBounds != 0) {
    for (int i = 0; i < shape.paramCount; ++i) {
      const double lo = constraints.lowerBounds[i];
      const double up = constraints.upperBounds[i];
      // Bound states may be absent; then both bounds are tested, as for a free parameter.
      if (!activeSet.boundState.empty() && activeSet.boundState[i] == bound_state::kFixed) {
        v = std::max(v, std::fabs(iterate.x[i] - lo));
        continue;
      }
      if (lo > -DBL_MAX) v = std::max(v, lo - iterate.x[i]);
      if (up < DBL_MAX) v = std::max(v, iterate.x[i] - up);
    }
  }
  return GeneralViolation(run, activeSet, v) ? v : DBL_MAX;
}

double MeasureGeneralViolation(const EvaluationParts& run, const ActiveSetState& activeSet) {
  double v = 0.0;
  return GeneralViolation(run, activeSet, v) ? v : DBL_MAX;
}

}  // namespace kestrel::optimizer
