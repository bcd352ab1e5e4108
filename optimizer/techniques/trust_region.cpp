/*
 * Minimizes the objective with a trust-region method driven by a small state machine. Each
 * iteration saves the base point, computes a step within the current radius, cuts it at the
 * constraints, evaluates f and lets the assessment accept it, ask for another radius or declare
 * convergence. An accepted step gets new derivatives, and StartTrustRegion reduces and scales them
 * into the system of the next iteration. The phases share the run's iterate, work arrays and
 * progress fields, so the order in which vectors are saved, overwritten and restored matters.
 */
#include "optimizer/techniques/trust_region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/reduced_hessian.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/active_set_operations.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/hessian_scaling.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/techniques/run_end.h"
#include "optimizer/techniques/stop_gradient.h"
#include "optimizer/techniques/technique_codes.h"
#include "optimizer/techniques/trust_region_assessment.h"
#include "optimizer/techniques/trust_region_step.h"

namespace kestrel::optimizer {

namespace {

constexpr double kSmallestRadius = machine::kRootSmallestNormalTenDigits;
constexpr double kRadiusGuard = machine::kRootSmallestNormalTenDigits * 1e6;
constexpr double kRadiusFloor = machine::kRootSmallestNormalTenDigits * 1000.0;
constexpr double kRadiusResolution = machine::kUnitRoundoffDecimal;
constexpr double kBlockedFactor = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kNoFactor = machine::kSmallestNormal;
constexpr double kUnchanged = machine::kUnitRoundoffSquaredDecimal;
constexpr double kNegligible = machine::kSmallestNormal;
constexpr int kMaxStartRepairs = 3;

bool EvaluateDerivatives(const SolverParts& run, bool use_hessian) {
  IterateState& iterate = run.Iterate();
  WorkAreas& work = run.Work();
  const int n = run.Shape().paramCount;
  if (use_hessian) {
    if (!EvaluateHessianSlot(run)) return false;
    if (run.Settings().hessianStorage == storage::kDiagonal) {
      // Diagonal storage keeps the n values at the front of packedHessian, where the packed
      // triangle also begins. They are copied out first, since clearing the triangle would erase
      // them.
      for (int i = 0; i < n; ++i) work.diffVector[i] = iterate.packedHessian[i];
      for (std::size_t p = 0; p < PackedSize(n); ++p) iterate.packedHessian[p] = 0.0;
      for (int i = 0; i < n; ++i) iterate.packedHessian[PackedIndex(i, i)] = work.diffVector[i];
    }
    return true;
  }
  // Without the Hessian the model uses the identity matrix, so the step follows the gradient
  // alone.
  for (std::size_t p = 0; p < PackedSize(n); ++p) iterate.packedHessian[p] = 0.0;
  for (int i = 0; i < n; ++i) iterate.packedHessian[PackedIndex(i, i)] = 1.0;
  return EvaluateGradientSlot(run);
}

// Small elements of a difference Hessian are rounding noise: the diagonal
// is lifted to min(t, 1e-6), off-diagonal elements are zeroed.
void CleanDifferenceHessian(const ProblemShape& shape, const TechniqueSettings& settings,
                            const IterateState& iterate) {
  // eta is 10 to the power -fdDigits; the clamp at -708 keeps exp from underflowing. With fdDigits
  // = 15, eta is 1e-15 and c is 1e-5, so for |f| <= 1 the threshold t is 1e12 times
  // kUnitRoundoffDecimal.
  const double eta = settings.fdDigits > 0.0
                         ? std::exp(std::max(-708.0, -std::numbers::ln10 * settings.fdDigits))
                         : machine::kEpsilonDecimal;
  const double c = std::exp(std::log(eta) / 3.0);
  const double t = (machine::kUnitRoundoffDecimal / c) * 100.0 * (std::max(1.0, std::fabs(iterate.f)) / c);
  const int n = shape.paramCount;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double& h = iterate.packedHessian[PackedIndex(i, j)];
      if (std::fabs(h) >= t) continue;
      // The diagonal replacement is positive whatever the sign of the old element, so a tiny
      // negative diagonal does not survive.
      h = i == j ? std::min(t, 1e-6) : 0.0;
    }
  }
}

