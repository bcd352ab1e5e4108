/*
 * Moves an infeasible x towards the constraints by repeated damped least-squares steps on the
 * violations. A measurement at the current x yields the size of the violation, its gradient and a
 * Gauss-Newton matrix; a step factors that matrix, solves for a direction and searches along it
 * with cheaper measurements that take no derivatives. When a direction or its search fails, the
 * diagonal shift grows until steepest descent is left as the last resort. The steps share the
 * iterate's arrays, so gradient and packedHessian must stay untouched between a measurement and
 * the end of the step that uses them. The start is kept aside and comes back when nothing was
 * gained.
 */
#include "optimizer/constraints/start_repair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/difference_gradient.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/modified_cholesky.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

constexpr EvalMode kMeasureWithGradient = EvalMode::kConstraintsWithGradient;
constexpr EvalMode kMeasureOnly = EvalMode::kDifferenceJacobian;
constexpr double kTinyComponent = machine::kRootSmallestNormalTenDigits;
constexpr double kLeastChange = machine::kUnitRoundoffTimes1e2Decimal;
// Slightly below 1, so that a trial equal to the old measure up to rounding does not pass as a
// decrease.
constexpr double kDecrease = 1.0 - machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kFirstShift = 1e-4;
constexpr double kShiftGrowth = 4.0;
constexpr double kShiftLimit = machine::kLargestOver1e10Decimal;
constexpr double kLongestStep = 10.0;
// Doubling the step stops here: without a cap x could run to overflow
// along a direction that keeps lowering the measure.
constexpr double kLargestStepFactor = 1024.0;

// Sums the violated constraints into the measure and, on request, into the derivatives of half the
// sum of squares: gradient = sum of r times grad r, H = sum of grad r times its transpose. The sum
// of squares itself is stored without the half.
struct Accumulator {
  const ProblemShape& shape;
  const IterateState& iterate;
  bool withGradient;
  std::span<double> H;
  ViolationMeasure measure;
  int violated = 0;

  // gradientOfR: the n coefficients of the constraint's gradient, or empty
  // for the bound of parameter `unit`.
  void Add(double r, double v, bool isViolated, std::span<const double> gradientOfR, int unit) {
    // r is the signed residual, v the size of the violation. A constraint within its tolerance
    // adds nothing, not even its small residual, so the measure is 0 exactly when nothing is
    // violated.
    if (!isViolated) return;
    ++violated;
    measure.sumOfSquares += v * v;
    measure.largest = std::max(measure.largest, v);
    if (!withGradient) return;
    const int n = shape.paramCount;
    KESTREL_ASSERT(unit >= 0 || gradientOfR.size() == sizes::Count(n));
    // A bound's residual has a unit vector as gradient, so one gradient entry and one diagonal
    // cell suffice. With x = 1 and a lower bound of 3, r = -2 gives gradient -2 and H 1, and the
    // Newton step +2 lands on the bound.
    if (unit >= 0) {
      iterate.gradient[unit] += r;
      H[PackedIndex(unit, unit)] += 1.0;
      return;
    }
    // Only q <= p is visited because H holds one triangle of the symmetric matrix in packed form.
    for (int p = 0; p < n; ++p) {
      iterate.gradient[p] += r * gradientOfR[p];
      for (int q = 0; q <= p; ++q) H[PackedIndex(p, q)] += gradientOfR[p] * gradientOfR[q];
    }
  }
};

// Holds one repair run. The factor's storage belongs to the caller and has to be exactly n(n+1)/2
// long; x and the saved points live in the iterate.
class Repair {
 public:
  Repair(const SolverParts& run, bool moreSteps, std::span<double> factor)
      : run_(run), n_(run.Shape().paramCount), step_limit_(moreSteps ? 20 : 10), L_(factor) {
    KESTREL_ASSERT(L_.size() == PackedSize(n_));
  }

