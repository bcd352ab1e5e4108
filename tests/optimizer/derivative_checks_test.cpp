// The fast derivative checks: a correct analytic gradient passes, a wrong
// one is caught, and x is the caller's vector again after every outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/framework/derivative_checks.h"
#include "tests/optimizer/test_problems.h"

namespace kestrel::optimizer {
namespace {

using test::Harness;
using test::TestProblem;
using test::Vec;

// Scales one component of the analytic gradient after the whole vector has been written; component
// must lie below p.n. The objective is untouched, so the two disagree in that component. The
// closure holds its own copy of the old function, because capturing p.gradient by reference would
// make the new function call itself.
TestProblem WithWrongGradient(TestProblem p, int component, double factor) {
  auto right = p.gradient;
  p.gradient = [right, component, factor](const double* x, double* g) {
    right(x, g);
    g[component] *= factor;
  };
  return p;
}

struct CheckCase {
  const char* name;
  TestProblem problem;
  bool disagreement;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const CheckCase& test_case, std::ostream* out) { *out << test_case.name; }

class GradientCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(GradientCheck, FindsWrongGradientsOnly) {
  Harness h(GetParam().problem);
  h.EvaluateAtStart();
  // Taken before the check and compared exactly below, so the check has to put back the saved
  // coordinates; adding and subtracting a step could leave a rounding difference.
  const Vec start = h.X();
  const DerivativeCheckOutcome out = CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {});
  EXPECT_EQ(out.code, DerivativeCheckCode::kTested);
  EXPECT_EQ(out.disagreement, GetParam().disagreement);
  EXPECT_FALSE(out.valueNotReproduced);
  EXPECT_EQ(h.X(), start);
  EXPECT_EQ(h.ctx.evalPurpose, purpose::kObjective);
}

// The generator's result becomes part of the test name, so each case name must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Problems, GradientCheck,
    ::testing::Values(CheckCase{"RosenbrockRight", test::Rosenbrock(), false},
                      CheckCase{"WoodRight", test::Wood(), false},
                      CheckCase{"HelicalRight", test::HelicalValley(), false},
                      CheckCase{"RosenbrockWrongSign", WithWrongGradient(test::Rosenbrock(), 1, -1.0), true},
                      CheckCase{"WoodWrongFactor", WithWrongGradient(test::Wood(), 2, 1.5), true}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

TEST(CheckDerivatives, CoordinatesNearZeroMoveToTheTestPoint) {
  // Powell singular starts at (3, -1, 0, 1): x2 = 0 is tested at 1.
  Harness h(test::PowellSingular());
  // The start is evaluated before the hook is installed, so points holds just the evaluations made
  // by the check itself.
  h.EvaluateAtStart();
  std::vector<Vec> points;
  h.fails = [&](const double* x) {
    points.emplace_back(x, x + 4);
    return false;
  };
  const DerivativeCheckOutcome out = CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {});
  EXPECT_EQ(out.code, DerivativeCheckCode::kTested);
  EXPECT_FALSE(out.disagreement);
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points[1], (Vec{3, -1, 1, 1}));  // the test point (after the shifted one)
  EXPECT_EQ(h.X(), (Vec{3, -1, 0, 1}));
}

// The preceding test moves a zero coordinate to 1. Here the upper bound 0.5 leaves no room for
// that, so the check must give up with its own code and leave x alone.
TEST(CheckDerivatives, ABoundedZeroWithoutRoomHasNoTestPoint) {
  Harness h(test::PowellSingular());
  h.SetBounds(2, 0.0, 0.5);
  h.EvaluateAtStart();
  const DerivativeCheckOutcome out = CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {});
  EXPECT_EQ(out.code, DerivativeCheckCode::kNoTestPoint);
  EXPECT_EQ(h.X(), (Vec{3, -1, 0, 1}));
}

TEST(CheckDerivatives, NoRoomBelowAnUpperBound) {
  Harness h(test::Rosenbrock());
  h.SetBounds(1, 1.0, 1.0);  // x1 = 1 cannot take its step
  h.EvaluateAtStart();
  const DerivativeCheckOutcome out = CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {});
  EXPECT_EQ(out.code, DerivativeCheckCode::kNoRoom);
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
}

