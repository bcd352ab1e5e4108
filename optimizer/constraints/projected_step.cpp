/*
 * Frees active constraints whose multipliers show that leaving them pays. With bounds only, the
 * gradient itself picks one bound to release. With general constraints a pass computes
 * multipliers, tries the candidates one at a time with a trial expansion of the reduced step, and
 * turns to releasing several together when the single releases are blocked. The stages communicate
 * through the active-set state: activeSetChange says what was released, skipTests goes negative
 * after a release, and constraintWorkList holds first the candidates and later the blocking
 * constraints, so the order of the stages matters.
 */
#include "optimizer/constraints/projected_step.h"

#include <climits>
#include <utility>

#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/newton_multipliers.h"
#include "optimizer/constraints/reached_bounds.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/multipliers.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

// Applies to the group release alone, and only when the caller's tolerance is smaller than this.
constexpr double kGroupMultiplierCut = 1e-6;
// A release or a factor extension that reported a problem; the result
// then says so by its sign.
enum class ReleaseProblem { kNone, kSingleRelease, kGroupRelease };

// Handles problems without general constraints, where the gradient entry of a held parameter
// serves as its multiplier and no linear solve is needed.
ProjectedStepResult ReleaseWorstBound(const ActiveSetChangeParts& run, const ReducedProblem& reduced,
                                      std::span<const double> hessian, double tau, int act0) {
  int chosen = -1;
  // Starting at tau with a strict comparison makes tau the threshold and lets the lowest index win
  // a tie: with tau 0.01 and gains 0.005, 0.3, 0.3 the second parameter is chosen and
  // activeSetChange becomes 2.
  double largest = tau;
  for (int i = 0; i < run.Shape().paramCount; ++i) {
    const int state = run.ActiveSet().boundState[i];
    // Parameters in any other state are passed over and so are never released here.
    if (state != bound_state::kAtLower && state != bound_state::kAtUpper) continue;
    const double h = -state * run.Iterate().gradient[i];
    if (h > largest) {
      largest = h;
      chosen = i;
    }
  }
  if (chosen < 0) return ProjectedStepResult::kNothingReleased;
  // One-based, so that 0 can keep meaning that nothing was released.
  run.ActiveSet().activeSetChange = chosen + 1;
  // The released parameter trades places with the first entry of the bound
  // section, so it becomes the last free parameter and the other held
  // bounds keep their places but for that one exchange.
  const int first_held = run.Shape().paramCount - run.ActiveSet().activeBoundCount;
  // The held bounds fill the last activeBoundCount places. With n = 5, two held and the list 0 2 4
  // 1 3, releasing parameter 3 swaps places 3 and 4 to give 0 2 4 3 1; once the count drops to
  // one, parameter 3 ends the free section.
  const int held_at = FindInList(Leading(run.ActiveSet().freeIndexList, run.Shape().paramCount), first_held,
                                 run.Shape().paramCount, chosen);
  if (held_at < 0) return ProjectedStepResult::kInconsistent;
  std::swap(run.ActiveSet().freeIndexList[first_held], run.ActiveSet().freeIndexList[held_at]);
  const ReleaseResult released = ReleaseActiveConstraint(run, run.ActiveSet().boundState[chosen], chosen,
                                                         reduced, hessian);
  if (released == ReleaseResult::kInconsistent) return ProjectedStepResult::kInconsistent;
  // Negative for any entry value from 0 up, and the entry value can be recovered from it: 0
  // becomes -1 and 3 becomes -4.
  run.ActiveSet().skipTests = -1 - act0;
  if (released != ReleaseResult::kFactorNotPositive) return ProjectedStepResult::kReleased;
  return run.Settings().hessianStorage == storage::kDiagonal
             ? ProjectedStepResult::kReleasedWithoutDiagonalCurvature
             : ProjectedStepResult::kReleasedWithoutFactorCurvature;
}

struct Candidate {
  int kind = 0;
  int index = 0;
};

// Codes below n are parameters, the rest general constraints: with n = 4, code 6 is constraint 2.
// The side of a bound is read from boundState, so a candidate must be decoded while it is still
// held.
Candidate Decode(const ProblemShape& shape, const ActiveSetState& activeSet, int code) {
  const int n = shape.paramCount;
  if (code < n) return {activeSet.boundState[code], code};
  return {kGeneralConstraint, code - n};
}

