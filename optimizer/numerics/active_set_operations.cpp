/*
 * Implements an active set for problems constrained by bounds alone, and factors the reduced
 * Hessian over the parameters left free. Set-up classifies each parameter against its bounds,
 * frees those the gradient pulls inward, and rebuilds the ordering. Activation then walks the free
 * part of freeIndexList and release walks the held part, so both depend on that list and
 * activeBoundCount matching boundState. Each change of boundState is therefore followed by a
 * reordering before control returns. Callers reach these routines through a record of function
 * pointers.
 */
#include "optimizer/numerics/active_set_operations.h"

#include <cmath>

#include "optimizer/context/array_views.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/start_placement.h"

namespace kestrel::optimizer {

namespace {

// Widens the feasibility tolerance tenfold per step of k: a setting of 1e-8 with k = 2 gives about
// 1e-6. With k = 0 the setting is used as it stands.
double Tolerance(const TechniqueSettings& settings, int k) {
  double tol = settings.feasibilityTol;
  for (int e = 0; e < k; ++e) tol *= 10.0;
  return tol;
}

// freeIndexList: free parameters in increasing order, then the others.
void OrderFreeFirst(const ProblemShape& shape, ActiveSetState& activeSet) {
  // Two passes keep each group in increasing order. For four parameters that are free, at lower,
  // free and fixed, the list becomes 0, 2, 1, 3 and activeBoundCount is 2.
  const int n = shape.paramCount;
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] == bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
  const int free_count = position;
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState[i] != bound_state::kFree) activeSet.freeIndexList[position++] = i;
  }
  activeSet.activeBoundCount = n - free_count;
  activeSet.activeLinearCount = 0;
}

int CountBoundViolations(const SolverParts& run, ViolationMarking marking, int k) {
  // This return comes before any marking, so without bounds boundState keeps its old contents even
  // under kMarkStates. The set-up fills it itself in that case.
  if (run.Shape().hasBounds == 0) return 0;
  const double tol = Tolerance(run.Settings(), k);
  int violations = 0;
  for (int i = 0; i < run.Shape().paramCount; ++i) {
    const double lo = run.Constraints().lowerBounds[i];
    const double up = run.Constraints().upperBounds[i];
    const double xi = run.Iterate().x[i];
    // The tolerance is relative for large bounds and absolute near zero. With tol 1e-8 and a lower
    // bound of 99 the margin is 1e-6, so x may lie that far below the bound without counting as a
    // violation.
    const double t_lo = tol * (std::fabs(lo) + 1.0);
    const double t_up = tol * (std::fabs(up) + 1.0);
    if ((lo > -DBL_MAX && xi < lo - t_lo) || (up < DBL_MAX && xi > up + t_up)) ++violations;
    if (marking == ViolationMarking::kMarkStates) {
      int state = bound_state::kFree;
      // The narrow-range test has to come first, since such a parameter would also match a bound
      // test and could then be released. A point beyond a bound by more than the margin matches no
      // case and is marked free.
      if (lo > -DBL_MAX && up < DBL_MAX && up - lo <= t_lo) {
        state = bound_state::kFixed;
      } else if (lo > -DBL_MAX && std::fabs(xi - lo) <= t_lo) {
        state = bound_state::kAtLower;
      } else if (up < DBL_MAX && std::fabs(up - xi) <= t_up) {
        state = bound_state::kAtUpper;
      }
      run.ActiveSet().boundState[i] = state;
    }
  }
  return violations;
}

// Projects onto the bounds whatever the placement asked for.
StartFeasibility MakeBoundsFeasible(const SolverParts& run, StartPlacement /*placement*/) {
  // Counted before the placement, which may change x and so hide the violations that decide the
  // result.
  const int before = CountBoundViolations(run, ViolationMarking::kCountOnly, run.ActiveSet().tolRetry);
  if (PlaceStartInBounds(run.Shape(), run.Settings(), run.Iterate(), run.Constraints(), run.ActiveSet(),
                         kProjectOnly) == kContradictoryBounds)
    return StartFeasibility::kInfeasible;
  return before > 0 ? StartFeasibility::kPlacedInBounds : StartFeasibility::kAlreadyFeasible;
}

