/*
 * Approximates first derivatives by moving one coordinate of the shared iterate, calling an
 * evaluation slot and dividing the change by the step taken. Trial evaluations overwrite f and the
 * function or constraint values, so the estimators save what they need, shift x off bounds the
 * step would cross, difference there, and then put x, f and evalMode back. The gradient loop reads
 * its base function values from the first half of fdWork, so its caller fills that first. The
 * Jacobian keeps its base values in the output matrix itself.
 */
#include "optimizer/numerics/difference_gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

constexpr double kGradientHalfLn10 = std::numbers::ln10 / 2.0;
constexpr double kOverflowGuard = machine::kLargest / 100.0;

bool ObjectiveUsesStoredIntervals(const TechniqueSettings& settings) {
  return settings.fdIntervalOption == 1 || settings.fdIntervalOption == 3;
}
bool ConstraintsUseStoredIntervals(const TechniqueSettings& settings) {
  return settings.fdIntervalOption == 2 || settings.fdIntervalOption == 3;
}

// Adds term u to gradient component v with the overflow guard. False (and
// the component pinned at +-DBL_MAX) when the sum would overflow.
bool GuardedAdd(double& v, double u) {
  // Mixed signs cannot overflow and skip both tests. The second comparison catches a term that
  // uses up the room v has left: with a guard of 100 and v = 70, a term of 30 or more is refused.
  if (u > 0.0 && v >= 0.0 && (u >= kOverflowGuard || u >= kOverflowGuard - v)) {
    v = DBL_MAX;
    return false;
  }
  if (u < 0.0 && v <= 0.0 && (-u >= kOverflowGuard || -u >= kOverflowGuard + v)) {
    v = -DBL_MAX;
    return false;
  }
  v += u;
  return true;
}

double SignOrZero(double value) { return value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0); }

// The step that the representation really takes from x0, at least the floor.
double RepresentedStep(double x0, double factor) {
  // The volatile store rounds the sum to a double, so moved - x0 is the distance x can really
  // take; dividing by the requested step would put that rounding into the quotient. For x0 = 3 and
  // factor 1e-8 the result is close to 4e-8.
  const volatile double moved = x0 + (1.0 + std::fabs(x0)) * factor;
  return std::max(moved - x0, kStepFloor * std::fabs(x0));
}

void RestoreGradientPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = work.diffVector[i];
}

// Common body of both gradients. If x is not moved, no base evaluation is made, so f and
// functionValues must already belong to x on entry.
FdResult EstimateGradient(const DifferenceParts& run, bool central) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  const WorkAreas& work = run.Work();
  RunCounters& counters = run.Counters();
  ++counters.gradCallCount;
  const EvalMode saved_mode = counters.evalMode;
  counters.evalMode = eval_mode::kDifferenceGradient;
  const double f_in = iterate.f;
  const int m = shape.functionCount;
  const double eta = DifferenceEta(settings.fdDigits);
  const double factor = central ? CentralEta(eta) : eta;
  const std::span<const double> stored = ObjectiveUsesStoredIntervals(settings)
                                             ? Leading(
                                                   std::span<const double>(central ? work.fdCentralIntervals
                                                                                   : work.fdForwardIntervals),
                                                   shape.paramCount)
                                             : std::span<const double>();

  auto finish = [&](FdResult result) {
    iterate.f = f_in;
    counters.evalMode = saved_mode;
    return result;
  };

  // Without bounds diffVector is not filled here, but moved is then false and nothing is restored
  // from it.
  const bool moved = shape.hasBounds != 0 && MoveInsideBounds(shape, iterate, work, run.Constraints(),
                                                              run.ActiveSet(), central, factor, stored);
  if (moved && !EvaluateObjectiveSlot(run)) {
    // No gradient can be formed at the moved point: say so, whatever the
    // re-evaluation at the restored point gives.
    RestoreGradientPoint(shape, iterate, work);
    return finish(EvaluateObjectiveSlot(run) ? FdResult::kNoUsableStep : FdResult::kFinalObjective);
  }
  const double f_base = moved ? iterate.f : f_in;
  if (shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) work.fdWork[j] = iterate.functionValues[j];
  }
  const FdResult result = AccumulateFdGradient(run, central ? 1 : 0, factor, f_base);
  // functionValues now belongs to a trial point and fdWork to the shifted one, so the original x
  // has to be evaluated again. If that fails, it outranks the differencing result.
  if (moved) {
    RestoreGradientPoint(shape, iterate, work);
    if (!EvaluateObjectiveSlot(run)) return finish(FdResult::kFinalObjective);
    return finish(result);
  }
  // x did not move, so the saved base values still fit it and no further evaluation is needed.
  if (shape.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) iterate.functionValues[j] = work.fdWork[j];
  }
  return finish(result);
}

}  // namespace

