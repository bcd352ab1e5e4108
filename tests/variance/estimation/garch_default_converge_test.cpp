// GARCH fits at the default CONVERGE=: a converged point holds no bound the
// wrong way, and the example models end at the maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

// EstimateGarch at the default CONVERGE=0.001: a run that reports
// convergence stands at a point where no active bound or constraint pulls
// the wrong way for the test's own likelihood (garch_fit_cases.h). A bound
// the optimiser has just released (its multiplier had the wrong sign) must
// not end the run with "converged": the relative gradient it then reads
// belongs to the old free space, where the released parameter was held.
namespace kestrel::garch_fit {
namespace {

constexpr double kDefaultConverge = 0.001;

struct DefaultCase {
  FitCase fit;
  int rows = 600;
  unsigned seed = 1;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.fit.name; }

struct DefaultCaseNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.fit.name;
  }
};

// GARCH(1,1) with an intercept and a regressor on series whose first
// iterations push GARCH1 onto its bound at 0 before the likelihood pulls it
// back (seeds 19, 121, 150, 229), and two series where it never touches the
// bound (seeds 1, 2).
std::vector<DefaultCase> DefaultCases() {
  std::vector<DefaultCase> cases;
  for (unsigned seed : {1u, 2u, 19u, 121u, 150u, 229u}) {
    DefaultCase c;
    c.fit.name = "Garch11Seed" + std::to_string(seed);
    c.seed = seed;
    cases.push_back(c);
  }
  return cases;
}

class GarchDefaultConverge : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(GarchDefaultConverge, ConvergedPointHoldsNoBoundTheWrongWay) {
  const DefaultCase& c = GetParam();
  const FitData d = SimulateFitData(c.rows, false, c.seed);
  variance::GarchEstimationRequest request = RequestFor(c.fit, d);
  request.converge = kDefaultConverge;
  const std::vector<double> start = PreliminaryFor(c.fit, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.estimates_stand);
  ASSERT_EQ(result.status_text, OutestStatus::kConverged);
  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const Optimality opt = CheckOptimality(c.fit, d, shape, set, result.active, result.estimates);
  // Every active bound holds: log L would fall beyond it.
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  // Within reach of the optimum the default criterion asks for: the
  // relative gradient no worse than a tolerance of its own order.
  EXPECT_LT(opt.projected_gradient, 5e-3);
}

INSTANTIATE_TEST_SUITE_P(Models, GarchDefaultConverge, ::testing::ValuesIn(DefaultCases()),
                         DefaultCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit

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