// A ratio-test code: lower bound, upper bound or linear row.
Candidate DecodeBlocking(const ProblemShape& shape, int code) {
  // The code itself must carry the side, because a blocking parameter is still free. With n = 4,
  // code 2 is the lower bound of parameter 2, code 6 its upper bound and code 9 row 1.
  const int n = shape.paramCount;
  if (code < n) return {bound_state::kAtLower, code};
  if (code < 2 * n) return {bound_state::kAtUpper, code - n};
  return {kGeneralConstraint, code - 2 * n};
}

bool HasDependents(const ActiveSetState& activeSet) {
  return activeSet.dependentConstraintCount + activeSet.dependentBoundCount > 0;
}

// True when there is nothing that may be released, which lets a pass end before any multipliers
// are computed. An empty boundState counts as no bounds held.
bool AllEqualitiesAndNoBounds(const ProblemShape& shape, const ActiveSetState& activeSet) {
  for (int i = 0; i < shape.paramCount && !activeSet.boundState.empty(); ++i) {
    if (activeSet.boundState[i] == bound_state::kAtLower || activeSet.boundState[i] == bound_state::kAtUpper)
      return false;
  }
  for (int k = 0; k < activeSet.activeLinearCount; ++k) {
    if (!IsEqualityCode(shape, activeSet.activeConstraintList[k])) return false;
  }
  return true;
}

// One release search over general constraints. It keeps a reference to the caller's reduced
// problem, which must outlive it, and problem_ stays set across restarts so that an early
// difficulty still shows in the final result.
class GeneralRelease {
 public:
  GeneralRelease(const SolverParts& run, const ReducedProblem& reduced, bool useNewton,
                 std::span<const double> hessian)
      : run_(run), reduced_(reduced), use_newton_(useNewton), hessian_(hessian) {}

  ProjectedStepResult Run(int act0, double tau) {
    const int nb0 = run_.ActiveSet().activeBoundCount;
    const int na0 = run_.ActiveSet().activeLinearCount;
    // Every restart follows a dependent constraint becoming active again,
    // which the lists allow a bounded number of times; the cap keeps a
    // degenerate vertex from cycling.
    const int restart_cap = 2 * (run_.Shape().paramCount + run_.Shape().linearRowCount +
                                 run_.Shape().nonlinearCount) +
                            4;
    // A pass that asks for a restart gets one while the cap allows. After a finished pass the
    // dependent constraints get another chance to become active; if one does, the step just tested
    // no longer fits the active set and the search starts over. With n = 3 and two rows the cap is
    // 2 * 5 + 4 = 14 restarts.
    for (int restarts = 0;; ++restarts) {
      const Outcome outcome = Pass(tau);
      if (outcome == Outcome::kInconsistent) return ProjectedStepResult::kInconsistent;
      if (outcome == Outcome::kNothing) return ProjectedStepResult::kNothingReleased;
      if (outcome == Outcome::kRestart && restarts < restart_cap) continue;
      if (HasDependents(run_.ActiveSet()) && restarts < restart_cap &&
          ReaddActiveConstraints(run_, reduced_.matrixMode) == 1)
        continue;
      break;
    }
    // Compares with the counts on entry, so a release made good by an added constraint of the same
    // kind leaves skipTests alone.
    if (run_.ActiveSet().activeBoundCount < nb0 || run_.ActiveSet().activeLinearCount < na0)
      run_.ActiveSet().skipTests = -1 - act0;
    const int change = run_.ActiveSet().activeSetChange;
    const bool problem = problem_ != ReleaseProblem::kNone;
    // Positive covers a single release, coded one-based, and INT_MAX for a group whose step was
    // not blocked; negative means that blockers were met after a group release.
    if (change > 0)
      return problem ? ProjectedStepResult::kReleasedAfterProblem : ProjectedStepResult::kReleased;
    if (change < 0)
      return problem ? ProjectedStepResult::kGroupReleasedAfterProblem
                     : ProjectedStepResult::kGroupReleasedBlockersAdded;
    return problem ? ProjectedStepResult::kNothingReleasedAfterProblem
                   : ProjectedStepResult::kNothingReleased;
  }

 private:
  enum class Outcome { kNothing, kDone, kRestart, kInconsistent };

