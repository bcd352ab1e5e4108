/*
 * Builds the active set again from recorded states and counts. SetupActiveSet clears the dependent
 * counts and the nonlinear count, then takes one of two paths. With general constraints,
 * SetupGeneral saves the old active list, restarts the basis and lets AddAll add everything
 * through AddActiveConstraint. With bounds alone no basis is needed, and SetupBoundsOnly just
 * orders the free list and takes the held parameters out of the reduced matrix. An optional
 * projected step and the multipliers follow, and both paths end with the norm of the projected
 * gradient.
 */
#include "optimizer/constraints/active_set_setup.h"

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/newton_multipliers.h"
#include "optimizer/constraints/projected_step.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/multipliers.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

// Leaves out kFixed, because AddAll has already handled the fixed parameters in its first pass.
bool IsHeldBound(int state) { return state == bound_state::kAtLower || state == bound_state::kAtUpper; }

// The order of the passes sets the priority: a constraint that depends on those added before it is
// set aside, so fixed parameters and equalities go in ahead of the inequalities. na0 and nb0 are
// the counts from before the reset, and copy is the old active list.
int AddAll(const ActiveSetChangeParts& run, const ReducedProblem& r, int na0,
           std::span<const std::int32_t> copy, int nb0) {
  const int n = run.Shape().paramCount;
  KESTREL_ASSERT(SpanHolds(copy, na0));
  if (run.Shape().hasBounds != 0) {
    for (int i = 0; i < n; ++i) {
      // An add writes the same state back to boundState, whether the bound becomes active or
      // dependent, so the states can drive this loop while it changes the set.
      if (run.ActiveSet().boundState[i] != bound_state::kFixed) continue;
      if (AddActiveConstraint(run, false, false, bound_state::kFixed, i, r) == AddResult::kInconsistent)
        return kInconsistent;
    }
  }
  for (int k = 0; k < na0; ++k) {
    if (!IsEqualityCode(run.Shape(), copy[k])) continue;
    if (AddActiveConstraint(run, false, false, kGeneralConstraint, copy[k], r) == AddResult::kInconsistent)
      return kInconsistent;
  }
  // A bound that has been added is counted as active or as dependent, so the pass is needed only
  // while the two counts fall short of nb0. With nb0 = 3 and two fixed parameters added, 3 > 2 and
  // the other held bound is looked for.
  if (run.Shape().hasBounds != 0 &&
      nb0 > run.ActiveSet().activeBoundCount + run.ActiveSet().dependentBoundCount) {
    for (int i = 0; i < n; ++i) {
      if (!IsHeldBound(run.ActiveSet().boundState[i])) continue;
      if (AddActiveConstraint(run, false, false, run.ActiveSet().boundState[i], i, r) ==
          AddResult::kInconsistent)
        return kInconsistent;
    }
  }
  if (na0 > run.ActiveSet().activeLinearCount + run.ActiveSet().dependentConstraintCount) {
    for (int k = 0; k < na0; ++k) {
      if (IsEqualityCode(run.Shape(), copy[k])) continue;
      if (AddActiveConstraint(run, false, false, kGeneralConstraint, copy[k], r) == AddResult::kInconsistent)
        return kInconsistent;
    }
  }
  return 0;
}

// The multiplier of a held inequality below -tau marks the set-up for the
// iteration history.
void MarkWrongSign(const ProblemShape& shape, const TechniqueSettings& settings,
                   const StoppingRules& stopping, ActiveSetState& activeSet,
                   const ProgressMeasures& progress) {
  const int n = shape.paramCount;
  const int nb = activeSet.activeBoundCount;
  const double tau = MultiplierTolerance(shape, settings, stopping, activeSet, progress);
  activeSet.activeSetChange = 0;
  for (int i = 0; i < nb; ++i) {
    // The multipliers of the held parameters come first, in the order of the held part of the free
    // list, and those of the general constraints follow from entry nb. With n = 5 and nb = 2,
    // entries 0 and 1 belong to the parameters at positions 3 and 4. Fixed parameters and
    // equalities are passed over, since their multipliers may have either sign.
    const int p = activeSet.freeIndexList[n - nb + i];
    if (activeSet.boundState[p] != bound_state::kFixed && activeSet.multipliers[i] < -tau)
      activeSet.activeSetChange = -1;
  }
  for (int j = 0; j < activeSet.activeLinearCount; ++j) {
    if (!IsEqualityCode(shape, activeSet.activeConstraintList[j]) && activeSet.multipliers[nb + j] < -tau)
      activeSet.activeSetChange = -1;
  }
}

