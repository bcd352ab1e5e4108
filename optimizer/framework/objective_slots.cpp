/*
 * Answers the optimiser's evaluation requests from the caller's typed functions. Evaluate sends a
 * request to the handler of its target; the handler calls the user's function, rejects a false
 * answer or a value that is not finite, and turns objective derivatives to the minimised sign.
 * Objective and gradient calls are counted through the flags in the run's slots, which Hessian
 * swaps for its own while it differences the gradient. Constraint values and their Jacobian keep
 * the user's sign, since the direction of the optimisation does not touch them.
 */
#include "optimizer/framework/objective_slots.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "optimizer/numerics/difference_hessian.h"

namespace kestrel::optimizer {

namespace {

double ObjectiveSign(const ProblemShape& shape) { return shape.objectiveSense != 0 ? -1.0 : 1.0; }

// Turns the sign of a maximised problem's derivatives; false when one is not
// finite.
bool SignedAndFinite(const ProblemShape& shape, std::span<double> values) {
  const double sign = ObjectiveSign(shape);
  bool finite = true;
  // The loop goes on after a bad value, so the whole vector ends up with one sign even when the
  // answer is false.
  for (double& v : values) {
    v *= sign;
    finite = finite && std::isfinite(v);
  }
  return finite;
}

bool AllFinite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool ObjectiveCounted(const RoutineSlots& slots) {
  return slots.limits == nullptr || slots.limits->uncountedObjective == 0;
}

bool GradientCounted(const RoutineSlots& slots) {
  return slots.limits == nullptr || slots.limits->uncountedGradient == 0;
}

}  // namespace

bool FunctionsEvaluator::Provides(EvalTarget target) const {
  switch (target) {
    case EvalTarget::kObjective:
    case EvalTarget::kGradient:
    case EvalTarget::kHessian:
      return true;
    case EvalTarget::kConstraints:
    case EvalTarget::kConstraintJacobian:
      // Constraint targets are offered only when the shape declares nonlinear constraints, as the
      // interface's default implementations answer false.
      return run_.Shape().hasNonlinear != 0;
    case EvalTarget::kLeastSquaresJacobian:
      break;
  }
  return false;
}

EvalStatus FunctionsEvaluator::Evaluate(const Evaluation& e) {
  KESTREL_ASSERT(e.counters != nullptr);
  switch (e.target) {
    case EvalTarget::kObjective:
      return Objective(e);
    case EvalTarget::kGradient:
      return Gradient(e);
    case EvalTarget::kHessian:
      return Hessian(e);
    case EvalTarget::kConstraints:
      return Constraints(e);
    case EvalTarget::kConstraintJacobian:
      return ConstraintJacobian(e);
    case EvalTarget::kLeastSquaresJacobian:
      break;
  }
  return EvalStatus::kFailed;
}

EvalStatus FunctionsEvaluator::Objective(const Evaluation& e) {
  KESTREL_ASSERT(e.objective != nullptr);
  RunCounters& counters = *e.counters;
  // The limit is tested before the count: with maxFunc 500, the call that finds 499 is still
  // evaluated and the one that finds 500 fails. The test also applies to uncounted calls.
  if (counters.funcCallCount >= stopping_.maxFunc) {
    *e.objective = DBL_MAX;
    return EvalStatus::kFailed;
  }
  if (ObjectiveCounted(slots_)) ++counters.funcCallCount;
  double value = 0.0;
  const bool ok = functions_.Objective(e.x, value) && std::isfinite(value);
  *e.objective = ok ? ObjectiveSign(run_.Shape()) * value : DBL_MAX;
  if (!e.functionValues.empty()) e.functionValues[0] = *e.objective;
  return ok ? EvalStatus::kOk : EvalStatus::kFailed;
}

EvalStatus FunctionsEvaluator::Gradient(const Evaluation& e) {
  KESTREL_ASSERT(e.gradient.size() == e.x.size());
  // Counted before the evaluation, so a failed gradient is counted too; AnalyticHessian calls the
  // function directly and leaves this count alone.
  if (GradientCounted(slots_)) ++e.counters->gradCallCount;
  const bool ok = functions_.Gradient(e.x, e.gradient) && SignedAndFinite(run_.Shape(), e.gradient);
  return ok ? EvalStatus::kOk : EvalStatus::kFailed;
}

// The analytic Hessian into the packed storage (or its diagonal, for
// diagonal storage) and the gradient beside it.
EvalStatus FunctionsEvaluator::AnalyticHessian(const Evaluation& e) {
  const std::size_t n = e.x.size();
  // The full packed triangle is required even for diagonal storage, because the user's function
  // fills all of it before it is compressed.
  KESTREL_ASSERT(e.hessian.size() == n * (n + 1) / 2 && e.gradient.size() == n);
  if (!functions_.Hessian(e.x, e.hessian) || !SignedAndFinite(run_.Shape(), e.hessian))
    return EvalStatus::kFailed;
  // For n = 3 the diagonal sits at packed positions 0, 2 and 5 and moves to 0, 1 and 2.
  if (run_.Settings().hessianStorage == storage::kDiagonal) {
    // Element (i, i) sits at i(i+1)/2 + i >= i: moving forward is safe.
    for (std::size_t i = 0; i < n; ++i) e.hessian[i] = e.hessian[i * (i + 1) / 2 + i];
  }
  if (!functions_.Gradient(e.x, e.gradient) || !SignedAndFinite(run_.Shape(), e.gradient))
    return EvalStatus::kFailed;
  ++e.counters->hessCallCount;
  return EvalStatus::kOk;
}

EvalStatus FunctionsEvaluator::Hessian(const Evaluation& e) {
  if (functions_.HasHessian()) return AnalyticHessian(e);
  // The differencing routine's own evaluations are not the run's calls.
  ParameterLimits held;
  // The slots may have no limits record; then the held copy starts from its defaults, and the null
  // pointer is put back afterwards. Since slots_ is also run_.Slots(), the differencing routine
  // sees the held flags.
  ParameterLimits* const saved = slots_.limits;
  if (saved != nullptr) held = *saved;
  held.uncountedObjective = 1;
  held.uncountedGradient = 1;
  slots_.limits = &held;
  const FdResult result = EstimateHessianByCode(run_);
  slots_.limits = saved;
  // Both are needed: the routine's own result and the run's error flag, which an evaluation inside
  // it may have set.
  return result == FdResult::kSuccess && run_.Counters().evalError == 0 ? EvalStatus::kOk
                                                                        : EvalStatus::kFailed;
}

EvalStatus FunctionsEvaluator::Constraints(const Evaluation& e) {
  const bool ok = functions_.Constraints(e.x, e.constraintValues) && AllFinite(e.constraintValues);
  return ok ? EvalStatus::kOk : EvalStatus::kFailed;
}

EvalStatus FunctionsEvaluator::ConstraintJacobian(const Evaluation& e) {
  ++e.counters->jacobianCalls;
  const bool ok = functions_.ConstraintJacobian(e.x, e.constraintJacobian) && AllFinite(e.constraintJacobian);
  return ok ? EvalStatus::kOk : EvalStatus::kFailed;
}

}  // namespace kestrel::optimizer
