#pragma once
// The covariance of GARCH-family estimates: the derivatives it needs at the
// estimates (the outer product of the scores, a difference Hessian of
// -log L, the score rows for the host's extension), then
// ComputeNonlinearCovariance (nonlinear_covariance.h) with the active
// constraints. Whatever fails leaves the covariance missing.
#include <span>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "variance/garch_likelihood_model.h"
#include "variance/nonlinear_covariance.h"

namespace kestrel::variance {

struct GarchCovarianceInput {
  std::span<const double> estimates;  // n
  std::int32_t covest = covest_code::kOuterProduct;
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
  // Active constraints: k rows of n.
  std::span<const double> constraint_rows;
  int constraint_count = 0;
  // EGARCH under the quasi-Newton technique, converged with no active
  // constraint: the technique's factor (empty otherwise: a run stopped at a
  // limit, the trust region, or another type take the Hessian itself).
  QuasiNewtonFactor factor;
  // The host's extension (COVEST= codes 100 and above).
  CovarianceSettings settings;
  CovarianceEstimator* estimator = nullptr;
  CovarianceRequestRecord* request = nullptr;
};

NonlinearCovariance ComputeGarchCovariance(GarchLikelihoodModel& model, const GarchCovarianceInput& input,
                                           double missing);

}  // namespace kestrel::variance
