#pragma once
// The best point an engine run evaluated, for a run the engine ends at a
// limit at a point where the objective cannot be evaluated.
//
// The engine (Ipopt) returns its current iterate when a limit stops it, and
// that iterate need not be the best it has seen: after ten short steps in a
// row its watchdog takes full steps on trial, without the line search, and
// goes back only when they do not pay. A PGARCH(1,1) whose LAMBDA tends to
// 0 creeps along a cusp of its likelihood with steps of 1e-25 until the
// watchdog steps to an intercept of 8e5 at the 199th iteration; MAXITER=200
// then ended the run at the trial point, where the likelihood cannot be
// formed once the bounds are applied. A run stopped at a limit where the
// objective cannot be evaluated is reported at the best point it evaluated
// instead. An end at a limit where it can stays the engine's own (at every
// such end measured, it was the best point).
//
// Only problems with bounds alone: the engine keeps every point it
// evaluates strictly inside the bounds, so each is feasible. With
// constraint rows its points may violate them, and its end stands.
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::variance {

class EngineBestPoint {
 public:
  // Tracks the points of a problem with bounds alone; otherwise nothing.
  explicit EngineBestPoint(bool bounds_only) : tracking_(bounds_only) {}

  // A point where the objective was evaluated (finite); hot: no allocation
  // once the first point is kept.
  void Offer(std::span<const double> x, double objective) {
    if (!tracking_ || !(objective < objective_)) return;
    point_.assign(x.begin(), x.end());
    objective_ = objective;
  }

  bool known() const { return !point_.empty(); }
  double objective() const { return objective_; }
  std::span<const double> point() const { return point_; }

  // The run ended at a limit (iterations, calls, time): the only ends where
  // the engine hands back a point it may have been only trying.
  static bool LimitEnd(const optimizer::OptimizerOutcome& end) {
    using optimizer::Termination;
    return end.termination == Termination::kIterationOrCallLimit ||
           end.termination == Termination::kTimeLimit;
  }

  // A limit end whose objective, evaluated there once more, could not be
  // formed (`end_evaluated` false, or not a number), where a point was.
  bool Betters(const optimizer::OptimizerOutcome& end, bool end_evaluated, double end_objective) const {
    return known() && LimitEnd(end) && !(end_evaluated && std::isfinite(end_objective));
  }

 private:
  bool tracking_ = false;
  std::vector<double> point_;
  double objective_ = std::numeric_limits<double>::infinity();
};

}  // namespace kestrel::variance