// The Hessian over the free space (order p): Z'HZ into reducedHessian with
// linear constraints, else packedHessian compressed to the free parameters
// in freeIndexList order. Also the projected gradient and gradientMeasure.
void ReduceToFreeSpace(const ProblemShape& shape, TechniqueSettings& settings, IterateState& iterate,
                       const WorkAreas& work, ActiveSetState& activeSet, ProgressMeasures& progress) {
  const int p = FreeSpaceDimension(shape, activeSet);
  NormProjectedGradient(shape, settings, iterate, activeSet, progress);
  std::span<double> S = iterate.packedHessian;
  if (shape.hasLinear != 0) {
    FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, iterate),
                       Leading(activeSet.reducedHessian, PackedSize(shape.paramCount)),
                       Leading(work.diffVector, shape.paramCount));
    S = activeSet.reducedHessian;
  } else if (shape.hasBounds != 0 && activeSet.activeBoundCount > 0) {
    FormReducedHessian(shape, settings, activeSet, HessianView(shape, settings, iterate),
                       Leading(work.packedWork, PackedSize(shape.paramCount)),
                       Leading(work.diffVector, shape.paramCount));
    // The reduced matrix is built in packedWork because its source is packedHessian itself. From
    // here on the first PackedSize(p) cells are indexed by position in the free list, not by
    // parameter; the cells after them are leftovers.
    for (std::size_t k = 0; k < PackedSize(p); ++k) iterate.packedHessian[k] = work.packedWork[k];
  }
  double measure = 0.0;
  // The measure is the largest |g_i| / sqrt(|f| h_ii) over free directions with positive
  // curvature. For g = 0.2, h = 4 and f = 100 the term is 0.2 / 20 = 0.01. Directions without
  // positive curvature, or with a negligible product, are left out.
  for (int i = 0; i < p; ++i) {
    const double h = S[PackedIndex(i, i)];
    if (!(h > 0.0)) continue;
    const double g = shape.hasLinear != 0
                         ? activeSet.reducedGradient[i]
                         : iterate.gradient[shape.hasBounds != 0 ? activeSet.freeIndexList[i] : i];
    const double fh = std::fabs(iterate.f * h);
    if (fh > kNegligible) measure = std::max(measure, std::fabs(g) / std::sqrt(fh));
  }
  progress.gradientMeasure = measure;
}

}  // namespace

// Returns the largest componentwise change relative to the larger of the two magnitudes and floor.
// For 2 against 1.5 with a floor below 2 the term is 0.5 / 2 = 0.25. Two empty spans give 0.
double MaxRelativeChange(double floor, std::span<const double> a, std::span<const double> b) {
  KESTREL_ASSERT(a.size() == b.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double diff = std::fabs(a[i] - b[i]);
    const double m = std::max({std::fabs(a[i]), std::fabs(b[i]), floor});
    double term = 0.0;
    if (m <= kNegligible) {
      // Dividing by so small a magnitude could overflow, so a difference that still counts becomes
      // DBL_MAX and any other becomes 0.
      term = diff > kNegligible ? DBL_MAX : 0.0;
    } else {
      term = diff / m;
    }
    largest = std::max(largest, term);
  }
  return largest;
}

