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
  // Linear row r as the engine is given it: n coefficients and its
  // right-hand side, both divided by RowUnit(r), the power of 2 that brings
  // the row's largest coefficient into [1, 2) (interface/linear_row_unit.h).
  // The engines, the move of the start into the rows and every tolerance on
  // a row's slack work on these, so that a restriction is solved alike in
  // whatever units it was written.
  std::span<const double> EngineRow(int r) const;
  double EngineRowRhs(int r) const { return engine_rhs_[static_cast<std::size_t>(r)]; }
  // Linear row r as the procedure wrote it (RowUnit(r) x the engine's row):
  // what the tables show. The multipliers in the result record are those
  // of these rows, as the procedure reads them.
  std::span<const double> WrittenRow(int r) const;
  double WrittenRowRhs(int r) const { return written_rhs_[static_cast<std::size_t>(r)]; }
  double RowUnit(int r) const { return row_units_[static_cast<std::size_t>(r)]; }
  // A multiplier of the engine's row r as one of the written row, and
  // back: the written row is RowUnit(r) times the engine's, so its
  // multiplier is the engine's divided by RowUnit(r). Both exact.
  double WrittenMultiplier(int r, double engine_multiplier) const { return engine_multiplier / RowUnit(r); }
  double EngineMultiplier(int r, double written_multiplier) const { return written_multiplier * RowUnit(r); }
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
  // The engine's rows and their units from the written rows.
  void BringRowsToUnitSize();

  nuv::EngineBridgeRecord* bridge_;
  ProblemStorage& storage_;
  const nuv::EngineBridgeCallbacks* callbacks_ = nullptr;
  double* parameters_ = nullptr;
  const double* lower_ = nullptr;
  const double* upper_ = nullptr;
  std::vector<double> written_rows_;
  std::vector<double> written_rhs_;
  std::vector<double> engine_rows_;
  std::vector<double> engine_rhs_;
  std::vector<double> row_units_;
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
