// The optimiser's likelihood objective: minus log L and minus its gradient,
// one pass per point (an objective call keeps the gradient for the gradient
// call at the same point), the gradient failing alone still leaves the
// objective; the difference Hessian of -log L for a quadratic log L is
// its exact Hessian, and one-sided at the edge of the domain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "variance/likelihood_objective.h"

namespace kestrel::variance {
namespace {

// log L = -(x0 - 1)^2 - 2 (x1 + 0.5)^2 - x0 x1, defined for x0 > -1; the
// gradient refused for x1 > 10.
class QuadraticLikelihood final : public LikelihoodModel {
 public:
  int passes = 0;
  int gradient_passes = 0;  // passes that formed the gradient
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    ++passes;
    if (!(x[0] > -1)) return false;
    value = -(x[0] - 1) * (x[0] - 1) - 2 * (x[1] + 0.5) * (x[1] + 0.5) - x[0] * x[1];
    return true;
  }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> g) override {
    ++passes;
    ++gradient_passes;
    if (!(x[0] > -1) || x[1] > 10) return false;
    g[0] = -2 * (x[0] - 1) - x[1];
    g[1] = -4 * (x[1] + 0.5) - x[0];
    return true;
  }
  bool LogLikelihoodAndGradient(std::span<const double> x, double& value, std::span<double> g) override {
    const int before = passes;
    const bool ok = LogLikelihood(x, value) && LogLikelihoodGradient(x, g);
    passes = before + 1;
    gradient_passes = gradient_passes > 0 ? gradient_passes : 1;
    return ok;
  }
};

// A caller that wants the value alone (the grid of a second start) gets it
// from the pass for log L alone, the same value as Objective(); the point
// the optimiser last evaluated stays kept, and is answered without a pass.
TEST(LikelihoodObjectiveTest, ValueAloneTakesThePassWithoutTheGradientAndKeepsThePoint) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> kept = {0.5, 2.0};
  double f = 0;
  ASSERT_TRUE(objective.Objective(kept, f));
  const int gradient_passes = model.gradient_passes;
  const std::vector<double> other = {0.25, -1.0};
  double alone = 0;
  ASSERT_TRUE(objective.ObjectiveValue(other, alone));
  EXPECT_EQ(model.gradient_passes, gradient_passes);
  EXPECT_EQ(model.passes, 2);
  double full = 0;
  QuadraticLikelihood fresh;
  LikelihoodObjective reference(fresh);
  ASSERT_TRUE(reference.Objective(other, full));
  EXPECT_EQ(alone, full);
  // The kept point needs no pass, by either call.
  double again = 0;
  ASSERT_TRUE(objective.ObjectiveValue(kept, again));
  EXPECT_EQ(again, f);
  std::vector<double> g(2);
  ASSERT_TRUE(objective.Gradient(kept, g));
  EXPECT_EQ(model.passes, 2);
  // Where log L does not exist, neither call has a value.
  const std::vector<double> outside = {-2.0, 0.0};
  EXPECT_FALSE(objective.ObjectiveValue(outside, alone));
  EXPECT_FALSE(objective.Objective(outside, alone));
}

TEST(LikelihoodObjectiveTest, OnePassServesTheObjectiveAndTheGradientAtAPoint) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> x = {0.5, 2.0};
  double f = 0;
  std::vector<double> g(2);
  ASSERT_TRUE(objective.Objective(x, f));
  ASSERT_TRUE(objective.Gradient(x, g));
  EXPECT_EQ(model.passes, 1);
  EXPECT_DOUBLE_EQ(f, 0.25 + 2 * 6.25 + 1.0);
  EXPECT_DOUBLE_EQ(g[0], -(-2 * (0.5 - 1) - 2.0));
  EXPECT_DOUBLE_EQ(g[1], -(-4 * 2.5 - 0.5));
  ASSERT_TRUE(objective.Objective(x, f));
  EXPECT_EQ(model.passes, 1);
  const std::vector<double> y = {0.5, 2.5};
  ASSERT_TRUE(objective.Gradient(y, g));
  EXPECT_EQ(model.passes, 2);
  EXPECT_DOUBLE_EQ(g[1], -(-4 * 3.0 - 0.5));
}

TEST(LikelihoodObjectiveTest, AGradientThatFailsAloneLeavesTheObjective) {
  QuadraticLikelihood model;
  LikelihoodObjective objective(model);
  const std::vector<double> x = {0.0, 11.0};
  double f = 0;
  std::vector<double> g(2);
  EXPECT_TRUE(objective.Objective(x, f));
  EXPECT_DOUBLE_EQ(f, 1.0 + 2 * 11.5 * 11.5);
  EXPECT_FALSE(objective.Gradient(x, g));
  const std::vector<double> outside = {-2.0, 0.0};
  EXPECT_FALSE(objective.Objective(outside, f));
}

TEST(LikelihoodObjectiveTest, DifferenceHessianOfAQuadraticIsExactAndOneSidedAtTheEdge) {
  QuadraticLikelihood model;
  std::vector<double> packed(3), work(6);
  // -log L has Hessian [2 1; 1 4].
  ASSERT_TRUE(DifferenceLikelihoodHessian(model, std::vector<double>{0.3, -0.2}, packed, work));
  EXPECT_NEAR(packed[0], 2.0, 1e-8);
  EXPECT_NEAR(packed[1], 1.0, 1e-8);
  EXPECT_NEAR(packed[2], 4.0, 1e-8);
  // At x0 = -1 + 1e-9 the step below leaves the domain: forward differences.
  ASSERT_TRUE(DifferenceLikelihoodHessian(model, std::vector<double>{-1.0 + 1e-9, 0.0}, packed, work));
  EXPECT_NEAR(packed[0], 2.0, 1e-6);
  EXPECT_NEAR(packed[1], 1.0, 1e-6);
}

}  // namespace
}  // namespace kestrel::variance
