#include "variance/garch_hypothesis_statistics.h"

#include <vector>

#include "variance/garch_covariance_step.h"
#include "variance/garch_likelihood_model.h"

namespace kestrel::variance {

GarchLikelihoodTests ComputeGarchLikelihoodTests(const GarchEstimationRequest& model,
                                                 double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis) {
  // The restricted fit: the model's request with the hypothesis added to
  // its restrictions, quietly (its tables and history belong to the model).
  std::vector<RestrictionRelation> restrictions(model.restrictions.begin(), model.restrictions.end());
  restrictions.insert(restrictions.end(), hypothesis.begin(), hypothesis.end());
  GarchEstimationRequest request = model;
  request.restrictions = restrictions;
  request.printing = false;
  request.history = nullptr;
  request.tables = nullptr;
  request.report = [](const ReportedMessage&) {};
  const GarchEstimationResult result = EstimateGarch(request);
  RestrictedLikelihoodFit restricted;
  // A fit that ended before its estimates stood says so even when the
  // driver's status did not.
  restricted.status = result.status != DriverStatus::kEstimatesStand || result.estimates_stand
                          ? result.status
                          : DriverStatus::kModelEnded;
  restricted.estimates = result.estimates;
  restricted.log_likelihood = result.log_likelihood;
  restricted.parameter_state = result.parameter_state;

  VarianceModelSettings settings = model.settings;
  settings.trust_region = model.technique == GarchTechnique::kTrustRegion;
  GarchLikelihoodModel likelihood(settings, model.rows);
  const std::int32_t code = model.covariance.covest_code;
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(code);
  functions.score = [&likelihood](std::span<const double> x, std::span<double> score) {
    DerivativeOutputs outputs;
    outputs.gradient = score;
    return likelihood.Derivatives(x, outputs).ok;
  };
  functions.covariance = [&likelihood, &model, code](std::span<const double> x) {
    GarchCovarianceInput input;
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
