#pragma once
// The optimiser works on scaled parameters z, x = s z, with s taken from
// the scale c = sqrt(MSE) of the preliminary fit: c for the regression
// coefficients (and QGARCH's shift of the innovation), c^2 for the variance
// constant (not EGARCH's, a logarithm), the HETERO coefficients and the
// start-up variance, c and 1/c for the ARCH-in-mean coefficient of ln h
// and of h, 1 for everything that has no unit. A response
// multiplied by k then gives the optimiser the same problem in z (log L
// moves by a constant), so its absolute tests (ABSGCONV), its start Hessian
// and its steps do not depend on the units of the data.
//
// PGARCH's constant is the exception: it is added to h^lambda, so its unit
// is c^(2 lambda), and its scale follows the power, omega = c^(2 lambda)
// z_omega. With c^2 the constant held in z would move the variance by a
// factor c^(2 (lambda - 1)) whenever lambda moves, a curved ridge that no
// fixed scale removes and along which the optimiser creeps at small or
// large c. The map from z to x is then not diagonal: d omega / d z_lambda =
// 2 ln c omega enters the gradient, the constraint Jacobian, the outcome's
// gradient and its quasi-Newton factor (the chain rule, J = dx/dz). The
// linked scale is used only when omega's bounds are 0 or absent and no
// linear row names omega, so that bounds and rows carry over unchanged,
// and the model has no HETERO terms (their coefficients are added to omega
// and keep c^2 with it); otherwise omega keeps the fixed c^2.
//
// The problem is carried over exactly: the likelihood and the weight
// constraints evaluate at x(z) with their derivatives times J; bounds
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

// The map x(z) between the model's parameters and the optimiser's.
class ParameterScaling {
 public:
  ParameterScaling() = default;
  // The diagonal map x = s z.
  explicit ParameterScaling(std::vector<double> scales);

  // The scale of `position` becomes exp(two_log_unit x[power]):
  // x[position] = exp(two_log_unit x[power]) z[position]. `position` comes
  // before `power` in the vector (J' stays lower triangular).
  void LinkToPower(int position, int power, double two_log_unit);

  int size() const { return static_cast<int>(scales_.size()); }
  bool linked() const { return linked_ >= 0; }

  // x(z); false when a linked scale is not a positive finite number there.
  [[nodiscard]] bool ToParameters(std::span<const double> z, std::span<double> x) const;
  // z(x).
  std::vector<double> ToScaled(std::span<const double> x) const;
  // The scales s at x (the diagonal of J there).
  void ScalesAt(std::span<const double> x, std::span<double> scales) const;
  // The scales at the fixed positions; a linked position holds the scale
  // at lambda = 1 (any positive value serves bounds of 0 and rows without
  // the linked parameter).
  std::span<const double> FixedScales() const { return scales_; }
  // The linked position for tables that show z in the data's units.
  optimizer::OptimizerRequest::DisplayLink DisplayLink() const { return {linked_, power_, two_log_unit_}; }
  // A derivative vector (or Jacobian row) in x becomes one in z, J' d,
  // at the point x.
  void DerivativeToScaled(std::span<const double> x, std::span<double> d) const;
  // The inverse, J'^-1 d.
  void DerivativeToParameters(std::span<const double> x, std::span<double> d) const;
  // The packed quasi-Newton factor of M_z = J' M_x J becomes M_x's:
  // L D L' (unit L, D on the diagonal) or a Cholesky L L'.
  void FactorToParameters(std::span<const double> x, bool diagonal_holds_d, std::span<double> packed) const;

 private:
  double LinkedScaleAt(std::span<const double> x) const;

  std::vector<double> scales_;
  int linked_ = -1;
  int power_ = -1;
  double two_log_unit_ = 0;
};

std::vector<double> LikelihoodParameterScales(const VarianceModelSettings& settings, double mse);

// The map for a GARCH-family model: the scales above, with PGARCH's
// constant linked to its power when `set` lets it (bounds of 0, no row),
// the model has no HETERO terms and the scale at the start x is a usable
// number.
ParameterScaling LikelihoodParameterScaling(const VarianceModelSettings& settings, double mse,
                                            const VarianceConstraintSet& set, std::span<const double> start);

class ScaledLikelihoodModel final : public LikelihoodModel {
 public:
  ScaledLikelihoodModel(LikelihoodModel& model, std::span<const double> scales);
  ScaledLikelihoodModel(LikelihoodModel& model, ParameterScaling scaling);
  int ParameterCount() const override { return model_.ParameterCount(); }
  bool LogLikelihood(std::span<const double> z, double& value) override;
  bool LogLikelihoodGradient(std::span<const double> z, std::span<double> gradient) override;
  bool LogLikelihoodAndGradient(std::span<const double> z, double& value,
                                std::span<double> gradient) override;
  bool CheapValuePass() const override { return model_.CheapValuePass(); }
  // The model's ridge at x(z), in z: each component divided by its scale
  // at x (the move of a parameter with the others' z held).
  bool RidgeDirection(std::span<const double> z, std::span<double> u) override;

 private:
  LikelihoodModel& model_;
  ParameterScaling scaling_;
  std::vector<double> x_;
};

class ScaledLikelihoodConstraints final : public LikelihoodConstraints {
 public:
  ScaledLikelihoodConstraints(LikelihoodConstraints& constraints, std::span<const double> scales);
  ScaledLikelihoodConstraints(LikelihoodConstraints& constraints, ParameterScaling scaling);
  int Count() const override { return constraints_.Count(); }
  bool Values(std::span<const double> z, std::span<double> values) override;
  bool Jacobian(std::span<const double> z, std::span<double> rows) override;

 private:
  LikelihoodConstraints& constraints_;
  ParameterScaling scaling_;
  std::vector<double> x_;
};

// The constraint set in z: bounds divided by s, row coefficients times s
// (everything else as it stands).
VarianceConstraintSet ScaleConstraintSet(const VarianceConstraintSet& set, std::span<const double> scales);

// x = s z, and a bound's multiplier back in x.
void UnscaleOutcome(std::span<const double> scales, optimizer::OptimizerOutcome& outcome);
// x = x(z), the gradient and the quasi-Newton factor by the chain rule, and
// a bound's multiplier back in x.
void UnscaleOutcome(const ParameterScaling& scaling, optimizer::OptimizerOutcome& outcome);

}  // namespace kestrel::variance
