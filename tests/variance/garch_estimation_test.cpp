// EstimateGarch at the estimates of a table of models (every TYPE=, Student
// t, ARCH-in-mean, two AR lags, subset ARCH lags, the trust region, HETERO
// terms in the variance under each type and COEF=): the
// estimates are optimal for the test's own likelihood (garch_fit_cases.h),
// the log-likelihood and the fit statistics are the oracle's there.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "garch_fit_cases.h"
#include "kernels/vector_kernels.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"

namespace kestrel::garch_fit {
namespace {

using variance::ArchMeanForm;
using variance::GarchTechnique;

constexpr int kRows = 600;
constexpr unsigned kSeed = 20261215;

std::vector<FitCase> OptimalityCases() {
  std::vector<FitCase> cases;
  const auto add = [&](const char* name) -> FitCase& {
    cases.push_back({});
    cases.back().name = name;
    return cases.back();
  };
  add("NelsonCaoDefault");
  add("Nonnegative").kind = GarchKind::kNonnegative;
  add("NoConstraint").kind = GarchKind::kNoConstraint;
  add("Stationary").kind = GarchKind::kStationary;
  add("Integrated").kind = GarchKind::kIntegrated;
  add("Egarch").type = VarianceModelType::kEgarch;
  add("Qgarch").type = VarianceModelType::kQgarch;
  add("Tgarch").type = VarianceModelType::kTgarch;
  add("Pgarch").type = VarianceModelType::kPgarch;
  {
    FitCase& c = add("StudentT");
    c.student = true;
    c.student_data = true;
  }
  {
    FitCase& c = add("ArchInMeanSqrt");
    c.in_mean = true;
  }
  {
    FitCase& c = add("ArchInMeanLog");
    c.in_mean = true;
    c.mean_form = ArchMeanForm::kLog;
    c.arch = {1, 2};
  }
  add("TwoArLags").ar = {1, 2};
  {
    FitCase& c = add("SubsetArchLagsWithWeights");
    c.arch = {1, 3};
  }
  {
    FitCase& c = add("ArchOneToThreeWithWeights");
    c.arch = {1, 2, 3};
  }
  {
    FitCase& c = add("TrustRegion");
    c.technique = GarchTechnique::kTrustRegion;
    c.ar = {1};
  }
  {
    FitCase& c = add("ArOneStudentT");
    c.ar = {1};
    c.student = true;
    c.student_data = true;
  }
  // Two HETERO terms in the variance (one the data depend on, one they do
  // not), with missing HETERO values, under every type and COEF= value.
  const auto hetero = [&](const char* name) -> FitCase& {
    FitCase& c = add(name);
    c.hetero = true;
    return c;
  };
  hetero("NelsonCaoHetero");
  hetero("NonnegativeHetero").kind = GarchKind::kNonnegative;
  hetero("StationaryHetero").kind = GarchKind::kStationary;
  hetero("IntegratedHetero").kind = GarchKind::kIntegrated;
  hetero("EgarchHetero").type = VarianceModelType::kEgarch;
  hetero("QgarchHetero").type = VarianceModelType::kQgarch;
  hetero("TgarchHetero").type = VarianceModelType::kTgarch;
  {
    // On the common series the power model's LAMBDA falls to 0.09, where
    // |e|^(2 LAMBDA) has an unbounded slope at e = 0 and the likelihood
    // is not smooth in the regression coefficients: a series whose fit
    // keeps LAMBDA away from there.
    FitCase& c = hetero("PgarchHetero");
    c.type = VarianceModelType::kPgarch;
    c.seed = 2;
  }
  hetero("ArOneHetero").ar = {1};
  hetero("HeteroUnrestricted").coef = variance::HeteroCoefficients::kUnrestricted;
  hetero("HeteroZero").coef = variance::HeteroCoefficients::kZero;
  hetero("HeteroUnit").coef = variance::HeteroCoefficients::kUnit;
  {
    FitCase& c = hetero("HeteroStudentT");
    c.student = true;
    c.student_data = true;
  }
  hetero("HeteroTrustRegion").technique = GarchTechnique::kTrustRegion;
  return cases;
}

class GarchFitOptimality : public ::testing::TestWithParam<FitCase> {};

TEST_P(GarchFitOptimality, EstimatesAreOptimalForTheOracle) {
  const FitCase& c = GetParam();
  const FitData d = FitDataFor(c, kRows, c.seed != 0 ? c.seed : kSeed);
  variance::GarchEstimationRequest request = RequestFor(c, d);
  const std::vector<double> start = PreliminaryFor(c, d);
  request.start = start;
  const variance::GarchEstimationResult result = variance::EstimateGarch(request);
  ASSERT_EQ(result.status, 0);
  ASSERT_TRUE(result.estimates_stand);
  // Converged, or questionable (CONVERGE=1e-12 asks more than rounding may
  // allow): the optimality checks below decide.
  EXPECT_TRUE(result.status_text == variance::convergence_message::kTextConverged ||
              result.status_text == variance::convergence_message::kTextWarning)
      << "reason " << result.convergence.reason;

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
  for (const variance::ActiveConstraint& a : result.active) {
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

INSTANTIATE_TEST_SUITE_P(Models, GarchFitOptimality, ::testing::ValuesIn(OptimalityCases()), FitCaseNamer{});

}  // namespace
}  // namespace kestrel::garch_fit
