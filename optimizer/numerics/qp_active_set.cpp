#include "optimizer/numerics/qp_active_set.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/ridge_modification.h"
#include "optimizer/numerics/step_direction.h"

namespace kestrel::optimizer {

namespace {

constexpr double kNoDescent = machine::kSmallestNormalTimes1e4;
constexpr double kQpNoStep = machine::kSmallestNormalTimes1e2;
constexpr double kNoChange = machine::kUnitRoundoffDecimal;

enum class Next { kRestart, kFinish, kReturn, kGoOn };

// Final codes handed to the hook.
constexpr int kStartObjectiveFailed = -1;
constexpr int kStartHessianFailed = -2;
constexpr int kObjectiveFailed = -3;
constexpr int kNoProgress = -4;
constexpr int kNoDescentDirection = -5;
constexpr int kCannotMakeFeasible = -6;
constexpr int kUpdateHessianFailed = -2;
constexpr int kRidgeGaveUp = -5;

class QpIteration {
 public:
  QpIteration(OptimizerContext& ctx, const ActiveSetOperations& ops) : ctx_(ctx), ops_(ops) {
    constrained_ = ctx.hasBounds != 0 || ctx.hasLinear != 0;
    if (ctx.hessianStorage == storage::kSparse) {
      storage_kind_ = ctx.hasLinear != 0 ? HessianStorage::kPacked : HessianStorage::kSparse;
      factor_mode_ = ctx.hasLinear != 0
                         ? FactorKind::kPackedCholesky
                         : (ctx.hasBounds != 0 ? FactorKind::kSparseMasked : FactorKind::kSparse);
    } else if (ctx.hessianStorage == storage::kDiagonal && ctx.hasLinear == 0) {
      storage_kind_ = HessianStorage::kDiagonal;
      factor_mode_ = FactorKind::kDiagonal;
    }
  }

  int Run() {
    ctx_.restartCount = 0;
    ctx_.gradCallCount = 0;
    ctx_.funcCallCount = 0;
    ctx_.iterationCount = 0;
    CopyX(ArrayView(ctx_.xSaved, ctx_.paramCount));
    for (;;) {
      Next next = Start();
      while (next == Next::kGoOn) next = Iterate();
      if (next == Next::kRestart) continue;
      if (next == Next::kReturn) return result_;
      // Finish with the final code in result_.
      if (ctx_.iterationCount != 0) {
        if (!EvaluateObjectiveSlot(ctx_)) {
          result_ = kObjectiveFailed;
        } else if (!EvaluateGradientSlot(ctx_)) {
          result_ = kNoProgress;
        }
      }
      if (result_ >= 0) result_ = 1;
      const int answer = Hook(result_);
      if (answer == termination::kRestart) continue;
      return answer;
    }
  }

 private:
  int Hook(int code) { return CallIterationHooks(ctx_, code); }

  void CopyX(std::span<double> to) {
    KESTREL_ASSERT(SpanHolds(to, ctx_.paramCount));
    for (int i = 0; i < ctx_.paramCount; ++i) to[i] = ctx_.x[i];
  }

  bool EvaluateHessian() { return EvaluateHessianSlot(ctx_); }

  // Factors the reduced Hessian; false when the ridge modification gave up.
  bool Factor() {
    usable_ = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
    if (ctx_.qpFactorGiven != 0) return true;
    return ModifyHessianRidge(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.Work(), ctx_.ActiveSet(),
                              ctx_.Progress(), storage_kind_, factor_mode_, 0, usable_,
                              ArrayView(ctx_.diffVector, ctx_.paramCount)) >= 0;
  }

  void NoteModified() {
    ctx_.updateSkipped = (usable_ < FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet()) || ctx_.ridge > 0.0)
                             ? 1
                             : 0;
  }

