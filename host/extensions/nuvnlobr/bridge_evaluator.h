#pragma once
// Evaluates a bridge problem through the procedure's callbacks: each call
// first places the point in the parameter vector the options record names,
// then reads what the callback left in the problem's records. Linear rows
// are fetched once per problem.
#include <cstdint>
#include <span>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_problem.h"
#include "interface/engine_bridge.h"

namespace nuvhost::nuvnlobr {

class BridgeEvaluator {
 public:
  BridgeEvaluator(nuv::EngineBridgeRecord* bridge, ProblemStorage& storage);

  // False when the problem cannot be evaluated at all: no parameter vector,
  // no objective callbacks, or rows without their callback.
  bool Ready() const { return ready_; }
  const ProblemShape& shape() const { return storage_.shape(); }
  nuv::BridgeProblemRecord& problem() { return *storage_.record(); }
  int objective_calls() const { return objective_calls_; }
  int gradient_calls() const { return gradient_calls_; }

  // Tolerances of the active list: the relative slack within which a
  // constraint counts as reached, and the size of a negative multiplier
  // (relative to the gradient) that lets it go.
  void SetActiveTolerances(double slack, double negative_multiplier) {
    active_slack_ = slack;
    negative_multiplier_ = negative_multiplier;
  }
  double active_slack() const { return active_slack_; }
  double negative_multiplier() const { return negative_multiplier_; }

  // The lower and upper bound of parameter i (infinite when there is none).
  double Lower(int i) const;
  double Upper(int i) const;
  // Linear row r: n coefficients and its right-hand side.
  std::span<const double> Row(int r) const;
  double RowRhs(int r) const { return rhs_[static_cast<std::size_t>(r)]; }
  bool IsEquality(int constraint) const;

  bool Objective(std::span<const double> x, double& value);
  bool ObjectiveGradient(std::span<const double> x, double& value, std::span<double> gradient);
  // Nonlinear constraint values (>= 0 feasible; = 0 for the equalities).
  bool NonlinearValues(std::span<const double> x, std::span<double> values);
  // Jacobian rows of the nonlinear constraints by forward differences
  // (backward where the forward point cannot be evaluated), row-major.
  bool NonlinearJacobian(std::span<const double> x, std::span<const double> values,
                         std::span<double> jacobian);
  // The Hessian callback's packed matrix at x, into the result matrix.
  bool CallbackMatrix(std::span<const double> x);
  // Second derivatives of the objective by central differences of the
  // gradient (one-sided next to where the objective cannot be evaluated),
  // relative step `tolerance`, packed by rows into the result matrix.
  bool DifferenceHessian(std::span<const double> x, double tolerance);

 private:
  void Place(std::span<const double> x);

  nuv::EngineBridgeRecord* bridge_;
  ProblemStorage& storage_;
  const nuv::EngineBridgeCallbacks* callbacks_ = nullptr;
  double* parameters_ = nullptr;
  const double* lower_ = nullptr;
  const double* upper_ = nullptr;
  std::vector<double> rows_;
  std::vector<double> rhs_;
  std::vector<double> work_point_;
  std::vector<double> work_values_;
  std::vector<double> work_gradient_;
  std::vector<double> work_gradient2_;
  int objective_calls_ = 0;
  int gradient_calls_ = 0;
  double active_slack_ = 1e-6;
  double negative_multiplier_ = 1e-6;
  bool ready_ = false;
};

}  // namespace nuvhost::nuvnlobr
