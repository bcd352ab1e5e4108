#include "optimizer/techniques/quasi_newton.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/general_operations.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/array_views.h"
#include "optimizer/numerics/initial_hessian.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/step_direction.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/run_end.h"
#include "optimizer/techniques/step_length_search.h"
#include "optimizer/techniques/stop_gradient.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

namespace {

constexpr double kDescentAtStart = machine::kSmallestNormalTimes1e4;
constexpr double kDescentInIteration = -machine::kSmallestNormal;
constexpr double kBlockedStep = machine::kSmallestNormalTimes1e2;
constexpr double kNoStep = machine::kSmallestNormal;
constexpr FactorKind kFactorLdl = FactorKind::kPackedLdl;
constexpr FactorKind kFactorCholesky = FactorKind::kPackedCholesky;
constexpr int kScalingParameterCount = 10;  // the first update is scaled above this size
constexpr int kLongRunIterations = 50;
// A start that stays infeasible after this many repairs is given up.
constexpr int kMaxStartRepairs = 3;

void RaiseRidge(ProgressMeasures& progress) {
  progress.ridge = progress.ridge == 0.0 ? kFirstHessianRidge : kHessianRidgeGrowth * progress.ridge;
}

void RefreshProjectedGradient(const ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                              ActiveSetState& activeSet, ProgressMeasures& progress) {
  if (activeSet.activeBoundCount == shape.paramCount) {
    progress.maxProjGradient = 0.0;
  } else {
    NormProjectedGradient(shape, settings, iterate, activeSet, progress);
  }
}

// Spreads a Hessian routine's n diagonal entries over the packed diagonal.
void SpreadDiagonal(const ProblemShape& shape, IterateState& iterate, WorkAreas& work) {
  const int n = shape.paramCount;
  for (int i = 0; i < n; ++i) work.diffVector[i] = iterate.packedHessian[i];
  for (std::size_t p = 0; p < PackedSize(n); ++p) iterate.packedHessian[p] = 0.0;
  for (int i = 0; i < n; ++i) iterate.packedHessian[PackedIndex(i, i)] = work.diffVector[i];
}

// Objective and derivatives at a point made feasible; the active set there.
int EvaluateFeasibleStart(const SolverParts& run, bool use_hessian) {
  const ProblemShape& shape = run.Shape();
  IterateState& iterate = run.Iterate();
  ProgressMeasures& progress = run.Progress();
  const ActiveSetOperations& ops = InstalledOperations(run.Slots());
  if (!EvaluateObjectiveSlot(run)) return technique_code::kObjectiveFailedAtStart;
  for (int repairs = 0;; ++repairs) {
    if (run.Counters().evalError != 0) return technique_code::kObjectiveFailedAtStart;
    progress.fPrevious = iterate.f;
    if (shape.leastSquares != 0 && IsUnset(progress.fDecrease))
      progress.fDecrease = std::fabs(iterate.f / 20.0);
    bool derivatives = false;
    if (use_hessian) {
      derivatives = EvaluateHessianSlot(run);
    } else {
      derivatives = EvaluateGradientSlot(run);
    }
    if (!derivatives) return technique_code::kDerivativesFailedAtStart;
    if (!HasBoundsOrLinearRows(shape)) return 0;
    // Counted at the tolerance the run works with: a start made feasible
    // only at a widened tolerance must not be repaired again and again.
    if (ops.countViolations(run, 1, run.ActiveSet().tolRetry) == 0) {
      ops.setupActiveSet(run, 0);
      return 0;
    }
    if (repairs >= kMaxStartRepairs || ops.makeStartFeasible(run, -1) < 0)
      return technique_code::kNotFeasible;
    if (!EvaluateObjectiveSlot(run)) return technique_code::kObjectiveFailedAtStart;
  }
}

}  // namespace

