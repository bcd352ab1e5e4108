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
  GarchEstimationRequest request = model;
  request.restrictions = restrictions;
  MakeQuiet(request);
  const RestrictedLikelihoodFit restricted = RestrictedFitOf(EstimateGarch(request));

  VarianceModelSettings settings = model.settings;
  settings.trust_region = model.technique == GarchTechnique::kTrustRegion;
  GarchLikelihoodModel likelihood(settings, model.rows);
  const std::int32_t code = model.covariance.covest_code;
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(code);
  functions.score = ScoreOf(likelihood);
  functions.covariance = [&likelihood, &model, code](std::span<const double> x) {
    LikelihoodCovarianceInput input;
    input.estimates = x;
    input.covest = code == 0 ? covest_code::kOuterProduct : code;
    input.singular = model.singular;
    input.constraint_count = 0;
    input.settings = model.covariance;
    return ComputeGarchCovariance(likelihood, input, model.missing);
  };
  return LikelihoodTestsFromRestrictedFit(unrestricted_log_likelihood, hypothesis, restricted, functions,
                                          model.missing);
}

}  // namespace kestrel::variance
