/*
 * Makes the starting point satisfy the bounds and linear rows in stages. The point is accepted if
 * it already fits, then placed within the bounds, then projected onto a working set at growing
 * tolerance, then handed to the violation descent, and finally tested at ever wider tolerances.
 * Between the stages tolRetry carries the current widening, while xSaved keeps the caller's point,
 * to which x returns when the start is given up as infeasible. BuildWorkingSet has to run before a
 * projection or the descent, since both start from the states, list and counts it leaves.
 */
#include "optimizer/constraints/feasible_start.h"

#include <cmath>

#include "optimizer/constraints/basis_rebuild.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/enforce_constraint.h"
#include "optimizer/constraints/feasibility_phase.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/start_placement.h"

namespace kestrel::optimizer {

namespace {

constexpr int kAttempts = 3;
constexpr double kDefaultTolerance = 1e-8;
constexpr double kWideningLimit = 0.001;

// Puts back x alone; bound states, counts and tolRetry stay as they are. xSaved must have been
// filled before.
void Restore(const ProblemShape& shape, const IterateState& iterate) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = iterate.xSaved[i];
}

bool Feasible(const ActiveSetChangeParts& run, ProgressMeasures& progress) {
  return CountViolations(run, progress, true, false, run.ActiveSet().tolRetry) ==
         ViolationState::kNoViolation;
}

// Bound states back to free except fixed ones; the equality rows in the
// work list; without equalities and fixed bounds, the first clearly
// violated bound or row instead. False when nothing is violated by eps.
bool BuildWorkingSet(const ActiveSetChangeParts& run) {
  const int n = run.Shape().paramCount;
  // This is the base tolerance, not widened by tolRetry, so a later attempt can still find a
  // constraint to start from.
  const double c = run.Settings().feasibilityTol;
  int fixed = 0;
  if (run.Shape().hasBounds != 0) {
    for (int i = 0; i < n; ++i) {
      if (run.ActiveSet().boundState[i] == bound_state::kFixed) {
        ++fixed;
      } else {
        run.ActiveSet().boundState[i] = bound_state::kFree;
      }
    }
  }
  const int equalities = run.Shape().linearEqualityRowCount;
  for (int r = 0; r < equalities; ++r) run.ActiveSet().constraintWorkList[r] = r;
  run.ActiveSet().dependentConstraintCount = 0;
  run.ActiveSet().dependentBoundCount = 0;
  run.ActiveSet().activeBoundCount = fixed;
  run.ActiveSet().activeLinearCount = equalities;
  // Equality rows or fixed bounds already give the projection something to work on, so x is not
  // examined and true does not prove a violation.
  if (equalities > 0 || fixed > 0) return true;
  for (int j = 0; j < n && run.Shape().hasBounds != 0; ++j) {
    const double x = run.Iterate().x[j];
    const double l = run.Constraints().lowerBounds[j];
    const double u = run.Constraints().upperBounds[j];
    int state = bound_state::kFree;
    // One violated constraint is enough to start the set; the projection picks up others as it
    // meets them. With l = 2 and x = 1.5 the parameter enters at its lower bound and the search
    // ends.
    if (HasLowerBound(l) && l - x > BoundTolerance(c, l)) {
      state = bound_state::kAtLower;
    } else if (HasUpperBound(u) && x - u > BoundTolerance(c, u)) {
      state = bound_state::kAtUpper;
    }
    if (state != bound_state::kFree) {
      run.ActiveSet().boundState[j] = state;
      run.ActiveSet().activeBoundCount = 1;
      return true;
    }
  }
  for (int r = equalities; r < run.Shape().linearRowCount; ++r) {
    ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, RowWork(run.Shape(), run.ActiveSet()));
    double ax = 0.0;
    for (int i = 0; i < n; ++i) ax += run.ActiveSet().rowWork[i] * run.Iterate().x[i];
    const double b = run.Constraints().linearRhs[r];
    if (ax - b < -RowTolerance(c, b)) {
      run.ActiveSet().constraintWorkList[0] = r;
      run.ActiveSet().activeLinearCount = 1;
      return true;
    }
  }
  return false;
}

