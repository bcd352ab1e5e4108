#pragma once
// The HETERO log-likelihood and its analytic derivatives
// (hetero_likelihood.h) behind the LikelihoodModel interface of the
// optimiser's problem (likelihood_objective.h), over one BY group's rows,
// with the scratch sized once.
#include <span>
#include <vector>

#include "variance/hetero_likelihood.h"
#include "variance/likelihood_objective.h"

namespace kestrel::variance {

class HeteroLikelihoodModel final : public LikelihoodModel {
 public:
  HeteroLikelihoodModel(const HeteroModelSettings& settings, const VarianceRows& rows);

  int ParameterCount() const override { return settings_.ParameterCount(); }
  bool LogLikelihood(std::span<const double> x, double& value) override;
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) override;
  // One pass for both (the same values as the two calls above).
  bool LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                std::span<double> gradient) override;

  // The evaluation at the estimates that also forms the residual statistics.
  HeteroLikelihoodResult FinalEvaluation(std::span<const double> x);
  // The derivative pass with the outputs the caller asks for.
  DerivativeResult Derivatives(std::span<const double> x, const DerivativeOutputs& outputs);

  const HeteroModelSettings& settings() const { return settings_; }
  const VarianceRows& rows() const { return rows_; }

 private:
  HeteroModelSettings settings_;
  VarianceRows rows_;
  HeteroWorkspace work_;
};

}  // namespace kestrel::variance