// Builds the scaled system over the free space at the current x. With evaluateObjective true it
// serves a start or restart: f is evaluated, an infeasible point is repaired and the radius goes
// back to 1. With false it follows an accepted step: f must already belong to x, reached bounds
// are activated and the radius is kept.
Termination StartTrustRegion(TrustRegionState& state, const SolverParts& run, bool evaluateObjective,
                             bool useHessian) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  WorkAreas& work = run.Work();
  ActiveSetState& activeSet = run.ActiveSet();
  RunCounters& counters = run.Counters();
  ProgressMeasures& progress = run.Progress();
  const ActiveSetOperations& ops = InstalledOperations(run.Slots());
  const int n = shape.paramCount;
  int repairs = 0;
  // A repair moves x, so f and the derivatives are evaluated again on each pass.
  for (;;) {
    if (evaluateObjective) {
      if (!EvaluateObjectiveSlot(run)) return Termination::kObjectiveFailedAtStart;
      if (shape.leastSquares != 0 && IsUnset(progress.fDecrease))
        progress.fDecrease = std::fabs(iterate.f / 20.0);
    }
    if (!EvaluateDerivatives(run, useHessian)) return Termination::kDerivativesFailedAtStart;
    if (useHessian && settings.scalingMode != 0 && settings.fdCode >= 1000 && settings.fdCode <= 4000)
      CleanDifferenceHessian(shape, settings, iterate);
    if (!HasBoundsOrLinearRows(shape)) break;
    if (!evaluateObjective) {
      ops.activateReachedBounds(run, FactorHandling::kCallerRefactors);
      // The reduced Hessian is formed afresh below, whatever the release did.
      if (activeSet.activeBoundCount + activeSet.activeLinearCount > 0)
        static_cast<void>(ops.computeProjectedStep(run, FactorHandling::kCallerRefactors));
      break;
    }
    // Counted at the run's tolerance, so that a start made feasible at a
    // widened tolerance is not repaired again and again.
    if (ops.countViolations(run, ViolationMarking::kMarkStates, activeSet.tolRetry) == 0) {
      static_cast<void>(ops.setupActiveSet(run, FactorKeeper::kTechnique));
      break;
    }
    // Three repairs are tried; a fourth pass that still finds violations ends with kNotFeasible
    // without calling the repair again.
    if (++repairs > kMaxStartRepairs || Failed(ops.makeStartFeasible(run, StartPlacement::kOntoBound)))
      return Termination::kNotFeasible;
  }
  const int p = FreeSpaceDimension(shape, activeSet);
  // Without linear rows the scaling belongs to the parameters, so it has to be updated from the
  // full Hessian before ReduceToFreeSpace compresses it. With linear rows it belongs to the
  // reduced coordinates and waits until the reduced Hessian exists.
  if (shape.hasLinear == 0 && settings.scalingMode != 0)
    UpdateHessianScaling(shape, settings, work, activeSet, counters, storage::kPacked, n,
                         Leading(iterate.packedHessian, PackedSize(n)));
  // With each parameter held at a bound there is no system to build, and both gradient measures
  // are set to 0 so that no values from an earlier point remain.
  if (activeSet.activeBoundCount == n) {
    progress.maxProjGradient = 0.0;
    progress.gradientMeasure = 0.0;
    return Termination::kSuccess;
  }
  ReduceToFreeSpace(shape, settings, iterate, work, activeSet, progress);
  if (p == 0) return Termination::kSuccess;
  if (shape.hasLinear != 0 && settings.scalingMode != 0)
    UpdateHessianScaling(shape, settings, work, activeSet, counters, storage::kPacked, p,
                         Leading(activeSet.reducedHessian, PackedSize(n)));
  if (evaluateObjective) progress.trustRadius = 1.0;
  state.gradientNorm = ScaleNewtonSystem(shape, settings, iterate, work, activeSet, storage::kPacked,
                                         Leading(iterate.gradientSaved, n));
  if (shape.hasLinear != 0) {
    // Puts the reduced system where the case without linear rows already has it, so that
    // PrepareGradientTests can read the matrix of order p from packedHessian either way.
    for (std::size_t k = 0; k < PackedSize(p); ++k) iterate.packedHessian[k] = activeSet.reducedHessian[k];
  }
  return Termination::kSuccess;
}

namespace {

// Holds one run as a state machine: each phase method does its part and names the phase that
// follows, and Run dispatches until kReturn. Retries, restarts and new iterations are therefore
// transitions, not nested loops.
class TrustRegionRun {
 public:
  explicit TrustRegionRun(const SolverParts& run) : run_(run), ops_(InstalledOperations(run.Slots())) {}
  int Run();

 private:
  // kRestart rebuilds everything at the current x, kIteration fixes a new base point, and kStep
  // computes another step from the same base point. kReturn requires result_ to be set beforehand.
  enum class Next { kRestart, kIteration, kStep, kConvergence, kAccept, kReturn };

  Next Restart();
  Next BeginIteration();
  Next StepAttempt();
  Next Convergence();
  Next Accept();
  Next Finishing(Termination code);
  Next ShrinkOrGiveUp(Termination code_when_first);
  double NewRadius(double v) const;
  // The second vector of n values in reducedDirection. It holds the step saved during assessment
  // and later, from PrepareGradientTests on, the predicted gradient, so a saved step must be
  // brought back before those tests are prepared.
  std::span<double> SavedStep() { return From(run_.Work().reducedDirection, run_.Shape().paramCount); }
  void PrepareGradientTests();
  void GradientTests();
  void MoveAlongFullStep();
  void ShortenPrediction(double a);

