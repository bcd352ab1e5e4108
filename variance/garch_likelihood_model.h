#pragma once
// The GARCH-family log-likelihood (garch_likelihood.h) and its analytic
// derivatives (likelihood_derivatives.h) behind the LikelihoodModel
// interface of the optimiser's problem, over one BY group's rows, with the
// workspace sized once; and the ARCH(infinity) weight constraints behind
// LikelihoodConstraints.
#include <memory>
#include <span>
#include <vector>

#include "variance/garch_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/likelihood_objective.h"
#include "variance/listed_regressors.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

class GarchLikelihoodModel final : public LikelihoodModel {
 public:
  GarchLikelihoodModel(const VarianceModelSettings& settings, const VarianceRows& rows);

  int ParameterCount() const override { return layout_.count; }
  bool LogLikelihood(std::span<const double> x, double& value) override;
  bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) override;
  bool LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                std::span<double> gradient) override;
  // log L alone is the derivative pass's log L (the same loops up to the
  // derivatives; tests/variance/likelihood/likelihood_objective_test.cpp checks every
  // type), for a fraction of its cost: a quarter with a wide CLASS effect.
  bool CheapValuePass() const override { return true; }
  // The persistence ridge of a GARCH model (garch_ridge.h).
  bool RidgeDirection(std::span<const double> x, std::span<double> u) override;

  // The evaluation at the estimates that also forms the residual statistics.
  LikelihoodResult FinalEvaluation(std::span<const double> x);
  // The derivative pass with the outputs the caller asks for (gradient,
  // outer product of the scores, score rows).
  DerivativeResult Derivatives(std::span<const double> x, const DerivativeOutputs& outputs);

  const VarianceModelSettings& settings() const { return settings_; }
  const ParameterLayout& layout() const { return layout_; }
  const VarianceRows& rows() const { return rows_; }

 private:
  VarianceModelSettings settings_;
  VarianceRows rows_;
  ParameterLayout layout_;
  // The regression columns listed when they are many and mostly zeros
  // (listed_regressors.h); rows_ reads through it.
  std::unique_ptr<const ListedRegressors> listed_;
  VarianceWorkspace work_;
};

// The weight constraints of a model whose set exists (shape.weights.exists).
class ArchWeightLikelihoodConstraints final : public LikelihoodConstraints {
 public:
  ArchWeightLikelihoodConstraints(const VarianceModelShape& shape, const ArchWeightShape& weights)
      : shape_(shape), weights_(weights) {}

  int Count() const override { return weights_.count; }
  bool Values(std::span<const double> x, std::span<double> values) override;
  bool Jacobian(std::span<const double> x, std::span<double> rows) override;

 private:
  VarianceModelShape shape_;
  ArchWeightShape weights_;
  std::vector<double> scratch_;
};

}  // namespace kestrel::variance
