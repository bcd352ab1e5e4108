// The fit driver on a problem of its own, independent of the GARCH and
// HETERO likelihoods: y_i ~ N(mu, sigma^2), whose maximum is known in
// closed form (mu the mean, sigma^2 the mean squared deviation; with
// mu >= c above the mean, mu = c and sigma^2 the mean squared deviation
// from c). The driver must reach it, say where each parameter stands, and
// zero the covariance row of a parameter it leaves on a bound.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "variance/likelihood_fit_driver.h"

namespace kestrel::variance {
namespace {

// The unit tests run without a host: the run is timed by this clock.
double NoHostClock() { return 0.0; }

const std::vector<double> kY = {1.0, 2.0, 4.0, 3.5, 0.5, 2.5, 3.0, 1.5};

// log L of the normal sample, written from its density.
class NormalSample final : public LikelihoodModel {
 public:
  int ParameterCount() const override { return 2; }
  bool LogLikelihood(std::span<const double> x, double& value) override {
    const double mu = x[0], sigma = x[1];
    if (!(sigma > 0.0)) return false;
    double sum = 0.0;
    for (const double y : kY) sum += (y - mu) * (y - mu);
    const double n = static_cast<double>(kY.size());
    value = -n * std::log(sigma) - sum / (2.0 * sigma * sigma) - 0.5 * n * std::log(2.0 * std::numbers::pi);
    return true;
  }
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) override {
    const double mu = x[0], sigma = x[1];
    if (!(sigma > 0.0)) return false;
    double first = 0.0, second = 0.0;
    for (const double y : kY) {
      first += y - mu;
      second += (y - mu) * (y - mu);
    }
    const double n = static_cast<double>(kY.size());
    gradient[0] = first / (sigma * sigma);
    gradient[1] = -n / sigma + second / (sigma * sigma * sigma);
    return true;
  }
};

// The problem with an optional lower bound on mu; its covariance is a
// full matrix, so that the driver's zeroing of a held row shows.
class NormalProblem final : public LikelihoodProblem {
 public:
  explicit NormalProblem(std::vector<RestrictionRelation> relations) : relations_(std::move(relations)) {
    data_.start = {2.0, 1.5};
    data_.scaling = ParameterScaling({1.0, 1.0});
    data_.shape.parameter_count = 2;
    data_.shape.first_variance = 1;
    data_.shape.family = VarianceFamily::kNoConstraint;
    data_.constraints = BuildVarianceConstraintSet(data_.shape, relations_);
  }
  const LikelihoodProblemData& Data() const override { return data_; }
  LikelihoodModel& Model() override { return model_; }
  FinalLikelihoodPass FinalEvaluation(std::span<const double> x) override {
    FinalLikelihoodPass pass;
    pass.ok = model_.LogLikelihood(x, pass.log_likelihood);
    pass.statistics.used = static_cast<std::int64_t>(kY.size());
    return pass;
  }
  NonlinearCovariance Covariance(LikelihoodCovarianceInput /*input*/,
                                 const optimizer::OptimizerOutcome& /*outcome*/,
                                 bool /*limit_reached*/) override {
    NonlinearCovariance c;
    c.covariance = {0.25, 0.01, 0.125};
    c.parameter_status = {'1', '1'};
    c.df_parameters = 2;
    return c;
  }

 private:
  NormalSample model_;
  std::vector<RestrictionRelation> relations_;
  LikelihoodProblemData data_;
};

struct DriverCase {
  std::string name;
  bool bounded;  // mu >= 3 (above the mean 2.25)
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class LikelihoodFitDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(LikelihoodFitDriver, ReachesTheClosedFormMaximumAndMarksHeldParameters) {
  static const std::vector<double> kAtLeastRow = {1.0, 0.0};
  std::vector<RestrictionRelation> relations;
  if (GetParam().bounded) relations.push_back({kAtLeastRow, RelationKind::kAtLeast, 3.0});
  NormalProblem problem(relations);
  LikelihoodFitRequest request;
  request.clock = &NoHostClock;
  request.converge = 1e-12;  // the closed form is matched to 1e-5
  std::vector<ReportedMessage> log;
  request.preparation_findings = [&log](const Findings& found) {
    for (const Finding& finding : found.Items()) log.push_back(finding.AsReported());
  };
  LikelihoodFitResult result;
  result.call_limit = FunctionCallLimit(request.max_iterations);

  FitLikelihood(problem, request, result);

  ASSERT_EQ(result.status, DriverStatus::kEstimatesStand);
  ASSERT_TRUE(result.estimates_stand);
  double mean = 0.0;
  for (const double y : kY) mean += y;
  mean /= static_cast<double>(kY.size());
  const double mu = GetParam().bounded ? 3.0 : mean;
  double squares = 0.0;
  for (const double y : kY) squares += (y - mu) * (y - mu);
  const double sigma = std::sqrt(squares / static_cast<double>(kY.size()));
  EXPECT_NEAR(result.estimates[0], mu, 1e-5);
  EXPECT_NEAR(result.estimates[1], sigma, 1e-5);
  double expected_log_likelihood = 0.0;
  NormalSample model;
  ASSERT_TRUE(model.LogLikelihood(std::vector<double>{mu, sigma}, expected_log_likelihood));
  EXPECT_NEAR(result.log_likelihood, expected_log_likelihood, 1e-8);

  ASSERT_EQ(result.parameter_state.size(), 2u);
  EXPECT_EQ(result.parameter_state[1], GarchParameterState::kFree);
  ASSERT_TRUE(result.covariance_computed);
  if (GetParam().bounded) {
    // On its bound mu has no variance of its own: row and column zero.
    EXPECT_EQ(result.parameter_state[0], GarchParameterState::kAtLower);
    EXPECT_EQ(result.active_count, 1);
    EXPECT_EQ(result.covariance[PackedIndex(0, 0)], 0.0);
    EXPECT_EQ(result.covariance[PackedIndex(1, 0)], 0.0);
  } else {
    EXPECT_EQ(result.parameter_state[0], GarchParameterState::kFree);
    EXPECT_EQ(result.active_count, 0);
    EXPECT_EQ(result.covariance[PackedIndex(1, 0)], 0.01);
  }
  EXPECT_EQ(result.covariance[PackedIndex(1, 1)], 0.125);
  // AIC = 2 (-log L + parameters).
  EXPECT_NEAR(result.criteria.aic, 2.0 * (-result.log_likelihood + 2.0), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, LikelihoodFitDriver,
                         ::testing::Values(DriverCase{"Free", false}, DriverCase{"MuOnItsLowerBound", true}),
                         [](const ::testing::TestParamInfo<DriverCase>& case_info) {
                           return case_info.param.name;
                         });

}  // namespace
}  // namespace kestrel::variance
