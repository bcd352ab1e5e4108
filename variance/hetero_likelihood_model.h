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

  // The evaluation at the estimates that also forms the residual
  // statistics. The gradient and the outer products at x are formed in the
  // same read of the rows and kept: the covariance asks for them next, at
  // the same point.
  HeteroLikelihoodResult FinalEvaluation(std::span<const double> x);
  // The derivative pass with the outputs the caller asks for; the gradient
  // and outer products of the kept point (the same bits as a pass) when x
  // is that point to the bit and nothing else is asked for.
  DerivativeResult Derivatives(std::span<const double> x, const DerivativeOutputs& outputs);

  const HeteroModelSettings& settings() const { return settings_; }
  const VarianceRows& rows() const { return rows_; }

 private:
  HeteroModelSettings settings_;
  VarianceRows rows_;
  HeteroWorkspace work_;
  // The derivatives FinalEvaluation formed, kept when their pass did not
  // fail.
  struct KeptDerivatives {
    std::vector<double> point;
    std::vector<double> gradient;
    std::vector<double> outer_product;
    DerivativeResult result;
    bool filled = false;
  };
  KeptDerivatives kept_;
  bool AnswersFromKept(std::span<const double> x, const DerivativeOutputs& outputs) const;
};

}  // namespace kestrel::variance
