#pragma once
// The covariance of likelihood estimates (a GARCH-family or a HETERO
// model): the derivatives it needs at the estimates (the outer product of
// the scores, a difference Hessian of -log L, the score rows for the
// host's extension), then ComputeNonlinearCovariance (nonlinear_covariance.h)
// with the active constraints. Whatever fails leaves the covariance
// missing. Where the covariance comes from the difference Hessian, the
// rows on a kink of the likelihood (likelihood_kinks.h) are reported with
// it.
#include <cstdint>
#include <functional>
#include <span>

#include "estimation/covariance_request.h"
#include "interface/kestrel_options.h"
#include "variance/garch_likelihood_model.h"
#include "variance/likelihood_derivatives.h"
#include "variance/likelihood_fit_request.h"
#include "variance/likelihood_objective.h"
#include "variance/nonlinear_covariance.h"

namespace kestrel::variance {

class HeteroLikelihoodModel;

struct LikelihoodCovarianceInput {
  std::span<const double> estimates;                            // n
  std::int32_t covest = covest_code::kOuterProduct;             // 0: the outer product
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
  // Active constraints: k rows of n.
  std::span<const double> constraint_rows;
  int constraint_count = 0;
  // EGARCH under the quasi-Newton technique, converged with no active
  // constraint: the technique's factor, which stands in for the Hessian
  // where that cannot be formed (empty otherwise: a run stopped at a limit,
  // the trust region, or another type have no stand-in).
  QuasiNewtonFactor factor;
  // The host's extension (COVEST= codes 100 and above).
  CovarianceSettings settings;
  CovarianceEstimator* estimator = nullptr;
  CovarianceRequestRecord* request = nullptr;
};

// The input as the request's COVEST= and SINGULAR= ask for it at the
// estimates x, under k active constraint rows (none by default).
LikelihoodCovarianceInput CovarianceInputOf(const LikelihoodFitRequest& request, std::span<const double> x,
                                            std::span<const double> constraint_rows = {},
                                            int constraint_count = 0);

// What the covariance reads of a model: log L (for the difference
// Hessian), its derivative pass, its rows, and which model it is.
struct CovarianceModel {
  LikelihoodModel& likelihood;
  std::function<DerivativeResult(std::span<const double> x, const DerivativeOutputs& outputs)> derivatives;
  std::int64_t row_count = 0;
  // EGARCH's bread is always the Hessian (the quasi-Newton factor stands
  // in only where the Hessian cannot be formed).
  bool egarch = false;
  std::int32_t source = nuv::kCovarianceSourceGarch;  // for the host's extension
};

NonlinearCovariance ComputeLikelihoodCovariance(const CovarianceModel& model,
                                                const LikelihoodCovarianceInput& input, double missing);

// The two models' covariance.
NonlinearCovariance ComputeGarchCovariance(GarchLikelihoodModel& model,
                                           const LikelihoodCovarianceInput& input, double missing);
NonlinearCovariance ComputeHeteroCovariance(HeteroLikelihoodModel& model,
                                            const LikelihoodCovarianceInput& input, double missing);

}  // namespace kestrel::variance
