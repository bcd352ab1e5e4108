// The caller's side of an evaluation (slot_calls.h): the record points at
// the context's storage, the purpose is set before the call and the error
// flag from the evaluator's status after it.
#include <gtest/gtest.h>

#include <vector>

#include "optimizer/context/evaluation.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {
namespace {

// f(x) = x0^2 + 3 x1 with its gradient; constraint c(x) = x0 - x1; fails
// when `fail` is set.
class RecordingEvaluator final : public ProblemEvaluator {
 public:
  bool Provides(EvalTarget target) const override {
    // Constraints are provided only while `constraints` is set and the least-squares Jacobian
    // never is; every other target is, the Hessian included.
    return target != EvalTarget::kLeastSquaresJacobian && (constraints || target != EvalTarget::kConstraints);
  }
  EvalStatus Evaluate(const Evaluation& e) override {
    // The record is kept before the failure check, so a test can inspect a request that was
    // refused. The spans in it are copied as views, which lets a test compare their data pointers
    // with the problem's own vectors.
    last = e;
    if (fail) return EvalStatus::kFailed;
    switch (e.target) {
      case EvalTarget::kObjective:
        *e.objective = e.x[0] * e.x[0] + 3.0 * e.x[1];
        // The evaluator does the counting, through the pointer in the record; the count of 1 seen
        // in the context shows that this pointer leads back to it.
        ++e.counters->funcCallCount;
        break;
      case EvalTarget::kGradient:
        e.gradient[0] = 2.0 * e.x[0];
        e.gradient[1] = 3.0;
        break;
      case EvalTarget::kConstraints:
        e.constraintValues[0] = e.x[0] - e.x[1];
        break;
      default:
        break;
    }
    return EvalStatus::kOk;
  }
  bool fail = false;
  bool constraints = true;
  Evaluation last;
};

struct Problem {
  // The context holds views of x, g and c and a pointer to the evaluator, so a copied Problem
  // would still refer to the members of the first one.
  Problem() {
    ctx.paramCount = 2;
    ctx.nonlinearCount = 1;
    ctx.x = x;
    ctx.gradient = g;
    ctx.nonlinearValues = c;
    ctx.evaluator = &evaluator;
    ctx.evalMode = EvalMode::kProbe;
  }
  // At (2, 1) the expected values are f = 4 + 3 = 7, gradient (2 * 2, 3) = (4, 3) and c = 2 - 1 =
  // 1.
  std::vector<double> x{2.0, 1.0}, g{0.0, 0.0}, c{0.0};
  RecordingEvaluator evaluator;
  OptimizerContext ctx;
};

TEST(EvaluationProtocol, TheRecordPointsAtTheContextsStorage) {
  Problem p;
  ASSERT_TRUE(EvaluateObjectiveSlot(p.ctx));
  EXPECT_EQ(p.ctx.f, 7.0);
  EXPECT_EQ(p.ctx.funcCallCount, 1);
  EXPECT_EQ(p.ctx.evalPurpose, purpose::kObjective);
  EXPECT_EQ(p.evaluator.last.mode, EvalMode::kProbe);
  EXPECT_EQ(p.evaluator.last.x.data(), p.x.data());
  EXPECT_EQ(p.evaluator.last.x.size(), 2u);
  EXPECT_TRUE(p.evaluator.last.functionValues.empty()) << "no objective cells in this context";

  ASSERT_TRUE(EvaluateGradientSlot(p.ctx));
  EXPECT_EQ(p.g, (std::vector<double>{4.0, 3.0}));
  EXPECT_EQ(p.ctx.evalPurpose, purpose::kGradient);

  ASSERT_TRUE(EvaluateConstraintSlot(p.ctx));
  EXPECT_EQ(p.c[0], 1.0);
  EXPECT_EQ(p.evaluator.last.constraintValues.size(), 1u);
}

TEST(EvaluationProtocol, AFailedStatusSetsTheErrorFlagAndASuccessClearsIt) {
  Problem p;
  // The flag starts raised, so a zero afterwards can only come from the successful call clearing
  // it.
  p.ctx.evalError = 1;
  ASSERT_TRUE(EvaluateGradientSlot(p.ctx));
  EXPECT_EQ(p.ctx.evalError, 0);
  p.evaluator.fail = true;
  // The evaluator fails before it looks at the target, so no Hessian storage is needed here.
  EXPECT_FALSE(EvaluateHessianSlot(p.ctx));
  EXPECT_EQ(p.ctx.evalError, 1);
  EXPECT_EQ(p.ctx.evalPurpose, purpose::kHessian);
}

TEST(EvaluationProtocol, TheObjectiveStandsInForConstraintsThatAreNotProvided) {
  Problem p;
  p.evaluator.constraints = false;
  EXPECT_FALSE(Provides(p.ctx, EvalTarget::kConstraints));
  ASSERT_TRUE(EvaluateConstraintSlot(p.ctx));
  EXPECT_EQ(p.evaluator.last.target, EvalTarget::kObjective);
  EXPECT_EQ(p.ctx.f, 7.0);
  // The objective branch never writes constraint values, so c keeps its initial zero although the
  // call succeeds.
  EXPECT_EQ(p.c[0], 0.0);
}

TEST(EvaluationProtocol, NothingIsProvidedWithoutAnEvaluator) {
  // With no evaluator assigned to the context, the query itself must answer false.
  OptimizerContext ctx;
  EXPECT_FALSE(Provides(ctx, EvalTarget::kObjective));
}

}  // namespace
}  // namespace kestrel::optimizer
