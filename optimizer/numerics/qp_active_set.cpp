/*
 * Minimises the subproblem objective by Newton-type steps that are kept within bounds and linear
 * rows. Run alternates between Start, which prepares the point, its derivatives, the active set
 * and the factor, and Iterate, which picks a direction, limits and backtracks the step, checks
 * feasibility and updates the active set. The stages steer each other through a Next value and
 * leave the code to report in result_. They share the context behind run_, above all xSaved, the
 * ridge and skipTests, so Start must have succeeded before Iterate can use the factor.
 */
#include "optimizer/numerics/qp_active_set.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/iteration_parts.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/ridge_modification.h"
#include "optimizer/numerics/step_direction.h"

namespace kestrel::optimizer {

namespace {

// A slope above minus this counts as not downhill; Backtrack also stops shortening a step after a
// rise of the objective once its length is down to this.
constexpr double kNoDescent = machine::kSmallestNormalTimes1e4;
constexpr double kQpNoStep = machine::kSmallestNormalTimes1e2;
// Once x has changed by no more than this, relatively, a failed evaluation ends the backtracking,
// since a shorter step would hardly give a different point.
constexpr double kNoChange = machine::kUnitRoundoffDecimal;

// kRestart leads back to Start, kFinish reports result_ to the hook before the run ends, kReturn
// hands result_ to the caller without that last call, and kGoOn passes to the next stage.
enum class Next { kRestart, kFinish, kReturn, kGoOn };

// Final codes handed to the hook.
// Two pairs share a value: a failed Hessian update ends as a failed start
// Hessian, a ridge given up as a direction that is not downhill.
enum class QpEnd : int {
  kStartObjectiveFailed = -1,
  kStartHessianFailed = -2,
  kObjectiveFailed = -3,
  kNoProgress = -4,
  kNoDescentDirection = -5,
  kCannotMakeFeasible = -6,
  kUpdateHessianFailed = -2,
  kRidgeGaveUp = -5,
};
constexpr int EndCode(QpEnd end) { return static_cast<int>(end); }

// Holds the state of one solve and serves a single Run: start_hook_called_ is not reset, so the
// opening hook call happens once however often the run restarts. The stopping rules and operations
// are held by reference and must outlive the object.
class QpIteration {
 public:
  QpIteration(const SolverParts& run, StoppingRules& stopping, const ActiveSetOperations& ops)
      : run_(run), stopping_(stopping), ops_(ops) {
    constrained_ = run_.Shape().hasBounds != 0 || run_.Shape().hasLinear != 0;
    if (run_.Settings().hessianStorage == storage::kSparse) {
      // Linear rows lead to a reduced Hessian Z'HZ, which is dense in general even for a sparse H,
      // so packed storage and a packed factor are used then.
      storage_kind_ = run_.Shape().hasLinear != 0 ? HessianStorage::kPacked : HessianStorage::kSparse;
      factor_mode_ = run_.Shape().hasLinear != 0
                         ? FactorKind::kPackedCholesky
                         : (run_.Shape().hasBounds != 0 ? FactorKind::kSparseMasked : FactorKind::kSparse);
    } else if (run_.Settings().hessianStorage == storage::kDiagonal && run_.Shape().hasLinear == 0) {
      storage_kind_ = HessianStorage::kDiagonal;
      factor_mode_ = FactorKind::kDiagonal;
    }
  }

  // These counters are cleared here and not in Start, so they add up over restarts, which continue
  // from the current x.
  int Run() {
    run_.Counters().restartCount = 0;
    run_.Counters().gradCallCount = 0;
    run_.Counters().funcCallCount = 0;
    run_.Counters().iterationCount = 0;
    CopyX(Leading(run_.Iterate().xSaved, run_.Shape().paramCount));
    for (;;) {
      Next next = Start();
      while (next == Next::kGoOn) next = Iterate();
      if (next == Next::kRestart) continue;
      if (next == Next::kReturn) return result_;
      // Finish with the final code in result_.
      if (run_.Counters().iterationCount != 0) {
        // The last trial may have failed or been rejected, leaving f and the gradient out of step
        // with x, so both are evaluated again before the final report. A failure here replaces the
        // code found earlier.
        if (!EvaluateObjectiveSlot(run_)) {
          result_ = EndCode(QpEnd::kObjectiveFailed);
        } else if (!EvaluateGradientSlot(run_)) {
          result_ = EndCode(QpEnd::kNoProgress);
        }
      }
      if (result_ >= 0) result_ = 1;
      const int answer = Hook(result_);
      if (answer == termination::kRestart) continue;
      return answer;
    }
  }

