#include "optimizer/techniques/quasi_newton.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/general_operations.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/initial_hessian.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/step_direction.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/run_end.h"
#include "optimizer/techniques/step_length_search.h"
#include "optimizer/techniques/stop_curvature.h"
#include "optimizer/techniques/stop_gradient.h"
#include "optimizer/techniques/stop_ridge_probe.h"
#include "optimizer/techniques/stop_trial_step.h"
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
Termination EvaluateFeasibleStart(const SolverParts& run, bool use_hessian) {
  const ProblemShape& shape = run.Shape();
  IterateState& iterate = run.Iterate();
  ProgressMeasures& progress = run.Progress();
  const ActiveSetOperations& ops = InstalledOperations(run.Slots());
  if (!EvaluateObjectiveSlot(run)) return Termination::kObjectiveFailedAtStart;
  for (int repairs = 0;; ++repairs) {
    if (run.Counters().evalError != 0) return Termination::kObjectiveFailedAtStart;
    progress.fPrevious = iterate.f;
    if (shape.leastSquares != 0 && IsUnset(progress.fDecrease))
      progress.fDecrease = std::fabs(iterate.f / 20.0);
    bool derivatives = false;
    if (use_hessian) {
      derivatives = EvaluateHessianSlot(run);
    } else {
      derivatives = EvaluateGradientSlot(run);
    }
    if (!derivatives) return Termination::kDerivativesFailedAtStart;
    if (!HasBoundsOrLinearRows(shape)) return Termination::kSuccess;
    // Counted at the tolerance the run works with: a start made feasible
    // only at a widened tolerance must not be repaired again and again.
    if (ops.countViolations(run, ViolationMarking::kMarkStates, run.ActiveSet().tolRetry) == 0) {
      static_cast<void>(ops.setupActiveSet(run, FactorKeeper::kTechnique));
      return Termination::kSuccess;
    }
    if (repairs >= kMaxStartRepairs || Failed(ops.makeStartFeasible(run, StartPlacement::kOntoBound)))
      return Termination::kNotFeasible;
    if (!EvaluateObjectiveSlot(run)) return Termination::kObjectiveFailedAtStart;
  }
}

}  // namespace

Termination StartQuasiNewton(const SolverParts& run, FactorKind factorKind, bool& useHessian) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  WorkAreas& work = run.Work();
  ActiveSetState& activeSet = run.ActiveSet();
  ProgressMeasures& progress = run.Progress();
  const InitialHessianFinish finish = FinishAsFactor(factorKind);
  if (const Termination code = EvaluateFeasibleStart(run, useHessian); code != Termination::kSuccess)
    return code;
  if (useHessian && settings.hessianStorage == storage::kDiagonal) SpreadDiagonal(shape, iterate, work);
  const std::span<double> start_matrix = Leading(iterate.packedHessian, PackedSize(shape.paramCount));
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
    if (!(progress.ridge < kHessianRidgeLimit)) return Termination::kNoProgress;
    built = ZNLPHIN(shape, settings, iterate, work, activeSet, progress, kFullSpace,
                    StartMatrixSource::kBuilt, StartScaling::kNone, finish, start_matrix);
    KESTREL_ASSERT(built == 0);
  }
  RefreshProjectedGradient(shape, settings, iterate, activeSet, progress);
  return Termination::kSuccess;
}

namespace {

class QuasiNewtonRun {
 public:
  explicit QuasiNewtonRun(const SolverParts& run)
      : run_(run),
        ops_(InstalledOperations(run.Slots())),
        kind_(HasBoundsOrLinearRows(run.Shape()) ? kFactorCholesky : kFactorLdl),
        use_hessian_(run.Settings().hessianAtStart != 0) {}

  int Run();

 private:
  // What the driver does next.
  enum class Next { kIterate, kRestart, kReturn };

  Next Start();
  Next Iterate();
  Next Finish(Termination code);
  Next EndAtLimit(int code);
  Next RaiseRidgeAndRestart();
  bool Downhill(double threshold);
  bool StopRefutedByTrialStep(int activeCount, bool updated);
  int Update(std::span<double> s, std::span<double> y);
  void UpdateActiveSetAfterStep();
  bool CarriesFactor() const;
  bool CarriesFactorThroughBasis() const;
  void CarryFactorAcrossActiveSetChange(int oldFree);

