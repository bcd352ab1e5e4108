#include "optimizer/numerics/difference_gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "distributions/safe_exp_pow.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/array_views.h"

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
  const volatile double moved = x0 + (1.0 + std::fabs(x0)) * factor;
  return std::max(moved - x0, kStepFloor * std::fabs(x0));
}

void RestoreGradientPoint(const ProblemShape& shape, const IterateState& iterate, const WorkAreas& work) {
  for (int i = 0; i < shape.paramCount; ++i) iterate.x[i] = work.diffVector[i];
}

int EstimateGradient(OptimizerContext& ctx, bool central) {
  ++ctx.gradCallCount;
  const EvalMode saved_mode = ctx.evalMode;
  ctx.evalMode = eval_mode::kDifferenceGradient;
  const double f_in = ctx.f;
  const int m = ctx.functionCount;
  const double eta = DifferenceEta(ctx.fdDigits);
  const double factor = central ? CentralEta(eta) : eta;
  const std::span<const double> stored =
      ObjectiveUsesStoredIntervals(ctx)
          ? ArrayView(static_cast<const double*>(central ? ctx.fdCentralIntervals : ctx.fdForwardIntervals),
                      ctx.paramCount)
          : std::span<const double>();

  auto finish = [&](int result) {
    ctx.f = f_in;
    ctx.evalMode = saved_mode;
    return result;
  };

  const bool moved = ctx.hasBounds != 0 &&
                     MoveInsideBounds(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(),
                                      ctx.ActiveSet(), central, factor, stored);
  if (moved && !EvaluateObjectiveSlot(ctx)) {
    // No gradient can be formed at the moved point: say so, whatever the
    // re-evaluation at the restored point gives.
    RestoreGradientPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    return finish(EvaluateObjectiveSlot(ctx) ? fd_result::kNoUsableStep : fd_result::kFinalObjective);
  }
  const double f_base = moved ? ctx.f : f_in;
  if (ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) ctx.fdWork[j] = ctx.functionValues[j];
  }
  const int result = AccumulateFdGradient(ctx, central ? 1 : 0, factor, f_base);
  if (moved) {
    RestoreGradientPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    if (!EvaluateObjectiveSlot(ctx)) return finish(fd_result::kFinalObjective);
    return finish(result);
  }
  if (ctx.scalarObjective == 0) {
    for (int j = 0; j < m; ++j) ctx.functionValues[j] = ctx.fdWork[j];
  }
  return finish(result);
}

}  // namespace

double DifferenceEta(double digits) {
  if (digits <= 0.0) return kDefaultEta;
  return SafeExp(-kGradientHalfLn10 * digits);
}

double CentralEta(double eta) { return SafeExp(2.0 * std::log(eta) / 3.0); }

