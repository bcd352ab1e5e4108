/*
 * Supports trial evaluations away from the current point. One function cuts a step to its feasible
 * length, another evaluates the objective at a given length along a direction. The evaluation
 * writes into the shared iterate, so a guard object copies the state first and its destructor puts
 * it back on each way out. ObjectiveAlong checks no constraints, so the length has to be made
 * feasible before the call.
 */
#include "optimizer/techniques/stop_probe_point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

double FeasibleLengthAlong(const SolverParts& run, std::span<const double> direction, double longest) {
  if (!HasBoundsOrLinearRows(run.Shape())) return longest;
  ProgressMeasures& progress = run.Progress();
  const double kept = progress.maxFeasibleStep;
  // Starting from DBL_MAX keeps the run's own earlier limit out of this test.
  progress.maxFeasibleStep = DBL_MAX;
  int blocking = kNoBlockingConstraint;
  const int n = run.Shape().paramCount;
  FindBlockingConstraint(run.Shape(), run.Settings(), run.Slots(), run.Constraints(), run.ActiveSet(),
                         progress, 0, 1, 0, Leading(run.Iterate().x, n),
                         direction.first(static_cast<std::size_t>(n)), blocking, {});
  const double length = blocking == kNoBlockingConstraint ? longest
                                                          : std::min(longest, progress.maxFeasibleStep);
  progress.maxFeasibleStep = kept;
  return length;
}

KeptStopPoint::KeptStopPoint(const SolverParts& run)
    : run_(run),
      f_(run.Iterate().f),
      eval_error_(run.Counters().evalError),
      eval_mode_(run.Counters().evalMode) {
  const auto n = static_cast<std::ptrdiff_t>(run.Shape().paramCount);
  x_.assign(run.Iterate().x.begin(), run.Iterate().x.begin() + n);
  gradient_.assign(run.Iterate().gradient.begin(), run.Iterate().gradient.begin() + n);
  // At least one cell is asked for, even when functionCount is 0, but no more than functionValues
  // holds.
  const auto cells = static_cast<std::ptrdiff_t>(std::min<std::size_t>(
      run.Iterate().functionValues.size(), static_cast<std::size_t>(std::max(run.Shape().functionCount, 1))));
  cells_.assign(run.Iterate().functionValues.begin(), run.Iterate().functionValues.begin() + cells);
}

KeptStopPoint::~KeptStopPoint() {
  std::ranges::copy(x_, run_.Iterate().x.begin());
  std::ranges::copy(gradient_, run_.Iterate().gradient.begin());
  std::ranges::copy(cells_, run_.Iterate().functionValues.begin());
  run_.Iterate().f = f_;
  run_.Counters().evalError = eval_error_;
  run_.Counters().evalMode = eval_mode_;
}

bool ObjectiveAlong(const SolverParts& run, std::span<const double> direction, double t, double& value) {
  const KeptStopPoint kept(run);
  const int n = run.Shape().paramCount;
  for (int i = 0; i < n; ++i) run.Iterate().x[i] = kept.x(i) + t * direction[static_cast<std::size_t>(i)];
  run.Counters().evalMode = eval_mode::kProbe;
  // A value that is not finite counts as a failure, and value is then left unset.
  if (!EvaluateObjectiveSlot(run) || run.Counters().evalError != 0 || !std::isfinite(run.Iterate().f))
    return false;
  // Copied out before kept is destroyed, because its destructor puts the old f back.
  value = run.Iterate().f;
  return true;
}

}  // namespace kestrel::optimizer