  const SolverParts run_;
  const ActiveSetOperations& ops_;
  const FactorKind kind_;
  bool use_hessian_;
  bool started_ = false;
  double start_step_factor_ = 1.0;
  int result_ = 0;
  // The restart checks a GCONV stop at its point: the stop stands when the
  // first direction from the Hessian there meets GCONV.
  bool confirm_stop_at_start_ = false;
  int curvature_restarts_ = 0;  // restarts from the Hessian after a GCONV stop
  // Restarts after negative curvature without a better point since the
  // last better point a curvature search found.
  int fruitless_curvature_restarts_ = 0;
  int trial_refutations_ = 0;  // GCONV stops a trial step refuted
};

QuasiNewtonRun::Next QuasiNewtonRun::Finish(Termination code) {
  const int answer = ReportRunEnd(run_, code, [this] { return EvaluateGradientSlot(run_); });
  if (answer == kHookRestart) return Next::kRestart;
  result_ = answer;
  return Next::kReturn;
}

// Ends the run at an iteration or call limit the monitor did not check,
// with the code the monitor gives it.
QuasiNewtonRun::Next QuasiNewtonRun::EndAtLimit(int code) {
  run_.Counters().returnCode = code;
  result_ = code;
  return Next::kReturn;
}

QuasiNewtonRun::Next QuasiNewtonRun::RaiseRidgeAndRestart() {
  RaiseRidge(run_.Progress());
  return run_.Progress().ridge < kHessianRidgeLimit ? Next::kRestart : Finish(Termination::kNoProgress);
}

// g'd of the current direction over the free space; slope = -g'd.
bool QuasiNewtonRun::Downhill(double threshold) {
  const int count = run_.Shape().paramCount;
  const double gd = DotFreeComponents(
      run_.Shape(), run_.ActiveSet(), Leading(run_.Work().reducedDirection, count),
      Leading(run_.ActiveSet().reducedGradient, count), Leading(run_.Iterate().direction, count),
      Leading(run_.Iterate().gradient, count));
  run_.Progress().slope = -gd;
  return !(gd > threshold);
}

// A GCONV stop that no Hessian checks is tested by one trial step along
// the direction the run would take next: the factor updated with the step
// just made (unless the update came before the active-set change), solved
// at x (stop_trial_step.h); where the model holds along it, by one probe
// along a ridge the objective's functions name (stop_ridge_probe.h). The
// factor, the update count and the direction arrays are the step's again
// afterwards, whatever the verdict:
// a refuted stop goes on through the same update and direction, as after
// any other iteration, and a stop that stands leaves the run as a stop
// without the trial would.
bool QuasiNewtonRun::StopRefutedByTrialStep(int activeCount, bool updated) {
  const int n = run_.Shape().paramCount;
  const int m = n - activeCount;
  if (m <= 0) return false;
  // Kept once per stop, never in the iteration itself.
  const auto kept = [](std::span<const double> from, std::size_t count) {
    return std::vector<double>(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
  };
  const std::size_t un = static_cast<std::size_t>(n);
  const std::vector<double> factor = kept(run_.Iterate().packedHessian, PackedSize(n));
  const std::vector<double> direction = kept(run_.Iterate().direction, un);
  const std::vector<double> reduced = kept(run_.Work().reducedDirection, un);
  const std::vector<double> difference = kept(run_.Work().diffVector, un);
  const double slope = run_.Progress().slope;
  const std::int32_t update_count = run_.Counters().updateCount;

  std::vector<double> s(un), y(un);
  bool refuted = false;
  if ((updated || Update(s, y) >= 0) &&
      ComputeSearchDirection(
          run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(), 1, 0, kind_, m,
          Leading(run_.Work().reducedDirection, n), Leading(run_.Iterate().direction, n),
          HessianFactorView(run_.Shape(), run_.Settings(), run_.Work(), run_.Iterate(), kind_)) == 0 &&
      Downhill(kDescentInIteration)) {
    refuted = CheckStopByTrialStep(run_) == TrialStep::kModelOverstatesCurvature ||
              CheckStopAlongRidge(run_, kind_, m) == RidgeProbe::kGainBeyondTolerance;
  }

  std::ranges::copy(factor, run_.Iterate().packedHessian.begin());
  std::ranges::copy(direction, run_.Iterate().direction.begin());
  std::ranges::copy(reduced, run_.Work().reducedDirection.begin());
  std::ranges::copy(difference, run_.Work().diffVector.begin());
  run_.Progress().slope = slope;
  run_.Counters().updateCount = update_count;
  return refuted;
}

QuasiNewtonRun::Next QuasiNewtonRun::Start() {
  start_step_factor_ = run_.Settings().stepFactor;
  run_.Progress().stepLength = run_.Settings().stepFactor;
  run_.Counters().itersSinceRestart = 0;
  if (run_.Counters().iterationCount != 0) ++run_.Counters().restartCount;
  run_.ActiveSet().skipTests = 0;
  const Termination code = StartQuasiNewton(run_, kind_, use_hessian_);
  if (code != Termination::kSuccess || run_.Counters().evalError != 0) return Finish(code);
  const int m = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
  if (m > 0) {
    if (ComputeSearchDirection(
            run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(), 1, 0, kind_, m,
            Leading(run_.Work().reducedDirection, run_.Shape().paramCount),
            Leading(run_.Iterate().direction, run_.Shape().paramCount),
            HessianFactorView(run_.Shape(), run_.Settings(), run_.Work(), run_.Iterate(), kind_)) != 0) {
      return RaiseRidgeAndRestart();
    }
    if (!Downhill(kDescentAtStart)) return RaiseRidgeAndRestart();
  } else {
    // Nothing is free: a zero direction, so that a run the hook lets go on
    // ends at once with no progress.
    for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().direction[i] = 0.0;
    run_.Progress().slope = 0.0;
  }
  if (confirm_stop_at_start_) {
    confirm_stop_at_start_ = false;
    // The monitor's GCONV test, on the direction of the Hessian's factor.
    const double tolerance = run_.Stopping().gConv *
                             std::max(std::fabs(run_.Iterate().f), run_.Stopping().fSize);
    if (std::fabs(run_.Progress().slope) <= tolerance) {
      result_ = Code(Termination::kGConv);
      return Next::kReturn;
    }
  }
  // A restart the monitor did not pass (after a stop declined at the
  // limit, or after an iteration whose last evaluation failed) ends at a
  // limit reached on the way, at its evaluated start point.
  if (run_.Counters().iterationCount != 0) {
    if (const int limit = IterationOrCallLimitEnd(run_.Stopping(), run_.Counters()); limit != 0)
      return EndAtLimit(limit);
  }
  if (!started_) {
    started_ = true;
    const int answer = CallHook(IterationPartsOf(run_), hook::kBeforeFirstIteration);
    if (answer == kHookRestart) return Next::kRestart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
  }
  return Next::kIterate;
}

void QuasiNewtonRun::UpdateActiveSetAfterStep() {
  if (HasBoundsOrLinearRows(run_.Shape())) {
    // With linear rows the active set turns the factor with the basis.
    const FactorHandling handling = CarriesFactorThroughBasis() ? FactorHandling::kCarriesReducedFactor
                                                                : FactorHandling::kCallerRefactors;
    ops_.activateReachedBounds(run_, handling);
    const int activated = run_.ActiveSet().skipTests;
    const int held = run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount;
    if (held > 0) {
      // The change is read from the counts below, and the factor is carried
      // across it or made afresh by the technique's own rules.
      static_cast<void>(ops_.computeProjectedStep(run_, handling));
      // A net release (the bounds-only set reports it as +1) must hold the
      // termination tests back: the slope they read belongs to the old free
      // space, where the released parameter could not move.
      const bool released = run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount < held;
      if (released && run_.ActiveSet().skipTests >= 0) {
        run_.ActiveSet().skipTests = -1 - activated;
      } else if (run_.ActiveSet().skipTests == 0) {
        run_.ActiveSet().skipTests = activated;
      }
    }
  }
  RefreshProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(), run_.Progress());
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
  return (run_.Shape().hasBounds != 0 && run_.Shape().hasLinear == 0 && !run_.Work().orderWork.empty()) ||
         CarriesFactorThroughBasis();
}

bool QuasiNewtonRun::CarriesFactorThroughBasis() const {
  return run_.Shape().hasLinear != 0 && run_.Slots().activeSetOperations == &GeneralActiveSetOperations();
}

// The factor L (B = L L' over the old free parameters orderWork[0..oldFree))
// made the factor over the new free parameters: a parameter that reached a
// bound is moved to the factor's end and dropped, so that the leading rows
// factor B without its row and column; a released parameter joins at the
// end with a unit row (B gains a unit diagonal element and no coupling, as
// nothing is known of its curvature). The free list then takes the factor's
// order, and the projected gradient is refreshed for it.
void QuasiNewtonRun::CarryFactorAcrossActiveSetChange(int oldFree) {
  const int n = run_.Shape().paramCount;
  const std::span<std::int32_t> order = run_.Work().orderWork;
  const std::span<double> factor = run_.Iterate().packedHessian;
  int r = oldFree;
  for (int k = r - 1; k >= 0; --k) {
    if (run_.ActiveSet().boundState[order[k]] == bound_state::kFree) continue;
    MoveVariableToFactorEnd(k, r, Leading(factor, PackedSize(r)), Leading(run_.Work().diffVector, n));
    for (int t = k; t + 1 < r; ++t) order[t] = order[t + 1];
    --r;
  }
  for (int i = 0; i < n; ++i) {
    if (run_.ActiveSet().boundState[i] != bound_state::kFree) continue;
    if (std::ranges::find(Leading(order, r), i) != Leading(order, r).end()) continue;
    for (int j = 0; j < r; ++j) factor[PackedIndex(r, j)] = 0.0;
    factor[PackedIndex(r, r)] = 1.0;
    order[r++] = i;
  }
  KESTREL_ASSERT(r == n - run_.ActiveSet().activeBoundCount);
  int bound = r;
  for (int i = 0; i < n; ++i) {
    if (run_.ActiveSet().boundState[i] != bound_state::kFree) order[bound++] = i;
  }
  std::ranges::copy(Leading(order, n), run_.ActiveSet().freeIndexList.begin());
  RefreshProjectedGradient(run_.Shape(), run_.Settings(), run_.Iterate(), run_.ActiveSet(), run_.Progress());
}

// s and y in reduced coordinates (into `s` and `y`, which may be xSaved
// and gradientSaved themselves), then the factor update.
int QuasiNewtonRun::Update(std::span<double> s, std::span<double> y) {
  const int n = run_.Shape().paramCount;
  KESTREL_ASSERT(s.size() == static_cast<std::size_t>(n) && y.size() == s.size());
  if (!HasBoundsOrLinearRows(run_.Shape())) {
    for (int i = 0; i < n; ++i) {
      s[i] = run_.Iterate().x[i] - run_.Iterate().xSaved[i];
      y[i] = run_.Iterate().gradient[i] - run_.Iterate().gradientSaved[i];
    }
  } else {
    for (int i = 0; i < n; ++i) run_.Work().diffVector[i] = run_.Iterate().x[i] - run_.Iterate().xSaved[i];
    GatherReduced(run_.Shape(), run_.Settings(), run_.ActiveSet(), Leading(run_.Work().diffVector, n), s);
    for (int i = 0; i < n; ++i)
      run_.Work().diffVector[i] = run_.Iterate().gradient[i] - run_.Iterate().gradientSaved[i];
    GatherReduced(run_.Shape(), run_.Settings(), run_.ActiveSet(), Leading(run_.Work().diffVector, n), y);
  }
  const bool scale = !use_hessian_ && n > kScalingParameterCount &&
                     (run_.Counters().itersSinceRestart == 1 ||
                      (run_.Counters().itersSinceRestart == 2 && run_.Progress().stepLength > 1.0));
  const FactorForm form = kind_ == kFactorLdl ? FactorForm::kLdl : FactorForm::kCholesky;
  // The update works over the free space the step was taken in.
  const int m = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
  if (m <= 0) return 0;
  const UpdateRoutine update = InstalledUpdate(run_.Slots(), run_.Settings());
  return update(form,
                {s.first(static_cast<std::size_t>(m)), y.first(static_cast<std::size_t>(m)),
                 Leading(run_.Iterate().packedHessian, PackedSize(m)), Leading(run_.Iterate().direction, m),
                 Leading(run_.Work().reducedDirection, m), Leading(run_.Work().diffVector, m)},
                scale, run_.Progress().stepLength, run_.Counters());
}

QuasiNewtonRun::Next QuasiNewtonRun::Iterate() {
  const int n = run_.Shape().paramCount;
  run_.Progress().fPrevious = run_.Iterate().f;
  for (int i = 0; i < n; ++i) {
    run_.Iterate().xSaved[i] = run_.Iterate().x[i];
    run_.Iterate().gradientSaved[i] = run_.Iterate().gradient[i];
  }
  run_.Progress().maxFeasibleStep = DBL_MAX;
  if (HasBoundsOrLinearRows(run_.Shape())) {
    int blocking = kNoBlockingConstraint;
    FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(), run_.ActiveSet(),
                           run_.Progress(), 0, 1, 0, Leading(run_.Iterate().xSaved, run_.Shape().paramCount),
                           Leading(run_.Iterate().direction, run_.Shape().paramCount), blocking, {});
    if (blocking == kNoBlockingConstraint) run_.Progress().maxFeasibleStep = DBL_MAX;
    if (run_.Progress().maxFeasibleStep <= kBlockedStep && run_.Counters().itersSinceRestart > 0) {
      use_hessian_ = false;
      return Next::kRestart;
    }
  }

