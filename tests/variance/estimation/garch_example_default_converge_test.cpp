// Models of the GARCH example data (examples/data/garch.csv, model r = x):
// the three whose ARCH(infinity) weights are constrained by nonlinear
// constraints, GARCH=(Q=2,P=1,MEAN=LOG), GARCH=(Q=(1,3),P=1) and
// GARCH=(Q=3,P=1), fitted by
// sequential quadratic programming, and GARCH(1,1) under bounds, fitted by
// the quasi-Newton technique, whose GARCH1 bound is reached and released
// on the way. At the
// default CONVERGE=0.001 and MAXITER= they must end "converged" at the
// maximum: the test first finds the maximum with CONVERGE=1e-12 and checks
// it by the optimality of its own likelihood (garch_fit_cases.h: relative
// projected gradient below 1e-5, multipliers of the right sign, no better
// feasible point nearby), then asks the default run for the right
// multiplier signs, a relative gradient of the order of the tolerance and a
// log-likelihood within 0.01 of that maximum. The runs used to stop
// "converged" 6.9 and 8.2 units below it, where the model's measure |g'd|
// had fallen below the tolerance while the largest Lagrangian-gradient
// component was 8.7 and 28.5; GARCH(1,1) stopped 0.054 below it (without
// the regressor 5.6 below) after the factor had been rebuilt at the
// release of its bound. GARCH=(Q=3,P=1) stopped "converged" 5.9 below it
// (-792.49), on a long flat valley where the relative gradient was within
// CONVERGE= and the Hessian had a direction of negative curvature.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

constexpr double kExampleDefaultConverge = 0.001;
constexpr double kExampleLikelihoodGap = 0.01;
// The optimiser judges the gradient of its scaled parameters; the oracle
// reads the model's own.
constexpr double kExampleGradientAllowance = 5 * kExampleDefaultConverge;

std::vector<FitCase> ExampleModels() {
  std::vector<FitCase> models;
  {
    FitCase c;
    c.name = "TwoArchLagsLogInMean";
    c.arch = {1, 2};
    c.in_mean = true;
    c.mean_form = variance::ArchMeanForm::kLog;
    models.push_back(c);
  }
  {
    FitCase c;
    c.name = "ArchLagsOneAndThree";
    c.arch = {1, 3};
    models.push_back(c);
  }
  {
    FitCase c;
    c.name = "Garch11";
    models.push_back(c);
  }
  {
    FitCase c;
    c.name = "ArchLagsOneToThree";
    c.arch = {1, 2, 3};
    models.push_back(c);
  }
  return models;
}

class GarchExampleDefaultConverge : public ::testing::TestWithParam<FitCase> {};

TEST_P(GarchExampleDefaultConverge, EndsAtTheMaximum) {
  const FitCase& c = GetParam();
  const FitData d = GarchExampleData();
  ASSERT_EQ(d.data.y.size(), 600u);
  const std::vector<double> start = PreliminaryFor(c, d);

  variance::GarchEstimationRequest tight = RequestFor(c, d);
  tight.start = start;
  const variance::GarchEstimationResult maximum = variance::EstimateGarch(tight);
  ASSERT_EQ(maximum.status, kestrel::variance::DriverStatus::kEstimatesStand);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(tight.settings,
                                                                       tight.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality at_maximum = CheckOptimality(c, d, shape, set, maximum.active, maximum.estimates);
  ASSERT_LT(at_maximum.projected_gradient, 1e-5);
  ASSERT_GE(at_maximum.worst_multiplier, -1e-7);
  ASSERT_LE(at_maximum.best_gain, 1e-9);
  const double best = OracleLogLikelihood(c, d, maximum.estimates);

  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.start = start;
  request.converge = kExampleDefaultConverge;
  request.max_iterations = variance::GarchEstimationRequest{}.max_iterations;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.estimates_stand);
  EXPECT_EQ(result.status_text, OutestStatus::kConverged)
      << "reason " << static_cast<int>(result.convergence.reason);
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, result.estimates);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LT(opt.projected_gradient, kExampleGradientAllowance);
  EXPECT_GE(OracleLogLikelihood(c, d, result.estimates), best - kExampleLikelihoodGap);
}

INSTANTIATE_TEST_SUITE_P(Models, GarchExampleDefaultConverge, ::testing::ValuesIn(ExampleModels()),
                         FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
