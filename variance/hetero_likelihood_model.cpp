#include "variance/hetero_likelihood_model.h"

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
  return EvaluateHeteroLikelihood(settings_, x, rows_, true);
}

DerivativeResult HeteroLikelihoodModel::Derivatives(std::span<const double> x,
                                                    const DerivativeOutputs& outputs) {
  return ComputeHeteroDerivatives(settings_, x, rows_, work_, outputs);
}

}  // namespace kestrel::variance