// The move mode of the placement within the bounds.
constexpr int BoundPlacementMode(StartPlacement placement) {
  return placement == StartPlacement::kIntoInterior ? kMoveInside : kProjectOnly;
}

int PlaceInBounds(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                  const ConstraintData& constraintData, ActiveSetState& activeSet, StartPlacement placement) {
  const int held = PlaceStartInBounds(shape, settings, iterate, constraintData, activeSet,
                                      BoundPlacementMode(placement));
  // The result is either a count of held bounds or this code, so the code must be ruled out before
  // the count is stored.
  if (held == kContradictoryBounds) return kContradictoryBounds;
  activeSet.activeBoundCount = held;
  return 0;
}

// x stays put while tolRetry makes the test more lenient; e merely limits the rounds. From e =
// 2e-6 it runs through 2e-5, 2e-4 and 2e-3, so at most three tests take place. One is made even
// when e starts at or above the limit. On success tolRetry keeps its raised value.
StartFeasibility Widen(const ActiveSetChangeParts& run, ProgressMeasures& progress, double e) {
  do {
    ++run.ActiveSet().tolRetry;
    e *= 10.0;
    if (Feasible(run, progress)) return StartFeasibility::kWidened;
  } while (e < kWideningLimit);
  Restore(run.Shape(), run.Iterate());
  return StartFeasibility::kInfeasible;
}

// What adding a reached constraint, or enforcing a violated one, leaves
// the projection of the start with.
enum class ConstraintHeld { kHeld, kFailed, kInconsistent };

// A dependent constraint is recorded aside and holds as well.
ConstraintHeld HeldBy(AddResult added) {
  return added == AddResult::kInconsistent ? ConstraintHeld::kInconsistent : ConstraintHeld::kHeld;
}

ConstraintHeld HeldBy(EnforceResult enforced) {
  switch (enforced) {
    case EnforceResult::kEnforced:
      return ConstraintHeld::kHeld;
    case EnforceResult::kInconsistent:
      return ConstraintHeld::kInconsistent;
    case EnforceResult::kOppositeBound:
    case EnforceResult::kStuck:
    case EnforceResult::kIterationLimit:
      break;
  }
  return ConstraintHeld::kFailed;
}

// Meant for a constraint that is not held: kHeld would come out as a failed enforcement, so
// callers test for it first.
ProjectionOutcome ProjectionEndOf(ConstraintHeld held) {
  return held == ConstraintHeld::kInconsistent ? ProjectionOutcome::kInconsistent
                                               : ProjectionOutcome::kEnforcementFailed;
}

// Checked before the projection and the descent; a problem with bounds alone returns earlier and
// can leave these arrays empty.
bool HasWorkspace(const ActiveSetState& activeSet) {
  return !activeSet.nullSpaceBasis.empty() && !activeSet.constraintFactor.empty() &&
         !activeSet.multipliers.empty() && !activeSet.reducedGradient.empty() &&
         !activeSet.rotationWork.empty();
}

}  // namespace