 private:
  int Hook(int code) { return CallIterationHooks(IterationPartsOf(run_), code); }

  void CopyX(std::span<double> to) {
    KESTREL_ASSERT(SpanHolds(to, run_.Shape().paramCount));
    for (int i = 0; i < run_.Shape().paramCount; ++i) to[i] = run_.Iterate().x[i];
  }

  bool EvaluateHessian() { return EvaluateHessianSlot(run_); }

  // Factors the reduced Hessian; false when the ridge modification gave up.
  bool Factor() {
    usable_ = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
    // The active set built this factor itself in setupActiveSet, so no ridge modification is run.
    if (run_.ActiveSet().qpFactorGiven == FactorKeeper::kActiveSet) return true;
    return ModifyHessianRidge(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(),
                              run_.Progress(), storage_kind_, factor_mode_, 0, usable_,
                              Leading(run_.Work().diffVector, run_.Shape().paramCount)) >= 0;
  }

  // UpdateActiveSet reads this flag to choose the factor handling. With 5 free dimensions, usable_
  // at 4 sets it to 1, and so does a positive ridge at full dimension.
  void NoteModified() {
    run_.Counters().updateSkipped = (usable_ < FreeSpaceDimension(run_.Shape(), run_.ActiveSet()) ||
                                     run_.Progress().ridge > 0.0)
                                        ? 1
                                        : 0;
  }

  // The stages after the first run only while start_code is 0, so the first failure is the one
  // reported. Feasibility comes first because it can move x, and the objective, Hessian and
  // gradient must belong to the point finally used.
  Next Start() {
    run_.ActiveSet().skipTests = 0;
    run_.Counters().itersSinceRestart = 0;
    if (run_.Counters().iterationCount != 0) ++run_.Counters().restartCount;
    int start_code = 0;
    if (constrained_ &&
        ops_.countViolations(run_, ViolationMarking::kMarkStates, run_.ActiveSet().tolRetry) != 0 &&
        Failed(ops_.makeStartFeasible(run_, StartPlacement::kOntoBound))) {
      start_code = EndCode(QpEnd::kCannotMakeFeasible);
    }
    if (start_code == 0 && !EvaluateObjectiveSlot(run_)) start_code = EndCode(QpEnd::kStartObjectiveFailed);
    if (start_code == 0 && !EvaluateHessian()) start_code = EndCode(QpEnd::kStartHessianFailed);
    if (start_code == 0 && !EvaluateGradientSlot(run_)) start_code = EndCode(QpEnd::kStartObjectiveFailed);
    if (start_code == 0 && constrained_ &&
        Failed(ops_.setupActiveSet(run_, run_.ActiveSet().qpFactorGiven))) {
      start_code = EndCode(QpEnd::kNoDescentDirection);
    }
    // Without an earlier decrease, a twentieth of |f| stands in: f = -40 gives 2.
    if (run_.Shape().leastSquares != 0 && IsUnset(run_.Progress().fDecrease))
      run_.Progress().fDecrease = std::fabs(run_.Iterate().f / 20.0);
    const int nz = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
    // With a failed start or no free dimension there is nothing to factor, but the hook still gets
    // its opening call. A nonzero answer takes precedence over the start code.
    if (!start_hook_called_ && (start_code != 0 || nz == 0)) {
      start_hook_called_ = true;
      const int answer = Hook(hook::kBeforeFirstIteration);
      if (answer == termination::kRestart) return Next::kRestart;
      result_ = answer != 0 ? answer : start_code;
      return Next::kFinish;
    }
    // At a restart point a failed start or an empty free space ends the run.
    if (start_code != 0 || nz == 0) {
      result_ = start_code;
      return Next::kFinish;
    }
    run_.Progress().ridge = 0.0;
    if (!Factor()) {
      result_ = EndCode(QpEnd::kRidgeGaveUp);
      return Next::kReturn;
    }
    NormProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(), run_.Progress());
    NoteModified();
    if (!start_hook_called_) {
      start_hook_called_ = true;
      const int answer = Hook(hook::kBeforeFirstIteration);
      if (answer == termination::kRestart) return Next::kRestart;
      if (answer != 0) {
        result_ = answer;
        return Next::kReturn;
      }
    }
    return Next::kGoOn;
  }