  // A failed Newton estimate is not an error: the first-order multipliers replace it, and only
  // their failure ends the search. newton_used_ tells the collection which of the two to read.
  bool Multipliers() {
    bool newton = false;
    if (use_newton_ && ComputeNewtonMultipliers(run_) == NewtonMultiplierResult::kComputed) newton = true;
    if (!newton && ComputeLagrangeMultipliers(
                       run_.Shape(), run_.Work(), run_.Slots(), run_.Constraints(), run_.ActiveSet(), false,
                       Leading(run_.Iterate().gradient, run_.Shape().paramCount),
                       Leading(run_.ActiveSet().multipliers, run_.Shape().paramCount)) == kInconsistent)
      return false;
    newton_used_ = newton;
    return true;
  }

  bool Readded() {
    if (!HasDependents(run_.ActiveSet())) return false;
    return ReaddActiveConstraints(run_, reduced_.matrixMode) == 1;
  }

  // Hands the reduced gradient to each release and addition, so that it follows the changing free
  // space; the trial expansions read it without forming it again.
  ReducedProblem WithGradient() const {
    ReducedProblem r = reduced_;
    r.vector = run_.ActiveSet().reducedGradient;
    return r;
  }

  Outcome Pass(double tau) {
    run_.ActiveSet().activeSetChange = 0;
    if (AllEqualitiesAndNoBounds(run_.Shape(), run_.ActiveSet())) return Outcome::kNothing;
    if (!Multipliers()) return Outcome::kInconsistent;
    const int m = CollectNegativeMultipliers(run_.Shape(), run_.Work(), run_.ActiveSet(), newton_used_, tau);
    if (m == 0) return Outcome::kNothing;
    // Must follow the multipliers, since the Newton estimate reads the previous contents of
    // reducedGradient, and precede the first release.
    ReduceGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(),
                   Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    const int held_before = run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount;
    const ReducedProblem r = WithGradient();
    // The candidate list lives in constraintWorkList, which the ratio test
    // below may overwrite only after the single releases are done.
    for (int j = 0; j < m; ++j) {
      const Candidate cand = Decode(run_.Shape(), run_.ActiveSet(), run_.ActiveSet().constraintWorkList[j]);
      const int dependents_before = run_.ActiveSet().dependentConstraintCount +
                                    run_.ActiveSet().dependentBoundCount;
      const ReleaseResult released = ReleaseActiveConstraint(run_, cand.kind, cand.index, r, hessian_);
      if (released == ReleaseResult::kInconsistent) return Outcome::kInconsistent;
      if (released != ReleaseResult::kReleased) problem_ = ReleaseProblem::kSingleRelease;
      if (Readded()) return Outcome::kRestart;
      int count = 0;
      // Zero means the step is not blocked. The empty list keeps the ratio test from writing over
      // the candidates still to be tried.
      if (ExpandReducedStep(run_, Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount), count,
                            {}) == 0) {
        // With n = 4, parameter 2 is reported as 3 and general constraint 2 as 7.
        run_.ActiveSet().activeSetChange = cand.kind == kGeneralConstraint
                                               ? run_.Shape().paramCount + cand.index + 1
                                               : cand.index + 1;
        return Outcome::kDone;
      }
      // The blocked release is undone before the next candidate. If the number of dependents is
      // unchanged, putting the same constraint back is enough; otherwise the release has disturbed
      // the dependent lists too, and the active set is completed from the bounds the point has
      // reached.
      if (run_.ActiveSet().dependentConstraintCount + run_.ActiveSet().dependentBoundCount ==
          dependents_before) {
        if (AddActiveConstraint(run_, false, true, cand.kind, cand.index, r) != AddResult::kAdded)
          return Outcome::kInconsistent;
      } else {
        const int activated = ActivateReachedBounds(run_, r, false);
        if (activated == kInconsistent) return Outcome::kInconsistent;
      }
    }
    // With a single candidate a group would only repeat the release that was just blocked.
    // Otherwise the group needs skipTests at zero, or at least n constraints held when the pass
    // began.
    if (!((run_.ActiveSet().skipTests == 0 || held_before >= run_.Shape().paramCount) && m != 1)) {
      run_.ActiveSet().activeSetChange = 0;
      return Outcome::kDone;
    }
    return GroupRelease(tau);
  }

  Outcome GroupRelease(double tau) {
    // Computed afresh because the single trials changed the active set and its work arrays; the
    // collection then refills constraintWorkList and diffVector.
    if (!Multipliers()) return Outcome::kInconsistent;
    int m = CollectNegativeMultipliers(run_.Shape(), run_.Work(), run_.ActiveSet(), newton_used_, tau);
    if (m == 0) return Outcome::kDone;
    if (tau < kGroupMultiplierCut) {
      for (int j = 0; j < m; ++j) {
        if (run_.Work().diffVector[j] > -kGroupMultiplierCut) {
          // The first entry above the cut is still kept: values -0.5, -1e-7, -1e-8 give m = 2,
          // whereas a small first entry gives m = 1 and no group release.
          m = j + 1;
          break;
        }
      }
    }
    if (m < 2) return Outcome::kDone;
    ReduceGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(),
                   Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount));
    const ReducedProblem r = WithGradient();
    for (int j = 0; j < m; ++j) {
      const Candidate cand = Decode(run_.Shape(), run_.ActiveSet(), run_.ActiveSet().constraintWorkList[j]);
      const ReleaseResult released = ReleaseActiveConstraint(run_, cand.kind, cand.index, r, hessian_);
      if (released == ReleaseResult::kInconsistent) return Outcome::kInconsistent;
      if (released != ReleaseResult::kReleased) problem_ = ReleaseProblem::kGroupRelease;
    }
    if (Readded()) return Outcome::kRestart;
    int count = 0;
    const std::span<std::int32_t> list = run_.ActiveSet().constraintWorkList;
    // From here the list receives blocking codes in place of the candidates, which is why the
    // whole group has to be released first.
    if (ExpandReducedStep(run_, Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount), count,
                          Leading(list, NearActiveListSize(run_.Shape()))) == 0) {
      run_.ActiveSet().activeSetChange = INT_MAX;
      return Outcome::kDone;
    }
    for (int e = 0; e < count;) {
      const Candidate block = DecodeBlocking(run_.Shape(), list[e]);
      // A constraint already active or listed as dependent, or a parameter no longer free, must
      // not be added twice.
      const bool skip =
          block.kind == kGeneralConstraint
              ? FindInList(
                    Leading(run_.ActiveSet().activeConstraintList,
                            run_.ActiveSet().activeLinearCount + run_.ActiveSet().dependentConstraintCount),
                    0, run_.ActiveSet().activeLinearCount + run_.ActiveSet().dependentConstraintCount,
                    block.index) >= 0
              : run_.ActiveSet().boundState[block.index] != bound_state::kFree;
      if (skip) {
        ++e;
        continue;
      }
      if (AddActiveConstraint(run_, false, false, block.kind, block.index, r) == AddResult::kInconsistent)
        return Outcome::kInconsistent;
      if (ExpandReducedStep(run_, Leading(run_.ActiveSet().reducedGradient, run_.Shape().paramCount), count,
                            Leading(list, NearActiveListSize(run_.Shape()))) == 0) {
        run_.ActiveSet().activeSetChange = INT_MAX;
        return Outcome::kDone;
      }
      // The expansion has just rewritten list and count, so the scan starts again while a free
      // direction remains. With n = 3, two active constraints send it back to 0, and three move it
      // on.
      e = run_.ActiveSet().activeLinearCount + run_.ActiveSet().activeBoundCount < run_.Shape().paramCount
              ? 0
              : e + 1;
    }
    // Every path to this line has m of at least 2, so the value is negative and its size is the
    // number of candidates released.
    run_.ActiveSet().activeSetChange = -m;
    return Outcome::kDone;
  }

  SolverParts run_;
  const ReducedProblem& reduced_;
  bool use_newton_;
  std::span<const double> hessian_;
  bool newton_used_ = false;
  ReleaseProblem problem_ = ReleaseProblem::kNone;
};

}  // namespace

ProjectedStepResult ComputeProjectedStep(const SolverParts& run, const ReducedProblem& reduced,
                                         bool useNewton, std::span<const double> hessian) {
  if (run.Settings().constraintMode == 2 || run.Settings().derivativeLevel == 0)
    return ProjectedStepResult::kInconsistent;
  // Saved before any release or activation can change skipTests; both routes build their final
  // mark from it.
  const int act0 = run.ActiveSet().skipTests;
  run.ActiveSet().activeSetChange = 0;
  const double tau = MultiplierTolerance(run.Shape(), run.Settings(), run.Stopping(), run.ActiveSet(),
                                         run.Progress());
  // The bounds-only route takes no account of useNewton, as its multipliers come straight from the
  // gradient.
  if (!HasGeneralConstraints(run.Shape())) return ReleaseWorstBound(run, reduced, hessian, tau, act0);
  return GeneralRelease(run, reduced, useNewton, hessian).Run(act0, tau);
}

}  // namespace kestrel::optimizer