  const SolverParts run_;
  const ActiveSetOperations& ops_;
  TrustRegionState state_;
  // Turned off when constraints block the steps of the Hessian model down to the smallest radius;
  // Accept turns it on again, so the identity model lasts until one step is accepted.
  bool use_hessian_ = true;
  bool reported_ = false;
  bool gradient_tests_ = false;
  // Carried from one ComputeTrustRegionStep call to the next while the system stays the same, and
  // set back to -1 when an iteration begins or its system is rebuilt.
  int ka_ = -1;
  // Upper limit on the radius within an iteration. It is DBL_MAX until a failure shrinks the
  // radius, and then stops NewRadius from growing back into the region that failed.
  double cap_ = DBL_MAX;
  double floor_ = 0.0;
  double norm_scaled_ = 0.0;
  double saved_norm_scaled_ = 0.0;
  int result_ = 0;
};

// Limits a proposed radius from below, then from above. With a current radius of 2 and v = 1e-5
// the result is 2e-4, since one change may not shrink it by more than a factor of 1e4. The cap is
// applied last, so it wins over both lower limits.
double TrustRegionRun::NewRadius(double v) const {
  double r = std::max(v, 1e-4 * run_.Progress().trustRadius);
  if (run_.Progress().trustRadius > kRadiusGuard) r = std::max(r, kRadiusFloor);
  return std::min(cap_, r);
}

// A step cut short at a bound to a fraction a of its length: the model's
// slope along it and its predicted reduction are those of the shorter step,
// -(a g's + a^2 s'Hs / 2), so that the assessment compares the decrease
// with what the cut step can give, not with what the whole step promised
// (which the cut step cannot reach, and which made every blocked step
// look like a failure, shrinking the radius to nothing).
void TrustRegionRun::ShortenPrediction(double a) {
  if (!(a < 1.0)) return;
  const double slope = state_.gradStep;                          // g's
  // progress.slope holds the predicted reduction here, -(g's + s'Hs / 2). With g's = -4 and a
  // reduction of 3 the half curvature is 1, and a step cut to a = 0.5 predicts 2 - 0.25 = 1.75.
  const double half_curvature = -run_.Progress().slope - slope;  // s'Hs / 2
  state_.gradStep = a * slope;
  run_.Progress().slope = -(a * slope + a * a * half_curvature);
}

// x = xSaved + the whole step (direction).
void TrustRegionRun::MoveAlongFullStep() {
  for (int i = 0; i < run_.Shape().paramCount; ++i)
    run_.Iterate().x[i] = run_.Iterate().xSaved[i] + run_.Iterate().direction[i];
}

TrustRegionRun::Next TrustRegionRun::Finishing(Termination code) {
  // The callback evaluates f and the derivatives at x again and rebuilds the system, reporting
  // whether that succeeded.
  const int answer = ReportRunEnd(run_, code, [this] {
    return StartTrustRegion(state_, run_, true, use_hessian_) == Termination::kSuccess;
  });
  if (answer == kHookRestart) return Next::kRestart;
  result_ = answer;
  return Next::kReturn;
}

TrustRegionRun::Next TrustRegionRun::Restart() {
  state_.lastRadius = 0.0;
  state_.convergenceFinding = AssessState::kNone;
  state_.radiusChanges = 0;
  state_.stageLimit = 1;
  state_.model = 1;
  state_.singularRadius = 1.0;
  state_.decreaseFactor = 0.5;
  state_.increaseFactor = 2.0;
  state_.relFunctionTol = kTrustRegionRelativeTol;
  state_.singularTol = kTrustRegionRelativeTol;
  state_.xConvTol = machine::kRootUnitRoundoffTimes1eMinus4Decimal;
  run_.Counters().itersSinceRestart = 0;
  // A restart before the first completed iteration is not counted.
  if (run_.Counters().iterationCount != 0) ++run_.Counters().restartCount;
  run_.ActiveSet().skipTests = 0;
  const Termination code = StartTrustRegion(state_, run_, true, use_hessian_);
  if (code != Termination::kSuccess || run_.Counters().evalError != 0) return Finishing(code);
  // Before any iteration is complete the radius is scaled by stepFactor; later restarts keep the
  // radius StartTrustRegion left.
  if (run_.Counters().iterationCount == 0) run_.Progress().trustRadius *= run_.Settings().stepFactor;
  // The flag keeps this hook call to one per run, however many restarts follow.
  if (!reported_) {
    reported_ = true;
    const int answer = CallHook(IterationPartsOf(run_), hook::kBeforeFirstIteration);
    if (answer == kHookRestart) return Next::kRestart;
    if (answer != 0) {
      result_ = answer;
      return Next::kReturn;
    }
  }
  return Next::kIteration;
}

TrustRegionRun::Next TrustRegionRun::BeginIteration() {
  // fPrevious and xSaved are what a failed attempt is rolled back to, so both are taken before any
  // step moves x.
  run_.Progress().fPrevious = run_.Iterate().f;
  for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().xSaved[i] = run_.Iterate().x[i];
  if (run_.Progress().trustRadius < kSmallestRadius) {
    result_ = Code(Termination::kNoProgress);
    return Next::kReturn;
  }
  state_.assessState = AssessState::kAccept;
  ka_ = -1;
  cap_ = DBL_MAX;
  floor_ = run_.Progress().trustRadius * kRadiusResolution;
  gradient_tests_ = false;
  return Next::kStep;
}

// The radius shrinks by 0.1 after a failure; the step is recomputed while
// it stays above the floor of the iteration.
TrustRegionRun::Next TrustRegionRun::ShrinkOrGiveUp(Termination code_when_first) {
  run_.Iterate().f = run_.Progress().fPrevious;
  for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
  run_.Progress().trustRadius *= 0.1;
  cap_ = run_.Progress().trustRadius;
  if (run_.Progress().trustRadius > floor_) return Next::kStep;
  // Restarting is allowed only after a completed iteration since the last restart. Otherwise the
  // same start would fail in the same way again and the run would loop.
  if (run_.Counters().itersSinceRestart > 0) return Next::kRestart;
  return Finishing(code_when_first);
}

TrustRegionRun::Next TrustRegionRun::StepAttempt() {
  const int n = run_.Shape().paramCount;
  const int p = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
  ComputeTrustRegionStep(state_,
                         {run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(), run_.ActiveSet(),
                          run_.Progress(), run_.Counters()},
                         ka_);
  const std::span<double> u = run_.Work().reducedDirection;
  // The step arrives in direction as p reduced components. It is copied to u because direction is
  // about to receive the full-space form.
  for (int i = 0; i < p; ++i) u[i] = run_.Iterate().direction[i];
  // Scaled length of the step (before any snap), the step moved exactly
  // onto the bounds it reaches or crosses, and the step in the full space.
  norm_scaled_ = 0.0;
  if (p > 0) {
    norm_scaled_ = NormReducedVector(run_.Shape(), run_.Settings(), run_.Iterate(), run_.Work(),
                                     run_.Constraints(), run_.ActiveSet(), true, Leading(u, n),
                                     Leading(run_.Iterate().direction, n));
  } else {
    for (int i = 0; i < n; ++i) run_.Iterate().direction[i] = 0.0;
  }
  run_.Progress().maxFeasibleStep = 1.0;
  if (HasBoundsOrLinearRows(run_.Shape())) {
    double largest = 0.0;
    // Components that are rounding noise beside the largest one are zeroed, so that they cannot
    // make a constraint block the whole step.
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(run_.Iterate().direction[i]));
    for (int i = 0; i < n; ++i) {
      if (std::fabs(run_.Iterate().direction[i]) <= kBlockedFactor * largest)
        run_.Iterate().direction[i] = 0.0;
    }
    // Bounds are ratio-tested like linear rows, so that no step leaves
    // the box.
    int blocking = kNoBlockingConstraint;
    FindBlockingConstraint(run_.Shape(), run_.Settings(), run_.Slots(), run_.Constraints(), run_.ActiveSet(),
                           run_.Progress(), 0, 0, 0, Leading(run_.Iterate().xSaved, run_.Shape().paramCount),
                           Leading(run_.Iterate().direction, run_.Shape().paramCount), blocking, {});
    // The ratio test may cut the step but not lengthen it.
    run_.Progress().maxFeasibleStep = std::min(1.0, run_.Progress().maxFeasibleStep);
    // An almost fully blocked step is retried with a tenth of the radius, since a shorter step can
    // point elsewhere. Once the radius reaches the floor, the base point is restored and the run
    // restarts with the identity matrix in place of the Hessian.
    if (run_.Progress().maxFeasibleStep <= kBlockedFactor && use_hessian_) {
      run_.Progress().trustRadius *= 0.1;
      cap_ = run_.Progress().trustRadius;
      if (run_.Progress().trustRadius > floor_) return Next::kStep;
      run_.Iterate().f = run_.Progress().fPrevious;
      for (int i = 0; i < n; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
      use_hessian_ = false;
      return Next::kRestart;
    }
    // Reached with the identity model alone, since the branch above has returned in the other
    // case: neither model can move from this point.
    if (run_.Progress().maxFeasibleStep <= kNoFactor) {
      result_ = Code(Termination::kNoProgress);
      return Next::kReturn;
    }
    // norm_scaled_, which sets the next radius, stays the length of the
    // whole step: the bound, now active, cut the step, not the radius.
    for (int i = 0; i < p; ++i) u[i] *= run_.Progress().maxFeasibleStep;
    ShortenPrediction(run_.Progress().maxFeasibleStep);
  }
  int changed = 0;
  for (int i = 0; i < n; ++i) {
    run_.Iterate().direction[i] *= run_.Progress().maxFeasibleStep;
    run_.Iterate().x[i] = run_.Iterate().xSaved[i] + run_.Iterate().direction[i];
    // Adding and subtracting xSaved shows what is left of the step after rounding. A component of
    // 1 added to 1e20 vanishes and does not count as a change.
    if (std::fabs((run_.Iterate().direction[i] + run_.Iterate().xSaved[i]) - run_.Iterate().xSaved[i]) >
        kUnchanged)
      ++changed;
  }
  state_.stepNorm *= run_.Progress().maxFeasibleStep;
  if (changed == 0) {
    // Making f equal to fPrevious sends Convergence into the branch that puts xSaved back.
    run_.Iterate().f = run_.Progress().fPrevious;
    state_.assessState = AssessState::kXConvergence;
    return Next::kConvergence;
  }
  // f is not evaluated for a singular test, a step of no length, or an enlarged step that promises
  // too little: with fDecrease = 1, a predicted reduction of 1.1 is skipped and one of 1.3 is
  // evaluated.
  const bool evaluate = !(state_.assessState == AssessState::kSingularTest || state_.stepNorm <= 0.0 ||
                          (state_.assessState == AssessState::kRecompute && state_.radiusFactor > 1.0 &&
                           run_.Progress().slope <= 1.2 * run_.Progress().fDecrease));
  if (evaluate && !EvaluateObjectiveSlot(run_)) return ShrinkOrGiveUp(Termination::kObjectiveFailedAtStart);
  state_.relativeChange = run_.Progress().stepLength = MaxRelativeChange(
      run_.Stopping().xSize, Leading(run_.Iterate().x, n), Leading(run_.Iterate().xSaved, n));
  AssessTrustRegionStep(state_, {run_.Iterate(), run_.Progress(), run_.Counters(), run_.Settings()});
  switch (state_.restoreAction) {
    case RestoreAction::kBackToStart:
      for (int i = 0; i < n; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
      break;
    case RestoreAction::kSaveStep:
      for (int i = 0; i < n; ++i) SavedStep()[i] = run_.Iterate().direction[i];
      saved_norm_scaled_ = norm_scaled_;
      break;
    case RestoreAction::kBringBackSaved:
      for (int i = 0; i < n; ++i) run_.Iterate().direction[i] = SavedStep()[i];
      // The scaled length goes back together with its step, because Accept derives the next radius
      // from it.
      norm_scaled_ = saved_norm_scaled_;
      MoveAlongFullStep();
      state_.relativeChange = run_.Progress().stepLength = MaxRelativeChange(
          run_.Stopping().xSize, Leading(run_.Iterate().x, n), Leading(run_.Iterate().xSaved, n));
      break;
    case RestoreAction::kNone:
      break;
  }
  const AssessState a = state_.assessState;
  if (RecomputesAtFactor(a)) {
    // The step is computed again from the same base point and system; only the radius differs.
    run_.Progress().trustRadius = NewRadius(state_.radiusFactor * state_.stepNorm);
    return Next::kStep;
  }
  if (a == AssessState::kSingularTest) {
    run_.Progress().trustRadius = state_.singularRadius;
    return Next::kStep;
  }
  if (IsConvergence(a)) return Next::kConvergence;
  // This has to happen before Accept, where StartTrustRegion overwrites the matrix, gradient and
  // scaling that the prediction needs.
  if (a == AssessState::kAcceptGradientTests) PrepareGradientTests();
  return Next::kAccept;
}

TrustRegionRun::Next TrustRegionRun::Convergence() {
  state_.convergenceFinding = state_.assessState;
  // When f is not lower, or a convergence was already deferred, the hook is told at once and any
  // answer but a restart ends the run. Otherwise the better point is accepted first, and Accept
  // reports the finding once its derivatives are there.
  if (run_.Iterate().f >= run_.Progress().fPrevious ||
      state_.savedState == AssessState::kDeferredConvergence) {
    for (int i = 0; i < run_.Shape().paramCount; ++i)
      run_.Iterate().x[i] = run_.Iterate().f >= run_.Progress().fPrevious ? run_.Iterate().xSaved[i]
                                                                          : run_.Iterate().x[i];
    if (run_.Iterate().f >= run_.Progress().fPrevious) run_.Iterate().f = run_.Progress().fPrevious;
    const int answer = CallHook(IterationPartsOf(run_), Code(Termination::kNoProgress));
    if (answer == kHookRestart) return Next::kRestart;
    result_ = answer;
    return Next::kReturn;
  }
  state_.savedState = AssessState::kDeferredConvergence;
  return Next::kAccept;
}

// The predicted gradient at the new point, from the model of this iteration
// (full space, into the second vector of reducedDirection).
void TrustRegionRun::PrepareGradientTests() {
  const int n = run_.Shape().paramCount;
  const int p = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
  const std::span<const double> d = run_.Work().scalingVector;
  const bool scaled = run_.Settings().scalingMode != 0;
  auto param = [this](int i) {
    return run_.Shape().hasLinear == 0 && run_.Shape().hasBounds != 0 ? run_.ActiveSet().freeIndexList[i] : i;
  };
  const std::span<double> v = run_.Work().diffVector;
  // Past the step routine's work vectors, which a retried step still needs.
  const std::span<double> w = From(run_.Work().reducedDirection, 4 * static_cast<std::size_t>(n));
  // Forms g plus the Hessian times the step. The stored matrix is scaled, so the scaling is
  // applied to the step going in and to the product coming out: with d = 2, a stored element of 2
  // and a step of 0.5, v is 1, w is 2 and the product becomes 4 before g is added.
  for (int i = 0; i < p; ++i) {
    const double step = run_.Shape().hasLinear != 0 ? run_.Work().reducedDirection[i]
                                                    : run_.Iterate().direction[param(i)];
    v[i] = (scaled ? d[run_.Shape().hasLinear != 0 ? i : param(i)] : 1.0) * step;
  }
  MultiplyPackedSymmetric(p, {}, Leading(run_.Iterate().packedHessian, PackedSize(p)), Leading(v, p),
                          Leading(w, p));
  for (int i = 0; i < p; ++i) {
    const double g = run_.Shape().hasLinear != 0 ? run_.ActiveSet().reducedGradient[i]
                                                 : run_.Iterate().gradient[param(i)];
    v[i] = (scaled ? d[run_.Shape().hasLinear != 0 ? i : param(i)] : 1.0) * w[i] + g;
  }
  // Kept in the full space because accepting the step can change the active set; GradientTests
  // gathers it again over the free space of that moment.
  ScatterReduced(run_.Shape(), run_.Settings(), run_.ActiveSet(), Leading(v, n), Leading(SavedStep(), n));
  gradient_tests_ = true;
}

void TrustRegionRun::GradientTests() {
  const int n = run_.Shape().paramCount;
  const int p = FreeSpaceDimension(run_.Shape(), run_.ActiveSet());
  const bool scaled = run_.Settings().scalingMode != 0;
  auto param = [this](int i) {
    return run_.Shape().hasLinear == 0 && run_.Shape().hasBounds != 0 ? run_.ActiveSet().freeIndexList[i] : i;
  };
  const std::span<double> q = run_.Work().diffVector;
  GatherReduced(run_.Shape(), run_.Settings(), run_.ActiveSet(), Leading(SavedStep(), n), Leading(q, n));
  double sum = 0.0;
  for (int i = 0; i < p; ++i) {
    const double g = run_.Shape().hasLinear != 0 ? run_.ActiveSet().reducedGradient[i]
                                                 : run_.Iterate().gradient[param(i)];
    const double di = scaled ? run_.Work().scalingVector[run_.Shape().hasLinear != 0 ? i : param(i)] : 1.0;
    // A scaling factor of 0 leaves the difference unscaled, which avoids a division by zero.
    const double e = di != 0.0 ? (q[i] - g) / di : q[i] - g;
    sum += e * e;
  }
  // The model foresaw the new gradient to within half of its norm, so the next radius may grow.
  if (std::sqrt(sum) <= 0.5 * state_.gradientNorm) state_.radiusFactor = state_.increaseFactor;
  // gradStep is negative for a downhill step. With -4 the threshold is -3, and a new slope of -3.5
  // means f still falls steeply at the end of the step, so a longer one is worth trying.
  if (DotUnderflowSafe(Leading(run_.Iterate().gradient, n), Leading(run_.Iterate().direction, n)) <
      0.75 * state_.gradStep) {
    state_.radiusFactor = state_.increaseFactor;
  }
}

TrustRegionRun::Next TrustRegionRun::Accept() {
  run_.ActiveSet().skipTests = 0;
  // An accepted point outside the constraints is moved back, and then the system no longer belongs
  // to it. The run restarts there if it has completed an iteration since the last restart, and
  // ends otherwise.
  if (HasBoundsOrLinearRows(run_.Shape()) &&
      ops_.countViolations(run_, ViolationMarking::kCountOnly, run_.ActiveSet().tolRetry) != 0) {
    if (Failed(ops_.makeStartFeasible(run_, StartPlacement::kOntoBound)))
      return Finishing(Termination::kNotFeasible);
    if (run_.Counters().itersSinceRestart > 0) return Next::kRestart;
    return Finishing(Termination::kNoProgress);
  }
  // A different call count means the latest evaluation was made at another trial point, so f and
  // what was stored with it are evaluated again at the accepted x.
  if (run_.Counters().funcCallCount != state_.bestCallCount && !EvaluateObjectiveSlot(run_)) {
    return ShrinkOrGiveUp(Termination::kObjectiveFailedAtStart);
  }
  use_hessian_ = true;
  ++run_.Counters().itersSinceRestart;
  run_.Counters().iterationCount += 1;
  // With evaluateObjective false, f and the radius are kept while the derivatives and the free
  // space are renewed.
  const Termination code = StartTrustRegion(state_, run_, false, true);
  if (code == Termination::kNotFeasible) return Finishing(Termination::kNotFeasible);
  if (code != Termination::kSuccess || run_.Counters().evalError != 0) {
    // The system of this iteration was overwritten: rebuild it at the start
    // point of the iteration with a smaller radius, or give up.
    --run_.Counters().itersSinceRestart;
    run_.Counters().iterationCount -= 1;
    // Computed before StartTrustRegion, which with evaluateObjective true resets trustRadius to 1;
    // the reduced radius is written back after the rebuild.
    const double radius = 0.1 * run_.Progress().trustRadius;
    for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
    if (radius <= floor_ || StartTrustRegion(state_, run_, true, true) != Termination::kSuccess) {
      return run_.Counters().itersSinceRestart > 1 ? Next::kRestart
                                                   : Finishing(Termination::kDerivativesFailedAtSolution);
    }
    run_.Progress().trustRadius = radius;
    cap_ = radius;
    ka_ = -1;
    state_.assessState = AssessState::kAccept;
    return Next::kStep;
  }
  int answer = CallHook(IterationPartsOf(run_), hook::kAfterIteration);
  // Keeps the hook's own answer, which LimitEndOfDeclinedStop needs after a declined stop has been
  // set to 0.
  const int granted = answer;
  // GCONV reads the predicted reduction, which a Hessian that overstates the
  // curvature (a difference Hessian across a kink of the objective, say)
  // makes small far from a minimum: the stop needs a small projected
  // gradient as well.
  if (answer == Code(Termination::kGConv) &&
      !ProjectedGradientWithinTolerance(run_.Shape(), run_.Settings(), run_.Stopping(), run_.Iterate(),
                                        run_.ActiveSet(), run_.Work())) {
    answer = 0;
  }
  if (answer == kHookRestart) return Next::kRestart;
  // A convergence that was deferred to accept a lower point is reported now.
  if (answer == 0 && state_.convergenceFinding != AssessState::kNone)
    answer = CallHook(IterationPartsOf(run_), Code(Termination::kNoProgress));
  // The monitor granted the stop without checking the limits; declined, it
  // must not carry the run past them.
  if (answer == 0) answer = LimitEndOfDeclinedStop(granted, answer, run_.Stopping(), run_.Counters());
  if (answer != 0) {
    result_ = answer;
    return Next::kReturn;
  }
  // These tests can raise radiusFactor, so they run before the radius is set from it.
  if (gradient_tests_) GradientTests();
  run_.Progress().trustRadius = NewRadius(state_.radiusFactor * norm_scaled_);
  return Next::kIteration;
}

int TrustRegionRun::Run() {
  run_.Counters().restartCount = 0;
  run_.Counters().hessCallCount = 0;
  run_.Counters().gradCallCount = 0;  // as every technique: the counts are the run's own
  run_.Counters().funcCallCount = 0;
  run_.Progress().slope = 0.0;
  run_.Progress().stepParameter = 0.0;
  run_.Counters().iterationCount = 0;
  // Gives xSaved a defined value before the first iteration, in case the start itself fails.
  for (int i = 0; i < run_.Shape().paramCount; ++i) run_.Iterate().xSaved[i] = run_.Iterate().x[i];
  state_.savedModel = 0;
  // The first pass goes through Restart as well, so a start and a restart share the same setup.
  Next next = Next::kRestart;
  for (;;) {
    switch (next) {
      case Next::kRestart:
        next = Restart();
        break;
      case Next::kIteration:
        next = BeginIteration();
        break;
      case Next::kStep:
        next = StepAttempt();
        break;
      case Next::kConvergence:
        next = Convergence();
        break;
      case Next::kAccept:
        next = Accept();
        break;
      case Next::kReturn:
        return result_;
    }
  }
}

}  // namespace

// Each call builds a new run object, so radius limits and assessment state do not carry over from
// an earlier call.
int OptimizeTrustRegion(const SolverParts& run) { return TrustRegionRun(run).Run(); }

}  // namespace kestrel::optimizer
