/*
 * Tests the current x against bounds, linear rows and, on request, nonlinear constraints, and can
 * record which of them are active. Bounds are classified one by one in boundState, while rows and
 * nonlinear constraints are appended to one list of codes, equalities ahead of inequalities. A
 * tally passes through these stages, gathering the largest violation and the counts. Without
 * recording, the bound states, the active list and its counts stay as they were, though rowWork is
 * still overwritten.
 */
#include "optimizer/constraints/violation_count.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/active_set.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// largest starts at 0, so satisfied constraints, whose violation arrives negative, cannot pull it
// lower.
struct Tally {
  bool record = false;
  int violations = 0;
  int active = 0;
  double largest = 0.0;

  void Candidate(double violation, bool violated) {
    // A violation within tolerance still enters largest without being counted, so largest can be
    // positive when the result is kNoViolation.
    largest = std::max(largest, violation);
    if (violated) ++violations;
  }
};

// a_row'x - b_row, the row left in activeSet.rowWork.
double RowResidual(const RoutineSlots& slots, const ProblemShape& shape, const IterateState& iterate,
                   const ConstraintData& constraints, const ActiveSetState& activeSet, int row) {
  ReadLinearRow(slots, shape, constraints, row, RowWork(shape, activeSet));
  double ax = 0.0;
  for (int i = 0; i < shape.paramCount; ++i) ax += activeSet.rowWork[i] * iterate.x[i];
  return ax - constraints.linearRhs[row];
}

void CountBounds(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const ConstraintData& constraintData, const ActiveSetState& activeSet, double tol,
                 Tally& tally, int& held) {
  for (int i = 0; i < shape.paramCount; ++i) {
    const double l = constraintData.lowerBounds[i];
    const double u = constraintData.upperBounds[i];
    const double x = iterate.x[i];
    // A reference into the stored state: without recording it is only read, and a parameter counts
    // as fixed if the stored state says so.
    int& state = activeSet.boundState[i];
    if (tally.record) {
      // The fixed state follows the bounds alone: a state that a subproblem
      // left behind (fixed on distinct bounds, or held on equal ones) is
      // classified afresh.
      const bool equal = HasLowerBound(l) && HasUpperBound(u) &&
                         u <= l + BoundTolerance(settings.feasibilityTol, l);
      // Equality is judged with the settings' own tolerance and not with the one of this count, so
      // the classification does not depend on k.
      if (equal) {
        state = bound_state::kFixed;
      } else if (state == bound_state::kFixed) {
        state = bound_state::kFree;
      }
    }
    if (state == bound_state::kFixed) {
      const double off = std::fabs(x - l);
      tally.Candidate(off, off > BoundTolerance(tol, l));
      // A fixed parameter is held wherever x lies, even off its bound.
      if (tally.record) ++held;
      continue;
    }
    // A bound is held when x is beyond it or within its tolerance. The upper bound is tested last
    // and wins if both apply. With bounds 0 and 1, x = -0.5 is violated and at the lower bound,
    // while x = 0.5 is free.
    int new_state = bound_state::kFree;
    if (HasLowerBound(l)) {
      const double t = BoundTolerance(tol, l);
      const bool violated = x - l < -t;
      tally.Candidate(l - x, violated);
      if (violated || x - l <= t) new_state = bound_state::kAtLower;
    }
    if (HasUpperBound(u)) {
      const double t = BoundTolerance(tol, u);
      const bool violated = u - x < -t;
      tally.Candidate(x - u, violated);
      if (violated || u - x <= t) new_state = bound_state::kAtUpper;
    }
    if (tally.record) {
      state = new_state;
      if (new_state != bound_state::kFree) ++held;
    }
  }
}

void Append(ActiveSetState& activeSet, Tally& tally, int code) {
  // Without recording only the count advances and the list is not written.
  if (tally.record) activeSet.activeConstraintList[tally.active] = code;
  ++tally.active;
}

}  // namespace

ViolationState CountViolations(const ActiveSetChangeParts& run, ProgressMeasures& progress, bool record,
                               bool withNonlinear, int k) {
  // Returns before anything is recorded, so earlier counts and maxViolation remain.
  if (run.Shape().hasBounds == 0 && run.Shape().hasLinear == 0 && run.Shape().hasNonlinear == 0)
    return ViolationState::kNoViolation;
  const double tol = FeasibilityTolerance(run.Settings(), k);
  Tally tally;
  tally.record = record;
  int held = 0;
  if (run.Shape().hasBounds != 0)
    CountBounds(run.Shape(), run.Settings(), run.Iterate(), run.Constraints(), run.ActiveSet(), tol, tally,
                held);

  // The nonlinear values are read as they stand; they must already belong to the current x.
  const bool nonlinear = withNonlinear && run.Shape().hasNonlinear != 0;
  const int rows = run.Shape().hasLinear != 0 ? run.Shape().linearRowCount : 0;
  const int equality_rows = run.Shape().hasLinear != 0 ? run.Shape().linearEqualityRowCount : 0;
  // Codes below base are linear rows and nonlinear constraint j is base + j: with 5 rows,
  // nonlinear constraint 2 has code 7.
  const int base = run.Shape().linearRowCount;
  int nonlinear_active = 0;

  // Equalities enter the list whether or not they hold.
  for (int j = 0; j < equality_rows; ++j) {
    const double r = RowResidual(run.Slots(), run.Shape(), run.Iterate(), run.Constraints(), run.ActiveSet(),
                                 j);
    tally.Candidate(std::fabs(r), std::fabs(r) > RowTolerance(tol, run.Constraints().linearRhs[j]));
    Append(run.ActiveSet(), tally, j);
  }
  if (nonlinear) {
    for (int j = 0; j < run.Shape().nonlinearEqualityCount; ++j) {
      const double v = run.Constraints().nonlinearValues[j];
      tally.Candidate(std::fabs(v), std::fabs(v) > tol);
      Append(run.ActiveSet(), tally, base + j);
      ++nonlinear_active;
    }
  }
  for (int j = equality_rows; j < rows; ++j) {
    const double r = RowResidual(run.Slots(), run.Shape(), run.Iterate(), run.Constraints(), run.ActiveSet(),
                                 j);
    const double t = RowTolerance(tol, run.Constraints().linearRhs[j]);
    tally.Candidate(-r, r < -t);
    // An inequality is active when violated or within t above its limit: with t = 1e-6, r = -1 is
    // violated and active, r = 5e-7 active only, r = 1 neither.
    if (r <= t) Append(run.ActiveSet(), tally, j);
  }
  if (nonlinear) {
    for (int j = run.Shape().nonlinearEqualityCount; j < run.Shape().nonlinearCount; ++j) {
      const double v = run.Constraints().nonlinearValues[j];
      tally.Candidate(-v, v < -tol);
      if (v <= tol) {
        Append(run.ActiveSet(), tally, base + j);
        ++nonlinear_active;
      }
    }
  }
  if (record) {
    run.ActiveSet().activeBoundCount = run.Shape().hasBounds != 0 ? held : 0;
    // This is the length of the whole list, nonlinear entries included; activeNonlinearCount tells
    // how many of them are nonlinear.
    run.ActiveSet().activeLinearCount = tally.active;
    run.ActiveSet().activeNonlinearCount = nonlinear ? nonlinear_active : 0;
    progress.maxViolation = tally.largest;
  }
  return tally.violations != 0 ? ViolationState::kViolated : ViolationState::kNoViolation;
}

}  // namespace kestrel::optimizer
