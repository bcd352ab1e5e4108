/*
 * Estimates the model a second time under the restrictions joined with the hypothesis, then passes
 * that fit, the unrestricted log likelihood and a score and a covariance callback to
 * LikelihoodTestsFromRestrictedFit, which returns the tests. Both callbacks are built on one
 * GarchLikelihoodModel over the same rows, so they share its workspace and parameter layout.
 */
#include "variance/garch_hypothesis_statistics.h"

#include <vector>

#include "module/sizes.h"

#include "variance/garch_covariance_step.h"
#include "variance/garch_likelihood_model.h"

namespace kestrel::variance {

GarchLikelihoodTests ComputeGarchLikelihoodTests(const GarchEstimationRequest& model,
                                                 double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis) {
  // The restricted fit: the model's request with the hypothesis added to
  // its restrictions.
  const std::vector<RestrictionRelation> restrictions = WithHypothesis(model.restrictions, hypothesis);
  const RestrictedLikelihoodFit restricted = RestrictedFitOf(
      EstimateGarch(RestrictedRequest(model, restrictions)), model.max_iterations);

  // The settings are copied because the request is const and its trust-region choice has to be
  // written in before the likelihood model is built.
  VarianceModelSettings settings = model.settings;
  settings.trust_region = model.TrustRegion();
  GarchLikelihoodModel likelihood(settings, model.rows);
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(model.covariance.covest_code);
  functions.score = ScoreOf(likelihood);
  // The regression coefficients held at 0 stay held in the covariance: the
  // unconstrained one is singular along their linear dependence.
  const int n = likelihood.layout().count;
  // One unit row per held coefficient, stored row after row: with n = 5 and held columns 1 and 3,
  // the ones land at 1 and 5 + 3 = 8.
  std::vector<double> held_rows(model.held_regression.size() * sizes::Index(n), 0.0);
  for (std::size_t r = 0; r < model.held_regression.size(); ++r)
    held_rows[r * sizes::Index(n) + sizes::Index(model.held_regression[r])] = 1.0;
  const int held_count = static_cast<int>(model.held_regression.size());
  // The lambda refers to locals of this function, so it must not be kept after the call returns.
  functions.covariance = [&likelihood, &model, &held_rows, held_count](std::span<const double> x) {
    return ComputeGarchCovariance(likelihood, CovarianceInputOf(model, x, held_rows, held_count),
                                  model.missing);
  };
  return LikelihoodTestsFromRestrictedFit(unrestricted_log_likelihood, hypothesis, restricted, functions,
                                          model.missing);
}

}  // namespace kestrel::variance
