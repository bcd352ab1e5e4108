// EstimateGarch at the estimates of the table of models (garch_fit_cases.h:
// every TYPE=, Student t, ARCH-in-mean, two AR lags, subset ARCH lags, the
// trust region, HETERO terms in the variance under each type and COEF=): the
// estimates are optimal for the test's own likelihood (garch_fit_cases.h),
// the log-likelihood and the fit statistics are the oracle's there.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/vector_kernels.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

using variance::GarchTechnique;

class GarchFitOptimality : public ::testing::TestWithParam<FitCase> {};

TEST_P(GarchFitOptimality, EstimatesAreOptimalForTheOracle) {
  const FitCase& c = GetParam();
  const FitData d = FitTableDataFor(c);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, kestrel::variance::DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.estimates_stand);
  // Converged, or questionable (CONVERGE=1e-12 asks more than rounding may
  // allow): the optimality checks below decide.
  EXPECT_TRUE(result.status_text == OutestStatus::kConverged || result.status_text == OutestStatus::kWarning)
      << "reason " << static_cast<int>(result.convergence.reason);

  const variance::VarianceModelShape shape = variance::ShapeOfSettings(
      request.settings, request.hetero_coefficients, c.technique == GarchTechnique::kTrustRegion);
  const variance::VarianceConstraintSet set = variance::BuildVarianceConstraintSet(shape, {});
  const std::vector<double>& x = result.estimates;
  const Optimality opt = CheckOptimality(c, d, shape, set, result.active, x);
  EXPECT_LT(opt.projected_gradient, 1e-5);
  EXPECT_GE(opt.worst_multiplier, -1e-7);
  EXPECT_LE(opt.best_gain, 1e-9);
  EXPECT_GT(opt.points_tried, static_cast<int>(x.size()));

  // The reported fit is the oracle's at the estimates.
  const go::Answer oracle = go::Evaluate(OracleModel(c, d.mse, x, d.hetero_means), d.data);
  ASSERT_TRUE(oracle.ok);
  const double scale = std::fabs(oracle.ll);
  EXPECT_NEAR(result.log_likelihood, oracle.ll, 1e-9 * scale);
  EXPECT_EQ(result.statistics.used, oracle.n);
  EXPECT_NEAR(result.statistics.sse, oracle.sse, 1e-9 * oracle.sse);
  EXPECT_NEAR(result.skewness, oracle.skewness, 1e-8 * (1 + std::fabs(oracle.skewness)));
  EXPECT_NEAR(result.kurtosis, oracle.kurtosis, 1e-8 * oracle.kurtosis);
  const double m = result.df_parameters;
  const double nobs = static_cast<double>(oracle.n);
  EXPECT_EQ(result.df_parameters, static_cast<int>(x.size()) - result.active_count);
  EXPECT_NEAR(result.criteria.aic, -2 * oracle.ll + 2 * m, 1e-9 * scale);
  EXPECT_NEAR(result.criteria.sbc, -2 * oracle.ll + m * std::log(nobs), 1e-9 * scale);
  EXPECT_NEAR(result.criteria.hqc, -2 * oracle.ll + 2 * m * std::log(std::log(nobs)), 1e-9 * scale);
  // Multipliers the optimiser reports have the sign of an active inequality.
  for (const optimizer::ActiveConstraint& a : result.active) {
    if (IsMissingValue(a.multiplier) || IsEquality(set, a)) continue;
    EXPECT_GE(a.multiplier, -1e-7 * scale)
        << "constraint kind " << static_cast<int>(a.kind) << " " << a.index;
  }
  // A covariance with positive variances for the free parameters.
  ASSERT_TRUE(result.covariance_computed);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = result.covariance[i * (i + 3) / 2];
    if (result.parameter_state[i] == variance::GarchParameterState::kFree) {
      EXPECT_GT(v, 0.0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GarchFitOptimality, ::testing::ValuesIn(GarchModelTable()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
