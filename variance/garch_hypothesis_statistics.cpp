#include "variance/garch_hypothesis_statistics.h"

#include <vector>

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

  VarianceModelSettings settings = model.settings;
  settings.trust_region = model.technique == GarchTechnique::kTrustRegion;
  GarchLikelihoodModel likelihood(settings, model.rows);
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(model.covariance.covest_code);
  functions.score = ScoreOf(likelihood);
  functions.covariance = [&likelihood, &model](std::span<const double> x) {
    return ComputeGarchCovariance(likelihood, CovarianceInputOf(model, x), model.missing);
  };
  return LikelihoodTestsFromRestrictedFit(unrestricted_log_likelihood, hypothesis, restricted, functions,
                                          model.missing);
}

}  // namespace kestrel::variance
