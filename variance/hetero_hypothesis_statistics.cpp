/*
 * Refits a HETERO model under one hypothesis, then hands that fit, the unrestricted log-likelihood
 * and callbacks for the score and covariance to the shared test code, which forms the statistics.
 */
#include "variance/hetero_hypothesis_statistics.h"

#include <vector>

#include "variance/hetero_likelihood_model.h"

namespace kestrel::variance {

LikelihoodTests ComputeHeteroLikelihoodTests(const HeteroEstimationRequest& model,
                                             double unrestricted_log_likelihood,
                                             std::span<const RestrictionRelation> hypothesis) {
  // The restricted fit: the model's request with the hypothesis added to
  // its restrictions; TEST=LM is the model's own.
  const std::vector<RestrictionRelation> restrictions = WithHypothesis(model.restrictions, hypothesis);
  HeteroEstimationRequest request = RestrictedRequest(model, restrictions);
  request.lagrange_test = false;
  const RestrictedLikelihoodFit restricted = RestrictedFitOf(EstimateHetero(request), request.max_iterations);

  // Built from `model`, not from the restricted `request`, so the hypothesis' equations do not
  // enter the covariance; only the held regression coefficients stay constrained there.
  HeteroLikelihoodModel likelihood(HeteroSettingsForFit(model), model.rows);
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(model.covariance.covest_code);
  functions.score = ScoreOf(likelihood);
  // Captures `likelihood` and `model` by reference, so `functions` must not outlive this call.
  functions.covariance = [&likelihood, &model](std::span<const double> x) {
    return UnconstrainedHeteroCovariance(likelihood, model, x);
  };
  return LikelihoodTestsFromRestrictedFit(unrestricted_log_likelihood, hypothesis, restricted, functions,
                                          model.missing);
}

}  // namespace kestrel::variance
