/*
 * Runs the likelihood passes for one group's rows and turns their results into the success flags
 * the optimiser's interface expects. A final evaluation also stores the gradient and outer
 * products with their point, and a later derivative request at that same point is answered from
 * this store instead of by another read of the rows. The derivative passes share one scratch row,
 * so calls on one object must not overlap.
 */
#include "variance/hetero_likelihood_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"

namespace kestrel::variance {

HeteroLikelihoodModel::HeteroLikelihoodModel(const HeteroModelSettings& settings, const VarianceRows& rows)
    : settings_(settings), rows_(rows) {
  // With k = 3 and two HETERO values without XBETA, n = 6 and the score row holds 7 doubles.
  work_.Size(settings_);
}

bool HeteroLikelihoodModel::LogLikelihood(std::span<const double> x, double& value) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount());
  const HeteroLikelihoodResult r = EvaluateHeteroLikelihood(settings_, x, rows_, false);
  // An infinite or NaN log-likelihood counts as a failure too, and `value` then keeps what the
  // caller had in it.
  if (!r.ok || !std::isfinite(r.log_likelihood)) return false;
  value = r.log_likelihood;
  return true;
}

bool HeteroLikelihoodModel::LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount() &&
                 static_cast<int>(gradient.size()) == ParameterCount());
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  // The outer product and score row spans stay empty, so the pass skips them.
  return ComputeHeteroDerivatives(settings_, x, rows_, work_, outputs).ok;
}

bool HeteroLikelihoodModel::LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                                     std::span<double> gradient) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount() &&
                 static_cast<int>(gradient.size()) == ParameterCount());
  const HeteroLikelihoodAndGradient both = ComputeHeteroLikelihoodAndGradient(settings_, x, rows_, work_,
                                                                              gradient);
  if (!both.ok) return false;
  value = both.log_likelihood;
  return true;
}

HeteroLikelihoodResult HeteroLikelihoodModel::FinalEvaluation(std::span<const double> x) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount());
  // Cleared before the buffers change, so that a half-written store can't be matched.
  kept_.filled = false;
  kept_.point.assign(x.begin(), x.end());
  kept_.gradient.resize(x.size());
  kept_.outer_product.resize(PackedSize(ParameterCount()));
  const HeteroEstimatesPass both = EvaluateHeteroAtEstimates(settings_, x, rows_, work_,
                                                             {kept_.gradient, kept_.outer_product, {}});
  kept_.result = both.derivatives;
  // Follows the derivative pass alone: the store can be filled though the evaluation failed, and
  // the reverse.
  kept_.filled = both.derivatives.ok;
  return both.evaluation;
}

bool HeteroLikelihoodModel::AnswersFromKept(std::span<const double> x,
                                            const DerivativeOutputs& outputs) const {
  // -0 and 0 are two points here, as they are to the optimiser's kept answers.
  const auto same_bits = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  // Both sizes must match, so a request for the gradient alone takes a full pass.
  return kept_.filled && outputs.score_rows.empty() && outputs.gradient.size() == kept_.gradient.size() &&
         outputs.outer_product.size() == kept_.outer_product.size() &&
         std::equal(x.begin(), x.end(), kept_.point.begin(), kept_.point.end(), same_bits);
}

DerivativeResult HeteroLikelihoodModel::Derivatives(std::span<const double> x,
                                                    const DerivativeOutputs& outputs) {
  if (AnswersFromKept(x, outputs)) {
    // The sizes were compared above, so both copies fit the caller's spans.
    std::copy(kept_.gradient.begin(), kept_.gradient.end(), outputs.gradient.begin());
    std::copy(kept_.outer_product.begin(), kept_.outer_product.end(), outputs.outer_product.begin());
    return kept_.result;
  }
  return ComputeHeteroDerivatives(settings_, x, rows_, work_, outputs);
}

}  // namespace kestrel::variance
