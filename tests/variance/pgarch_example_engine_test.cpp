// PGARCH(2,1) on the GARCH example data (examples/data/garch.csv, model
// r = x) at the procedure's defaults, on the default path (the host's
// engine through the bridge). The engine stopped "questionable" at
// log L = -787.612, 1.17 below the own optimiser's -786.447: in a region of
// small power (LAMBDA 0.23) where |e|^(2 LAMBDA) has an unbounded slope at
// e = 0, on a cusp of the regression coefficients (standard errors 5e-9,
// t values of 2.5e6). The default path must end converged, at a
// log-likelihood at least as high as the own optimiser's from the same
// start, at a point the test's own likelihood finds optimal (relative
// projected gradient of the order of the criterion, multipliers of the
// right sign) and within 0.01 of the maximum a tight run finds and the
// oracle confirms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "garch_fit_cases.h"
#include "tests/support/bridge_step.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kDefaultConverge = 0.001;
constexpr double kGradientAllowance = 5 * kDefaultConverge;
constexpr double kLikelihoodGap = 0.01;

TEST(PgarchExampleOnTheEngine, ConvergesAtLeastAsHighAsTheOwnOptimiser) {
  testing_support::BridgeStep step;
  ASSERT_TRUE(step.loaded());
  FitCase c;
  c.name = "PgarchTwoArchLags";
  c.type = VarianceModelType::kPgarch;
  c.arch = {1, 2};
  const FitData d = GarchExampleData();
  ASSERT_EQ(d.data.y.size(), 600u);
  const std::vector<double> start = PreliminaryFor(c, d);
  const variance::GarchEstimationRequest defaults;

  // The maximum, by a tight run of the own optimiser, confirmed by the oracle.
  variance::GarchEstimationRequest tight = RequestFor(c, d);
  tight.start = start;
  const variance::GarchEstimationResult maximum = variance::EstimateGarch(tight);
  ASSERT_TRUE(maximum.estimates_stand);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(tight.settings,
                                                                       tight.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality at_maximum = CheckOptimality(c, d, shape, set, maximum.active, maximum.estimates);
  ASSERT_LT(at_maximum.projected_gradient, 1e-5);
  ASSERT_GE(at_maximum.worst_multiplier, -1e-7);
  const double best = OracleLogLikelihood(c, d, maximum.estimates);

  // The own optimiser at the defaults.
  variance::GarchEstimationRequest own_request = RequestFor(c, d);
  own_request.start = start;
  own_request.converge = kDefaultConverge;
  own_request.max_iterations = defaults.max_iterations;
  const variance::GarchEstimationResult own = variance::EstimateGarch(own_request);
  ASSERT_TRUE(own.estimates_stand);

  // The default path at the defaults (no CONVERGE= or MAXITER= written).
  variance::EngineBridgeSettings settings;
  settings.bridge = step.bridge();
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.start = start;
  request.converge = kDefaultConverge;
  request.max_iterations = defaults.max_iterations;
  request.engine = &solver;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, variance::DriverStatus::kEstimatesStand)
      << "bridge status " << solver.BridgeStatus();
  EXPECT_TRUE(solver.ran());
  EXPECT_EQ(result.status_text, OutestStatus::kConverged)
      << "reason " << static_cast<int>(result.convergence.reason) << ", log L " << result.log_likelihood;
  const double scale = std::fabs(best);
  EXPECT_GE(result.log_likelihood, own.log_likelihood - 1e-12 * scale);
  EXPECT_GE(result.log_likelihood, best - kLikelihoodGap);
  EXPECT_NEAR(result.log_likelihood, OracleLogLikelihood(c, d, result.estimates), 1e-9 * scale);
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
  EXPECT_LT(opt.projected_gradient, kGradientAllowance);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_TRUE(result.covariance_computed);
}

}  // namespace
}  // namespace kestrel::garch_fit
