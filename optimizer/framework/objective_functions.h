#pragma once
// The functions of an optimisation problem as one typed interface: the
// objective, its gradient and (optionally) its Hessian, the nonlinear
// constraints and their Jacobian. The caller implements the interface on a
// record of its own (the likelihood's data, say); the optimiser reaches the
// record only through these calls, with no untyped words in between.
//
// Every function evaluates at x (n parameters) and returns false when it is
// not defined there (the optimiser then shortens the step or stops); it
// never reads or writes anything of the optimiser. Counting the calls,
// honouring the call limit, the sign of a maximisation and the error flag
// are the optimiser's own business (ObjectiveSlots in objective_slots.h).
#include <span>

namespace kestrel::optimizer {

class ObjectiveFunctions {
 public:
  virtual ~ObjectiveFunctions() = default;

  // The user's objective at x (maximised or minimised as the options say).
  virtual bool Objective(std::span<const double> x, double& value) = 0;
  // Its n first derivatives.
  virtual bool Gradient(std::span<const double> x, std::span<double> gradient) = 0;
  // The objective at x for a caller that will not ask for anything else
  // there (a search over a few points): the same value and the same
  // failures as Objective(), which may form the gradient on the way and
  // keep it for the call after; this one need not.
  virtual bool ObjectiveValue(std::span<const double> x, double& value) { return Objective(x, value); }

  // True when Hessian() computes second derivatives; otherwise the
  // optimiser differences the gradient.
  virtual bool HasHessian() const { return false; }
  // The n(n+1)/2 second derivatives, packed lower triangle by rows.
  virtual bool Hessian(std::span<const double> /*x*/, std::span<double> /*packed*/) { return false; }

  // The values c_j(x) of the nonlinear constraints, equalities c_j(x) = 0
  // first, then inequalities c_j(x) >= 0; called only for a problem with
  // nonlinear constraints.
  virtual bool Constraints(std::span<const double> /*x*/, std::span<double> /*values*/) { return false; }
  // Their Jacobian, one row of n derivatives per constraint.
  virtual bool ConstraintJacobian(std::span<const double> /*x*/, std::span<double> /*rows*/) { return false; }

  // A direction u (n values) along which the objective is known to be
  // nearly flat at x: a ridge of the model, where two parameters nearly
  // trade off. A quasi-Newton stop is probed along it before it stands
  // (stop_ridge_probe.h). False when the model knows none there.
  virtual bool RidgeDirection(std::span<const double> /*x*/, std::span<double> /*u*/) { return false; }
};

}  // namespace kestrel::optimizer