  RepairOutcome Run() {
    // gradientSaved keeps the entry point for the whole run, while xSaved is overwritten at the
    // start of each step, so the two cannot share an array.
    for (int i = 0; i < n_; ++i) run_.Iterate().gradientSaved[i] = run_.Iterate().x[i];
    ViolationMeasure m;
    const Violation entry = MeasureConstraintViolation(run_, true, m, HessianCells());
    if (MeasureFailed(entry)) return RepairOutcome::kCannotMeasure;
    if (entry == Violation::kNone) return RepairOutcome::kFeasible;
    // Progress is judged by the largest violation, steps by the sum of squares, and the two can
    // disagree: violations 3 and 3 (sum 18) may become 4 and 0 (sum 16), an accepted step with a
    // larger v_. The outcome therefore compares v0_ with v_ again at the end.
    v0_ = m.largest;
    v_ = m.largest;
    double sum = m.sumOfSquares;
    for (int k = 0;;) {
      for (int i = 0; i < n_; ++i) run_.Iterate().xSaved[i] = run_.Iterate().x[i];
      const StepEnd stepped = Step(sum);
      if (stepped == StepEnd::kFeasibleFound) return RepairOutcome::kFeasible;
      if (stepped == StepEnd::kNoStep) return EndWithoutProgress();
      ++k;
      // The search measured without derivatives, so the accepted point is measured again to give
      // the next step its gradient and matrix.
      const Violation measured = MeasureConstraintViolation(run_, true, m, HessianCells());
      if (MeasureFailed(measured)) {
        for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
        const Violation again = MeasureConstraintViolation(run_, true, m, HessianCells());
        if (again == Violation::kNone && v0_ > v_) return RepairOutcome::kImproved;
        return RestoreWith(RepairOutcome::kStepLimit);
      }
      if (measured == Violation::kNone) return RepairOutcome::kFeasible;
      v_ = m.largest;
      sum = m.sumOfSquares;
      if (k > step_limit_)
        return v0_ > v_ ? RepairOutcome::kImproved : RestoreWith(RepairOutcome::kStepLimit);
    }
  }

 private:
  // How one repair step ended.
  enum class StepEnd {
    kAccepted,       // x at a point of smaller measure
    kFeasibleFound,  // x at a feasible point
    kNoStep,         // no step lowers the measure
  };

  // The Gauss-Newton matrix of the measure goes to packedHessian.
  std::span<double> HessianCells() const { return Leading(run_.Iterate().packedHessian, PackedSize(n_)); }

  RepairOutcome RestoreWith(RepairOutcome code) {
    for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().gradientSaved[i];
    return code;
  }

  RepairOutcome EndWithoutProgress() {
    // v_ still describes xSaved, the point the failed step started from, while x may hold the last
    // rejected trial. On the first step v_ equals v0_, so the entry point is restored.
    if (v0_ > v_) {
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
      return RepairOutcome::kImproved;
    }
    return RestoreWith(RepairOutcome::kNoProgress);
  }

  // Factors packedHessian plus shift on the diagonal. The factorisation works in place, so it gets
  // a copy and the matrix remains available for the next, larger shift.
  void Factor(double shift) {
    const std::size_t packed = PackedSize(n_);
    for (std::size_t p = 0; p < packed; ++p) L_[p] = run_.Iterate().packedHessian[p];
    if (shift > 0.0) {
      for (int i = 0; i < n_; ++i) L_[PackedIndex(i, i)] += shift;
    }
    added_ = ModifiedCholesky(n_, run_.Settings().singularityTol, L_);
  }

  // One repair step from xSaved; kAccepted leaves x at the accepted point.
  StepEnd Step(double sum) {
    // Tries directions from xSaved until a search succeeds. Each failure raises the shift, which
    // turns the direction towards steepest descent and shortens it.
    double tau = 0.0;
    bool use_factor = true;
    const std::span<double> d = run_.Iterate().direction;
    for (;;) {
      if (use_factor) {
        Factor(tau);
        // Starting from what the factorisation returned makes the next shift exceed it: with 0.01
        // returned at shift 0, the next is 0.04 and not 1e-4.
        tau = std::max(tau, added_);
      }
      for (int i = 0; i < n_; ++i) d[i] = -run_.Iterate().gradient[i];
      // The solve replaces the right-hand side in d by the solution, so after a failure d is
      // filled with the negative gradient again.
      if (use_factor && SolveWithFactor(run_.Shape(), run_.Settings(), run_.Work(),
                                        FactorKind::kPackedCholesky, n_, L_, Leading(d, n_)) != 0) {
        use_factor = false;
        for (int i = 0; i < n_; ++i) d[i] = -run_.Iterate().gradient[i];
      }
      const double slope = DotUnderflowSafe(Leading(d, n_), Leading(run_.Iterate().gradient, n_));
      const double length = ScaledNorm(Leading(d, n_));
      // A vanishing direction means the measure has no slope left here although constraints are
      // still violated.
      if (length <= DBL_MIN) return StepEnd::kNoStep;
      if (slope > 0.0) {
        if (!use_factor) return StepEnd::kNoStep;
        RaiseShift(tau, use_factor);
        continue;
      }
      // Compared against 10 max(1, |x|), but cut to length 10: with |x| = 5, a direction of length
      // 60 is scaled by 1/6.
      if (length / kLongestStep > std::max(1.0, ScaledNorm(Leading(run_.Iterate().xSaved, n_)))) {
        for (int i = 0; i < n_; ++i) d[i] *= kLongestStep / length;
      }
      const StepEnd searched = Search(sum);
      if (searched != StepEnd::kNoStep) return searched;
      if (!use_factor) {
        // The failed search left x at its last trial point.
        for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = run_.Iterate().xSaved[i];
        return StepEnd::kNoStep;
      }
      RaiseShift(tau, use_factor);
    }
  }