// Starts from the working set's basis, then walks through bounds and rows, activating what x
// touches and enforcing what it violates. After a full walk kHandled means that no step failed,
// not that the final point was counted again; MakeStartFeasible does that.
ProjectionOutcome ProjectStartOntoConstraints(const SolverParts& run, bool keepPoint) {
  const int n = run.Shape().paramCount;
  const double c = FeasibilityTolerance(run.Settings(), run.ActiveSet().tolRetry);
  if (BuildNullSpaceBasis(run, keepPoint) == kInconsistent) return ProjectionOutcome::kInconsistent;
  if (!CorrectWorkingSet(run)) return ProjectionOutcome::kWorkingSetViolated;
  // Correcting the working set may already satisfy the rest, and then the walk is not needed.
  if (CountViolations(run, run.Progress(), false, false, run.ActiveSet().tolRetry) ==
      ViolationState::kNoViolation)
    return ProjectionOutcome::kHandled;
  if (n < run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount)
    return ProjectionOutcome::kEnforcementFailed;
  const ReducedProblem none;
  if (run.Shape().hasBounds != 0) {
    for (int j = 0; j < n; ++j) {
      // The state is read afresh for each parameter, since enforcing an earlier constraint may
      // have changed the active set and x.
      if (run.ActiveSet().boundState[j] != bound_state::kFree) continue;
      const double x = run.Iterate().x[j];
      const double l = run.Constraints().lowerBounds[j];
      const double u = run.Constraints().upperBounds[j];
      // The signed test lets in a bound that is touched or violated, and the absolute one
      // separates the two. With l = 1 and a tolerance of 1e-6, x = 1 is added as active, while x =
      // 0.5 goes to enforcement under code j.
      if (HasLowerBound(l) && x - l <= BoundTolerance(c, l)) {
        const ConstraintHeld held = std::fabs(x - l) <= BoundTolerance(c, l)
                                        ? HeldBy(AddActiveConstraint(run, false, false, bound_state::kAtLower,
                                                                     j, none))
                                        : HeldBy(EnforceViolatedConstraint(run, run.Progress(), j));
        if (held != ConstraintHeld::kHeld) return ProjectionEndOf(held);
        continue;
      }
      if (HasUpperBound(u) && u - x <= BoundTolerance(c, u)) {
        const ConstraintHeld held = std::fabs(u - x) <= BoundTolerance(c, u)
                                        ? HeldBy(AddActiveConstraint(run, false, false, bound_state::kAtUpper,
                                                                     j, none))
                                        : HeldBy(EnforceViolatedConstraint(run, run.Progress(), n + j));
        if (held != ConstraintHeld::kHeld) return ProjectionEndOf(held);
      }
    }
  }
  if (run.Shape().hasLinear != 0) {
    for (int r = 0; r < run.Shape().linearRowCount; ++r) {
      // The counts can change as constraints are added or released, so the length is taken anew
      // for each row.
      const int listed = run.ActiveSet().activeLinearCount + run.ActiveSet().dependentConstraintCount;
      if (FindInList(Leading(run.ActiveSet().activeConstraintList, listed), 0, listed, r) >= 0) continue;
      ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, RowWork(run.Shape(), run.ActiveSet()));
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += run.ActiveSet().rowWork[i] * run.Iterate().x[i];
      const double b = run.Constraints().linearRhs[r];
      const double v = ax - b;
      const double e = RowTolerance(c, b);
      // Above e the row holds with room, within e of zero it is activated, below -e it is
      // enforced. Row codes follow the 2n bound codes, so row 1 with 3 parameters is 7. Rows go in
      // rising order, which suits an enforcement whose ratio test guards what comes before its
      // target.
      if (v > e) continue;
      const ConstraintHeld held = std::fabs(v) <= e
                                      ? HeldBy(AddActiveConstraint(run, false, false, kGeneralConstraint, r,
                                                                   none))
                                      : HeldBy(EnforceViolatedConstraint(run, run.Progress(), 2 * n + r));
      if (held != ConstraintHeld::kHeld) return ProjectionEndOf(held);
    }
  }
  return ProjectionOutcome::kHandled;
}

