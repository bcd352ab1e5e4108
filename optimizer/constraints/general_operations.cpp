#include "optimizer/constraints/general_operations.h"

#include "optimizer/constraints/active_set_setup.h"
#include "optimizer/constraints/feasible_start.h"
#include "optimizer/constraints/projected_step.h"
#include "optimizer/constraints/reached_bounds.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

int Count(const SolverParts& run, ViolationMarking marking, int k) {
  return CountViolations(run, run.Progress(), marking == ViolationMarking::kMarkStates, false, k) ==
                 ViolationState::kViolated
             ? 1
             : 0;
}

// The set-up releases the held inequalities the gradient pulls away from,
// so that a start at a vertex leaves a free direction to move along.
SetupStatus Setup(const SolverParts& run, FactorKeeper factorKeeper) {
  // The set-up needs the classification; violations are the caller's to count.
  static_cast<void>(CountViolations(run, run.Progress(), true, false, run.ActiveSet().tolRetry));
  if (SetupActiveSet(run, true, MultiplierMode::kNone, ReducedProblem{}, {}) == kInconsistent)
    return SetupStatus::kInconsistent;
  if (factorKeeper == FactorKeeper::kTechnique) return SetupStatus::kReady;
  return FactorReducedHessianInWork(run);
}

// The caller's factor of the reduced Hessian, when it asks for it to be
// carried (`order` receives the free-space dimension before the change and
// must outlive the reduced problem); otherwise no reduced problem.
ReducedProblem CallersReducedFactor(const ProblemShape& shape, const ActiveSetState& activeSet,
                                    const IterateState& iterate, FactorHandling handling, int& order) {
  if (handling != FactorHandling::kCarriesReducedFactor) return ReducedProblem{};
  order = FreeSpaceDimension(shape, activeSet);
  return ReducedProblem{ReducedMatrix::kCholeskyFactor, &order, {}, iterate.packedHessian};
}

int ActivateReached(const SolverParts& run, FactorHandling handling) {
  int order = 0;
  const int result = ActivateReachedBounds(
      run, CallersReducedFactor(run.Shape(), run.ActiveSet(), run.Iterate(), handling, order), false);
  return result == kInconsistent ? kInconsistent : run.ActiveSet().skipTests;
}

// The QP iteration refactors after every change, so it asks for no factor
// to be carried through the release; a released direction joins a carried
// factor with a unit row (nothing is known of its curvature).
ReleaseStatus Release(const SolverParts& run, FactorHandling handling) {
  int order = 0;
  const ProjectedStepResult result = ComputeProjectedStep(
      run, CallersReducedFactor(run.Shape(), run.ActiveSet(), run.Iterate(), handling, order), false, {});
  if (result == ProjectedStepResult::kInconsistent) return ReleaseStatus::kInconsistent;
  return result != ProjectedStepResult::kNothingReleased ? ReleaseStatus::kFactorMustBeRebuilt
                                                         : ReleaseStatus::kFactorHolds;
}

const ActiveSetOperations kGeneralOperations{&Count, &MakeStartFeasible, &Setup, &ActivateReached, &Release};

}  // namespace

const ActiveSetOperations& GeneralActiveSetOperations() { return kGeneralOperations; }

}  // namespace kestrel::optimizer
