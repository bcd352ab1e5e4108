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
#include "optimizer/context/evaluation.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/objective_functions.h"

namespace kestrel::optimizer {

class FunctionsEvaluator final : public ProblemEvaluator {
 public:
  // `ctx` is the run's context: its sizes, sign, call limit and counting
  // flags, and the difference Hessian's settings and storage.
  FunctionsEvaluator(ObjectiveFunctions& functions, OptimizerContext& ctx)
      : functions_(functions), ctx_(ctx) {}

  bool Provides(EvalTarget target) const override;
  EvalStatus Evaluate(const Evaluation& evaluation) override;

 private:
  EvalStatus Objective(const Evaluation& e);
  EvalStatus Gradient(const Evaluation& e);
  EvalStatus Hessian(const Evaluation& e);
  EvalStatus AnalyticHessian(const Evaluation& e);
  EvalStatus Constraints(const Evaluation& e);
  EvalStatus ConstraintJacobian(const Evaluation& e);

  ObjectiveFunctions& functions_;
  OptimizerContext& ctx_;
};

}  // namespace kestrel::optimizer
