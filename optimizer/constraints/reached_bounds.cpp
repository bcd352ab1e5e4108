/*
 * Compares the current point with the bounds first and the linear rows second, handing whatever is
 * reached to AddActiveConstraint at once. The active set therefore grows while the loops run, and
 * the row loop rereads its counts instead of caching them. A failed addition ends the call midway:
 * nothing here undoes the earlier additions, and skipTests is not set.
 */
#include "optimizer/constraints/reached_bounds.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

int ActivateReachedBounds(const ActiveSetChangeParts& run, const ReducedProblem& reduced,
                          bool countViolations) {
  if (run.Shape().hasLinear == 0 && run.Shape().hasBounds == 0) return 0;
  if (run.Settings().constraintMode == 2) return kInconsistent;
  const double tol = FeasibilityTolerance(run.Settings(), run.ActiveSet().tolRetry);
  const int nb0 = run.ActiveSet().activeBoundCount;
  const int na0 = run.ActiveSet().activeLinearCount;
  int count = 0;
  if (run.Shape().hasBounds != 0) {
    for (int i = 0; i < run.Shape().paramCount; ++i) {
      if (run.ActiveSet().boundState[i] != bound_state::kFree) continue;
      const double x = run.Iterate().x[i];
      const double l = run.Constraints().lowerBounds[i];
      const double u = run.Constraints().upperBounds[i];
      int kind = bound_state::kFree;
      if (HasLowerBound(l)) {
        const double t = BoundTolerance(tol, l);
        if (countViolations && x - l < -t) --count;
        if (std::fabs(x - l) <= t) kind = bound_state::kAtLower;
      }
      if (HasUpperBound(u)) {
        const double t = BoundTolerance(tol, u);
        if (countViolations && u - x < -t) --count;
        if (std::fabs(u - x) <= t) kind = bound_state::kAtUpper;
      }
      if (kind == bound_state::kFree) continue;
      if (AddActiveConstraint(run, false, false, kind, i, reduced) == AddResult::kInconsistent)
        return kInconsistent;
    }
  }
  if (run.Shape().hasLinear != 0) {
    for (int j = 0; j < run.Shape().linearRowCount; ++j) {
      // Recomputed for each row because an addition may change these counts. Active and dependent
      // rows are searched together, so neither kind is tested or added again.
      const int listed = run.ActiveSet().activeLinearCount + run.ActiveSet().dependentConstraintCount;
      if (FindInList(Leading(run.ActiveSet().activeConstraintList, listed), 0, listed, j) >= 0) continue;
      ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), j, RowWork(run.Shape(), run.ActiveSet()));
      double ax = 0.0;
      for (int i = 0; i < run.Shape().paramCount; ++i) ax += run.ActiveSet().rowWork[i] * run.Iterate().x[i];
      const double r = ax - run.Constraints().linearRhs[j];
      const double t = RowTolerance(tol, run.Constraints().linearRhs[j]);
      // Rows are satisfied when ax >= rhs, so only a negative residual counts. With rhs 4, ax 3.9
      // and t 0.01, r is -0.1: the row is counted here and skipped by the next test.
      if (countViolations && r < -t) --count;
      if (std::fabs(r) > t) continue;
      if (AddActiveConstraint(run, false, false, kGeneralConstraint, j, reduced) ==
          AddResult::kInconsistent) {
        return kInconsistent;
      }
    }
  }
  // Each growth is clamped on its own, so a drop in one count cannot hide additions in the other.
  run.ActiveSet().skipTests = std::max(0, run.ActiveSet().activeBoundCount - nb0) +
                              std::max(0, run.ActiveSet().activeLinearCount - na0);
  return countViolations ? count : 0;
}

}  // namespace kestrel::optimizer
