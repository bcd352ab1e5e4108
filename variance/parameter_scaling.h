#pragma once
// The optimiser works on scaled parameters z = x / s, with s taken from the
// scale c = sqrt(MSE) of the preliminary fit: c for the regression
// coefficients (and QGARCH's shift of the innovation), c^2 for the variance
// constant (not EGARCH's, a logarithm), the HETERO coefficients and the
// start-up variance, c and 1/c for the ARCH-in-mean coefficient of ln h
// and of h, 1 for everything that has no unit. A response
// multiplied by k then gives the optimiser the same problem in z (log L
// moves by a constant), so its absolute tests (ABSGCONV), its start Hessian
// and its steps do not depend on the units of the data.
//
// The problem is carried over exactly: the likelihood and the weight
// constraints evaluate at x = s z with their derivatives times s; bounds
// are divided by s and the coefficients of linear rows multiplied by s
// (their right-hand sides and multipliers do not change); a bound's
// multiplier divides by s.
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "variance/likelihood_objective.h"
#include "variance/parameter_layout.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

std::vector<double> LikelihoodParameterScales(const VarianceModelSettings& settings, double mse);

class ScaledLikelihoodModel final : public LikelihoodModel {
 public:
  ScaledLikelihoodModel(LikelihoodModel& model, std::span<const double> scales);
  int ParameterCount() const override { return model_.ParameterCount(); }
  bool LogLikelihood(std::span<const double> z, double& value) override;
  bool LogLikelihoodGradient(std::span<const double> z, std::span<double> gradient) override;
  bool LogLikelihoodAndGradient(std::span<const double> z, double& value,
                                std::span<double> gradient) override;

 private:
  LikelihoodModel& model_;
  std::span<const double> scales_;
  std::vector<double> x_;
};

class ScaledLikelihoodConstraints final : public LikelihoodConstraints {
 public:
  ScaledLikelihoodConstraints(LikelihoodConstraints& constraints, std::span<const double> scales);
  int Count() const override { return constraints_.Count(); }
  bool Values(std::span<const double> z, std::span<double> values) override;
  bool Jacobian(std::span<const double> z, std::span<double> rows) override;

 private:
  LikelihoodConstraints& constraints_;
  std::span<const double> scales_;
  std::vector<double> x_;
};

// The constraint set in z: bounds divided by s, row coefficients times s
// (everything else as it stands).
VarianceConstraintSet ScaleConstraintSet(const VarianceConstraintSet& set, std::span<const double> scales);

// x = s z, and a bound's multiplier back in x.
void UnscaleOutcome(std::span<const double> scales, optimizer::OptimizerOutcome& outcome);

}  // namespace kestrel::variance