// Relies on the order of evaluations inside the check: the shifted point comes first, the test
// point second. The counter picks which of the two fails.
TEST(CheckDerivatives, FailuresGiveTheirCodesAndRestoreX) {
  Harness h(test::Rosenbrock());
  h.EvaluateAtStart();
  int calls = 0;
  h.fails = [&](const double*) { return ++calls == 1; };
  EXPECT_EQ(CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {}).code,
            DerivativeCheckCode::kShiftedFailed);
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
  // Without the reset, a count left at 1 by the first check would make the next shifted evaluation
  // number 2, and the wrong stage would fail.
  calls = 0;
  h.fails = [&](const double*) { return ++calls == 2; };
  EXPECT_EQ(CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {}).code,
            DerivativeCheckCode::kTestPointFailed);
  EXPECT_EQ(h.X(), (Vec{-1.2, 1.0}));
}

TEST(CheckDerivatives, AnObjectiveThatChangesAtTheSamePointIsReported) {
  Harness h(test::Rosenbrock());
  h.EvaluateAtStart();
  // The mismatch is reported through its own flag, while the code still says that the test was
  // completed.
  h.ctx.f += 1.0;  // the value the caller holds is not what the objective gives
  const DerivativeCheckOutcome out = CheckDerivatives(h.ctx, h.ctx.Tables(), derivative_check::kGradient, {});
  EXPECT_EQ(out.code, DerivativeCheckCode::kTested);
  EXPECT_TRUE(out.valueNotReproduced);
}

// Constraints c0 = x0^2 + x1 - 1, c1 = x0 x1^2 with a Jacobian whose (1, 0)
// element may be wrong.
struct ConstraintProblem {
  // The vectors get their size before the context is pointed at them, since the context works on
  // this same storage. The static self pointer must be set before the Jacobian routine runs, and
  // it follows the latest object constructed, so one instance is used at a time.
  explicit ConstraintProblem(double wrongFactor) : h(test::Rosenbrock()), factor(wrongFactor) {
    values.assign(2, 0.0);
    jacobian.assign(4, 0.0);
    h.ctx.hasNonlinear = 1;
    h.ctx.nonlinearCount = 2;
    h.ctx.nonlinearValues = values;
    h.ctx.nonlinearJacobian = jacobian;
    h.slots.constraints = &Values;
    h.slots.jacobian = &Jacobian;
    self = this;
    h.EvaluateAtStart();
  }
  static int Values(OptimizerContext& c) {
    c.evalError = 0;
    c.nonlinearValues[0] = c.x[0] * c.x[0] + c.x[1] - 1.0;
    c.nonlinearValues[1] = c.x[0] * c.x[1] * c.x[1];
    return 0;
  }
  // Stored by rows, one per constraint. At (-1.2, 1) the rows are (-2.4, 1) and (factor, -2.4), so
  // a factor of -1 turns the element 1 into -1 and leaves the first row right.
  static int Jacobian(OptimizerContext& c) {
    c.nonlinearJacobian[0] = 2.0 * c.x[0];
    c.nonlinearJacobian[1] = 1.0;
    c.nonlinearJacobian[2] = c.x[1] * c.x[1] * self->factor;
    c.nonlinearJacobian[3] = 2.0 * c.x[0] * c.x[1];
    return 0;
  }
  Harness h;
  double factor;
  Vec values, jacobian;
  static inline ConstraintProblem* self = nullptr;
};

// Each constraint gets its own score in products: below 0.8 its row agrees, from 0.8 on it counts
// as wrong. Both work vectors need one element per constraint.
TEST(CheckConstraintJacobian, ScoresEachConstraint) {
  for (double factor : {1.0, -1.0}) {
    ConstraintProblem p(factor);
    Vec products(2), shifted(2);
    const DerivativeCheckOutcome out = CheckConstraintJacobian(p.h.ctx, p.h.ctx.Tables(), products, shifted);
    EXPECT_EQ(out.code, DerivativeCheckCode::kTested);
    EXPECT_EQ(out.disagreement, factor != 1.0);
    EXPECT_LT(products[0], 0.8);  // the first constraint's row is right
    if (factor != 1.0) {
      EXPECT_GE(products[1], 0.8);
    }
    EXPECT_EQ(p.h.X(), (Vec{-1.2, 1.0}));
  }
}

// With no constraints the empty work arrays are enough, and the unchanged call count shows that
// the check returns without evaluating the objective.
TEST(CheckConstraintJacobian, NothingToTestWithoutNonlinearConstraints) {
  Harness h(test::Rosenbrock());
  const int calls = h.objective_calls;
  EXPECT_EQ(CheckConstraintJacobian(h.ctx, h.ctx.Tables(), {}, {}).code, DerivativeCheckCode::kTested);
  EXPECT_EQ(h.objective_calls, calls);
}

}  // namespace
}  // namespace kestrel::optimizer
