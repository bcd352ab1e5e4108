// GARCH(1,1) and GARCH(1,2) fits on the default path (the host's engine
// through the bridge) started from INITIAL= values outside the feasible
// set. Where the likelihood is not defined at such a start (TYPE=STATIONARY
// with ARCH and GARCH coefficients summing above 1 has no pre-sample
// variance), the engine fails on its first evaluation; the own optimiser,
// which moves the start into the feasible set first, converges from it,
// and its end must be taken rather than the engine's failure. Starts the
// likelihood is defined at (a negative variance constant, a sum above 1
// under TYPE=INTEG or NELSON) must converge too. Judged on the test's own
// likelihood: the end is optimal (gradient in the cone of the active
// constraints, multipliers of the right sign, no better feasible point
// nearby).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bridge_step.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/engine_bridge_solver.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

struct InfeasibleStartCase {
  std::string name;
  GarchKind kind = GarchKind::kNelsonCao;
  std::vector<std::int32_t> garch{1};
  // Intercept, x, ARCH0, ARCH1, then the GARCH coefficients.
  std::vector<double> initial;
};

void PrintTo(const InfeasibleStartCase& c, std::ostream* os) { *os << c.name; }

class GarchInfeasibleInitialDefaultPath : public ::testing::TestWithParam<InfeasibleStartCase> {
 protected:
  testing_support::BridgeStep step_;
};

TEST_P(GarchInfeasibleInitialDefaultPath, ConvergesAtAMaximum) {
  ASSERT_TRUE(step_.loaded());
  const InfeasibleStartCase& p = GetParam();
  FitCase c;
  c.name = p.name;
  c.kind = p.kind;
  c.garch = p.garch;
  const FitData d = SimulateFitData(300, false, 7);

  variance::EngineBridgeSettings settings;
  settings.bridge = step_.bridge();
  variance::EngineBridgeSolver solver(settings);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  request.converge = 1e-8;
  request.max_iterations = 200;
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  request.initial = p.initial;
  request.engine = &solver;
  const variance::GarchEstimationResult fit = variance::EstimateGarch(request);
  EXPECT_TRUE(solver.ran());
  ASSERT_TRUE(fit.estimates_stand) << "the fit has no estimates";
  EXPECT_TRUE(variance::ConvergedRunEnd(fit.convergence));

  const variance::VarianceModelShape shape = variance::ShapeOfSettings(request.settings,
                                                                       request.hetero_coefficients, false);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  ASSERT_TRUE(std::isfinite(OracleLogLikelihood(c, d, fit.estimates)));
  const Optimality opt = CheckOptimality(c, d, shape, set, fit.active, fit.estimates);
  EXPECT_LT(opt.projected_gradient, 1e-4);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LE(opt.best_gain, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, GarchInfeasibleInitialDefaultPath,
    ::testing::Values(
        InfeasibleStartCase{"StationarySumAboveOne", GarchKind::kStationary, {1}, {0, 1, 1, 0.6, 0.6}},
        InfeasibleStartCase{
            "StationaryTwoGarchLagsSumAboveOne", GarchKind::kStationary, {1, 2}, {0, 1, 1, 0.6, 0.3, 0.3}},
        InfeasibleStartCase{"StationaryNegativeConstant", GarchKind::kStationary, {1}, {0, 1, -1, 0.3, 0.3}},
        InfeasibleStartCase{
            "NonnegativeNegativeConstant", GarchKind::kNonnegative, {1}, {0, 1, -0.5, 0.2, 0.6}},
        InfeasibleStartCase{"IntegratedSumAboveOne", GarchKind::kIntegrated, {1}, {0, 1, 1, 0.6, 0.6}},
        InfeasibleStartCase{"NelsonCaoSumAboveOne", GarchKind::kNelsonCao, {1}, {0, 1, 1, 0.6, 0.6}},
        InfeasibleStartCase{"NelsonCaoNegativeArch", GarchKind::kNelsonCao, {1}, {0, 1, 1, -0.2, 0.6}}),
    [](const ::testing::TestParamInfo<InfeasibleStartCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestrel::garch_fit