int SetupGeneral(const SolverParts& run, bool withRelease, MultiplierMode multiplierMode,
                 const ReducedProblem& r, std::span<const double> hessian) {
  const int n = run.Shape().paramCount;
  ResetBasis(run.Shape(), run.ActiveSet());
  // Index order matches the identity basis and the order in which the caller's reduced matrix
  // arrives.
  for (int i = 0; i < n; ++i) run.ActiveSet().freeIndexList[i] = i;
  // Both counts must be saved before they are zeroed: the adds count up again from zero and
  // overwrite activeConstraintList as they go.
  const int na0 = run.ActiveSet().activeLinearCount;
  const int nb0 = run.ActiveSet().activeBoundCount;
  for (int k = 0; k < na0; ++k)
    run.ActiveSet().constraintWorkList[k] = run.ActiveSet().activeConstraintList[k];
  run.ActiveSet().activeLinearCount = 0;
  run.ActiveSet().activeBoundCount = 0;
  // The copy must survive the adds, which use constraintWorkList only in
  // the release step below.
  if (AddAll(run, r, na0, Leading(std::span<const std::int32_t>(run.ActiveSet().constraintWorkList), na0),
             nb0) == kInconsistent)
    return kInconsistent;
  // With nothing held there is nothing to release and no multiplier to form, and activeSetChange
  // keeps its earlier value.
  const bool anything_held = run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount > 0;
  if (withRelease && anything_held) {
    if (ComputeProjectedStep(run, r, multiplierMode == MultiplierMode::kNewtonThenLagrange, hessian) ==
        ProjectedStepResult::kInconsistent)
      return kInconsistent;
  }
  if (multiplierMode != MultiplierMode::kNone && anything_held) {
    // A failed Newton estimate leaves its entries missing; the Lagrange
    // multipliers below are formed either way.
    if (multiplierMode == MultiplierMode::kNewtonThenLagrange)
      static_cast<void>(ComputeNewtonMultipliers(run));
    if (ComputeLagrangeMultipliers(run.Shape(), run.Work(), run.Slots(), run.Constraints(), run.ActiveSet(),
                                   false, Leading(run.Iterate().gradient, run.Shape().paramCount),
                                   Leading(run.ActiveSet().multipliers, run.Shape().paramCount)) ==
        kInconsistent)
      return kInconsistent;
    if (!withRelease)
      MarkWrongSign(run.Shape(), run.Settings(), run.Stopping(), run.ActiveSet(), run.Progress());
  }
  return 0;
}

int SetupBoundsOnly(const SolverParts& run, bool withRelease, const ReducedProblem& r,
                    std::span<const double> hessian) {
  const int n = run.Shape().paramCount;
  if (!r.HasMatrix()) {
    int position = 0;
    for (int i = 0; i < n; ++i) {
      if (run.ActiveSet().boundState[i] == bound_state::kFree) run.ActiveSet().freeIndexList[position++] = i;
    }
    position = n - run.ActiveSet().activeBoundCount;
    // The second test stops the writes at the end of the list, even if more parameters are marked
    // as held than activeBoundCount says.
    for (int i = 0; i < n && position < n; ++i) {
      if (run.ActiveSet().boundState[i] != bound_state::kFree) run.ActiveSet().freeIndexList[position++] = i;
    }
  } else {
    for (int i = 0; i < n; ++i) run.ActiveSet().freeIndexList[i] = i;
    int& order = *r.order;
    // Each held parameter moves to the end of the part that is still free, and order then shrinks
    // past it. With n = 4 and parameters 1 and 2 held, the list goes from 0 1 2 3 to 0 2 3 1 and
    // then to 0 3 2 1, so the last one handled stands first among the held.
    for (int i = 0; i < n; ++i) {
      if (run.ActiveSet().boundState[i] == bound_state::kFree) continue;
      const int m = FindInList(Leading(run.ActiveSet().freeIndexList, order), 0, order, i);
      if (m < 0) return kInconsistent;
      // A parameter in the last position needs no matrix work: the packed rows before it already
      // form the smaller matrix, so lowering the order is enough.
      if (m < order - 1) {
        if (r.matrixMode == ReducedMatrix::kCholeskyFactor) {
          MoveVariableToFactorEnd(m, order, Leading(r.matrix, PackedSize(order)),
                                  Leading(run.Work().diffVector, n));
        } else {
          EditPackedMatrix(kEditDelete, order, m, {}, Leading(r.matrix, PackedSize(order)));
        }
      }
      for (int k = m; k + 1 < order; ++k)
        run.ActiveSet().freeIndexList[k] = run.ActiveSet().freeIndexList[k + 1];
      run.ActiveSet().freeIndexList[order - 1] = i;
      --order;
    }
  }
  if (withRelease && run.ActiveSet().activeBoundCount != 0) {
    if (ComputeProjectedStep(run, r, false, hessian) == ProjectedStepResult::kInconsistent)
      return kInconsistent;
  }
  return 0;
}

}  // namespace

int SetupActiveSet(const SolverParts& run, bool withRelease, MultiplierMode multiplierMode,
                   const ReducedProblem& reduced, std::span<const double> hessian) {
  if (run.Settings().constraintMode == 2) return kInconsistent;
  if (run.Shape().hasBounds == 0 && run.Shape().hasLinear == 0 && run.Shape().hasNonlinear == 0) return 0;
  // AddAll compares these counts with the saved ones, so they have to start from zero.
  run.ActiveSet().dependentBoundCount = 0;
  run.ActiveSet().dependentConstraintCount = 0;
  run.ActiveSet().activeNonlinearCount = 0;
  run.ActiveSet().skipTests = 0;
  int local_order = run.Shape().paramCount;
  ReducedProblem r = reduced;
  // The order is tracked in a local, so the matrix is reduced even when the caller passes no order
  // pointer.
  if (!r.matrix.empty()) r.order = &local_order;
  const int result = HasGeneralConstraints(run.Shape())
                         ? SetupGeneral(run, withRelease, multiplierMode, r, hessian)
                         : SetupBoundsOnly(run, withRelease, r, hessian);
  // Stored before the result is checked, so the caller sees the order that was reached even when
  // the set-up fails.
  if (reduced.order != nullptr && !r.matrix.empty()) *reduced.order = local_order;
  if (result == kInconsistent) return kInconsistent;
  NormProjectedGradient(run.Shape(), run.Settings(), run.Iterate(), run.ActiveSet(), run.Progress());
  if (run.Shape().hasNonlinear != 0) ComputeLagrangian(run, true);
  return 0;
}

}  // namespace kestrel::optimizer