  // Largest componentwise change from xSaved, relative to the larger magnitude but never to less
  // than 1: 100 to 101 gives 1/101, about 0.0099, while 0 to 0.5 gives 0.5.
  double RelativeChange() const {
    double r = 0.0;
    for (int i = 0; i < run_.Shape().paramCount; ++i) {
      const double a = run_.Iterate().x[i];
      const double b = run_.Iterate().xSaved[i];
      r = std::max(r, std::fabs(a - b) / std::max({1.0, std::fabs(a), std::fabs(b)}));
    }
    return r;
  }

  // Starts from xSaved and not from the current x, so a shortened trial replaces the previous one
  // instead of adding to it.
  void MoveAlong(double t) {
    for (int i = 0; i < run_.Shape().paramCount; ++i)
      run_.Iterate().x[i] = run_.Iterate().xSaved[i] + t * run_.Iterate().direction[i];
  }

  Next Iterate() {
    run_.Progress().fPrevious = run_.Iterate().f;
    run_.Progress().maxFeasibleStep = 1.0;
    CopyX(Leading(run_.Iterate().xSaved, run_.Shape().paramCount));
    bool steepest = false;
    double slope = 0.0;
    bool skip_to_update = false;
    // Runs at most twice: first with the Newton-type direction, then, if that is not downhill or
    // cannot move, with steepest set. A second failure ends the run.
    for (;;) {
      // Direction and slope.
      const FactorKind kind = storage_kind_ == HessianStorage::kDiagonal ? FactorKind::kDiagonal
                                                                         : factor_mode_;
      const int count = run_.Shape().paramCount;
      if (ComputeSearchDirection(
              run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(), steepest ? 0 : 1,
              0, kind, usable_, Leading(run_.ActiveSet().rotationWork, count),
              Leading(run_.Iterate().direction, count),
              Leading(std::span<const double>(run_.Work().packedWork),
                      FactorStorageSize(run_.Shape(), run_.Settings(), run_.Work(), kind, count))) ==
          kInconsistent) {
        result_ = kInconsistent;
        return Next::kReturn;
      }
      const int n = run_.Shape().paramCount;
      slope = DotFreeComponents(run_.Shape(), run_.ActiveSet(), Leading(run_.ActiveSet().rotationWork, n),
                                Leading(run_.ActiveSet().reducedGradient, n),
                                Leading(run_.Iterate().direction, n), Leading(run_.Iterate().gradient, n));
      run_.Progress().slope = -slope;
      if (slope > -kNoDescent) {
        // A positive skipTests marks a recent change of the active set, so no step is made and the
        // set is examined again before the run is judged finished.
        if (run_.ActiveSet().skipTests > 0) {
          skip_to_update = true;
          break;
        }
        if (run_.Stopping().absGConv >= run_.Progress().maxProjGradient) {
          stopping_.minIter = run_.Counters().iterationCount;
          const int answer = Hook(hook::kAfterIteration);
          if (answer == termination::kRestart) return Next::kRestart;
          // An answer of 0 means the hook wants to go on, so control falls through to the
          // steepest-descent test below.
          if (answer != 0) {
            result_ = answer;
            return Next::kReturn;
          }
        }
        if (steepest) {
          result_ = EndCode(QpEnd::kNoDescentDirection);
          return Next::kFinish;
        }
        steepest = true;
        continue;
      }
      // Step length.
      run_.Progress().stepLength = 1.0;
      bent_ = false;
      if (constrained_) {
        // Projection may bend the direction; Backtrack needs the straight one if the bent step
        // raises the objective.
        for (int i = 0; i < run_.Shape().paramCount; ++i)
          run_.Work().reducedDirection[i] = run_.Iterate().direction[i];
        bent_ = ProjectStepOntoBounds(run_, 0, slope) == 1;
        run_.Progress().stepLength = run_.Progress().maxFeasibleStep;
      }
      if (run_.Progress().stepLength <= kQpNoStep) {
        if (steepest) {
          result_ = EndCode(QpEnd::kNoDescentDirection);
          return Next::kFinish;
        }
        steepest = true;
        continue;
      }
      break;
    }
    if (!skip_to_update) {
      const Next backtracked = Backtrack();
      if (backtracked != Next::kGoOn) return backtracked;
      const Next feasible = CheckFeasibility();
      if (feasible != Next::kGoOn) return feasible;
      ++run_.Counters().itersSinceRestart;
      run_.Counters().iterationCount += 1;
    }
    const Next updated = UpdateActiveSet();
    if (updated != Next::kGoOn) return updated;
    const int answer = Hook(hook::kAfterIteration);
    if (answer == termination::kRestart) return Next::kRestart;
    if (run_.Counters().itersSinceRestart > run_.Settings().restartLimit) return Next::kRestart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
    return Next::kGoOn;
  }

