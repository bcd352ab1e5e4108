#include "optimizer/techniques/stop_trial_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

// A trial step shorter than this is no step: the stop stands.
constexpr double kShortestTrial = 1e-3;

// The longest feasible part of the unit step along d (1 without bounds or
// rows). Leaves progress.maxFeasibleStep as it found it.
double FeasibleTrialLength(const SolverParts& run) {
  if (!HasBoundsOrLinearRows(run.Shape())) return 1.0;
  ProgressMeasures& progress = run.Progress();
  const double kept = progress.maxFeasibleStep;
  progress.maxFeasibleStep = DBL_MAX;
  int blocking = kNoBlockingConstraint;
  const int n = run.Shape().paramCount;
  FindBlockingConstraint(run.Shape(), run.Settings(), run.Slots(), run.Constraints(), run.ActiveSet(),
                         progress, 0, 1, 0, Leading(run.Iterate().x, n), Leading(run.Iterate().direction, n),
                         blocking, {});
  const double length = blocking == kNoBlockingConstraint ? 1.0 : std::min(1.0, progress.maxFeasibleStep);
  progress.maxFeasibleStep = kept;
  return length;
}

// x, f, the objective cells and the evaluation flags of the stop, put back
// after the trial. Taken once per stop, never in the iteration itself.
class KeptPoint {
 public:
  explicit KeptPoint(const SolverParts& run)
      : run_(run),
        f_(run.Iterate().f),
        eval_error_(run.Counters().evalError),
        eval_mode_(run.Counters().evalMode) {
    const auto n = static_cast<std::ptrdiff_t>(run.Shape().paramCount);
    x_.assign(run.Iterate().x.begin(), run.Iterate().x.begin() + n);
    const auto cells = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(run.Iterate().functionValues.size(),
                              static_cast<std::size_t>(std::max(run.Shape().functionCount, 1))));
    cells_.assign(run.Iterate().functionValues.begin(), run.Iterate().functionValues.begin() + cells);
  }
  KeptPoint(const KeptPoint&) = delete;
  KeptPoint& operator=(const KeptPoint&) = delete;
  ~KeptPoint() {
    std::ranges::copy(x_, run_.Iterate().x.begin());
    std::ranges::copy(cells_, run_.Iterate().functionValues.begin());
    run_.Iterate().f = f_;
    run_.Counters().evalError = eval_error_;
    run_.Counters().evalMode = eval_mode_;
  }
  double f() const { return f_; }
  double x(int i) const { return x_[static_cast<std::size_t>(i)]; }

 private:
  const SolverParts& run_;
  const double f_;
  const std::int32_t eval_error_;
  const EvalMode eval_mode_;
  std::vector<double> x_, cells_;
};

}  // namespace

TrialStep CheckStopByTrialStep(const SolverParts& run) {
  const double slope = run.Progress().slope;  // -g'd = d'Bd
  if (!(slope > 0.0)) return TrialStep::kModelHolds;
  const double t = FeasibleTrialLength(run);
  if (!(t >= kShortestTrial)) return TrialStep::kModelHolds;

  const KeptPoint kept(run);
  const int n = run.Shape().paramCount;
  for (int i = 0; i < n; ++i) run.Iterate().x[i] = kept.x(i) + t * run.Iterate().direction[i];
  run.Counters().evalMode = eval_mode::kProbe;
  if (!EvaluateObjectiveSlot(run) || run.Counters().evalError != 0 || !std::isfinite(run.Iterate().f))
    return TrialStep::kModelHolds;

  const double fall = kept.f() - run.Iterate().f;
  const double model_fall = t * slope * (1.0 - 0.5 * t);
  const double excess = fall - model_fall;
  const double rounding = std::max(kTrialNoise, run.Stopping().fConv) *
                          std::max(std::fabs(kept.f()), run.Stopping().fSize);
  // c < share s  <=>  excess > (1 - share) t^2 s / 2.
  const bool flatter = excess > (1.0 - kTrialCurvatureShare) * 0.5 * t * t * slope;
  return flatter && excess > rounding ? TrialStep::kModelOverstatesCurvature : TrialStep::kModelHolds;
}

}  // namespace kestrel::optimizer
