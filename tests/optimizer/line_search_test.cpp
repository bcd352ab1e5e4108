// Golden-section and bounded line searches on one-dimensional objectives
// whose trial sequences and accepted steps follow by hand from the rules:
// expansion by doubling (golden) or by increments 1, 4, 16, ... (bounded),
// golden-section points a + 0.381966 w and a + 0.618034 w.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/line_search.h"
#include "tests/optimizer/context_slots.h"

namespace kestrel::optimizer {
namespace {

// One parameter, base point x0 = 0, direction +1, and an optional linear
// row x <= row_limit.
struct LineFixture {
  explicit LineFixture(std::function<double(double)> objective) : f(std::move(objective)) {
    ctx.paramCount = 1;
    ctx.x = std::span(&x, 1);
    ctx.xSaved = std::span(&x0, 1);
    ctx.direction = std::span(&d, 1);
    ctx.rowWork = std::span(&row, 1);
    ctx.maxFeasibleStep = DBL_MAX;
    slots.objective = [this](OptimizerContext& c) {
      LineFixture& self = *this;
      self.trials.push_back(c.x[0]);
      c.evalError = 0;
      if (c.x[0] > self.fail_beyond) {
        c.evalError = 1;
        c.f = DBL_MAX;
        return 1;
      }
      c.f = self.f(c.x[0]);
      return 0;
    };
    ctx.f = f(0.0);
  }
  void LimitByRow(double limit) {
    rhs = -limit;  // -x >= -limit
    ctx.hasLinear = 1;
    ctx.linearRowCount = 1;
    ctx.linearRhs = std::span(&rhs, 1);
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int,
                              std::span<double> out) { out[0] = -1.0; };
  }