  const LineSearchRoutine search = run_.Slots().lineSearchRoutine != nullptr ? run_.Slots().lineSearchRoutine
                                                                             : &SearchStepLength;
  const int searched = search(run_);
  run_.Progress().fDecrease = run_.Progress().fPrevious - run_.Iterate().f;
  if (searched != 0 || run_.Progress().stepLength <= kNoStep) {
    run_.Iterate().f = run_.Progress().fPrevious;
    for (int i = 0; i < n; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
    return run_.Counters().itersSinceRestart > 0 ? Next::kRestart : Finish(Termination::kNoProgress);
  }

  run_.ActiveSet().skipTests = 0;
  if (HasBoundsOrLinearRows(run_.Shape()) &&
      ops_.countViolations(run_, ViolationMarking::kCountOnly, run_.ActiveSet().tolRetry) > 0) {
    if (Failed(ops_.makeStartFeasible(run_, StartPlacement::kOntoBound)))
      return Finish(Termination::kNotFeasible);
    return run_.Counters().itersSinceRestart > 0 ? Next::kRestart : Finish(Termination::kNoProgress);
  }

  ++run_.Counters().itersSinceRestart;
  run_.Counters().iterationCount += 1;
  // With linear rows the factor is updated first, over the free space the
  // step was taken in, and then turned with the basis by the active-set
  // change: a released direction joins with a unit row and no coupling, so
  // that the next direction leaves the released row. Updated after the
  // change, the released direction would take curvature from y alone and
  // the direction could point straight back into the row.
  const bool update_first = CarriesFactorThroughBasis();
  // s and y go to packedWork (at least 2n long, not read across this
  // call), so that the monitor still finds the previous point in xSaved.
  const int early_update = update_first ? Update(Leading(run_.Work().packedWork, n),
                                                 Block(run_.Work().packedWork, n, n))
                                        : 0;
  const int old_free = n - run_.ActiveSet().activeBoundCount;
  if (CarriesFactor() && !CarriesFactorThroughBasis())
    std::ranges::copy(Leading(run_.ActiveSet().freeIndexList, old_free), run_.Work().orderWork.begin());
  UpdateActiveSetAfterStep();
  if (run_.Counters().evalError != 0) {
    run_.Iterate().f = run_.Progress().fPrevious;
    for (int i = 0; i < n; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
    return run_.Counters().itersSinceRestart <= 1 ? Finish(Termination::kFlaggedEvaluation) : Next::kRestart;
  }
  const bool active_set_changed = run_.ActiveSet().skipTests != 0;
  const int active_count = run_.ActiveSet().activeBoundCount + run_.ActiveSet().activeLinearCount;

  int answer = CallHook(IterationPartsOf(run_), hook::kAfterIteration);
  const int granted = answer;
  if (answer == Code(Termination::kGConv) &&
      !ProjectedGradientWithinTolerance(run_.Shape(), run_.Settings(), run_.Stopping(), run_.Iterate(),
                                        run_.ActiveSet(), run_.Work())) {
    answer = 0;
  }
  if (answer == Code(Termination::kGConv) && run_.Settings().confirmStopByCurvature != 0 &&
      curvature_restarts_ < kMaxStopCurvatureRestarts && Provides(run_.Slots(), EvalTarget::kHessian)) {
    // The GCONV measure reads B, which on a flat likelihood can be far
    // from the Hessian: the stop stands only where the Hessian at x agrees.
    // A search along a direction of negative curvature on the face (a
    // saddle point) that finds a clearly better point restarts the run
    // from there; otherwise the run restarts from x with the Hessian (made
    // positive definite) as its factor, and the stop stands when that
    // factor's first direction meets GCONV too.
    ++curvature_restarts_;
    switch (CheckCurvatureAtStop(run_)) {
      case StopCurvature::kNotRefuted:
        confirm_stop_at_start_ = true;
        break;
      case StopCurvature::kImproved:
        fruitless_curvature_restarts_ = 0;
        break;
      case StopCurvature::kNegativeCurvature:
        // Negative curvature that restarts from the Hessian have not turned
        // into a better point this often in a row is the Hessian's
        // rounding, or a kink of the likelihood: the stop stands.
        if (fruitless_curvature_restarts_ >= kMaxFruitlessCurvatureRestarts) {
          result_ = answer;
          return Next::kReturn;
        }
        ++fruitless_curvature_restarts_;
        break;
      case StopCurvature::kFailed:
        return Finish(Termination::kObjectiveFailedAtSolution);
    }
    use_hessian_ = true;
    return Next::kRestart;
  }
  if (answer == Code(Termination::kGConv) && !active_set_changed &&
      trial_refutations_ < kMaxTrialRefutations && StopRefutedByTrialStep(active_count, update_first)) {
    ++trial_refutations_;
    answer = 0;
  }
  // The monitor granted the stop without checking the limits; declined, it
  // must not carry the run past them.
  if (const int limit = LimitEndOfDeclinedStop(granted, answer, run_.Stopping(), run_.Counters()); limit != 0)
    return EndAtLimit(limit);
  if (answer == kHookRestart) return Next::kRestart;
  if (answer != 0) {
    result_ = answer;
    return Next::kReturn;
  }
  if (static_cast<double>(run_.Counters().itersSinceRestart) >= run_.Settings().restartLimit) {
    run_.Settings().stepFactor = 1.0;
    return Next::kRestart;
  }
  // The factor spans the free space of the old active set: carry it over
  // to the new one, or rebuild it.
  if (active_set_changed) {
    if (!CarriesFactor()) return Next::kRestart;
    if (!CarriesFactorThroughBasis()) CarryFactorAcrossActiveSetChange(old_free);
  }

  const int updated = update_first ? early_update
                                   : Update(Leading(run_.Iterate().xSaved, n),
                                            Leading(run_.Iterate().gradientSaved, n));
  if (updated < 0) return Next::kRestart;
  run_.Counters().updateSkipped = updated > 0 ? 1 : 0;

  if (ComputeSearchDirection(
          run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(), 1, 0, kind_,
          n - active_count, Leading(run_.Work().reducedDirection, n), Leading(run_.Iterate().direction, n),
          HessianFactorView(run_.Shape(), run_.Settings(), run_.Work(), run_.Iterate(), kind_)) != 0) {
    return Next::kRestart;
  }
  if (!Downhill(kDescentInIteration)) return Next::kRestart;
  const double gd = -run_.Progress().slope;
  // The threshold compares the decrease with |f| so that negative
  // objectives (log-likelihoods) are treated like positive ones.
  const double threshold = 1e-6 * std::fabs(run_.Progress().fPrevious) >= run_.Progress().fDecrease ? 1e-4
                                                                                                    : 1e-8;
  if (std::sqrt(std::fabs(gd)) <= threshold && run_.Counters().itersSinceRestart > kLongRunIterations)
    return Next::kRestart;
  if (gd == 0.0 || EuclideanNorm(n, 1, run_.Iterate().direction.data()) == 0.0) return Next::kRestart;
  run_.Settings().stepFactor = run_.Counters().iterationCount >= 5 ? 1.0 : start_step_factor_;
  run_.Progress().ridge = 0.0;
  return Next::kIterate;
}

int QuasiNewtonRun::Run() {
  run_.Progress().ridge = 0.0;
  if (run_.Settings().restartLimit <= 0.0) run_.Settings().restartLimit = static_cast<double>(INT_MAX);
  if (run_.Settings().stepFactor <= 0.0 || run_.Settings().stepFactor > 1.0) run_.Settings().stepFactor = 1.0;
  if (IsUnset(run_.Settings().lsPrecision))
    run_.Settings().lsPrecision = run_.Settings().updateKind == Code(UpdateKind::kDfp) ? 0.06 : 0.4;
  ResetRunCounts(run_.Counters());
  run_.Iterate().lineSearchDirection = run_.Work().reducedDirection;
  for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().xSaved[i] = run_.Iterate().x[i];
  Next next = Next::kRestart;
  while (next != Next::kReturn) {
    next = next == Next::kRestart ? Start() : Iterate();
  }
  return result_;
}

}  // namespace

int OptimizeQuasiNewton(const SolverParts& run) { return QuasiNewtonRun(run).Run(); }

}  // namespace kestrel::optimizer
