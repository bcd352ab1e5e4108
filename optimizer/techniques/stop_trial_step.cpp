/*
 * Compares the fall of f at one trial point with the fall the quadratic model predicts. Each case
 * without usable evidence (no positive slope, too short a feasible step, a failed evaluation)
 * answers kModelHolds.
 */
#include "optimizer/techniques/stop_trial_step.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "optimizer/context/array_views.h"
#include "optimizer/techniques/stop_probe_point.h"

namespace kestrel::optimizer {

namespace {

// A trial step shorter than this is no step: the stop stands.
constexpr double kShortestTrial = 1e-3;

}  // namespace

TrialStep CheckStopByTrialStep(const SolverParts& run) {
  const double slope = run.Progress().slope;  // -g'd = d'Bd
  // Written as a negation so that a NaN slope also ends here.
  if (!(slope > 0.0)) return TrialStep::kModelHolds;
  const int n = run.Shape().paramCount;
  const std::span<const double> direction = Leading(run.Iterate().direction, n);
  const double t = FeasibleLengthAlong(run, direction, 1.0);
  if (!(t >= kShortestTrial)) return TrialStep::kModelHolds;

  const double f = run.Iterate().f;
  double trial = 0.0;
  if (!ObjectiveAlong(run, direction, t, trial)) return TrialStep::kModelHolds;

  const double fall = f - trial;
  const double model_fall = t * slope * (1.0 - 0.5 * t);
  const double excess = fall - model_fall;
  const double rounding = std::max(kTrialNoise, run.Stopping().fConv) *
                          std::max(std::fabs(f), run.Stopping().fSize);
  // c < share s  <=>  excess > (1 - share) t^2 s / 2.
  const bool flatter = excess > (1.0 - kTrialCurvatureShare) * 0.5 * t * t * slope;
  return flatter && excess > rounding ? TrialStep::kModelOverstatesCurvature : TrialStep::kModelHolds;
}

}  // namespace kestrel::optimizer