  std::function<double(double)> f;
  OptimizerContext ctx;
  ContextSlots slots{ctx};
  double x = 0.0, x0 = 0.0, d = 1.0, row = 0.0, rhs = 0.0;
  double fail_beyond = DBL_MAX;
  std::vector<double> trials;
};

TEST(SearchStepGolden, QuadraticBracketedAfterDoublingAndNarrowed) {
  LineFixture s([](double t) { return (t - 2.8) * (t - 2.8); });
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  // t0 = 1; 2 and 4 by doubling; the rise at 4 brackets [2, 4]; p, q and one
  // left narrowing, then the large decrease leads to the parabola step,
  // which q (the best point) short-cuts.
  const double p = 2.0 + kGoldenSmall * 2.0;
  const double q = 2.0 + kGoldenLarge * 2.0;
  const double p2 = 2.0 + kGoldenSmall * (kGoldenLarge * 2.0);
  const std::vector<double> expected = {1.0, 2.0, 4.0, p, q, p2};
  ASSERT_EQ(s.trials.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(s.trials[k], expected[k], 1e-15) << k;
  EXPECT_NEAR(s.ctx.stepLength, p, 1e-15);
  EXPECT_NEAR(s.x, p, 1e-15);
  EXPECT_NEAR(s.ctx.f, (p - 2.8) * (p - 2.8), 1e-15);
  EXPECT_EQ(s.ctx.lineSearchCount, 1);
}

TEST(SearchStepGolden, ParabolaGivesExactMinimumWhenInteriorPointIsBest) {
  // Minimum at 2.6: after the bracket [2, 4], p = 2.764 is best, and the
  // parabola through (0, f0), (p, fp), (q, fq) of a quadratic is exact.
  LineFixture s([](double t) { return (t - 2.6) * (t - 2.6); });
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_NEAR(s.ctx.stepLength, 2.6, 1e-12);
  EXPECT_NEAR(s.ctx.f, 0.0, 1e-20);
}

TEST(SearchStepGolden, MonotoneDecreaseStopsAfterNineExpansions) {
  LineFixture s([](double t) { return -t; });
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_EQ(s.ctx.stepLength, 512.0);
  EXPECT_EQ(s.trials.size(), 10u);
  EXPECT_EQ(s.ctx.f, -512.0);
}

TEST(SearchStepGolden, FailureDuringExpansionReturnsToLastGoodStep) {
  LineFixture s([](double t) { return -t; });
  s.fail_beyond = 3.0;
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_EQ(s.trials, (std::vector<double>{1.0, 2.0, 4.0, 2.0}));
  EXPECT_EQ(s.ctx.stepLength, 2.0);
  EXPECT_EQ(s.x, 2.0);
}

TEST(SearchStepGolden, NoFeasibleStepMakesNoCall) {
  LineFixture s([](double t) { return -t; });
  s.ctx.maxFeasibleStep = 0.0;
  s.ctx.stepLength = 0.7;
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_EQ(s.ctx.stepLength, 0.0);
  EXPECT_TRUE(s.trials.empty());
}

TEST(SearchStepGolden, FirstTrialNearMaximumStepIsAccepted) {
  LineFixture s([](double t) { return -t; });
  s.ctx.maxFeasibleStep = 1.05;
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_EQ(s.trials.size(), 1u);
  EXPECT_EQ(s.ctx.stepLength, 1.0);
}

TEST(SearchStepGolden, UphillDirectionFailsAndRestores) {
  LineFixture s([](double t) { return t * t; });
  EXPECT_EQ(SearchStepGolden(s.ctx), 1);
  EXPECT_EQ(s.x, 0.0);
  EXPECT_EQ(s.ctx.f, 0.0);
  EXPECT_EQ(s.ctx.stepLength, 0.0);
  EXPECT_LE(s.trials.size(), 20u);
}

TEST(SearchStepGolden, FifthSuccessfulSearchResetsDamping) {
  LineFixture s([](double t) { return -t; });
  s.ctx.lineSearchCount = 4;
  s.ctx.stepFactor = 0.5;
  ASSERT_EQ(SearchStepGolden(s.ctx), 0);
  EXPECT_EQ(s.ctx.stepFactor, 1.0);
}

TEST(SearchStepBounded, UnlimitedDecreaseAcceptsTwelfthExpansion) {
  LineFixture s([](double t) { return -t; });
  ASSERT_EQ(SearchStepBounded(s.ctx), 0);
  EXPECT_EQ(s.ctx.stepLength, 1.0 + (std::pow(4.0, 12) - 1.0) / 3.0);
  EXPECT_EQ(s.trials.size(), 13u);
}

TEST(SearchStepBounded, RisingViolationSendsExpansionIntoReduction) {
  LineFixture s([](double t) { return -t; });
  s.LimitByRow(1.0 + 1e-12);  // a hair above 1 absorbs the rounding of (1 + 0.618) 0.618
  s.ctx.maxViolation = 0.0;
  ASSERT_EQ(SearchStepBounded(s.ctx), 0);
  // 1 improves; 2 violates by 1; the reduction starts at 1 + 0.618 and
  // shrinks by 0.618 to (1 + 0.618) 0.618 = 1.
  EXPECT_EQ(s.trials.size(), 4u);
  EXPECT_NEAR(s.ctx.stepLength, 1.0, 1e-15);
  EXPECT_LE(s.ctx.maxViolation, 1e-15);
}

TEST(SearchStepBounded, FirstTrialRaisingViolationIsNoImprovement) {
  LineFixture s([](double t) { return -t; });
  s.LimitByRow(0.7);
  s.ctx.maxViolation = 0.0;
  ASSERT_EQ(SearchStepBounded(s.ctx), 0);
  EXPECT_EQ(s.trials[0], 1.0);
  EXPECT_NEAR(s.trials[1], kGoldenLarge, 1e-15);
  EXPECT_NEAR(s.ctx.stepLength, kGoldenLarge, 1e-15);
}

TEST(SearchStepBounded, ViolationAboveReferenceEverywhereFails) {
  LineFixture s([](double t) { return -t; });
  s.LimitByRow(-1.0);  // x <= -1: every trial t > 0 violates by more than at 0
  s.ctx.maxViolation = 1.0;
  EXPECT_EQ(SearchStepBounded(s.ctx), 1);
  EXPECT_EQ(s.x, 0.0);
  EXPECT_EQ(s.ctx.maxViolation, 1.0);
  EXPECT_EQ(s.ctx.f, 0.0);
}

}  // namespace
}  // namespace kestrel::optimizer