  // A larger shift for the next factor; once it has run out, steepest
  // descent follows.
  static void RaiseShift(double& tau, bool& use_factor) {
    // The shifts run 0, 1e-4, 4e-4, 1.6e-3 and so on, unless the factorisation lifted tau in
    // between.
    tau = tau == 0.0 ? kFirstShift : kShiftGrowth * tau;
    if (tau >= kShiftLimit) use_factor = false;
  }

  // Looks for a step length along direction from xSaved, first doubling from 1 while the measure
  // falls, then shrinking from 0.5. On success x is at the accepted point; on kNoStep it may be at
  // a rejected one.
  StepEnd Search(double sum) {
    const std::span<const double> xs = run_.Iterate().xSaved;
    const std::span<const double> d = run_.Iterate().direction;
    double alpha_min = DBL_MAX;
    for (int j = 0; j < n_; ++j) {
      // alpha_min is the step at which the first component would change by about 1e-14 of its own
      // size: x = 2 and d = 1 give about 2.2e-14. Negligible components of d are left out, which
      // also avoids dividing by zero.
      const double q = kLeastChange * std::fabs(xs[j]);
      if (std::fabs(d[j]) > std::max(kTinyComponent, kTinyComponent * q))
        alpha_min = std::min(alpha_min, q / std::fabs(d[j]));
    }
    if (alpha_min == DBL_MAX) return StepEnd::kNoStep;
    ViolationMeasure m;
    // Measuring without derivatives leaves the gradient as it was, and Step needs it again if this
    // search fails.
    auto trial = [&](double alpha) {
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = xs[i] + alpha * d[i];
      return MeasureConstraintViolation(run_, false, m, {});
    };
    double alpha = 1.0;
    double best = sum;
    double good = 0.0;
    while (alpha < kLargestStepFactor) {
      const Violation r = trial(alpha);
      if (r == Violation::kNone) return StepEnd::kFeasibleFound;
      // Each doubling has to beat the last good step, not just the start. With a sum of 100 at the
      // start and 40, 25 and 30 at steps 1, 2 and 4, the search stops with good = 2.
      if (MeasureFailed(r) || !(m.sumOfSquares < kDecrease * best)) break;
      good = alpha;
      best = m.sumOfSquares;
      alpha *= 2.0;
    }
    if (good > 0.0) {
      // x stands at the trial that ended the doubling, so the good point is computed anew.
      for (int i = 0; i < n_; ++i) run_.Iterate().x[i] = xs[i] + good * d[i];
      return StepEnd::kAccepted;
    }
    alpha = 0.5;
    for (;;) {
      // Steps 0.5, 0.05, 0.005 and so on; the first decrease is taken. A measurement that fails
      // only shortens the step, since a point nearer to xSaved may be computable.
      const Violation r = trial(alpha);
      if (r == Violation::kNone) return StepEnd::kFeasibleFound;
      if (r == Violation::kViolated && m.sumOfSquares < kDecrease * sum) return StepEnd::kAccepted;
      if (alpha <= alpha_min) return StepEnd::kNoStep;
      alpha *= 0.1;
    }
  }

  SolverParts run_;
  int n_;
  int step_limit_;
  std::span<double> L_;  // n(n+1)/2
  double v0_ = 0.0;
  double v_ = 0.0;
  double added_ = 0.0;
};

}  // namespace