int StartQuasiNewton(const SolverParts& run, FactorKind factorKind, bool& useHessian) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  WorkAreas& work = run.Work();
  ActiveSetState& activeSet = run.ActiveSet();
  ProgressMeasures& progress = run.Progress();
  const InitialHessianFinish finish = FinishAsFactor(factorKind);
  if (const int code = EvaluateFeasibleStart(run, useHessian); code != 0) return code;
  if (useHessian && settings.hessianStorage == storage::kDiagonal) SpreadDiagonal(shape, iterate, work);
  const std::span<double> start_matrix = ArrayView(iterate.packedHessian, PackedSize(shape.paramCount));
  const auto source = [&useHessian] {
    return useHessian ? StartMatrixSource::kGiven : StartMatrixSource::kBuilt;
  };
  // The full-space stage fails only for a finish outside the enumeration,
  // and FinishAsFactor gives one of it.
  [[maybe_unused]] int built = ZNLPHIN(shape, settings, iterate, work, activeSet, progress, kFullSpace,
                                       source(), StartScaling::kNone, finish, start_matrix);
  KESTREL_ASSERT(built == 0);
  while (ZNLPHIN(shape, settings, iterate, work, activeSet, progress, kReducedSpace, source(),
                 StartScaling::kNone, finish, start_matrix) != 0) {
    useHessian = false;
    RaiseRidge(progress);
    if (!(progress.ridge < kHessianRidgeLimit)) return technique_code::kNoProgress;
    built = ZNLPHIN(shape, settings, iterate, work, activeSet, progress, kFullSpace,
                    StartMatrixSource::kBuilt, StartScaling::kNone, finish, start_matrix);
    KESTREL_ASSERT(built == 0);
  }
  RefreshProjectedGradient(shape, settings, iterate, activeSet, progress);
  return 0;
}

namespace {

class QuasiNewtonRun {
 public:
  explicit QuasiNewtonRun(OptimizerContext& ctx)
      : ctx_(ctx),
        ops_(InstalledOperations(ctx.Slots())),
        kind_(HasBoundsOrLinearRows(ctx) ? kFactorCholesky : kFactorLdl),
        use_hessian_(ctx.hessianAtStart != 0) {}

  int Run();

 private:
  // What the driver does next.
  enum class Next { kIterate, kRestart, kReturn };

  Next Start();
  Next Iterate();
  Next Finish(int code);
  Next RaiseRidgeAndRestart();
  bool Downhill(double threshold);
  int Update(std::span<double> s, std::span<double> y);
  void UpdateActiveSetAfterStep();
  bool CarriesFactor() const;
  bool CarriesFactorThroughBasis() const;
  void CarryFactorAcrossActiveSetChange(int oldFree);