double DifferenceEta(double digits) {
  if (digits <= 0.0) return kDefaultEta;
  return SafeExp(-kGradientHalfLn10 * digits);
}

// An eta of 1e-6 becomes 1e-4: central quotients have a truncation error that shrinks with h
// squared, so they bear a longer step. eta must be positive for the logarithm.
double CentralEta(double eta) { return SafeExp(2.0 * std::log(eta) / 3.0); }

bool MoveInsideBounds(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work,
                      const ConstraintData& constraintData, const ActiveSetState& activeSet, bool symmetric,
                      double eta, std::span<const double> stored) {
  const int n = shape.paramCount;
  bool moved = false;
  for (int i = 0; i < n; ++i) work.diffVector[i] = iterate.x[i];
  for (int i = 0; i < n; ++i) {
    if (!activeSet.boundState.empty() && activeSet.boundState[i] == bound_state::kFixed) continue;
    const double xi = iterate.x[i];
    const double factor = !stored.empty() ? stored[i] : eta;
    const double lower = constraintData.lowerBounds[i];
    const double upper = constraintData.upperBounds[i];
    double h = (1.0 + std::fabs(xi)) * factor;
    double target = xi;
    // Two-sided differencing needs room h on both sides. With x = 1, upper = 1 and factor 1e-4, h
    // is 2e-4 and x moves to 0.9998, from where x + h just reaches the bound.
    if (symmetric) {
      h = std::fabs(h);
      if (xi + h > upper) {
        target = upper - h;
      } else if (xi - h < lower) {
        target = lower + h;
      }
    } else if (h > 0.0 && xi + h > upper) {
      target = upper - h;
    } else if (h < 0.0 && xi + h < lower) {
      target = lower - h;
    }
    if (target != xi) {
      iterate.x[i] = target;
      moved = true;
    }
  }
  return moved;
}

// Leaves f and functionValues at the last trial, so restoring them is the caller's job; x itself
// is back in place before every return.
FdResult AccumulateFdGradient(const DifferenceParts& run, int central, double eta, double fBase) {
  const ProblemShape& shape = run.Shape();
  IterateState& iterate = run.Iterate();
  const WorkAreas& work = run.Work();
  const int n = shape.paramCount;
  const int m = shape.functionCount;
  const std::span<const double> stored =
      ObjectiveUsesStoredIntervals(run.Settings())
          ? Leading(std::span<const double>(central != 0 ? work.fdCentralIntervals : work.fdForwardIntervals),
                    n)
          : std::span<const double>();
  for (int i = 0; i < n; ++i) iterate.gradient[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x0 = iterate.x[i];
    double h = RepresentedStep(x0, !stored.empty() ? stored[i] : eta);
    double f_plus = 0.0;
    double divisor = h;
    if (central == 0) {
      iterate.x[i] = x0 + h;
      if (!EvaluateObjectiveSlot(run)) {
        // A failed forward evaluation is tried once on the other side at the same length, without
        // halving. The divisor takes the signed h, so (f(x0 - |h|) - fBase) / -|h| still estimates
        // the same derivative.
        h = -h;
        iterate.x[i] = x0 + h;
        if (!EvaluateObjectiveSlot(run)) {
          iterate.x[i] = x0;
          return FdResult::kNoUsableStep;
        }
      }
      iterate.x[i] = x0;
      divisor = h;
    } else {
      // Both sides must succeed with one h, so a failure on either side halves it and starts again
      // from the plus side, until h has come down to the floor.
      for (;;) {
        iterate.x[i] = x0 + h;
        bool ok = EvaluateObjectiveSlot(run);
        if (ok) {
          f_plus = iterate.f;
          // The minus evaluation overwrites functionValues, so the plus values wait in the second
          // half of fdWork, which therefore needs 2m elements.
          if (shape.scalarObjective == 0) {
            for (int j = 0; j < m; ++j) work.fdWork[m + j] = iterate.functionValues[j];
          }
          iterate.x[i] = x0 - h;
          ok = EvaluateObjectiveSlot(run);
        }
        if (ok) break;
        if (h > kStepFloor * std::max(1.0, std::fabs(x0))) {
          h *= 0.5;
          continue;
        }
        iterate.x[i] = x0;
        return FdResult::kNoUsableStep;
      }
      iterate.x[i] = x0;
      divisor = 2.0 * h;
    }
    // iterate.f and functionValues hold the values at x0 + h (forward) or x0 - h (central).
    if (shape.scalarObjective != 0) {
      const double t = central == 0 ? (iterate.f - fBase) / divisor : (f_plus - iterate.f) / divisor;
      if (t != 0.0 && !GuardedAdd(iterate.gradient[i], t)) return FdResult::kOverflow;
      continue;
    }
    for (int j = 0; j < m; ++j) {
      const double base = work.fdWork[j];
      double d = central == 0 ? (iterate.functionValues[j] - base) / divisor
                              : (work.fdWork[m + j] - iterate.functionValues[j]) / divisor;
      // Chain rule for the sum: half a square contributes f_j times its derivative, an absolute
      // value sign(f_j) times it. With f_j = 3 and a quotient of 2, least squares adds 6.
      if (shape.leastSquares != 0) {
        d *= base;
      } else if (shape.absoluteValueObjective != 0) {
        d *= SignOrZero(base);
      }
      if (d != 0.0 && !GuardedAdd(iterate.gradient[i], d)) return FdResult::kOverflow;
    }
  }
  return FdResult::kSuccess;
}

