#pragma once
// Test problems written as routines over the context (they read ctx.x and
// write ctx.f, ctx.gradient, ... and count their own calls), offered to the
// optimiser through its typed evaluator. A routine answering non-zero or
// leaving the error flag set fails the evaluation; a target without a
// routine is not provided.
#include <functional>

#include "optimizer/context/evaluation.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

class ContextSlots final : public ProblemEvaluator {
 public:
  // A routine may capture its fixture.
  using Routine = std::function<int(OptimizerContext& ctx)>;

  // Installs itself as the context's evaluator.
  explicit ContextSlots(OptimizerContext& ctx) { ctx.evaluator = this; }
  ContextSlots(const ContextSlots&) = delete;
  ContextSlots& operator=(const ContextSlots&) = delete;

  Routine objective = nullptr;
  Routine gradient = nullptr;
  Routine hessian = nullptr;
  Routine constraints = nullptr;
  Routine jacobian = nullptr;
  Routine leastSquaresJacobian = nullptr;

  bool Provides(EvalTarget target) const override { return RoutineFor(target) != nullptr; }

  EvalStatus Evaluate(const Evaluation& e) override {
    const Routine& routine = RoutineFor(e.target);
    if (routine == nullptr) return EvalStatus::kFailed;
    // The record's counters are the evaluating context's own (slot_calls.h
    // builds every record from one context's parts).
    OptimizerContext& ctx = static_cast<OptimizerContext&>(*e.counters);
    const int result = routine(ctx);
    return result == 0 && ctx.evalError == 0 ? EvalStatus::kOk : EvalStatus::kFailed;
  }

 private:
  const Routine& RoutineFor(EvalTarget target) const {
    switch (target) {
      case EvalTarget::kObjective:
        return objective;
      case EvalTarget::kGradient:
        return gradient;
      case EvalTarget::kHessian:
        return hessian;
      case EvalTarget::kConstraints:
        return constraints;
      case EvalTarget::kConstraintJacobian:
        return jacobian;
      case EvalTarget::kLeastSquaresJacobian:
        return leastSquaresJacobian;
    }
    return kNone;
  }

  inline static const Routine kNone;
};

}  // namespace kestrel::optimizer
