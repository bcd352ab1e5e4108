#include "optimizer/techniques/stop_ridge_probe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "optimizer/context/array_views.h"
#include "optimizer/context/evaluation.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/techniques/stop_probe_point.h"
#include "optimizer/techniques/stop_trial_step.h"

namespace kestrel::optimizer {

namespace {

// A probe cut by a bound to less than this share of the model's step is
// no probe: the stop stands.
constexpr double kShortestProbeShare = 1e-3;

// The ridge direction at x over the free parameters; empty when the
// functions name none or nothing of it is free.
std::vector<double> FreeRidgeDirection(const SolverParts& run) {
  const int n = run.Shape().paramCount;
  const std::size_t un = static_cast<std::size_t>(n);
  ProblemEvaluator* evaluator = run.Slots().evaluator;
  std::vector<double> u(un, 0.0);
  if (evaluator == nullptr || !evaluator->RidgeDirection(Leading(run.Iterate().x, n), u)) return {};
  bool any = false;
  for (int i = 0; i < n; ++i) {
    double& ui = u[static_cast<std::size_t>(i)];
    if (!std::isfinite(ui)) return {};
    if (run.Shape().hasBounds != 0 && run.ActiveSet().boundState[i] != bound_state::kFree) ui = 0.0;
    any = any || ui != 0.0;
  }
  if (!any) return {};
  return u;
}

// u'Bu over the free space, with B = U'U factored in the Hessian storage;
// not positive when it cannot be formed.
double ModelCurvature(const SolverParts& run, FactorKind factorKind, int freeCount,
                      std::span<const double> u) {
  const int n = run.Shape().paramCount;
  std::vector<double> reduced(static_cast<std::size_t>(n), 0.0);
  GatherReduced(run.Shape(), run.Settings(), run.ActiveSet(), u, reduced);
  const std::span<const double> factor = HessianFactorView(run.Shape(), run.Settings(), run.Work(),
                                                           run.Iterate(), factorKind);
  if (MultiplyByFactorTranspose(run.Shape(), run.Settings(), run.Work(), factorKind, freeCount, factor,
                                reduced) != 0)
    return 0.0;
  double sum = 0.0;
  for (int i = 0; i < freeCount; ++i)
    sum += reduced[static_cast<std::size_t>(i)] * reduced[static_cast<std::size_t>(i)];
  return sum;
}

}  // namespace

RidgeProbe CheckStopAlongRidge(const SolverParts& run, FactorKind factorKind, int freeCount) {
  // Linear rows turn the free space into a basis the ridge would have to
  // be projected on; such problems keep the trial step alone.
  if (run.Shape().hasLinear != 0 || run.Shape().hasNonlinear != 0 || freeCount <= 0)
    return RidgeProbe::kStopStands;
  std::vector<double> u = FreeRidgeDirection(run);
  if (u.empty()) return RidgeProbe::kStopStands;
  const int n = run.Shape().paramCount;
  double slope = 0.0;  // a = g'u
  for (int i = 0; i < n; ++i) slope += run.Iterate().gradient[i] * u[static_cast<std::size_t>(i)];
  if (slope > 0.0) {
    for (double& ui : u) ui = -ui;
    slope = -slope;
  }
  if (!(slope < 0.0)) return RidgeProbe::kStopStands;
  const double curvature = ModelCurvature(run, factorKind, freeCount, u);  // b = u'Bu
  if (!(curvature > 0.0)) return RidgeProbe::kStopStands;

  const double model_step = -slope / curvature;
  const double tau = FeasibleLengthAlong(run, u, model_step);
  if (!(tau >= kShortestProbeShare * model_step)) return RidgeProbe::kStopStands;
  const double f = run.Iterate().f;
  double probe = 0.0;
  if (!ObjectiveAlong(run, u, tau, probe)) return RidgeProbe::kStopStands;

  const double fall = f - probe;
  const double model_fall = -(tau * slope + 0.5 * tau * tau * curvature);
  const double scale = std::max(std::fabs(f), run.Stopping().fSize);
  const double rounding = std::max(kTrialNoise, run.Stopping().fConv) * scale;
  if (!(fall - model_fall > rounding)) return RidgeProbe::kStopStands;
  const double found = 2.0 * (probe - f - tau * slope) / (tau * tau);  // c
  if (!(found > 0.0)) return RidgeProbe::kGainBeyondTolerance;
  const double tolerance = run.Stopping().gConv * scale;
  return slope * slope / found > tolerance ? RidgeProbe::kGainBeyondTolerance : RidgeProbe::kStopStands;
}

}  // namespace kestrel::optimizer
