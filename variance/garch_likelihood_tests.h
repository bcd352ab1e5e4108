#pragma once
// The likelihood-ratio and Lagrange-multiplier tests of one TEST
// hypothesis L b = c after a GARCH-family fit. The model is estimated
// again with the hypothesis' equations added to its restrictions, by the
// same engine as the unrestricted fit (the host's engine on the default
// path); then
//   LR = 2 (log L unrestricted - log L restricted), chi-square with k df;
//   LM = lambda' L A L' lambda, chi-square with k df,
// where lambda are the multipliers of the hypothesis' equations at the
// restricted estimates (the score there, s = L' lambda + the terms of the
// other constraints held there, solved by least squares) and A the
// covariance the model's COVEST= forms at the restricted estimates without
// constraints (OP: the inverse outer product of the scores; HESSIAN: the
// inverse Hessian; QML: the sandwich). With only the hypothesis binding,
// LM = s' A s, the score test.
// A negative statistic is missing, as its p-value.
#include <span>
#include <vector>

#include "variance/garch_estimation.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

struct GarchLikelihoodTests {
  // 0: the restricted fit stands and the statistics are computed; else the
  // restricted fit's driver status (statistics missing).
  int status = 0;
  // False when an equation of the hypothesis does not hold at the
  // restricted estimates (message 328/655): statistics missing.
  bool equations_held = true;
  // The covariance at the restricted estimates could not be formed (328/656):
  // LM missing.
  bool singular = false;
  int df = 0;
  double lr = 0;
  double lr_p = 0;
  double lm = 0;
  double lm_p = 0;
  double restricted_log_likelihood = 0;
  std::vector<double> restricted_estimates;
  std::vector<double> multipliers;  // lambda, one per equation
};

// `model` is the unrestricted fit's request (its engine, COVEST= and
// restrictions); `unrestricted_log_likelihood` its result; `hypothesis`
// the k equations (relation kEqual), n coefficients each.
GarchLikelihoodTests ComputeGarchLikelihoodTests(const GarchEstimationRequest& model,
                                                 double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis);

}  // namespace kestrel::variance