FdResult EstimateGradientForward(const DifferenceParts& run) { return EstimateGradient(run, false); }
FdResult EstimateGradientCentral(const DifferenceParts& run) { return EstimateGradient(run, true); }

// Evaluates at the base point whether or not x moved, so nonlinearValues need not be current on
// entry; the closing evaluation makes them match the original x again.
FdResult EstimateConstraintJacobian(const DifferenceParts& run) {
  const ProblemShape& shape = run.Shape();
  const TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  const WorkAreas& work = run.Work();
  ConstraintData& constraints = run.Constraints();
  RunCounters& counters = run.Counters();
  const int n = shape.paramCount;
  const int mc = shape.nonlinearCount;
  ++counters.jacobianCalls;
  const EvalMode saved_mode = counters.evalMode;
  counters.evalMode = eval_mode::kDifferenceJacobian;
  const double f_in = iterate.f;
  const double eta = DifferenceEta(settings.constraintDigits);
  const std::span<const double> stored = ConstraintsUseStoredIntervals(settings)
                                             ? Leading(std::span<const double>(work.fdForwardIntervals), n)
                                             : std::span<const double>();
  for (int i = 0; i < n; ++i) work.diffVector[i] = iterate.x[i];
  if (shape.hasBounds != 0)
    MoveInsideBounds(shape, iterate, work, constraints, run.ActiveSet(), false, eta, stored);

  auto finish = [&](FdResult result) {
    iterate.f = f_in;
    counters.evalMode = saved_mode;
    return result;
  };

  if (!EvaluateConstraintSlot(run)) {
    // The point is put back, as everywhere else in the differencing code.
    RestoreGradientPoint(shape, iterate, work);
    return finish(FdResult::kBaseFailed);
  }
  const std::span<double> jac = constraints.nonlinearJacobian;
  for (int j = 0; j < mc; ++j) {
    // Filling row j with its base value n times spares a separate vector: column i is read once as
    // the base, then overwritten by its quotient. With n = 3, constraint 1 occupies entries 3 to
    // 5.
    for (int i = 0; i < n; ++i) jac[j * n + i] = constraints.nonlinearValues[j];
  }
  FdResult result = FdResult::kSuccess;
  for (int i = 0; i < n && result == FdResult::kSuccess; ++i) {
    const double x0 = iterate.x[i];
    double h = RepresentedStep(x0, !stored.empty() ? stored[i] : eta);
    bool ok = false;
    for (;;) {
      iterate.x[i] = x0 + h;
      ok = EvaluateConstraintSlot(run);
      if (ok || !(h > kStepFloor * std::max(1.0, std::fabs(x0)))) break;
      h *= 0.5;
    }
    iterate.x[i] = x0;
    if (!ok) {
      result = FdResult::kNoUsableStep;
      break;
    }
    for (int j = 0; j < mc; ++j) jac[j * n + i] = (constraints.nonlinearValues[j] - jac[j * n + i]) / h;
  }
  RestoreGradientPoint(shape, iterate, work);
  if (!EvaluateConstraintSlot(run)) return finish(FdResult::kFinalObjective);
  return finish(result);
}

}  // namespace kestrel::optimizer