  // Tries points along the direction until the objective does not rise and the gradient can be
  // evaluated. The step shrinks by tens, as in 1, 0.1, 0.01, after a failed evaluation or a rise;
  // an equal objective is accepted.
  Next Backtrack() {
    for (;;) {
      MoveAlong(run_.Progress().stepLength);
      if (!EvaluateObjectiveSlot(run_)) {
        if (RelativeChange() <= kNoChange) {
          result_ = EndCode(QpEnd::kObjectiveFailed);
          return Next::kFinish;
        }
        run_.Progress().stepLength *= 0.1;
        continue;
      }
      run_.Progress().fDecrease = run_.Progress().fPrevious - run_.Iterate().f;
      if (run_.Iterate().f > run_.Progress().fPrevious) {
        // The rise may come from the bend, so the straight direction is tried first, cut off by
        // the ratio test from xSaved at no more than 1. Clearing bent_ lets this happen once per
        // step; later rises shorten the step.
        if (bent_) {
          for (int i = 0; i < run_.Shape().paramCount; ++i)
            run_.Iterate().direction[i] = run_.Work().reducedDirection[i];
          int blocking = 0;
          FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(),
                                 run_.ActiveSet(), run_.Progress(), 0, 0, 0,
                                 Leading(run_.Iterate().xSaved, run_.Shape().paramCount),
                                 Leading(run_.Iterate().direction, run_.Shape().paramCount), blocking, {});
          run_.Progress().stepLength = run_.Progress().maxFeasibleStep;
          bent_ = false;
          continue;
        }
        if (run_.Progress().stepLength > kNoDescent) {
          run_.Progress().stepLength *= 0.1;
          continue;
        }
        result_ = EndCode(QpEnd::kNoProgress);
        return Next::kFinish;
      }
      if (EvaluateGradientSlot(run_)) return Next::kGoOn;
      if (RelativeChange() <= kNoChange) {
        result_ = EndCode(QpEnd::kNoProgress);
        return Next::kFinish;
      }
      run_.Progress().stepLength *= 0.1;
    }
  }

  Next CheckFeasibility() {
    if (!constrained_) return Next::kGoOn;
    int violations = ops_.countViolations(run_, ViolationMarking::kCountOnly, run_.ActiveSet().tolRetry);
    // One more count at the next retry level, which stays raised for later iterations; at level 3
    // the first count is final.
    if (violations != 0 && run_.ActiveSet().tolRetry < 3) {
      ++run_.ActiveSet().tolRetry;
      violations = ops_.countViolations(run_, ViolationMarking::kCountOnly, run_.ActiveSet().tolRetry);
    }
    if (violations == 0) return Next::kGoOn;
    // This count is raised after the check, so it is 0 in the first iteration after a start. A
    // violation that soon ends the run, which keeps repair and restart from following each other
    // endlessly.
    if (run_.Counters().itersSinceRestart != 0 &&
        !Failed(ops_.makeStartFeasible(run_, StartPlacement::kOntoBound))) {
      CopyX(Leading(run_.Iterate().xSaved, run_.Shape().paramCount));
      return Next::kRestart;
    }
    result_ = EndCode(QpEnd::kCannotMakeFeasible);
    return Next::kFinish;
  }

