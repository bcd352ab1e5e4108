// A parameter fixed by its bounds, solved through the host's engine bridge:
// the active set the solve returns gives it the multiplier the optimality
// conditions require (the Lagrangian gradient's component on it, as the
// optimiser's own active set does for a fixed parameter). The engine removes
// fixed parameters from its problem and the multiplier once came back 0,
// which left a stationarity residual the size of the gradient component.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "garch_fit_cases.h"
#include "optimizer/framework/objective_functions.h"
#include "tests/support/bridge_step.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"

namespace kestrel::variance {
namespace {

// f(x) = (x1 + 1)^2 + (x2 - 2)^2 + (x2 - x3)^2 with x1 >= 0 and x3 fixed at
// 0.5. By hand: the minimum is at (0, 1.25, 0.5), where grad f =
// (2, 0, -1.5); x1's lower bound holds 2 and the fixed x3 holds -1.5.
class HeldQuadratic final : public optimizer::ObjectiveFunctions {
 public:
  bool Objective(std::span<const double> x, double& value) override {
    value = (x[0] + 1) * (x[0] + 1) + (x[1] - 2) * (x[1] - 2) + (x[1] - x[2]) * (x[1] - x[2]);
    return true;
  }
  bool Gradient(std::span<const double> x, std::span<double> g) override {
    g[0] = 2 * (x[0] + 1);
    g[1] = 2 * (x[1] - 2) + 2 * (x[1] - x[2]);
    g[2] = -2 * (x[1] - x[2]);
    return true;
  }
};

TEST(EngineBridgeFixedMultiplier, AFixedParameterHoldsItsGradientComponent) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  HeldQuadratic functions;
  const double none = std::numeric_limits<double>::max();
  const std::vector<double> start = {1, 1, 0.5};
  const std::vector<double> lower = {0, -none, 0.5};
  const std::vector<double> upper = {none, none, 0.5};
  optimizer::OptimizerRequest request;
  request.problem.start = start;
  request.problem.linear.lower = lower;
  request.problem.linear.upper = upper;
  request.problem.functions = &functions;
  EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  EngineBridgeSolver solver(settings);
  const optimizer::OptimizerOutcome outcome = solver.Solve(request);

  ASSERT_TRUE(solver.ran());
  ASSERT_EQ(outcome.solution.size(), 3u);
  EXPECT_NEAR(outcome.solution[0], 0.0, 1e-7);
  EXPECT_NEAR(outcome.solution[1], 1.25, 1e-6);
  EXPECT_EQ(outcome.solution[2], 0.5);
  std::vector<double> g(3);
  ASSERT_TRUE(functions.Gradient(outcome.solution, g));
  using Kind = optimizer::ActiveConstraint::Kind;
  int fixed = 0;
  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    if (a.kind != Kind::kFixed) continue;
    ++fixed;
    EXPECT_EQ(a.index, 2);
    EXPECT_NEAR(a.multiplier, g[2], 1e-6 * std::fabs(g[2]));
    EXPECT_NEAR(a.multiplier, -1.5, 1e-5);
  }
  EXPECT_EQ(fixed, 1);
  // Stationarity with the returned multipliers: grad f = sum of the held
  // bounds' multipliers times their normals (+e_i at a lower bound or a
  // fixed parameter, -e_i at an upper bound), to the solution's accuracy.
  std::vector<double> residual = g;
  for (const optimizer::ActiveConstraint& a : outcome.active_set) {
    const auto i = static_cast<std::size_t>(a.index);
    if (a.kind == Kind::kLowerBound || a.kind == Kind::kFixed) residual[i] -= a.multiplier;
    if (a.kind == Kind::kUpperBound) residual[i] += a.multiplier;
  }
  for (double r : residual) EXPECT_LT(std::fabs(r), 1e-5);
}

}  // namespace
}  // namespace kestrel::variance

namespace kestrel::garch_fit {
namespace {

// A GARCH(1,1) fit on the default engine with RESTRICT x = 0.3 (one
// coefficient: a fixed bound): the slope's multiplier is the gradient of
// -log L there, by the likelihood written in the test from its definition,
// and the estimates are optimal under the restriction.
TEST(EngineBridgeFixedMultiplier, ARestrictedGarchSlopeHoldsTheLikelihoodGradient) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  FitCase c;
  c.name = "Garch11";
  c.kind = GarchKind::kNonnegative;
  const FitData d = SimulateFitData(500, false, 20261216u);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  variance::EngineBridgeSolver solver(settings);
  request.engine = &solver;
  const int slope = 1;
  const std::vector<double> row = {0.0, 1.0, 0.0, 0.0, 0.0};
  const variance::RestrictionRelation relation{row, variance::RelationKind::kEqual, 0.3};
  request.restrictions = {&relation, 1};
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);

  ASSERT_TRUE(solver.ran());
  ASSERT_EQ(result.status, variance::DriverStatus::kEstimatesStand);
  ASSERT_EQ(result.estimates.size(), row.size());
  EXPECT_EQ(result.estimates[slope], 0.3);
  const std::vector<double> gradient = OracleGradient(c, d, result.estimates);  // of log L
  const double held = -gradient[slope];                                         // of -log L
  ASSERT_GT(std::fabs(held), 1.0);  // the restriction holds the slope away from its optimum
  int fixed = 0;
  for (const optimizer::ActiveConstraint& a : result.active) {
    if (a.kind != optimizer::ActiveConstraint::Kind::kFixed) continue;
    ++fixed;
    EXPECT_EQ(a.index, slope);
    EXPECT_NEAR(a.multiplier, held, 1e-6 * std::fabs(held));
  }
  EXPECT_EQ(fixed, 1);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {&relation, 1});
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_LE(opt.best_gain, 1e-9);
}

}  // namespace
}  // namespace kestrel::garch_fit
