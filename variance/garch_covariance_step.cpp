#include "variance/garch_covariance_step.h"

#include <vector>

#include "kernels/packed_storage.h"
#include "module/sizes.h"
#include "variance/hetero_likelihood_model.h"

namespace kestrel::variance {

NonlinearCovariance ComputeLikelihoodCovariance(const CovarianceModel& model,
                                                const LikelihoodCovarianceInput& input, double missing) {
  const int n = model.likelihood.ParameterCount();
  const std::int32_t covest = input.covest == 0 ? covest_code::kOuterProduct : input.covest;
  const bool extension = covest >= covest_code::kFirstExtensionCode;
  const bool needs_hessian = model.egarch || extension || covest == covest_code::kHessian ||
                             covest == covest_code::kQuasiLikelihood;
  // EGARCH's stand-in where its Hessian cannot be formed.
  const bool factor_offered = model.egarch && !extension && !input.factor.packed.empty() &&
                              input.constraint_count == 0;

  NonlinearCovarianceInput in;
  in.parameter_count = n;
  in.covest = covest;
  in.singular = input.singular;
  in.constraint_rows = input.constraint_rows;
  in.constraint_count = input.constraint_count;
  in.egarch = model.egarch;

  std::vector<double> gradient(sizes::Index(n)), opg, hessian;
  std::vector<double> scores;
  if (extension) scores.resize(static_cast<std::size_t>(model.row_count) * sizes::Index(n + 1));
  // The outer product is the bread of the OPG covariance and the meat of
  // the QML sandwich (and the host's extension may read it); a Hessian
  // bread alone (EGARCH's, COVEST=HESSIAN) leaves it unread, and at a wide
  // model its n(n+1)/2 products a row are most of the pass.
  const bool reads_opg = extension || (!model.egarch && covest != covest_code::kHessian);
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  if (reads_opg) {
    opg.resize(PackedSize(n));
    outputs.outer_product = opg;
  }
  outputs.score_rows = scores;
  // The rows where the Hessian's differences would cross a kink, or,
  // for the outer product alone, where the scores it is made of break.
  const bool scores_only = !needs_hessian && covest == covest_code::kOuterProduct;
  std::vector<double> steps;
  KinkSearch kinks;
  if (needs_hessian || scores_only) {
    for (const double x : input.estimates) steps.push_back(HessianDifferenceStep(x));
    kinks.steps = steps;
    kinks.found.use = needs_hessian ? KinkUse::kHessian : KinkUse::kScores;
    outputs.kinks = &kinks;
  }
  const DerivativeResult derivatives = model.derivatives(input.estimates, outputs);
  bool failed = !derivatives.ok;
  if (!failed && needs_hessian) {
    hessian.resize(PackedSize(n));
    std::vector<double> work(3 * sizes::Index(n));
    if (!DifferenceLikelihoodHessian(model.likelihood, input.estimates, hessian, work)) {
      hessian.clear();
      failed = !factor_offered;
      if (factor_offered) in.quasi_newton = input.factor;
    }
  }
  in.derivatives_failed = failed;
  in.opg = opg;
  in.hessian = hessian;
  in.score_rows = scores;
  in.score_row_count = static_cast<std::int32_t>(derivatives.score_rows_written);
  in.source = model.source;
  in.settings = input.settings;
  in.estimator = input.estimator;
  in.request = input.request;
  NonlinearCovariance covariance = ComputeNonlinearCovariance(in, missing);
  if (covariance.status == NonlinearCovarianceStatus::kOk && (!hessian.empty() || scores_only))
    covariance.kinks = std::move(kinks.found);
  return covariance;
}

namespace {

// A model with a derivative pass and rows, as the covariance reads it.
template <typename DerivativeModel>
NonlinearCovariance CovarianceOfModel(DerivativeModel& model, bool egarch, std::int32_t source,
                                      const LikelihoodCovarianceInput& input, double missing) {
  const CovarianceModel covariance_model{
      model,
      [&model](std::span<const double> x, const DerivativeOutputs& outputs) {
        return model.Derivatives(x, outputs);
      },
      model.rows().count, egarch, source};
  return ComputeLikelihoodCovariance(covariance_model, input, missing);
}

}  // namespace

LikelihoodCovarianceInput CovarianceInputOf(const LikelihoodFitRequest& request, std::span<const double> x,
                                            std::span<const double> constraint_rows, int constraint_count) {
  LikelihoodCovarianceInput input;
  input.estimates = x;
  input.covest = request.covariance.covest_code;
  input.singular = request.singular;
  input.constraint_rows = constraint_rows;
  input.constraint_count = constraint_count;
  input.settings = request.covariance;
  input.estimator = request.covariance_estimator;
  input.request = request.covariance_request;
  return input;
}

NonlinearCovariance ComputeGarchCovariance(GarchLikelihoodModel& model,
                                           const LikelihoodCovarianceInput& input, double missing) {
  const bool from_hessian = model.settings().Process().covariance_from_hessian;
  return CovarianceOfModel(model, from_hessian, nuv::kCovarianceSourceGarch, input, missing);
}

NonlinearCovariance ComputeHeteroCovariance(HeteroLikelihoodModel& model,
                                            const LikelihoodCovarianceInput& input, double missing) {
  return CovarianceOfModel(model, false, nuv::kCovarianceSourceHetero, input, missing);
}

}  // namespace kestrel::variance
