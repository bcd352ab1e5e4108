// A power GARCH fit whose LAMBDA falls near 0.09 on the common simulated
// series with HETERO terms. There (|e| - psi e)^(2 LAMBDA) has an unbounded
// slope at e = 0, so the log-likelihood has cusps in the regression
// coefficients and the quasi-Newton model of it is poor near the maximum.
// The run must either reach a point the oracle finds optimal (projected
// gradient, multiplier signs, no better point nearby) and say "converged",
// or say that it did not converge; never "converged" at a point the oracle
// can improve. The trust region stopped "converged" on GCONV, its predicted
// reduction made tiny by a difference Hessian taken across the cusps, with
// a relative projected gradient of 7e-4 and a better point 2e-7 (relative)
// away.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

constexpr int kPgarchRows = 600;
constexpr unsigned kCommonSeed = 20261215;  // the series of GarchFitOptimality's other cases

struct SmallPowerCase {
  std::string name;
  variance::GarchTechnique technique;
};

void PrintTo(const SmallPowerCase& c, std::ostream* os) { *os << c.name; }

class PgarchSmallPower : public ::testing::TestWithParam<SmallPowerCase> {};

TEST_P(PgarchSmallPower, ConvergedOnlyAtAnOptimum) {
  FitCase c;
  c.name = GetParam().name;
  c.hetero = true;
  c.type = VarianceModelType::kPgarch;
  c.technique = GetParam().technique;
  const FitData d = FitDataFor(c, kPgarchRows, kCommonSeed);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_TRUE(result.estimates_stand) << "status " << static_cast<int>(result.status);

  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      request.settings, request.hetero_coefficients, c.technique == variance::GarchTechnique::kTrustRegion);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const std::vector<double>& x = result.estimates;
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, x);
  const bool optimal = opt.projected_gradient < 1e-5 && opt.worst_multiplier >= -1e-7 &&
                       opt.best_gain <= 1e-9;
  const bool converged = result.status_text == OutestStatus::kConverged;
  EXPECT_TRUE(optimal || !converged) << "reported converged where the oracle finds projected gradient "
                                     << opt.projected_gradient << ", multiplier " << opt.worst_multiplier
                                     << " and a gain of " << opt.best_gain << " nearby";
  // A run that does not converge says why: questionable, or the limit.
  if (!converged) {
    EXPECT_TRUE(result.status_text == OutestStatus::kWarning ||
                result.status_text == OutestStatus::kIterationLimit)
        << static_cast<int>(result.status_text.value_or(OutestStatus::kFailed));
    EXPECT_NE(result.convergence.reason, variance::RunEndReason::kConverged);
  }
  // The reported log-likelihood is the oracle's at the estimates either way.
  const double ll = OracleLogLikelihood(c, d, x);
  EXPECT_NEAR(result.log_likelihood, ll, 1e-9 * std::fabs(ll));
}

INSTANTIATE_TEST_SUITE_P(
    Techniques, PgarchSmallPower,
    ::testing::Values(SmallPowerCase{"QuasiNewton", variance::GarchTechnique::kQuasiNewton},
                      SmallPowerCase{"TrustRegion", variance::GarchTechnique::kTrustRegion}),
    [](const ::testing::TestParamInfo<SmallPowerCase>& i) { return i.param.name; });

}  // namespace
}  // namespace kestrel::garch_fit