// Goes through bounds, linear rows and nonlinear constraints at the current x. `measure` is
// written only on success; after a failure gradient and H may hold partial sums. Each exit after
// evalMode is changed puts the old value back.
Violation MeasureConstraintViolation(const SolverParts& run, bool withGradient, ViolationMeasure& measure,
                                     std::span<double> H) {
  const int n = run.Shape().paramCount;
  KESTREL_ASSERT(!withGradient || H.size() == PackedSize(n));
  const double eps = run.Settings().feasibilityTol;
  const EvalMode saved_mode = run.Counters().evalMode;
  run.Counters().evalMode = withGradient ? kMeasureWithGradient : kMeasureOnly;
  if (withGradient) {
    // The contributions are added up, so both have to start from zero.
    for (int i = 0; i < n; ++i) run.Iterate().gradient[i] = 0.0;
    std::fill(H.begin(), H.end(), 0.0);
  }
  Accumulator acc{run.Shape(), run.Iterate(), withGradient, H, {}, 0};
  if (run.Shape().hasBounds != 0) {
    for (int j = 0; j < n; ++j) {
      const double x = run.Iterate().x[j];
      const double l = run.Constraints().lowerBounds[j];
      const double u = run.Constraints().upperBounds[j];
      // A fixed parameter is measured once, as an equality against its lower bound, and skips the
      // two bound tests. The tolerance is purely relative, so it is 0 when the bound is 0.
      if (!run.ActiveSet().boundState.empty() && run.ActiveSet().boundState[j] == bound_state::kFixed) {
        const double r = x - l;
        acc.Add(r, std::fabs(r), std::fabs(r) > eps * std::fabs(l), {}, j);
        continue;
      }
      if (l > -DBL_MAX) {
        const double r = x - l;
        acc.Add(r, -r, r < -eps * (1.0 + std::fabs(l)), {}, j);
      }
      if (u < DBL_MAX) {
        const double r = x - u;
        acc.Add(r, r, r > eps * (1.0 + std::fabs(u)), {}, j);
      }
    }
  }
  if (run.Shape().hasLinear != 0) {
    for (int i = 0; i < run.Shape().linearRowCount; ++i) {
      // rowWork holds one row at a time, so its residual and its gradient contribution are
      // finished before the next row is read.
      ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), i, RowWork(run.Shape(), run.ActiveSet()));
      double ax = 0.0;
      for (int p = 0; p < n; ++p) ax += run.ActiveSet().rowWork[p] * run.Iterate().x[p];
      const double b = run.Constraints().linearRhs[i];
      const double r = ax - b;
      // Equality rows come first and are violated on either side; the others demand ax >= b. With
      // b = 4, ax = 3 gives v = 1 and ax = 5 gives v = 0 for an inequality.
      const double v = i < run.Shape().linearEqualityRowCount ? std::fabs(r) : std::max(0.0, -r);
      acc.Add(r, v, v > std::max(eps, eps * (1.0 + std::fabs(b))), Leading(run.ActiveSet().rowWork, n), -1);
    }
  }
  if (run.Shape().hasNonlinear != 0) {
    if (!EvaluateConstraintSlot(run)) {
      run.Counters().evalMode = saved_mode;
      return Violation::kValuesFailed;
    }
    if (withGradient) {
      bool ok = false;
      if (Provides(run.Slots(), EvalTarget::kConstraintJacobian)) {
        // The Jacobian of the repair's measure keeps the purpose of the
        // constraint values it follows.
        const std::int32_t purpose = run.Counters().evalPurpose;
        ok = EvaluateJacobianSlot(run);
        run.Counters().evalPurpose = purpose;
      } else {
        // An estimate that reports success still counts as failed when an evaluation error is set.
        ok = EstimateConstraintJacobian(DifferencePartsOf(run)) == FdResult::kSuccess &&
             run.Counters().evalError == 0;
      }
      if (!ok) {
        run.Counters().evalMode = saved_mode;
        return Violation::kJacobianFailed;
      }
    }
    for (int i = 0; i < run.Shape().nonlinearCount; ++i) {
      const double c = run.Constraints().nonlinearValues[i];
      // Nonlinear constraints are compared with 0, equalities first, then those demanding c >= 0.
      // Row i of the Jacobian starts at i n.
      const double v = i < run.Shape().nonlinearEqualityCount ? std::fabs(c) : std::max(0.0, -c);
      acc.Add(c, v, v > eps, Block(run.Constraints().nonlinearJacobian, static_cast<std::size_t>(i) * n, n),
              -1);
    }
  }
  measure = acc.measure;
  run.Counters().evalMode = saved_mode;
  return acc.violated > 0 ? Violation::kViolated : Violation::kNone;
}

RepairOutcome RepairInfeasibleStart(const SolverParts& run, bool moreSteps) {
  if (run.Shape().hasBounds == 0 && run.Shape().hasLinear == 0 && run.Shape().hasNonlinear == 0)
    return RepairOutcome::kFeasible;
  // The factor goes to packedWork, or to reducedHessian when that is empty. With neither, or
  // without packedHessian, the repair ends before x is touched.
  const std::span<double> factor = !run.Work().packedWork.empty() ? run.Work().packedWork
                                                                  : run.ActiveSet().reducedHessian;
  if (factor.empty() || run.Iterate().packedHessian.empty()) return RepairOutcome::kCannotMeasure;
  return Repair(run, moreSteps, Leading(factor, PackedSize(run.Shape().paramCount))).Run();
}

}  // namespace kestrel::optimizer
