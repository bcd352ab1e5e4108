#include "variance/hetero_hypothesis_statistics.h"

#include <vector>

#include "variance/hetero_likelihood_model.h"

namespace kestrel::variance {

LikelihoodTests ComputeHeteroLikelihoodTests(const HeteroEstimationRequest& model,
                                             double unrestricted_log_likelihood,
                                             std::span<const RestrictionRelation> hypothesis) {
  // The restricted fit, quietly: its tables and history belong to the
  // model, and TEST=LM is the model's own.
  std::vector<RestrictionRelation> restrictions(model.restrictions.begin(), model.restrictions.end());
  restrictions.insert(restrictions.end(), hypothesis.begin(), hypothesis.end());
  HeteroEstimationRequest request = model;
  request.restrictions = restrictions;
  request.lagrange_test = false;
  request.printing = false;
  request.history = nullptr;
  request.tables = nullptr;
  request.report = [](const ReportedMessage&) {};
  const HeteroEstimationResult result = EstimateHetero(request);
  RestrictedLikelihoodFit restricted;
  // A fit that ended before its estimates stood says so even when the
  // driver's status did not.
  restricted.status = result.status != DriverStatus::kEstimatesStand || result.estimates_stand
                          ? result.status
                          : DriverStatus::kModelEnded;
  restricted.estimates = result.estimates;
  restricted.log_likelihood = result.log_likelihood;
  restricted.parameter_state = result.parameter_state;

  HeteroLikelihoodModel likelihood(HeteroSettingsForFit(model), model.rows);
  LikelihoodTestModel functions;
  functions.multiplier_covariance = IsMultiplierCovariance(model.covariance.covest_code);
  functions.score = [&likelihood](std::span<const double> x, std::span<double> score) {
    DerivativeOutputs outputs;
    outputs.gradient = score;
    return likelihood.Derivatives(x, outputs).ok;
  };
  functions.covariance = [&likelihood, &model](std::span<const double> x) {
    return UnconstrainedHeteroCovariance(likelihood, model, x);
  };
  return LikelihoodTestsFromRestrictedFit(unrestricted_log_likelihood, hypothesis, restricted, functions,
                                          model.missing);
}

}  // namespace kestrel::variance