StartFeasibility MakeStartFeasible(const SolverParts& run, StartPlacement placement) {
  if (run.Shape().hasBounds == 0 && run.Shape().hasLinear == 0) return StartFeasibility::kAlreadyFeasible;
  if (run.Settings().constraintMode == 2) return StartFeasibility::kInconsistent;
  // A tolerance that is not a positive number would never reach the
  // widening limit: the widening counts from the default then.
  const double eps = run.Settings().feasibilityTol;
  const double e = std::isfinite(eps) && eps > 0.0 ? eps : kDefaultTolerance;
  run.ActiveSet().activeBoundCount = 0;
  run.ActiveSet().activeLinearCount = 0;
  // A tolerance widened earlier in the run stays in force: a point feasible
  // at it is not searched again from the base tolerance (which would widen
  // again, and a caller re-checking at the base tolerance would never stop).
  if (run.ActiveSet().tolRetry > 0 &&
      CountViolations(run, run.Progress(), true, false, run.ActiveSet().tolRetry) ==
          ViolationState::kNoViolation)
    return StartFeasibility::kAlreadyFeasible;
  run.ActiveSet().tolRetry = 0;
  if (CountViolations(run, run.Progress(), true, false, 0) == ViolationState::kNoViolation)
    return StartFeasibility::kAlreadyFeasible;
  // Saved once, before the first stage that moves x, so a later Restore leads back to the caller's
  // point.
  for (int i = 0; i < run.Shape().paramCount; ++i) run.Iterate().xSaved[i] = run.Iterate().x[i];
  if (run.Shape().hasBounds != 0) {
    if (PlaceInBounds(run.Shape(), run.Settings(), run.Iterate(), run.Constraints(), run.ActiveSet(),
                      placement) == kContradictoryBounds) {
      Restore(run.Shape(), run.Iterate());
      return StartFeasibility::kInfeasible;
    }
    if (Feasible(run, run.Progress())) return StartFeasibility::kPlacedInBounds;
    // With bounds alone there is no row to project onto, so widening the tolerance is what
    // remains.
    if (run.Shape().hasLinear == 0) return Widen(run, run.Progress(), e);
  }
  if (!HasWorkspace(run.ActiveSet())) {
    Restore(run.Shape(), run.Iterate());
    return StartFeasibility::kNoWorkspace;
  }
  // Both placements project onto the working set's nearest point.
  constexpr bool keep_point = true;
  bool projected = false;
  // The attempts run at tolRetry 0, 1 and 2, and stop early once a projection is handled or the
  // base tolerance finds nothing violated.
  for (int attempt = 0; attempt < kAttempts && !projected; ++attempt) {
    if (!BuildWorkingSet(run)) {
      // Nothing is violated by the base tolerance: the point is feasible.
      projected = true;
      break;
    }
    const ProjectionOutcome result = ProjectStartOntoConstraints(run, keep_point);
    if (result == ProjectionOutcome::kInconsistent) return StartFeasibility::kInconsistent;
    if (result == ProjectionOutcome::kHandled) {
      projected = true;
      break;
    }
    // After the first failure x goes back to the caller's point; later attempts carry on from
    // where the last one left it, placed in the bounds again.
    if (attempt == 0) Restore(run.Shape(), run.Iterate());
    ++run.ActiveSet().tolRetry;
    // The classification at the wider tolerance is what the next attempt needs.
    static_cast<void>(CountViolations(run, run.Progress(), true, false, run.ActiveSet().tolRetry));
    if (run.Shape().hasBounds != 0)
      PlaceInBounds(run.Shape(), run.Settings(), run.Iterate(), run.Constraints(), run.ActiveSet(),
                    placement);
  }
  if (!projected) {
    // Three failures leave tolRetry at 3; the descent starts over at the base tolerance.
    run.ActiveSet().tolRetry = 0;
  }
  // The attempts altered the working set, so it is built again; when nothing is found violated the
  // descent is skipped.
  if (!projected && BuildWorkingSet(run)) {
    const PhaseOneOutcome phase = RunFeasibilityPhase(run, keep_point);
    if (phase == PhaseOneOutcome::kInconsistent) return StartFeasibility::kInconsistent;
    if (phase != PhaseOneOutcome::kFeasible) {
      Restore(run.Shape(), run.Iterate());
      return StartFeasibility::kInfeasible;
    }
  }
  // The projected and the descended point both end in this count, made at the tolerance now in
  // force.
  if (Feasible(run, run.Progress())) return StartFeasibility::kProjected;
  return Widen(run, run.Progress(), e);
}

}  // namespace kestrel::optimizer