  Next Start() {
    ctx_.skipTests = 0;
    ctx_.itersSinceRestart = 0;
    if (ctx_.iterationCount != 0) ++ctx_.restartCount;
    int start_code = 0;
    if (constrained_ && ops_.countViolations(ctx_, 1, ctx_.tolRetry) != 0 &&
        ops_.makeStartFeasible(ctx_, -1) < 0) {
      start_code = kCannotMakeFeasible;
    }
    if (start_code == 0 && !EvaluateObjectiveSlot(ctx_)) start_code = kStartObjectiveFailed;
    if (start_code == 0 && !EvaluateHessian()) start_code = kStartHessianFailed;
    if (start_code == 0 && !EvaluateGradientSlot(ctx_)) start_code = kStartObjectiveFailed;
    if (start_code == 0 && constrained_ && ops_.setupActiveSet(ctx_, ctx_.qpFactorGiven) < 0) {
      start_code = kNoDescentDirection;
    }
    if (ctx_.leastSquares != 0 && IsUnset(ctx_.fDecrease)) ctx_.fDecrease = std::fabs(ctx_.f / 20.0);
    const int nz = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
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
    ctx_.ridge = 0.0;
    if (!Factor()) {
      result_ = kRidgeGaveUp;
      return Next::kReturn;
    }
    NormProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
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

  double RelativeChange() const {
    double r = 0.0;
    for (int i = 0; i < ctx_.paramCount; ++i) {
      const double a = ctx_.x[i];
      const double b = ctx_.xSaved[i];
      r = std::max(r, std::fabs(a - b) / std::max({1.0, std::fabs(a), std::fabs(b)}));
    }
    return r;
  }

  void MoveAlong(double t) {
    for (int i = 0; i < ctx_.paramCount; ++i) ctx_.x[i] = ctx_.xSaved[i] + t * ctx_.direction[i];
  }

  Next Iterate() {
    ctx_.fPrevious = ctx_.f;
    ctx_.maxFeasibleStep = 1.0;
    CopyX(ArrayView(ctx_.xSaved, ctx_.paramCount));
    bool steepest = false;
    double slope = 0.0;
    bool skip_to_update = false;
    for (;;) {
      // Direction and slope.
      const FactorKind kind = storage_kind_ == HessianStorage::kDiagonal ? FactorKind::kDiagonal
                                                                         : factor_mode_;
      const int count = ctx_.paramCount;
      if (ComputeSearchDirection(
              ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.Work(), ctx_.ActiveSet(), steepest ? 0 : 1,
              0, kind, usable_, ArrayView(ctx_.rotationWork, count), ArrayView(ctx_.direction, count),
              ArrayView(static_cast<const double*>(ctx_.packedWork),
                        FactorStorageSize(ctx_.Shape(), ctx_.Settings(), ctx_.Work(), kind, count))) ==
          kInconsistent) {
        result_ = kInconsistent;
        return Next::kReturn;
      }
      const int n = ctx_.paramCount;
      slope = DotFreeComponents(ctx_.Shape(), ctx_.ActiveSet(), ArrayView(ctx_.rotationWork, n),
                                ArrayView(ctx_.reducedGradient, n), ArrayView(ctx_.direction, n),
                                ArrayView(ctx_.gradient, n));
      ctx_.slope = -slope;
      if (slope > -kNoDescent) {
        if (ctx_.skipTests > 0) {
          skip_to_update = true;
          break;
        }
        if (ctx_.absGConv >= ctx_.maxProjGradient) {
          ctx_.minIter = ctx_.iterationCount;
          const int answer = Hook(hook::kAfterIteration);
          if (answer == termination::kRestart) return Next::kRestart;
          if (answer != 0) {
            result_ = answer;
            return Next::kReturn;
          }
        }
        if (steepest) {
          result_ = kNoDescentDirection;
          return Next::kFinish;
        }
        steepest = true;
        continue;
      }
      // Step length.
      ctx_.stepLength = 1.0;
      bent_ = false;
      if (constrained_) {
        for (int i = 0; i < ctx_.paramCount; ++i) ctx_.reducedDirection[i] = ctx_.direction[i];
        bent_ = ProjectStepOntoBounds(ctx_, 0, slope) == 1;
        ctx_.stepLength = ctx_.maxFeasibleStep;
      }
      if (ctx_.stepLength <= kQpNoStep) {
        if (steepest) {
          result_ = kNoDescentDirection;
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
      ++ctx_.itersSinceRestart;
      ctx_.iterationCount += 1;
    }
    const Next updated = UpdateActiveSet();
    if (updated != Next::kGoOn) return updated;
    const int answer = Hook(hook::kAfterIteration);
    if (answer == termination::kRestart) return Next::kRestart;
    if (ctx_.itersSinceRestart > ctx_.restartLimit) return Next::kRestart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
    return Next::kGoOn;
  }

  Next Backtrack() {
    for (;;) {
      MoveAlong(ctx_.stepLength);
      if (!EvaluateObjectiveSlot(ctx_)) {
        if (RelativeChange() <= kNoChange) {
          result_ = kObjectiveFailed;
          return Next::kFinish;
        }
        ctx_.stepLength *= 0.1;
        continue;
      }
      ctx_.fDecrease = ctx_.fPrevious - ctx_.f;
      if (ctx_.f > ctx_.fPrevious) {
        if (bent_) {
          for (int i = 0; i < ctx_.paramCount; ++i) ctx_.direction[i] = ctx_.reducedDirection[i];
          int blocking = 0;
          FindBlockingConstraint(ctx_.Shape(), ctx_.Settings(), ctx_.Slots(), ctx_.Constraints(),
                                 ctx_.ActiveSet(), ctx_.Progress(), 0, 0, 0,
                                 ArrayView(ctx_.xSaved, ctx_.paramCount),
                                 ArrayView(ctx_.direction, ctx_.paramCount), blocking, {});
          ctx_.stepLength = ctx_.maxFeasibleStep;
          bent_ = false;
          continue;
        }
        if (ctx_.stepLength > kNoDescent) {
          ctx_.stepLength *= 0.1;
          continue;
        }
        result_ = kNoProgress;
        return Next::kFinish;
      }
      if (EvaluateGradientSlot(ctx_)) return Next::kGoOn;
      if (RelativeChange() <= kNoChange) {
        result_ = kNoProgress;
        return Next::kFinish;
      }
      ctx_.stepLength *= 0.1;
    }
  }

  Next CheckFeasibility() {
    if (!constrained_) return Next::kGoOn;
    int violations = ops_.countViolations(ctx_, 0, ctx_.tolRetry);
    if (violations != 0 && ctx_.tolRetry < 3) {
      ++ctx_.tolRetry;
      violations = ops_.countViolations(ctx_, 0, ctx_.tolRetry);
    }
    if (violations == 0) return Next::kGoOn;
    if (ctx_.itersSinceRestart != 0 && ops_.makeStartFeasible(ctx_, -1) >= 0) {
      CopyX(ArrayView(ctx_.xSaved, ctx_.paramCount));
      return Next::kRestart;
    }
    result_ = kCannotMakeFeasible;
    return Next::kFinish;
  }

  Next UpdateActiveSet() {
    do {
      ctx_.skipTests = 0;
      bool changed = false;
      bool refactor = false;
      if (constrained_) {
        const int kind = (ctx_.hessianStorage == storage::kSparse || ctx_.updateSkipped != 0) ? 0 : 1;
        ops_.activateReachedBounds(ctx_, kind);
        changed = ctx_.skipTests != 0;
        const int held = ctx_.activeBoundCount + ctx_.activeLinearCount;
        if (held == ctx_.paramCount || (!changed && held > 0)) {
          if (ops_.computeProjectedStep(ctx_, kind) < 0) refactor = true;
          changed = changed || ctx_.skipTests != 0;
        }
        // The bounds-only active set keeps no factor: every change needs one.
        if (changed) refactor = true;
      }
      if (changed && refactor) {
        ctx_.ridge = 0.0;
        if (ctx_.qpFactorGiven != 0) {
          if (!EvaluateHessian()) {
            result_ = kUpdateHessianFailed;
            return Next::kReturn;
          }
          ops_.countViolations(ctx_, 1, ctx_.tolRetry);
          if (ops_.setupActiveSet(ctx_, 1) < 0) {
            result_ = kRidgeGaveUp;
            return Next::kReturn;
          }
          usable_ = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
        } else if (!Factor()) {
          result_ = kRidgeGaveUp;
          return Next::kReturn;
        }
      } else if (!changed && ctx_.ridge > 0.0) {
        if (ctx_.qpFactorGiven != 0) {
          result_ = kInconsistent;
          return Next::kReturn;
        }
        ctx_.ridge *= 0.25;
        if (!Factor()) {
          result_ = kRidgeGaveUp;
          return Next::kReturn;
        }
      }
      NoteModified();
      NormProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
    } while (ctx_.absGConv >= ctx_.maxProjGradient && ctx_.skipTests > 0);
    return Next::kGoOn;
  }

  OptimizerContext& ctx_;
  const ActiveSetOperations& ops_;
  bool constrained_ = false;
  HessianStorage storage_kind_ = HessianStorage::kPacked;
  FactorKind factor_mode_ = FactorKind::kPackedCholesky;
  int usable_ = 0;
  int result_ = 0;
  bool start_hook_called_ = false;
  bool bent_ = false;
};

}  // namespace

int SolveQpActiveSet(OptimizerContext& ctx, const ActiveSetOperations& ops) {
  return QpIteration(ctx, ops).Run();
}

}  // namespace kestrel::optimizer
