// A restricted fit that converged while a second start reached a clearly
// higher point without converging ended at a lower maximum of its
// likelihood: LR from it would be too large by twice the gap, so the
// statistics are missing, and both log-likelihoods are kept for the reason
// the warning gives. The same fit without such a point gives
// LR = 2 (log L - restricted log L).
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/vector_kernels.h"
#include "variance/likelihood_hypothesis_statistics.h"

namespace restricted_fit_higher_point {
namespace {

namespace variance = kestrel::variance;

constexpr double kMissing = nuv::kOrdinaryMissing;
constexpr double kFullLogLikelihood = -271.925236;
constexpr double kRestrictedLogLikelihood = -273.480236;
constexpr double kHigherPoint = -273.135811;

// A converged restricted fit of two parameters, the first held at 0.45.
variance::LikelihoodFitResult ConvergedRestrictedFit(bool higher_point_known) {
  variance::LikelihoodFitResult result;
  result.status = variance::DriverStatus::kEstimatesStand;
  result.estimates_stand = true;
  result.estimates = {0.45, 0.2};
  result.log_likelihood = kRestrictedLogLikelihood;
  result.parameter_state = {variance::GarchParameterState::kFree, variance::GarchParameterState::kFree};
  result.convergence.reason = variance::RunEndReason::kConverged;
  result.higher_point_known = higher_point_known;
  result.higher_point_log_likelihood = kHigherPoint;
  return result;
}

variance::LikelihoodTests TestsOf(const variance::LikelihoodFitResult& result) {
  static const std::vector<double> coefficients = {1.0, 0.0};
  const variance::RestrictionRelation equation{coefficients, variance::RelationKind::kEqual, 0.45};
  variance::LikelihoodTestModel model;
  model.multiplier_covariance = false;  // LR alone
  return variance::LikelihoodTestsFromRestrictedFit(
      kFullLogLikelihood, std::span<const variance::RestrictionRelation>(&equation, 1),
      variance::RestrictedFitOf(result, 200), model, kMissing);
}

TEST(RestrictedFitHigherPoint, AHigherPointKnownLeavesTheStatisticsMissing) {
  const variance::LikelihoodTests tests = TestsOf(ConvergedRestrictedFit(true));
  EXPECT_EQ(tests.status, variance::DriverStatus::kEstimatesStand);
  EXPECT_FALSE(tests.restricted_converged);
  EXPECT_TRUE(tests.restricted_higher_point_known);
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lr)) << tests.lr;
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lr_p)) << tests.lr_p;
  EXPECT_TRUE(kestrel::IsMissingValue(tests.lm)) << tests.lm;
  // The reason's text needs the host's catalogue: the program test reads it.
  EXPECT_EQ(tests.restricted_higher_point, kHigherPoint);
  EXPECT_EQ(tests.restricted_log_likelihood, kRestrictedLogLikelihood);
}

TEST(RestrictedFitHigherPoint, WithoutOneTheRatioIsFormed) {
  const variance::LikelihoodTests tests = TestsOf(ConvergedRestrictedFit(false));
  EXPECT_TRUE(tests.restricted_converged);
  EXPECT_FALSE(tests.restricted_higher_point_known);
  EXPECT_NEAR(tests.lr, 2 * (kFullLogLikelihood - kRestrictedLogLikelihood), 1e-12);
}

}  // namespace
}  // namespace restricted_fit_higher_point