SetupStatus SetupBoundActiveSet(const SolverParts& run, FactorKeeper factorKeeper) {
  if (run.Shape().hasBounds != 0) {
    CountBoundViolations(run, ViolationMarking::kMarkStates, run.ActiveSet().tolRetry);
    // A bound the gradient pulls away from (negative multiplier) is not
    // held: otherwise a start on such bounds would leave nothing free.
    for (int i = 0; i < run.Shape().paramCount; ++i) {
      // kFixed is left out because such a parameter has no room to move, whatever its gradient. At
      // a lower bound a gradient of -3 gives the product -3, so the parameter is freed.
      const int state = run.ActiveSet().boundState[i];
      if ((state == bound_state::kAtLower || state == bound_state::kAtUpper) &&
          state * run.Iterate().gradient[i] < 0.0) {
        run.ActiveSet().boundState[i] = bound_state::kFree;
      }
    }
  } else {
    for (int i = 0; i < run.Shape().paramCount; ++i) run.ActiveSet().boundState[i] = bound_state::kFree;
  }
  OrderFreeFirst(run.Shape(), run.ActiveSet());
  if (factorKeeper == FactorKeeper::kTechnique) return SetupStatus::kReady;
  return FactorReducedHessianInWork(run);
}

int ActivateBounds(const SolverParts& run, FactorHandling /*handling*/) {
  const double tol = Tolerance(run.Settings(), run.ActiveSet().tolRetry);
  int activated = 0;
  // The limit and the list must stay unchanged during the loop, so the reordering waits until all
  // free parameters have been tested.
  for (int k = 0; k < run.Shape().paramCount - run.ActiveSet().activeBoundCount; ++k) {
    const int i = run.ActiveSet().freeIndexList[k];
    const double lo = run.Constraints().lowerBounds[i];
    const double up = run.Constraints().upperBounds[i];
    // The signed distance also catches a value already past the bound. Storing the bound itself
    // removes the remaining rounding gap.
    if (lo > -DBL_MAX && run.Iterate().x[i] - lo <= tol * (std::fabs(lo) + 1.0)) {
      run.Iterate().x[i] = lo;
      run.ActiveSet().boundState[i] = bound_state::kAtLower;
      ++activated;
    } else if (up < DBL_MAX && up - run.Iterate().x[i] <= tol * (std::fabs(up) + 1.0)) {
      run.Iterate().x[i] = up;
      run.ActiveSet().boundState[i] = bound_state::kAtUpper;
      ++activated;
    }
  }
  if (activated > 0) OrderFreeFirst(run.Shape(), run.ActiveSet());
  // Written even when nothing was activated, so a count left by an earlier activation or release
  // does not persist.
  run.ActiveSet().skipTests = activated;
  return activated;
}

ReleaseStatus ReleaseWrongSignBound(const SolverParts& run, FactorHandling /*handling*/) {
  const int n = run.Shape().paramCount;
  int release = -1;
  // Starting from zero with a strict comparison keeps bounds with a zero multiplier, and on a tie
  // the first in list order wins. Multipliers -0.5, -2 and 1 release the second.
  double most_negative = 0.0;
  for (int k = n - run.ActiveSet().activeBoundCount; k < n; ++k) {
    const int p = run.ActiveSet().freeIndexList[k];
    const int state = run.ActiveSet().boundState[p];
    if (state == bound_state::kFixed) continue;
    // Multiplier of a lower bound is g_p, of an upper bound -g_p.
    const double multiplier = state * run.Iterate().gradient[p];
    if (multiplier < most_negative) {
      most_negative = multiplier;
      release = p;
    }
  }
  if (release < 0) return ReleaseStatus::kFactorHolds;
  run.ActiveSet().boundState[release] = bound_state::kFree;
  OrderFreeFirst(run.Shape(), run.ActiveSet());
  run.ActiveSet().skipTests = 1;
  run.ActiveSet().activeSetChange = release + 1;
  return ReleaseStatus::kFactorMustBeRebuilt;
}

const ActiveSetOperations kBoundOperations{&CountBoundViolations, &MakeBoundsFeasible, &SetupBoundActiveSet,
                                           &ActivateBounds, &ReleaseWrongSignBound};

}  // namespace

const ActiveSetOperations& BoundActiveSetOperations() { return kBoundOperations; }

// Needs a current freeIndexList and active counts, because they determine the free space.
// Overwrites packedWork and diffVector.
SetupStatus FactorReducedHessianInWork(const SolverParts& run) {
  const int nz = FreeSpaceDimension(run.Shape(), run.ActiveSet());
  FormReducedHessian(run.Shape(), run.Settings(), run.ActiveSet(),
                     HessianView(run.Shape(), run.Settings(), run.Iterate()),
                     Leading(run.Work().packedWork, PackedSize(run.Shape().paramCount)),
                     Leading(run.Work().diffVector, run.Shape().paramCount));
  double log_det = 0.0;
  // Source and target are the same storage, so the factor replaces the reduced Hessian. Only the
  // leading nz by nz packed triangle is used, and the log determinant is discarded.
  return FactorPackedCholesky(nz, run.Settings().singularityTol, log_det,
                              Leading(run.Work().packedWork, PackedSize(nz)),
                              Leading(run.Work().packedWork, PackedSize(nz))) == 0
             ? SetupStatus::kReady
             : SetupStatus::kFactorFailed;
}

}  // namespace kestrel::optimizer
