#pragma once
// The best point an engine run evaluated, for a run the engine ends at a
// limit somewhere worse.
//
// The engine (Ipopt) returns its current iterate when a limit stops it, and
// that iterate need not be the best it has seen: after ten short steps in a
// row its watchdog takes full steps on trial, without the line search, and
// goes back only when they do not pay. A PGARCH(1,1) whose LAMBDA tends to
// 0 creeps along a cusp of its likelihood with steps of 1e-25 until the
// watchdog steps to an intercept of 8e5 at the 199th iteration; MAXITER=200
// then ended the run at the trial point, where the likelihood cannot be
// formed once the bounds are applied. A run stopped at a limit is reported
// at the best point it evaluated instead, when that is clearly better.
//
// Only problems with bounds alone: the engine keeps every point it
// evaluates strictly inside the bounds, so each is feasible. With
// constraint rows its points may violate them, and its end stands.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::variance {

// A point's objective above the best one's by more than this (relative to
// the objective, at least 1) is clearly worse: the interior-point iterates
// need not fall monotonically, and an end just above a point seen before
// stays the engine's own.
inline constexpr double kClearlyWorseEnd = 1e-6;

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
  // the engine hands back a point it was still trying.
  static bool LimitEnd(const optimizer::OptimizerOutcome& end) {
    using optimizer::Termination;
    return end.termination == Termination::kIterationOrCallLimit ||
           end.termination == Termination::kTimeLimit;
  }

  // A limit end whose objective, evaluated there once more (`end_evaluated`
  // false: it could not be), is clearly above the best point's.
  bool Betters(const optimizer::OptimizerOutcome& end, bool end_evaluated, double end_objective) const {
    if (!known() || !LimitEnd(end)) return false;
    if (!end_evaluated || !std::isfinite(end_objective)) return true;
    return end_objective - objective_ > kClearlyWorseEnd * std::max(1.0, std::fabs(objective_));
  }

 private:
  bool tracking_ = false;
  std::vector<double> point_;
  double objective_ = std::numeric_limits<double>::infinity();
};

}  // namespace kestrel::variance
