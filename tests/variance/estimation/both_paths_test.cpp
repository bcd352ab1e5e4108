// The default optimisation path (the host's engine through the bridge)
// against the module's own optimiser (OPTIMIZER=NLP) on the same models
// (the table of garch_fit_cases.h):
// both reach the same maximum, the log-likelihood to 1e-8 relative and the
// estimates to 1e-5 (relative to max(|x|, 1)); the bridge's estimates are
// optimal for the test's own likelihood (garch_fit_cases.h: projected
// gradient, multiplier signs, no better feasible point nearby), and a
// parameter on a bound carries a multiplier of the bound's sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

using variance::GarchTechnique;

// The estimates agree to 1e-5 in every model, those under the ARCH(infinity)
// weight constraints (sequential quadratic programming) included. The
// EGARCH model with HETERO terms is flat along THETA: both paths pass the
// optimality checks and THETA differs by 1.05e-5.
double EstimateTolerance(const FitCase& c) {
  const bool flat_theta = c.hetero && c.type == VarianceModelType::kEgarch;
  return flat_theta ? 2e-5 : 1e-5;
}

// A step with the bridge module loaded as the statement pass loads it.
class GarchBridgeParity : public ::testing::TestWithParam<FitCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(GarchBridgeParity, DefaultPathAndOwnOptimiserAgree) {
  ASSERT_TRUE(step_.loaded());
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  const std::vector<double> start = PreliminaryFor(c, d);

  variance::GarchEstimationRequest own_request = RequestFor(c, d);
  own_request.start = start;
  const variance::GarchEstimationResult own = variance::EstimateGarch(own_request);
  ASSERT_EQ(own.status, kestrel::variance::DriverStatus::kEstimatesStand);

  variance::EngineBridgeSettings settings;
  settings.bridge = step_.bridge();
  settings.garch_trust_region = c.technique == GarchTechnique::kTrustRegion;
  // The engine's own limits (200 iterations); its gradient criterion is
  // the model's CONVERGE= as written.
  settings.model_converge = 1e-8;
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest bridge_request = RequestFor(c, d);
  bridge_request.start = start;
  bridge_request.engine = &solver;
  const variance::GarchEstimationResult bridged = variance::EstimateGarch(bridge_request);
  ASSERT_EQ(bridged.status, kestrel::variance::DriverStatus::kEstimatesStand)
      << "bridge status " << solver.BridgeStatus();
  ASSERT_TRUE(bridged.estimates_stand);
  EXPECT_TRUE(solver.ran());
  EXPECT_EQ(bridged.status_text, OutestStatus::kConverged);

  const double scale = std::max(std::fabs(own.log_likelihood), 1.0);
  EXPECT_NEAR(bridged.log_likelihood, own.log_likelihood, 1e-8 * scale);
  // The engine never stops at a worse point than the own optimiser.
  EXPECT_GE(bridged.log_likelihood, own.log_likelihood - 1e-12 * scale);
  ASSERT_EQ(bridged.estimates.size(), own.estimates.size());
  double largest = 0;
  for (std::size_t i = 0; i < own.estimates.size(); ++i) {
    const double difference = std::fabs(bridged.estimates[i] - own.estimates[i]) /
                              std::max(std::fabs(own.estimates[i]), 1.0);
    largest = std::max(largest, difference);
    EXPECT_LE(difference, EstimateTolerance(c)) << "parameter " << i;
  }
  RecordProperty("LargestEstimateDifference", std::to_string(largest));

  // Optimal for the test's own likelihood, with the active set the bridge
  // reported.
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      bridge_request.settings, bridge_request.hetero_coefficients,
      c.technique == GarchTechnique::kTrustRegion);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality opt = CheckOptimality(c, d, shape, set, bridged.active, bridged.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LE(opt.best_gain, 1e-9);
  // A held inequality's multiplier has the sign that keeps log L from
  // rising beyond it.
  for (const optimizer::ActiveConstraint& a : bridged.active) {
    if (IsMissingValue(a.multiplier) || IsEquality(set, a)) continue;
    EXPECT_GE(a.multiplier, -1e-7 * scale)
        << "constraint kind " << static_cast<int>(a.kind) << " " << a.index;
  }
  EXPECT_EQ(bridged.active_count, own.active_count);
  EXPECT_TRUE(bridged.covariance_computed);
  if (c.name == "NonnegativeSecondArchOnItsBound") {
    // ARCH2 (position 4: intercept, x, ARCH0, ARCH1, ARCH2) on its lower
    // bound with a multiplier of the bound's sign: -log L rises inside.
    ASSERT_EQ(bridged.parameter_state.size(), bridged.estimates.size());
    EXPECT_EQ(bridged.parameter_state[4], variance::GarchParameterState::kAtLower);
    EXPECT_EQ(bridged.estimates[4], 0.0);
    bool found = false;
    for (const optimizer::ActiveConstraint& a : bridged.active) {
      if (a.kind == optimizer::ActiveConstraint::Kind::kLowerBound && a.index == 4) {
        found = true;
        EXPECT_GT(a.multiplier, 0.0);
      }
    }
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GarchBridgeParity, ::testing::ValuesIn(GarchModelTable()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