bool MoveInsideBounds(const ProblemShape& shape, const IterateState& iterate, WorkAreas& work,
                      const ConstraintData& constraintData, const ActiveSetState& activeSet, bool symmetric,
                      double eta, std::span<const double> stored) {
  const int n = shape.paramCount;
  bool moved = false;
  for (int i = 0; i < n; ++i) work.diffVector[i] = iterate.x[i];
  for (int i = 0; i < n; ++i) {
    if (activeSet.boundState != nullptr && activeSet.boundState[i] == bound_state::kFixed) continue;
    const double xi = iterate.x[i];
    const double factor = !stored.empty() ? stored[i] : eta;
    const double lower = constraintData.lowerBounds[i];
    const double upper = constraintData.upperBounds[i];
    double h = (1.0 + std::fabs(xi)) * factor;
    double target = xi;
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

int AccumulateFdGradient(OptimizerContext& ctx, int central, double eta, double fBase) {
  const int n = ctx.paramCount;
  const int m = ctx.functionCount;
  const std::span<const double> stored =
      ObjectiveUsesStoredIntervals(ctx)
          ? ArrayView(
                static_cast<const double*>(central != 0 ? ctx.fdCentralIntervals : ctx.fdForwardIntervals), n)
          : std::span<const double>();
  for (int i = 0; i < n; ++i) ctx.gradient[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x0 = ctx.x[i];
    double h = RepresentedStep(x0, !stored.empty() ? stored[i] : eta);
    double f_plus = 0.0;
    double divisor = h;
    if (central == 0) {
      ctx.x[i] = x0 + h;
      if (!EvaluateObjectiveSlot(ctx)) {
        h = -h;
        ctx.x[i] = x0 + h;
        if (!EvaluateObjectiveSlot(ctx)) {
          ctx.x[i] = x0;
          return fd_result::kNoUsableStep;
        }
      }
      ctx.x[i] = x0;
      divisor = h;
    } else {
      for (;;) {
        ctx.x[i] = x0 + h;
        bool ok = EvaluateObjectiveSlot(ctx);
        if (ok) {
          f_plus = ctx.f;
          if (ctx.scalarObjective == 0) {
            for (int j = 0; j < m; ++j) ctx.fdWork[m + j] = ctx.functionValues[j];
          }
          ctx.x[i] = x0 - h;
          ok = EvaluateObjectiveSlot(ctx);
        }
        if (ok) break;
        if (h > kStepFloor * std::max(1.0, std::fabs(x0))) {
          h *= 0.5;
          continue;
        }
        ctx.x[i] = x0;
        return fd_result::kNoUsableStep;
      }
      ctx.x[i] = x0;
      divisor = 2.0 * h;
    }
    // ctx.f and functionValues hold the values at x0 + h (forward) or x0 - h (central).
    if (ctx.scalarObjective != 0) {
      const double t = central == 0 ? (ctx.f - fBase) / divisor : (f_plus - ctx.f) / divisor;
      if (t != 0.0 && !GuardedAdd(ctx.gradient[i], t)) return fd_result::kOverflow;
      continue;
    }
    for (int j = 0; j < m; ++j) {
      const double base = ctx.fdWork[j];
      double d = central == 0 ? (ctx.functionValues[j] - base) / divisor
                              : (ctx.fdWork[m + j] - ctx.functionValues[j]) / divisor;
      if (ctx.leastSquares != 0) {
        d *= base;
      } else if (ctx.absoluteValueObjective != 0) {
        d *= SignOrZero(base);
      }
      if (d != 0.0 && !GuardedAdd(ctx.gradient[i], d)) return fd_result::kOverflow;
    }
  }
  return fd_result::kSuccess;
}

int EstimateGradientForward(OptimizerContext& ctx) { return EstimateGradient(ctx, false); }
int EstimateGradientCentral(OptimizerContext& ctx) { return EstimateGradient(ctx, true); }

int EstimateConstraintJacobian(OptimizerContext& ctx) {
  const int n = ctx.paramCount;
  const int mc = ctx.nonlinearCount;
  ++ctx.jacobianCalls;
  const EvalMode saved_mode = ctx.evalMode;
  ctx.evalMode = eval_mode::kDifferenceJacobian;
  const double f_in = ctx.f;
  const double eta = DifferenceEta(ctx.constraintDigits);
  const std::span<const double> stored = ConstraintsUseStoredIntervals(ctx)
                                             ? ArrayView(static_cast<const double*>(ctx.fdForwardIntervals),
                                                         n)
                                             : std::span<const double>();
  for (int i = 0; i < n; ++i) ctx.diffVector[i] = ctx.x[i];
  if (ctx.hasBounds != 0)
    MoveInsideBounds(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(), ctx.ActiveSet(), false, eta,
                     stored);

  auto finish = [&](int result) {
    ctx.f = f_in;
    ctx.evalMode = saved_mode;
    return result;
  };

  if (!EvaluateConstraintSlot(ctx)) {
    // The point is put back, as everywhere else in the differencing code.
    RestoreGradientPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
    return finish(fd_result::kBaseFailed);
  }
  double* jac = ctx.nonlinearJacobian;
  for (int j = 0; j < mc; ++j) {
    for (int i = 0; i < n; ++i) jac[j * n + i] = ctx.nonlinearValues[j];
  }
  int result = fd_result::kSuccess;
  for (int i = 0; i < n && result == fd_result::kSuccess; ++i) {
    const double x0 = ctx.x[i];
    double h = RepresentedStep(x0, !stored.empty() ? stored[i] : eta);
    bool ok = false;
    for (;;) {
      ctx.x[i] = x0 + h;
      ok = EvaluateConstraintSlot(ctx);
      if (ok || !(h > kStepFloor * std::max(1.0, std::fabs(x0)))) break;
      h *= 0.5;
    }
    ctx.x[i] = x0;
    if (!ok) {
      result = fd_result::kNoUsableStep;
      break;
    }
    for (int j = 0; j < mc; ++j) jac[j * n + i] = (ctx.nonlinearValues[j] - jac[j * n + i]) / h;
  }
  RestoreGradientPoint(ctx.Shape(), ctx.Iterate(), ctx.Work());
  if (!EvaluateConstraintSlot(ctx)) return finish(fd_result::kFinalObjective);
  return finish(result);
}

}  // namespace kestrel::optimizer
