#include "optimizer/framework/objective_slots.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "optimizer/framework/difference_hessian.h"
#include "optimizer/framework/objective_functions.h"

namespace kestrel::optimizer {

namespace {

std::size_t SlotParameterCount(const OptimizerContext& ctx) {
  return static_cast<std::size_t>(ctx.paramCount);
}

std::span<const double> SlotPoint(const OptimizerContext& ctx) { return {ctx.x, SlotParameterCount(ctx)}; }

double SlotSign(const OptimizerContext& ctx) { return ctx.objectiveSense != 0 ? -1.0 : 1.0; }

int FailedEvaluation(OptimizerContext& ctx) {
  ctx.evalError = 1;
  return 1;
}

// Turns the sign of a maximised problem's derivatives; false when one is not
// finite.
bool SignedAndFinite(const OptimizerContext& ctx, std::span<double> values) {
  const double sign = SlotSign(ctx);
  bool finite = true;
  for (double& v : values) {
    v *= sign;
    finite = finite && std::isfinite(v);
  }
  return finite;
}

bool ObjectiveCounted(const OptimizerContext& ctx) {
  return ctx.limits == nullptr || ctx.limits->uncountedObjective == 0;
}

bool GradientCounted(const OptimizerContext& ctx) {
  return ctx.limits == nullptr || ctx.limits->uncountedGradient == 0;
}

// The analytic Hessian into packedHessian (or its diagonal, for diagonal
// storage) and the gradient beside it.
int AnalyticHessian(OptimizerContext& ctx, ObjectiveFunctions& functions) {
  const std::size_t n = SlotParameterCount(ctx);
  const std::span<double> packed(ctx.packedHessian, n * (n + 1) / 2);
  if (!functions.Hessian(SlotPoint(ctx), packed) || !SignedAndFinite(ctx, packed))
    return FailedEvaluation(ctx);
  if (ctx.hessianStorage == storage::kDiagonal) {
    // Element (i, i) sits at i(i+1)/2 + i >= i: moving forward is safe.
    for (std::size_t i = 0; i < n; ++i) ctx.packedHessian[i] = ctx.packedHessian[i * (i + 1) / 2 + i];
  }
  const std::span<double> gradient(ctx.gradient, n);
  if (!functions.Gradient(SlotPoint(ctx), gradient) || !SignedAndFinite(ctx, gradient)) {
    return FailedEvaluation(ctx);
  }
  ++ctx.hessCallCount;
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
  const bool ok = ctx.functions->Objective(SlotPoint(ctx), value) && std::isfinite(value);
  ctx.f = ok ? SlotSign(ctx) * value : DBL_MAX;
  if (ctx.functionValues != nullptr) ctx.functionValues[0] = ctx.f;
  return ok ? 0 : FailedEvaluation(ctx);
}

int EvaluateGradientFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  if (GradientCounted(ctx)) ++ctx.gradCallCount;
  const std::span<double> gradient(ctx.gradient, SlotParameterCount(ctx));
  if (!ctx.functions->Gradient(SlotPoint(ctx), gradient) || !SignedAndFinite(ctx, gradient)) {
    return FailedEvaluation(ctx);
  }
  return 0;
}

int EvaluateHessianFunctions(OptimizerContext& ctx) {
  KESTREL_ASSERT(ctx.functions != nullptr);
  ctx.evalError = 0;
  if (ctx.functions->HasHessian()) return AnalyticHessian(ctx, *ctx.functions);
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
  if (!ctx.functions->Constraints(SlotPoint(ctx), values)) return FailedEvaluation(ctx);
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
  if (!ctx.functions->ConstraintJacobian(SlotPoint(ctx), rows)) return FailedEvaluation(ctx);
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
