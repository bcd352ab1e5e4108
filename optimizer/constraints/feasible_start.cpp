#include "optimizer/constraints/feasible_start.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/basis_rebuild.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/enforce_constraint.h"
#include "optimizer/constraints/feasibility_phase.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/start_placement.h"

namespace kestrel::optimizer {

namespace {

constexpr int kAttempts = 3;
constexpr double kDefaultTolerance = 1e-8;
constexpr double kWideningLimit = 0.001;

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
  if (equalities > 0 || fixed > 0) return true;
  for (int j = 0; j < n && run.Shape().hasBounds != 0; ++j) {
    const double x = run.Iterate().x[j];
    const double l = run.Constraints().lowerBounds[j];
    const double u = run.Constraints().upperBounds[j];
    int state = bound_state::kFree;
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
    ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, run.ActiveSet().rowWork);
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

int PlaceInBounds(ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                  ConstraintData& constraintData, ActiveSetState& activeSet, int mode) {
  const int held = PlaceStartInBounds(shape, settings, iterate, constraintData, activeSet, std::max(mode, 0));
  if (held == kContradictoryBounds) return kContradictoryBounds;
  activeSet.activeBoundCount = held;
  return 0;
}

StartFeasibility Widen(const ActiveSetChangeParts& run, ProgressMeasures& progress, double e) {
  do {
    ++run.ActiveSet().tolRetry;
    e *= 10.0;
    if (Feasible(run, progress)) return StartFeasibility::kWidened;
  } while (e < kWideningLimit);
  Restore(run.Shape(), run.Iterate());
  return StartFeasibility::kInfeasible;
}

bool HasWorkspace(const ActiveSetState& activeSet) {
  return activeSet.nullSpaceBasis != nullptr && activeSet.constraintFactor != nullptr &&
         activeSet.multipliers != nullptr && activeSet.reducedGradient != nullptr &&
         activeSet.rotationWork != nullptr;
}

}  // namespace

ProjectionOutcome ProjectStartOntoConstraints(OptimizerContext& ctx, bool keepPoint) {
  const int n = ctx.paramCount;
  const double c = FeasibilityTolerance(ctx, ctx.tolRetry);
  if (BuildNullSpaceBasis(ctx, keepPoint) == kInconsistent) return ProjectionOutcome::kInconsistent;
  if (!CorrectWorkingSet(ctx)) return ProjectionOutcome::kWorkingSetViolated;
  if (CountViolations(ctx, ctx.Progress(), false, false, ctx.tolRetry) == ViolationState::kNoViolation)
    return ProjectionOutcome::kHandled;
  if (n < ctx.activeBoundCount + ctx.activeLinearCount) return ProjectionOutcome::kEnforcementFailed;
  const ReducedProblem none;
  if (ctx.hasBounds != 0) {
    for (int j = 0; j < n; ++j) {
      if (ctx.boundState[j] != bound_state::kFree) continue;
      const double x = ctx.x[j];
      const double l = ctx.lowerBounds[j];
      const double u = ctx.upperBounds[j];
      if (HasLowerBound(l) && x - l <= BoundTolerance(c, l)) {
        const int done = std::fabs(x - l) <= BoundTolerance(c, l)
                             ? Code(AddActiveConstraint(ctx, false, false, bound_state::kAtLower, j, none))
                             : EnforceViolatedConstraint(ctx, ctx.Progress(), j);
        if (done == kInconsistent) return ProjectionOutcome::kInconsistent;
        if (done < 0) return ProjectionOutcome::kEnforcementFailed;
        continue;
      }
      if (HasUpperBound(u) && u - x <= BoundTolerance(c, u)) {
        const int done = std::fabs(u - x) <= BoundTolerance(c, u)
                             ? Code(AddActiveConstraint(ctx, false, false, bound_state::kAtUpper, j, none))
                             : EnforceViolatedConstraint(ctx, ctx.Progress(), n + j);
        if (done == kInconsistent) return ProjectionOutcome::kInconsistent;
        if (done < 0) return ProjectionOutcome::kEnforcementFailed;
      }
    }
  }
  if (ctx.hasLinear != 0) {
    for (int r = 0; r < ctx.linearRowCount; ++r) {
      const int listed = ctx.activeLinearCount + ctx.dependentConstraintCount;
      if (FindInList(ArrayView(ctx.activeConstraintList, listed), 0, listed, r) >= 0) continue;
      ReadLinearRow(ctx, r, ctx.rowWork);
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += ctx.rowWork[i] * ctx.x[i];
      const double b = ctx.linearRhs[r];
      const double v = ax - b;
      const double e = RowTolerance(c, b);
      if (v > e) continue;
      const int done = std::fabs(v) <= e
                           ? Code(AddActiveConstraint(ctx, false, false, kGeneralConstraint, r, none))
                           : EnforceViolatedConstraint(ctx, ctx.Progress(), 2 * n + r);
      if (done == kInconsistent) return ProjectionOutcome::kInconsistent;
      if (done < 0) return ProjectionOutcome::kEnforcementFailed;
    }
  }
  return ProjectionOutcome::kHandled;
}

StartFeasibility MakeStartFeasible(OptimizerContext& ctx, int mode) {
  if (ctx.hasBounds == 0 && ctx.hasLinear == 0) return StartFeasibility::kAlreadyFeasible;
  if (ctx.constraintMode == 2) return StartFeasibility::kInconsistent;
  // A tolerance that is not a positive number would never reach the
  // widening limit: the widening counts from the default then.
  const double eps = ctx.feasibilityTol;
  const double e = std::isfinite(eps) && eps > 0.0 ? eps : kDefaultTolerance;
  ctx.activeBoundCount = 0;
  ctx.activeLinearCount = 0;
  // A tolerance widened earlier in the run stays in force: a point feasible
  // at it is not searched again from the base tolerance (which would widen
  // again, and a caller re-checking at the base tolerance would never stop).
  if (ctx.tolRetry > 0 &&
      CountViolations(ctx, ctx.Progress(), true, false, ctx.tolRetry) == ViolationState::kNoViolation)
    return StartFeasibility::kAlreadyFeasible;
  ctx.tolRetry = 0;
  if (CountViolations(ctx, ctx.Progress(), true, false, 0) == ViolationState::kNoViolation)
    return StartFeasibility::kAlreadyFeasible;
  for (int i = 0; i < ctx.paramCount; ++i) ctx.xSaved[i] = ctx.x[i];
  if (ctx.hasBounds != 0) {
    if (PlaceInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(), mode) ==
        kContradictoryBounds) {
      Restore(ctx.Shape(), ctx.Iterate());
      return StartFeasibility::kInfeasible;
    }
    if (Feasible(ctx, ctx.Progress())) return StartFeasibility::kPlacedInBounds;
    if (ctx.hasLinear == 0) return Widen(ctx, ctx.Progress(), e);
  }
  if (!HasWorkspace(ctx)) {
    Restore(ctx.Shape(), ctx.Iterate());
    return StartFeasibility::kNoWorkspace;
  }
  const bool keep_point = mode != 0;
  bool projected = false;
  for (int attempt = 0; attempt < kAttempts && !projected; ++attempt) {
    if (!BuildWorkingSet(ctx)) {
      // Nothing is violated by the base tolerance: the point is feasible.
      projected = true;
      break;
    }
    const ProjectionOutcome result = ProjectStartOntoConstraints(ctx, keep_point);
    if (result == ProjectionOutcome::kInconsistent) return StartFeasibility::kInconsistent;
    if (result == ProjectionOutcome::kHandled) {
      projected = true;
      break;
    }
    if (attempt == 0) Restore(ctx.Shape(), ctx.Iterate());
    ++ctx.tolRetry;
    // The classification at the wider tolerance is what the next attempt needs.
    static_cast<void>(CountViolations(ctx, ctx.Progress(), true, false, ctx.tolRetry));
    if (ctx.hasBounds != 0)
      PlaceInBounds(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Constraints(), ctx.ActiveSet(), mode);
  }
  if (!projected) {
    ctx.tolRetry = 0;
  }
  if (!projected && BuildWorkingSet(ctx)) {
    const PhaseOneOutcome phase = RunFeasibilityPhase(ctx, keep_point);
    if (phase == PhaseOneOutcome::kInconsistent) return StartFeasibility::kInconsistent;
    if (phase != PhaseOneOutcome::kFeasible) {
      Restore(ctx.Shape(), ctx.Iterate());
      return StartFeasibility::kInfeasible;
    }
  }
  if (Feasible(ctx, ctx.Progress())) return StartFeasibility::kProjected;
  return Widen(ctx, ctx.Progress(), e);
}

}  // namespace kestrel::optimizer
