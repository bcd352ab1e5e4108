#include "variance/hetero_likelihood_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

HeteroLikelihoodModel::HeteroLikelihoodModel(const HeteroModelSettings& settings, const VarianceRows& rows)
    : settings_(settings), rows_(rows) {
  work_.Size(settings_);
}

bool HeteroLikelihoodModel::LogLikelihood(std::span<const double> x, double& value) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount());
  const HeteroLikelihoodResult r = EvaluateHeteroLikelihood(settings_, x, rows_, false);
  if (!r.ok || !std::isfinite(r.log_likelihood)) return false;
  value = r.log_likelihood;
  return true;
}

bool HeteroLikelihoodModel::LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount() &&
                 static_cast<int>(gradient.size()) == ParameterCount());
  DerivativeOutputs outputs;
  outputs.gradient = gradient;
  return ComputeHeteroDerivatives(settings_, x, rows_, work_, outputs).ok;
}

// The same point to the bit: -0 and 0 are told apart, as a pass could
// tell them.
const HeteroLikelihoodModel::KeptAnswer* HeteroLikelihoodModel::KeptAt(std::span<const double> x) const {
  for (const KeptAnswer& kept : kept_) {
    if (kept.filled &&
        std::equal(x.begin(), x.end(), kept.point.begin(), kept.point.end(), [](double a, double b) {
          return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
        }))
      return &kept;
  }
  return nullptr;
}

bool HeteroLikelihoodModel::LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                                     std::span<double> gradient) {
  KESTREL_ASSERT(static_cast<int>(x.size()) == ParameterCount() &&
                 static_cast<int>(gradient.size()) == ParameterCount());
  if (const KeptAnswer* kept = KeptAt(x)) {
    if (!kept->ok) return false;
    std::copy(kept->gradient.begin(), kept->gradient.end(), gradient.begin());
    value = kept->value;
    return true;
  }
  ++passes_;
  const HeteroLikelihoodAndGradient both = ComputeHeteroLikelihoodAndGradient(settings_, x, rows_, work_,
                                                                              gradient);
  newest_ = 1 - newest_;
  KeptAnswer& kept = kept_[newest_];
  kept.point.assign(x.begin(), x.end());
  kept.gradient.assign(gradient.begin(), gradient.end());
  kept.value = both.log_likelihood;
  kept.ok = both.ok;
  kept.filled = true;
  if (!both.ok) return false;
  value = both.log_likelihood;
  return true;
}

HeteroLikelihoodResult HeteroLikelihoodModel::FinalEvaluation(std::span<const double> x) {
  return EvaluateHeteroLikelihood(settings_, x, rows_, true);
}

DerivativeResult HeteroLikelihoodModel::Derivatives(std::span<const double> x,
                                                    const DerivativeOutputs& outputs) {
  return ComputeHeteroDerivatives(settings_, x, rows_, work_, outputs);
}

}  // namespace kestrel::variance
