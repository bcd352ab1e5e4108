#pragma once
// A log-likelihood as the optimiser's problem: the one set of objective,
// gradient and constraint functions of the maximum-likelihood drivers.
// The optimiser minimises, so the objective is -log L and the gradient
// -d log L; its Hessian comes from differences of that analytic gradient
// (the optimiser's own, HasHessian() is false). Counting calls, the call
// limit and the error flag are the optimiser's business (objective_slots.h).
//
// The optimiser asks for the gradient at most points whose objective it
// takes, and evaluates some points twice (the accepted point again when an
// iteration starts, the solution at the end). So an objective call makes
// one pass for log L and its gradient together and keeps both with the
// point; a call at the kept point or at the point before it (objective or
// gradient) answers from it.
// Some stretches of a run take objectives alone, though: the engine's check
// of a stalled point tries two points along each parameter's axis both
// ways, 4n passes, and a wide CLASS model's gradient pass costs several
// likelihood passes. After kLazyAfterMisses points in a row whose gradient
// was not asked for, a model with a cheap value pass (CheapValuePass) gets
// that pass alone until a gradient is asked for at the kept point again.
// The values are the same bits either way, so only the cost changes.
//
// A model plugs in through LikelihoodModel (the GARCH family here, the
// HETERO model alike), and nonlinear constraints c(x) >= 0, when the
// problem has them, through LikelihoodConstraints.
#include <span>
#include <vector>

#include "optimizer/framework/objective_functions.h"

namespace kestrel::variance {

class LikelihoodModel {
 public:
  virtual ~LikelihoodModel() = default;
  virtual int ParameterCount() const = 0;
  // log L at x; false when it cannot be evaluated there.
  virtual bool LogLikelihood(std::span<const double> x, double& value) = 0;
  // The n first derivatives of log L at x; false when they cannot be formed.
  virtual bool LogLikelihoodGradient(std::span<const double> x, std::span<double> gradient) = 0;
  // Both at once: a model whose derivative pass also gives log L answers
  // in one pass what the two calls above take two for.
  virtual bool LogLikelihoodAndGradient(std::span<const double> x, double& value,
                                        std::span<double> gradient) {
    return LogLikelihood(x, value) && LogLikelihoodGradient(x, gradient);
  }
  // True when LogLikelihood gives the very value LogLikelihoodAndGradient
  // gives (the same bits, the same failures) for a fraction of its cost: the
  // objective may then take log L alone where the gradient seldom follows.
  virtual bool CheapValuePass() const { return false; }
  // A direction along which log L is known to be nearly flat at x, a ridge
  // of the model (ObjectiveFunctions::RidgeDirection); false for none.
  virtual bool RidgeDirection(std::span<const double> /*x*/, std::span<double> /*u*/) { return false; }
};

class LikelihoodConstraints {
 public:
  virtual ~LikelihoodConstraints() = default;
  virtual int Count() const = 0;
  // The values c_j(x), all inequalities c_j(x) >= 0.
  virtual bool Values(std::span<const double> x, std::span<double> values) = 0;
  // One row of n derivatives per constraint.
  virtual bool Jacobian(std::span<const double> x, std::span<double> rows) = 0;
};

class LikelihoodObjective final : public optimizer::ObjectiveFunctions {
 public:
  explicit LikelihoodObjective(LikelihoodModel& model, LikelihoodConstraints* constraints = nullptr)
      : model_(model), constraints_(constraints) {}

  bool Objective(std::span<const double> x, double& value) override;
  // -log L by the model's pass for log L alone (cheaper than the pass with
  // the gradient), unless x is the kept point; the kept point stays.
  bool ObjectiveValue(std::span<const double> x, double& value) override;
  bool Gradient(std::span<const double> x, std::span<double> gradient) override;
  bool Constraints(std::span<const double> x, std::span<double> values) override;
  bool ConstraintJacobian(std::span<const double> x, std::span<double> rows) override;
  bool RidgeDirection(std::span<const double> x, std::span<double> u) override {
    return model_.RidgeDirection(x, u);
  }

 private:
  // One point's answer: -log L and its gradient there, or -log L alone.
  struct KeptAnswer {
    std::vector<double> point;
    double value = 0.0;
    std::vector<double> gradient;
    bool filled = false;
    bool ok = false;
    // log L alone (its gradient is not formed yet).
    bool value_only = false;
  };

  bool AtKeptPoint(std::span<const double> x) const;
  bool AtPreviousPoint(std::span<const double> x) const;
  void KeepNewPoint(std::span<const double> x);
  // Keeps x with log L alone (Objective's pass where the gradient seldom
  // follows); false when log L cannot be evaluated there.
  bool EvaluateValue(std::span<const double> x);
  // The kept point's gradient was not asked for before the next point came.
  void CountUnansweredPoint();
  // The pass at x; false when log L or its gradient failed there.
  bool Evaluate(std::span<const double> x);

  LikelihoodModel& model_;
  LikelihoodConstraints* constraints_;
  // The last point evaluated and the one before it: a quasi-Newton run
  // goes back to the accepted point after a rejected trial, and a pass
  // there would give the same bits again.
  KeptAnswer current_;
  KeptAnswer previous_;
  // The kept point came by Objective() and no gradient was asked for there
  // yet; `misses_` counts such points in a row.
  bool awaiting_gradient_ = false;
  int misses_ = 0;
};

// Points in a row whose gradient goes unasked before Objective() takes log L
// alone. In the runs measured (bench/results/class_garch.txt) the gradient
// followed most points of an iteration's stretch, and three misses in a row
// came mostly in stretches of objectives alone, such as the 4n probes: with
// three, no run traced made more pass work than with every pass eager.
inline constexpr int kLazyAfterMisses = 3;

// The step of the difference Hessian below for a parameter at x:
// eps^(1/3) max(|x|, 1).
double HessianDifferenceStep(double x);

// The Hessian of -log L at x (packed lower triangle by rows, n(n+1)/2),
// by central differences of the analytic gradient with steps
// h_i = HessianDifferenceStep(x_i), symmetrised. Where a side cannot be
// evaluated (x at the edge of where the likelihood exists) the column
// takes the one-sided difference. `work` holds 3n doubles. False when
// a column can be differenced on neither side.
bool DifferenceLikelihoodHessian(LikelihoodModel& model, std::span<const double> x, std::span<double> packed,
                                 std::span<double> work);

}  // namespace kestrel::variance
