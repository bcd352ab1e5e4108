#include "variance/garch_covariance_step.h"

#include <vector>

#include "kernels/packed_storage.h"
#include "module/sizes.h"

namespace kestrel::variance {

NonlinearCovariance ComputeGarchCovariance(GarchLikelihoodModel& model, const GarchCovarianceInput& input,
                                           double missing) {
  const int n = model.ParameterCount();
  const bool egarch = model.settings().type == VarianceModelType::kEgarch;
  const bool extension = input.covest >= covest_code::kFirstExtensionCode;
  const bool uses_factor = egarch && !extension && !input.factor.packed.empty() &&
                           input.covest != covest_code::kHessian && input.constraint_count == 0;
  const bool needs_hessian = !uses_factor && (egarch || extension || input.covest == covest_code::kHessian ||
                                              input.covest == covest_code::kQuasiLikelihood);

  NonlinearCovarianceInput in;
  in.parameter_count = n;
  in.covest = input.covest == 0 ? covest_code::kOuterProduct : input.covest;
  in.singular = input.singular;
  in.constraint_rows = input.constraint_rows;
  in.constraint_count = input.constraint_count;
  in.egarch = egarch;
  if (uses_factor) in.quasi_newton = input.factor;

  std::vector<double> gradient(sizes::Index(n)), opg(PackedSize(n)), hessian;
  std::vector<double> scores;
  if (extension) {
    const VarianceRows& rows = model.rows();
    scores.resize(static_cast<std::size_t>(rows.count) * sizes::Index(n + 1));
  }
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  outputs.outer_product = opg;
  outputs.score_rows = scores;
  const DerivativeResult derivatives = model.Derivatives(input.estimates, outputs);
  bool failed = !derivatives.ok;
  if (!failed && needs_hessian) {
    hessian.resize(PackedSize(n));
    std::vector<double> work(3 * sizes::Index(n));
    failed = !DifferenceLikelihoodHessian(model, input.estimates, hessian, work);
  }
  in.derivatives_failed = failed;
  in.opg = opg;
  in.hessian = hessian;
  in.score_rows = scores;
  in.score_row_count = static_cast<std::int32_t>(derivatives.score_rows_written);
  in.source = nuv::kCovarianceSourceGarch;
  in.settings = input.settings;
  in.estimator = input.estimator;
  in.request = input.request;
  return ComputeNonlinearCovariance(in, missing);
}

}  // namespace kestrel::variance