  // Brings the active set, factor, ridge and projected gradient in line with the new x. It repeats
  // while the gradient test is met although the set has just changed, because another constraint
  // may have to be activated or released before the point counts as solved.
  Next UpdateActiveSet() {
    do {
      run_.ActiveSet().skipTests = 0;
      bool changed = false;
      bool refactor = false;
      if (constrained_) {
        const FactorHandling handling = (run_.Settings().hessianStorage == storage::kSparse ||
                                         run_.Counters().updateSkipped != 0)
                                            ? FactorHandling::kNoFactor
                                            : FactorHandling::kCallerRefactors;
        ops_.activateReachedBounds(run_, handling);
        changed = run_.ActiveSet().skipTests != 0;
        const int held = run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount;
        // The projected step is computed at a vertex, where as many constraints are held as there
        // are parameters, or when nothing new was activated while some are held. With 3 parameters
        // and 2 held, one of them just reached, it is put off.
        if (held == run_.Shape().paramCount || (!changed && held > 0)) {
          if (FactorMustBeRebuilt(ops_.computeProjectedStep(run_, handling))) refactor = true;
          changed = changed || run_.ActiveSet().skipTests != 0;
        }
        // The bounds-only active set keeps no factor: every change needs one.
        if (changed) refactor = true;
      }
      if (changed && refactor) {
        run_.Progress().ridge = 0.0;
        if (run_.ActiveSet().qpFactorGiven == FactorKeeper::kActiveSet) {
          if (!EvaluateHessian()) {
            result_ = EndCode(QpEnd::kUpdateHessianFailed);
            return Next::kReturn;
          }
          ops_.countViolations(run_, ViolationMarking::kMarkStates, run_.ActiveSet().tolRetry);
          if (Failed(ops_.setupActiveSet(run_, FactorKeeper::kActiveSet))) {
            result_ = EndCode(QpEnd::kRidgeGaveUp);
            return Next::kReturn;
          }
          // Factor() otherwise sets this, but it is bypassed when the active set keeps the factor.
          usable_ = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
        } else if (!Factor()) {
          result_ = EndCode(QpEnd::kRidgeGaveUp);
          return Next::kReturn;
        }
      } else if (!changed && run_.Progress().ridge > 0.0) {
        if (run_.ActiveSet().qpFactorGiven == FactorKeeper::kActiveSet) {
          result_ = kInconsistent;
          return Next::kReturn;
        }
        // With the set unchanged, a smaller ridge is tried so that it can fade over the
        // iterations: 0.8 becomes 0.2.
        run_.Progress().ridge *= 0.25;
        if (!Factor()) {
          result_ = EndCode(QpEnd::kRidgeGaveUp);
          return Next::kReturn;
        }
      }
      NoteModified();
      // With linear rows this also refills reducedGradient, from which the next slope is computed.
      NormProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(), run_.Progress());
    } while (run_.Stopping().absGConv >= run_.Progress().maxProjGradient && run_.ActiveSet().skipTests > 0);
    return Next::kGoOn;
  }

  const SolverParts run_;
  StoppingRules& stopping_;  // the run's stopping rules, of which the QP lowers minIter
  const ActiveSetOperations& ops_;
  bool constrained_ = false;
  HessianStorage storage_kind_ = HessianStorage::kPacked;
  FactorKind factor_mode_ = FactorKind::kPackedCholesky;
  int usable_ = 0;
  int result_ = 0;
  bool start_hook_called_ = false;
  // Set when the projection bent the direction; cleared once Backtrack has gone back to the
  // straight one.
  bool bent_ = false;
};

}  // namespace

int SolveQpActiveSet(const SolverParts& run, StoppingRules& stopping, const ActiveSetOperations& ops) {
  return QpIteration(run, stopping, ops).Run();
}

}  // namespace kestrel::optimizer