  OptimizerContext& ctx_;
  const ActiveSetOperations& ops_;
  const FactorKind kind_;
  bool use_hessian_;
  bool started_ = false;
  double start_step_factor_ = 1.0;
  int result_ = 0;
};

QuasiNewtonRun::Next QuasiNewtonRun::Finish(int code) {
  const int answer = ReportRunEnd(ctx_, code, [this] { return EvaluateGradientSlot(ctx_); });
  if (answer == kHookRestart) return Next::kRestart;
  result_ = answer;
  return Next::kReturn;
}

QuasiNewtonRun::Next QuasiNewtonRun::RaiseRidgeAndRestart() {
  RaiseRidge(ctx_);
  return ctx_.ridge < kHessianRidgeLimit ? Next::kRestart : Finish(technique_code::kNoProgress);
}

// g'd of the current direction over the free space; slope = -g'd.
bool QuasiNewtonRun::Downhill(double threshold) {
  const int count = ctx_.paramCount;
  const double gd = DotFreeComponents(ctx_.Shape(), ctx_.ActiveSet(), ArrayView(ctx_.reducedDirection, count),
                                      ArrayView(ctx_.reducedGradient, count),
                                      ArrayView(ctx_.direction, count), ArrayView(ctx_.gradient, count));
  ctx_.slope = -gd;
  return !(gd > threshold);
}

QuasiNewtonRun::Next QuasiNewtonRun::Start() {
  start_step_factor_ = ctx_.stepFactor;
  ctx_.stepLength = ctx_.stepFactor;
  ctx_.itersSinceRestart = 0;
  if (ctx_.iterationCount != 0) ++ctx_.restartCount;
  ctx_.skipTests = 0;
  const int code = StartQuasiNewton(ctx_, kind_, use_hessian_);
  if (code != 0 || ctx_.evalError != 0) return Finish(code);
  const int m = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
  if (m > 0) {
    if (ComputeSearchDirection(
            ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.Work(), ctx_.ActiveSet(), 1, 0, kind_, m,
            ArrayView(ctx_.reducedDirection, ctx_.paramCount), ArrayView(ctx_.direction, ctx_.paramCount),
            HessianFactorView(ctx_.Shape(), ctx_.Settings(), ctx_.Work(), ctx_.Iterate(), kind_)) != 0) {
      return RaiseRidgeAndRestart();
    }
    if (!Downhill(kDescentAtStart)) return RaiseRidgeAndRestart();
  } else {
    // Nothing is free: a zero direction, so that a run the hook lets go on
    // ends at once with no progress.
    for (int i = 0; i < ctx_.paramCount; ++i) ctx_.direction[i] = 0.0;
    ctx_.slope = 0.0;
  }
  if (!started_) {
    started_ = true;
    const int answer = CallHook(ctx_, hook::kBeforeFirstIteration);
    if (answer == kHookRestart) return Next::kRestart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
  }
  return Next::kIterate;
}

void QuasiNewtonRun::UpdateActiveSetAfterStep() {
  if (HasBoundsOrLinearRows(ctx_)) {
    // With linear rows the active set turns the factor with the basis.
    const int update = CarriesFactorThroughBasis() ? kUpdateCarriesReducedFactor : 1;
    ops_.activateReachedBounds(ctx_, update);
    const int activated = ctx_.skipTests;
    const int held = ctx_.activeBoundCount + ctx_.activeLinearCount;
    if (held > 0) {
      ops_.computeProjectedStep(ctx_, update);
      // A net release (the bounds-only set reports it as +1) must hold the
      // termination tests back: the slope they read belongs to the old free
      // space, where the released parameter could not move.
      const bool released = ctx_.activeBoundCount + ctx_.activeLinearCount < held;
      if (released && ctx_.skipTests >= 0) {
        ctx_.skipTests = -1 - activated;
      } else if (ctx_.skipTests == 0) {
        ctx_.skipTests = activated;
      }
    }
  }
  RefreshProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
}

// The factor over the free space is carried across an active-set change
// instead of being rebuilt. With bounds only the free space changes by
// whole parameters, and the run moves the factor's rows itself (the order
// of the free list before the step is kept in orderWork). With linear
// constraints the null-space basis turns as well: the general active set
// applies each of its rotations to the factor too
// (CarriesFactorThroughBasis), dropping a direction that becomes held and
// giving a released one a unit row, as the bounds-only carry does.
bool QuasiNewtonRun::CarriesFactor() const {
  return (ctx_.hasBounds != 0 && ctx_.hasLinear == 0 && ctx_.orderWork != nullptr) ||
         CarriesFactorThroughBasis();
}

bool QuasiNewtonRun::CarriesFactorThroughBasis() const {
  return ctx_.hasLinear != 0 && ctx_.activeSetOperations == &GeneralActiveSetOperations();
}

// The factor L (B = L L' over the old free parameters orderWork[0..oldFree))
// made the factor over the new free parameters: a parameter that reached a
// bound is moved to the factor's end and dropped, so that the leading rows
// factor B without its row and column; a released parameter joins at the
// end with a unit row (B gains a unit diagonal element and no coupling, as
// nothing is known of its curvature). The free list then takes the factor's
// order, and the projected gradient is refreshed for it.
void QuasiNewtonRun::CarryFactorAcrossActiveSetChange(int oldFree) {
  const int n = ctx_.paramCount;
  std::int32_t* order = ctx_.orderWork;
  double* factor = ctx_.packedHessian;
  int r = oldFree;
  for (int k = r - 1; k >= 0; --k) {
    if (ctx_.boundState[order[k]] == bound_state::kFree) continue;
    MoveVariableToFactorEnd(k, r, ArrayView(factor, PackedSize(r)), ArrayView(ctx_.diffVector, n));
    for (int t = k; t + 1 < r; ++t) order[t] = order[t + 1];
    --r;
  }
  for (int i = 0; i < n; ++i) {
    if (ctx_.boundState[i] != bound_state::kFree) continue;
    if (std::find(order, order + r, i) != order + r) continue;
    for (int j = 0; j < r; ++j) factor[PackedIndex(r, j)] = 0.0;
    factor[PackedIndex(r, r)] = 1.0;
    order[r++] = i;
  }
  KESTREL_ASSERT(r == n - ctx_.activeBoundCount);
  int bound = r;
  for (int i = 0; i < n; ++i) {
    if (ctx_.boundState[i] != bound_state::kFree) order[bound++] = i;
  }
  std::copy_n(order, n, ctx_.freeIndexList);
  RefreshProjectedGradient(ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.ActiveSet(), ctx_.Progress());
}

// s and y in reduced coordinates (into `s` and `y`, which may be xSaved
// and gradientSaved themselves), then the factor update.
int QuasiNewtonRun::Update(std::span<double> s, std::span<double> y) {
  const int n = ctx_.paramCount;
  KESTREL_ASSERT(s.size() == static_cast<std::size_t>(n) && y.size() == s.size());
  if (!HasBoundsOrLinearRows(ctx_)) {
    for (int i = 0; i < n; ++i) {
      s[i] = ctx_.x[i] - ctx_.xSaved[i];
      y[i] = ctx_.gradient[i] - ctx_.gradientSaved[i];
    }
  } else {
    for (int i = 0; i < n; ++i) ctx_.diffVector[i] = ctx_.x[i] - ctx_.xSaved[i];
    GatherReduced(ctx_.Shape(), ctx_.Settings(), ctx_.ActiveSet(), ArrayView(ctx_.diffVector, n), s);
    for (int i = 0; i < n; ++i) ctx_.diffVector[i] = ctx_.gradient[i] - ctx_.gradientSaved[i];
    GatherReduced(ctx_.Shape(), ctx_.Settings(), ctx_.ActiveSet(), ArrayView(ctx_.diffVector, n), y);
  }
  const bool scale = !use_hessian_ && n > kScalingParameterCount &&
                     (ctx_.itersSinceRestart == 1 || (ctx_.itersSinceRestart == 2 && ctx_.stepLength > 1.0));
  const FactorForm form = kind_ == kFactorLdl ? FactorForm::kLdl : FactorForm::kCholesky;
  // The update works over the free space the step was taken in.
  const int m = FreeSpaceDimension(ctx_.Shape(), ctx_.ActiveSet());
  if (m <= 0) return 0;
  const UpdateRoutine update = InstalledUpdate(ctx_.Slots(), ctx_.Settings());
  return update(form,
                {s.first(static_cast<std::size_t>(m)), y.first(static_cast<std::size_t>(m)),
                 ArrayView(ctx_.packedHessian, PackedSize(m)), ArrayView(ctx_.direction, m),
                 ArrayView(ctx_.reducedDirection, m), ArrayView(ctx_.diffVector, m)},
                scale, ctx_.stepLength, ctx_.Counters());
}

QuasiNewtonRun::Next QuasiNewtonRun::Iterate() {
  const int n = ctx_.paramCount;
  ctx_.fPrevious = ctx_.f;
  for (int i = 0; i < n; ++i) {
    ctx_.xSaved[i] = ctx_.x[i];
    ctx_.gradientSaved[i] = ctx_.gradient[i];
  }
  ctx_.maxFeasibleStep = DBL_MAX;
  if (HasBoundsOrLinearRows(ctx_)) {
    int blocking = kNoBlockingConstraint;
    FindBlockingConstraint(ctx_.Shape(), ctx_.Settings(), ctx_.Slots(), ctx_.Constraints(), ctx_.ActiveSet(),
                           ctx_.Progress(), 0, 1, 0, ArrayView(ctx_.xSaved, ctx_.paramCount),
                           ArrayView(ctx_.direction, ctx_.paramCount), blocking, {});
    if (blocking == kNoBlockingConstraint) ctx_.maxFeasibleStep = DBL_MAX;
    if (ctx_.maxFeasibleStep <= kBlockedStep && ctx_.itersSinceRestart > 0) {
      use_hessian_ = false;
      return Next::kRestart;
    }
  }

  const LineSearchRoutine search = ctx_.lineSearchRoutine != nullptr ? ctx_.lineSearchRoutine
                                                                     : &SearchStepLength;
  const int searched = search(ctx_);
  ctx_.fDecrease = ctx_.fPrevious - ctx_.f;
  if (searched != 0 || ctx_.stepLength <= kNoStep) {
    ctx_.f = ctx_.fPrevious;
    for (int i = 0; i < n; ++i) ctx_.x[i] = ctx_.xSaved[i];
    return ctx_.itersSinceRestart > 0 ? Next::kRestart : Finish(technique_code::kNoProgress);
  }

  ctx_.skipTests = 0;
  if (HasBoundsOrLinearRows(ctx_) && ops_.countViolations(ctx_, 0, ctx_.tolRetry) > 0) {
    if (ops_.makeStartFeasible(ctx_, -1) < 0) return Finish(technique_code::kNotFeasible);
    return ctx_.itersSinceRestart > 0 ? Next::kRestart : Finish(technique_code::kNoProgress);
  }

  ++ctx_.itersSinceRestart;
  ctx_.iterationCount += 1;
  // With linear rows the factor is updated first, over the free space the
  // step was taken in, and then turned with the basis by the active-set
  // change: a released direction joins with a unit row and no coupling, so
  // that the next direction leaves the released row. Updated after the
  // change, the released direction would take curvature from y alone and
  // the direction could point straight back into the row.
  const bool update_first = CarriesFactorThroughBasis();
  // s and y go to packedWork (at least 2n long, not read across this
  // call), so that the monitor still finds the previous point in xSaved.
  const int early_update = update_first
                               ? Update(ArrayView(ctx_.packedWork, n), ArrayView(ctx_.packedWork + n, n))
                               : 0;
  const int old_free = n - ctx_.activeBoundCount;
  if (CarriesFactor() && !CarriesFactorThroughBasis())
    std::copy_n(ctx_.freeIndexList, old_free, ctx_.orderWork);
  UpdateActiveSetAfterStep();
  if (ctx_.evalError != 0) {
    ctx_.f = ctx_.fPrevious;
    for (int i = 0; i < n; ++i) ctx_.x[i] = ctx_.xSaved[i];
    return ctx_.itersSinceRestart <= 1 ? Finish(technique_code::kFlaggedEvaluation) : Next::kRestart;
  }
  const bool active_set_changed = ctx_.skipTests != 0;
  const int active_count = ctx_.activeBoundCount + ctx_.activeLinearCount;

  int answer = CallHook(ctx_, hook::kAfterIteration);
  if (answer == Code(Termination::kGConv) &&
      !ProjectedGradientWithinTolerance(ctx_.Shape(), ctx_.Settings(), ctx_.Stopping(), ctx_.Iterate(),
                                        ctx_.ActiveSet(), ctx_.Work())) {
    answer = 0;
  }
  if (answer == kHookRestart) return Next::kRestart;
  if (answer != 0) {
    result_ = answer;
    return Next::kReturn;
  }
  if (static_cast<double>(ctx_.itersSinceRestart) >= ctx_.restartLimit) {
    ctx_.stepFactor = 1.0;
    return Next::kRestart;
  }
  // The factor spans the free space of the old active set: carry it over
  // to the new one, or rebuild it.
  if (active_set_changed) {
    if (!CarriesFactor()) return Next::kRestart;
    if (!CarriesFactorThroughBasis()) CarryFactorAcrossActiveSetChange(old_free);
  }

  const int updated = update_first ? early_update
                                   : Update(ArrayView(ctx_.xSaved, n), ArrayView(ctx_.gradientSaved, n));
  if (updated < 0) return Next::kRestart;
  ctx_.updateSkipped = updated > 0 ? 1 : 0;

  if (ComputeSearchDirection(
          ctx_.Shape(), ctx_.Settings(), ctx_.Iterate(), ctx_.Work(), ctx_.ActiveSet(), 1, 0, kind_,
          n - active_count, ArrayView(ctx_.reducedDirection, n), ArrayView(ctx_.direction, n),
          HessianFactorView(ctx_.Shape(), ctx_.Settings(), ctx_.Work(), ctx_.Iterate(), kind_)) != 0) {
    return Next::kRestart;
  }
  if (!Downhill(kDescentInIteration)) return Next::kRestart;
  const double gd = -ctx_.slope;
  // The threshold compares the decrease with |f| so that negative
  // objectives (log-likelihoods) are treated like positive ones.
  const double threshold = 1e-6 * std::fabs(ctx_.fPrevious) >= ctx_.fDecrease ? 1e-4 : 1e-8;
  if (std::sqrt(std::fabs(gd)) <= threshold && ctx_.itersSinceRestart > kLongRunIterations)
    return Next::kRestart;
  if (gd == 0.0 || EuclideanNorm(n, 1, ctx_.direction) == 0.0) return Next::kRestart;
  ctx_.stepFactor = ctx_.iterationCount >= 5 ? 1.0 : start_step_factor_;
  ctx_.ridge = 0.0;
  return Next::kIterate;
}

int QuasiNewtonRun::Run() {
  ctx_.ridge = 0.0;
  if (ctx_.restartLimit <= 0.0) ctx_.restartLimit = static_cast<double>(INT_MAX);
  if (ctx_.stepFactor <= 0.0 || ctx_.stepFactor > 1.0) ctx_.stepFactor = 1.0;
  if (IsUnset(ctx_.lsPrecision)) ctx_.lsPrecision = ctx_.updateKind == Code(UpdateKind::kDfp) ? 0.06 : 0.4;
  ctx_.restartCount = 0;
  ctx_.lineSearchCount = 0;
  ctx_.updateCount = 0;
  ctx_.gradCallCount = 0;
  ctx_.funcCallCount = 0;
  ctx_.iterationCount = 0;
  ctx_.lineSearchDirection = ctx_.reducedDirection;
  for (int i = 0; i < ctx_.paramCount; ++i) ctx_.xSaved[i] = ctx_.x[i];
  Next next = Next::kRestart;
  while (next != Next::kReturn) {
    next = next == Next::kRestart ? Start() : Iterate();
  }
  return result_;
}

}  // namespace

int OptimizeQuasiNewton(OptimizerContext& ctx) { return QuasiNewtonRun(ctx).Run(); }

}  // namespace kestrel::optimizer
