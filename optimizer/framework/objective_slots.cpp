#include "optimizer/framework/objective_slots.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/numerics/difference_hessian.h"

namespace kestrel::optimizer {

namespace {

std::size_t SlotParameterCount(const ProblemShape& shape) {
  return static_cast<std::size_t>(shape.paramCount);
}

std::span<const double> SlotPoint(const ProblemShape& shape, const IterateState& iterate) {
  return {iterate.x, SlotParameterCount(shape)};
}

double SlotSign(const ProblemShape& shape) { return shape.objectiveSense != 0 ? -1.0 : 1.0; }

int FailedEvaluation(RunCounters& counters) {
  counters.evalError = 1;
  return 1;
}

// Turns the sign of a maximised problem's derivatives; false when one is not
// finite.
bool SignedAndFinite(const ProblemShape& shape, std::span<double> values) {
  const double sign = SlotSign(shape);
  bool finite = true;
  for (double& v : values) {
    v *= sign;
    finite = finite && std::isfinite(v);
  }
  return finite;
}

bool ObjectiveCounted(const RoutineSlots& slots) {
  return slots.limits == nullptr || slots.limits->uncountedObjective == 0;
}

bool GradientCounted(const RoutineSlots& slots) {
  return slots.limits == nullptr || slots.limits->uncountedGradient == 0;
}

// The analytic Hessian into packedHessian (or its diagonal, for diagonal
// storage) and the gradient beside it.
int AnalyticHessian(const ProblemShape& shape, const TechniqueSettings& settings, IterateState& iterate,
                    RunCounters& counters, ObjectiveFunctions& functions) {
  const std::size_t n = SlotParameterCount(shape);
  const std::span<double> packed(iterate.packedHessian, n * (n + 1) / 2);
  if (!functions.Hessian(SlotPoint(shape, iterate), packed) || !SignedAndFinite(shape, packed))
    return FailedEvaluation(counters);
  if (settings.hessianStorage == storage::kDiagonal) {
    // Element (i, i) sits at i(i+1)/2 + i >= i: moving forward is safe.
    for (std::size_t i = 0; i < n; ++i) iterate.packedHessian[i] = iterate.packedHessian[i * (i + 1) / 2 + i];
  }
  const std::span<double> gradient(iterate.gradient, n);
  if (!functions.Gradient(SlotPoint(shape, iterate), gradient) || !SignedAndFinite(shape, gradient)) {
    return FailedEvaluation(counters);
  }
  ++counters.hessCallCount;
  return 0;
}

}  // namespace

int EvaluateObjectiveFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  if (ctx.funcCallCount >= ctx.maxFunc) {
    ctx.f = DBL_MAX;
    return FailedEvaluation(ctx);
  }
  if (ObjectiveCounted(ctx)) ++ctx.funcCallCount;
  double value = 0.0;
  const bool ok = ctx.functions->Objective(SlotPoint(ctx.Shape(), ctx.Iterate()), value) &&
                  std::isfinite(value);
  ctx.f = ok ? SlotSign(ctx) * value : DBL_MAX;
  if (ctx.functionValues != nullptr) ctx.functionValues[0] = ctx.f;
  return ok ? 0 : FailedEvaluation(ctx);
}

int EvaluateGradientFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  if (GradientCounted(ctx)) ++ctx.gradCallCount;
  const std::span<double> gradient(ctx.gradient, SlotParameterCount(ctx));
  if (!ctx.functions->Gradient(SlotPoint(ctx.Shape(), ctx.Iterate()), gradient) ||
      !SignedAndFinite(ctx, gradient)) {
    return FailedEvaluation(ctx);
  }
  return 0;
}

int EvaluateHessianFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  if (ctx.functions->HasHessian())
    return AnalyticHessian(ctx.Shape(), ctx.Settings(), ctx.Iterate(), ctx.Counters(), *ctx.functions);
  // The differencing routine's own evaluations are not the run's calls.
  ParameterLimits held;
  ParameterLimits* const saved = ctx.limits;
  if (saved != nullptr) held = *saved;
  held.uncountedObjective = 1;
  held.uncountedGradient = 1;
  ctx.limits = &held;
  const int result = EstimateHessianByCode(ctx);
  ctx.limits = saved;
  if (result != 0) return result;
  return ctx.evalError != 0 ? 1 : 0;
}

int EvaluateConstraintFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  const std::span<double> values(ctx.nonlinearValues, static_cast<std::size_t>(ctx.nonlinearCount));
  if (!ctx.functions->Constraints(SlotPoint(ctx.Shape(), ctx.Iterate()), values))
    return FailedEvaluation(ctx);
  for (const double v : values) {
    if (!std::isfinite(v)) return FailedEvaluation(ctx);
  }
  return 0;
}

int EvaluateJacobianFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  ++ctx.jacobianCalls;
  const std::span<double> rows(ctx.nonlinearJacobian,
                               static_cast<std::size_t>(ctx.nonlinearCount) * SlotParameterCount(ctx));
  if (!ctx.functions->ConstraintJacobian(SlotPoint(ctx.Shape(), ctx.Iterate()), rows))
    return FailedEvaluation(ctx);
  for (const double v : rows) {
    if (!std::isfinite(v)) return FailedEvaluation(ctx);
  }
  return 0;
}

void InstallObjectiveSlots(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.objectiveRoutine = &EvaluateObjectiveFunctions;
  ctx.gradientRoutine = &EvaluateGradientFunctions;
  ctx.hessianRoutine = &EvaluateHessianFunctions;
  if (ctx.hasNonlinear != 0) {
    ctx.constraintRoutine = &EvaluateConstraintFunctions;
    ctx.jacobianRoutine = &EvaluateJacobianFunctions;
  }
}

}  // namespace kestrel::optimizer
