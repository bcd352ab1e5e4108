#pragma once
// Evaluations of the problem through the context's evaluator
// (RoutineSlots::evaluator, evaluation.h), with the protocol every caller
// follows: the purpose is set first, the record points at the iterate's and
// the constraints' storage, and the error flag says afterwards whether the
// evaluation failed.
#include <algorithm>
#include <cstddef>
#include <span>

#include "module/host/debug_assert.h"
#include "optimizer/context/evaluation.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// True when the evaluator computes `target`.
inline bool Provides(const RoutineSlots& slots, EvalTarget target) {
  return slots.evaluator != nullptr && slots.evaluator->Provides(target);
}

namespace slot_detail {

inline int PurposeOf(EvalTarget target) {
  switch (target) {
    case EvalTarget::kGradient:
    case EvalTarget::kConstraintJacobian:
    case EvalTarget::kLeastSquaresJacobian:
      return purpose::kGradient;
    case EvalTarget::kHessian:
      return purpose::kHessian;
    case EvalTarget::kObjective:
    case EvalTarget::kConstraints:
      break;
  }
  return purpose::kObjective;
}

}  // namespace slot_detail

// The record of an evaluation of `target` at iterate.x: the point, the
// objective cell and the outputs the target names, pointing at the
// iterate's and the constraints' storage; the outputs it does not name stay
// empty. It is built at every call (a few stores), so that it always
// follows the storage the context points at and a nested evaluation (a
// difference Hessian inside the evaluator) has its own.
inline Evaluation EvaluationAt(EvalTarget target, const ProblemShape& shape, IterateState& iterate,
                               ConstraintData& constraints, RunCounters& counters) {
  const std::size_t n = static_cast<std::size_t>(shape.paramCount);
  Evaluation e;
  e.target = target;
  e.mode = counters.evalMode;
  e.x = Leading(iterate.x, n);
  e.objective = &iterate.f;
  e.counters = &counters;
  const auto function_cells = [&] {
    e.functionValues = Leading(iterate.functionValues, std::max(shape.functionCount, 1));
  };
  const std::size_t m = static_cast<std::size_t>(shape.nonlinearCount);
  switch (target) {
    case EvalTarget::kObjective:
      function_cells();
      break;
    case EvalTarget::kHessian:
      e.hessian = Leading(iterate.packedHessian, n * (n + 1) / 2);
      e.gradient = Leading(iterate.gradient, n);
      break;
    case EvalTarget::kGradient:
      e.gradient = Leading(iterate.gradient, n);
      break;
    case EvalTarget::kConstraints:
      e.constraintValues = Leading(constraints.nonlinearValues, m);
      break;
    case EvalTarget::kConstraintJacobian:
      e.constraintJacobian = Leading(constraints.nonlinearJacobian, m * n);
      break;
    case EvalTarget::kLeastSquaresJacobian:
      // The functions' Jacobian has no storage of its own in the context:
      // the evaluator is handed everything.
      function_cells();
      e.gradient = Leading(iterate.gradient, n);
      e.hessian = Leading(iterate.packedHessian, n * (n + 1) / 2);
      e.constraintValues = Leading(constraints.nonlinearValues, m);
      e.constraintJacobian = Leading(constraints.nonlinearJacobian, m * n);
      break;
  }
  return e;
}

// Evaluates `target` at iterate.x. True on success.
inline bool EvaluateTarget(EvalTarget target, const ProblemShape& shape, const RoutineSlots& slots,
                           IterateState& iterate, ConstraintData& constraints, RunCounters& counters) {
  KESTREL_ASSERT(slots.evaluator != nullptr);
  counters.evalPurpose = slot_detail::PurposeOf(target);
  const EvalStatus status = slots.evaluator->Evaluate(
      EvaluationAt(target, shape, iterate, constraints, counters));
  counters.evalError = status == EvalStatus::kOk ? 0 : 1;
  return status == EvalStatus::kOk;
}

inline bool EvaluateTarget(EvalTarget target, const EvaluationParts& run) {
  return EvaluateTarget(target, run.Shape(), run.Slots(), run.Iterate(), run.Constraints(), run.Counters());
}

// Evaluates the objective at x into f (and the objective cells).
inline bool EvaluateObjectiveSlot(const EvaluationParts& run) {
  return EvaluateTarget(EvalTarget::kObjective, run);
}

// Evaluates the gradient at x into the iterate's gradient.
inline bool EvaluateGradientSlot(const EvaluationParts& run) {
  return EvaluateTarget(EvalTarget::kGradient, run);
}

// Evaluates the Hessian (and the gradient) at x into packedHessian.
inline bool EvaluateHessianSlot(const EvaluationParts& run) {
  return EvaluateTarget(EvalTarget::kHessian, run);
}

// Evaluates the nonlinear constraints at x; the objective stands in when
// the evaluator provides no constraints.
inline bool EvaluateConstraintSlot(const EvaluationParts& run) {
  return EvaluateTarget(
      Provides(run.Slots(), EvalTarget::kConstraints) ? EvalTarget::kConstraints : EvalTarget::kObjective,
      run);
}

// Copies the n coefficients of linear row `row` into `out` (n values)
// through the row routine.
inline void ReadLinearRow(const RoutineSlots& slots, const ProblemShape& shape,
                          const ConstraintData& constraints, int row, std::span<double> out) {
  KESTREL_ASSERT(slots.linearRowRoutine != nullptr && row >= 0);
  KESTREL_ASSERT(out.size() == static_cast<std::size_t>(shape.paramCount));
  slots.linearRowRoutine(slots, shape, constraints, row, out);
}

inline void ReadLinearRow(const EvaluationParts& run, int row, std::span<double> out) {
  ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), row, out);
}

// The active set's row work area (n values), where most readers of a linear
// row take it.
inline std::span<double> RowWork(const ProblemShape& shape, const ActiveSetState& activeSet) {
  KESTREL_ASSERT(!activeSet.rowWork.empty());
  return Leading(activeSet.rowWork, shape.paramCount);
}

// Evaluates the constraint Jacobian at x into nonlinearJacobian.
inline bool EvaluateJacobianSlot(const EvaluationParts& run) {
  return EvaluateTarget(EvalTarget::kConstraintJacobian, run);
}

}  // namespace kestrel::optimizer
