#pragma once
// The evaluator of a problem given by its typed ObjectiveFunctions, keeping
// the evaluation protocol in one place:
//  - a false answer or a value that is not finite fails the evaluation;
//  - a failed objective leaves f = DBL_MAX;
//  - the objective fails unevaluated once funcCallCount has reached maxFunc
//    (the iteration monitor then ends the run with the call-limit code);
//  - objective calls are counted unless limits->uncountedObjective is set,
//    gradient calls unless limits->uncountedGradient is set;
//  - a maximised objective is stored, with its gradient and Hessian, with
//    the sign turned, so that the optimiser always minimises;
//  - without an analytic Hessian, the Hessian is differenced from the
//    gradient (the variant chosen by fdCode) with both counters held.
#include "module/host/debug_assert.h"
#include "optimizer/context/evaluation.h"
#include "optimizer/context/part_sets.h"
#include "optimizer/framework/objective_functions.h"
#include "optimizer/numerics/difference_gradient.h"

namespace kestrel::optimizer {

class FunctionsEvaluator final : public ProblemEvaluator {
 public:
  // `run` gives the sizes, sign and storage of the problem and what the
  // difference Hessian reads and writes; `slots` are the run's own slots
  // (the same as run.Slots()), whose counting flags the difference Hessian
  // holds while it evaluates; `stopping` gives the call limit.
  FunctionsEvaluator(ObjectiveFunctions& functions, const DifferenceParts& run, RoutineSlots& slots,
                     const StoppingRules& stopping)
      : functions_(functions), run_(run), slots_(slots), stopping_(stopping) {
    KESTREL_ASSERT(&slots == &run.Slots());
  }

  bool Provides(EvalTarget target) const override;
  EvalStatus Evaluate(const Evaluation& evaluation) override;
  bool RidgeDirection(std::span<const double> x, std::span<double> u) override {
    return functions_.RidgeDirection(x, u);
  }

 private:
  EvalStatus Objective(const Evaluation& e);
  EvalStatus Gradient(const Evaluation& e);
  EvalStatus Hessian(const Evaluation& e);
  EvalStatus AnalyticHessian(const Evaluation& e);
  EvalStatus Constraints(const Evaluation& e);
  EvalStatus ConstraintJacobian(const Evaluation& e);

  ObjectiveFunctions& functions_;
  const DifferenceParts run_;
  RoutineSlots& slots_;
  const StoppingRules& stopping_;
};

}  // namespace kestrel::optimizer
