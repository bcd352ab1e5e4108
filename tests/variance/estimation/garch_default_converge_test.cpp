// EstimateGarch at the default CONVERGE=0.001: a run that reports
// convergence stands at a point where no active bound or constraint pulls
// the wrong way for the test's own likelihood (garch_fit_cases.h). A bound
// the optimiser has just released (its multiplier had the wrong sign) must
// not end the run with "converged": the relative gradient it then reads
// belongs to the old free space, where the released parameter was held.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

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
