/*
 * Prepares a line search: a direction from the negated free gradient, an optional bending of that
 * direction at the bounds, and a first step factor. ComputeSearchDirection works in the free space
 * and then spreads the result to all parameters. ProjectStepOntoBounds reads direction and xSaved
 * from the iterate, may replace the direction, and sets maxFeasibleStep, which ChooseInitialStep
 * takes as its upper limit; so the step factor must be chosen after the ratio test.
 */
#include "optimizer/numerics/step_direction.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/factor_solves.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/permutation.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {
constexpr double kNegligibleSlope = machine::kUnitRoundoffDecimal;
constexpr double kRelativeMove = 1e-8;
}  // namespace

double ChooseInitialStep(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const RunCounters& counters,
                         const ProgressMeasures& progress, double slope) {
  double t = 1.0;
  if (IsUnset(settings.instep)) {
    const double dec = IsUnset(progress.fDecrease) ? 0.0 : std::fabs(progress.fDecrease);
    const double s = std::fabs(slope);
    // The first test also catches slope 0 and so avoids a division by zero. With a decrease of 2
    // and slope -10 the step is 2.5 * 2 / 10 = 0.5; the next line keeps it between 0.1 and 10.
    t = std::max(100.0 * dec, 1.0) * kNegligibleSlope > s ? 1.0 : 2.5 * dec / s;
    t = std::min(10.0, std::max(0.1, t));
  } else if (counters.itersSinceRestart != 0) {
    t = std::min(settings.instep * progress.stepLength, 1.0);
  }
  if (counters.itersSinceRestart <= 1 || counters.lineSearchCount <= 5) t = std::min(t, settings.stepFactor);
  if (counters.lineSearchCount <= settings.cappedSearchCount) t = std::min(t, settings.maxStepCap);

  double r = DBL_MAX;
  bool meaningful = false;
  bool moves_enough = false;
  for (int i = 0; i < shape.paramCount; ++i) {
    const double c = std::max(1.0, std::fabs(iterate.xSaved[i]));
    const double a = std::fabs(iterate.direction[i]);
    // The negated comparison also skips a NaN component.
    if (!(a > DBL_MIN * c)) continue;
    meaningful = true;
    if (t * a >= kRelativeMove * c) {
      moves_enough = true;
      break;
    }
    // r is the smallest factor that lets some component move enough: a = 1e-10 with c = 1 needs r
    // = 100.
    r = std::min(r, kRelativeMove * c / a);
  }
  // A zero or negligible direction would otherwise get an unlimited step
  // that could still move x by up to ~4 max(1, |x_i|).
  if (!meaningful) return 0.0;
  // The feasible limit is applied after this raise, so it wins even when the step then moves
  // nothing noticeably.
  if (!moves_enough) t = std::max(t, r);
  return std::min(t, progress.maxFeasibleStep);
}

int ComputeSearchDirection(const ProblemShape& shape, const TechniqueSettings& settings,
                           const IterateState& iterate, const WorkAreas& work,
                           const ActiveSetState& activeSet, int kind, int permute, FactorKind factorKind,
                           int dim, std::span<double> v, std::span<double> w, std::span<const double> M) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(SpanHolds(v, n) && SpanHolds(w, n));
  const int m = NegativeFreeGradient(shape, settings, iterate, activeSet, v);
  int result = 0;
  if (kind > 0) {
    // The sparse kinds solve at the full order n and take no pivot list here.
    if (factorKind == FactorKind::kSparse || factorKind == FactorKind::kSparseMasked) {
      SolveWithFactor(shape, settings, work, factorKind, n, M, v.first(sizes::Count(n)));
    } else {
      const std::span<std::int32_t> order = permute != 0 ? PivotList(Leading(work.pivotOrder, m), m)
                                                         : std::span<std::int32_t>();
      // The factor follows the pivot order, so v is gathered into that order before the solve and
      // scattered back afterwards.
      if (permute != 0 && PermuteByIndexList(kGather, order, PermutedPart(v, m)) != 0) return kInconsistent;
      const int solve = SolveWithFactor(shape, settings, work, factorKind, dim, M,
                                        v.first(sizes::Count(dim)));
      if (solve == kInconsistent) return kInconsistent;
      if (solve != 0) {
        result = kDirectionFellBack;
        // v was gathered and handed to the solve, so the gradient is built anew; it is already in
        // free order and must not be scattered.
        NegativeFreeGradient(shape, settings, iterate, activeSet, v);
      } else {
        for (int i = dim; i < m; ++i) v[i] = 0.0;
        if (permute != 0) ScatterAlongCheckedList(order, PermutedPart(v, m));
      }
    }
  } else if (kind < 0) {
    const std::span<std::int32_t> order = permute != 0 ? PivotList(Leading(work.pivotOrder, m), m)
                                                       : std::span<std::int32_t>();
    if (permute != 0 && PermuteByIndexList(kGather, order, PermutedPart(v, m)) != 0) return kInconsistent;
    // The product reads w and writes v; w is free as scratch until ScatterReduced fills it.
    for (int i = 0; i < dim; ++i) w[i] = v[i];
    MultiplyPackedSymmetric(dim, {}, M, w, v);
    for (int i = dim; i < m; ++i) v[i] = 0.0;
    if (permute != 0) ScatterAlongCheckedList(order, PermutedPart(v, m));
  }
  ScatterReduced(shape, settings, activeSet, v, w);
  return result;
}

int ProjectStepOntoBounds(const SolverParts& run, int flag, double& slope) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  IterateState& iterate = run.Iterate();
  ConstraintData& constraints = run.Constraints();
  ActiveSetState& activeSet = run.ActiveSet();
  const RoutineSlots& slots = run.Slots();
  ProgressMeasures& progress = run.Progress();
  progress.maxFeasibleStep = DBL_MAX;
  if (shape.hasBounds == 0 && shape.hasLinear == 0) return 0;
  int blocking = kNoBlockingConstraint;
  FindBlockingConstraint(shape, settings, slots, constraints, activeSet, progress, 0, flag, 0,
                         Leading(iterate.xSaved, shape.paramCount),
                         Leading(iterate.direction, shape.paramCount), blocking, {});
  const double mu = progress.maxFeasibleStep;
  if (blocking == kNoBlockingConstraint || shape.hasLinear != 0 || shape.hasBounds == 0) return 0;
  const double a = 0.25 * (1.0 - mu);
  // For mu = 0.2, a is 0.2 and the factors tried are 1, 0.8, 0.6 and 0.4.
  if (a <= 0.001) return 0;
  const double tol = EffectiveFeasibilityTol(settings, activeSet);
  const int n = shape.paramCount;
  // Scratch for the trial step; the direction itself changes only once a trial is accepted.
  const std::span<double> s = run.Work().diffVector;
  for (int q = 4; q >= 1; --q) {
    const double t = q == 4 ? 1.0 : mu + q * a;
    double sigma = 0.0;
    for (int i = 0; i < n; ++i) {
      if (activeSet.boundState[i] != bound_state::kFree) {
        s[i] = 0.0;
        continue;
      }
      const double xi = iterate.xSaved[i];
      s[i] = t * iterate.direction[i];
      const double y = xi + s[i];
      const double l = constraints.lowerBounds[i];
      const double u = constraints.upperBounds[i];
      // The test holds for a point beyond the bound as well as one near it, and the step is cut to
      // end exactly there.
      if (l > -DBL_MAX && (std::fabs(l) + 1.0) * tol >= y - l) {
        s[i] = l - xi;
      } else if (u < DBL_MAX && (std::fabs(u) + 1.0) * tol >= u - y) {
        s[i] = u - xi;
      }
      sigma += s[i] * iterate.gradient[i];
    }
    // slope is negative for a descent direction, so a bent step must keep at least a sliver of
    // descent: with slope -1, sigma must lie below -1e-8.
    if (sigma < 1e-8 * slope) {
      slope = sigma;
      for (int i = 0; i < n; ++i) iterate.direction[i] = s[i];
      FindBlockingConstraint(shape, settings, slots, constraints, activeSet, progress, 0, flag, 0,
                             Leading(iterate.xSaved, shape.paramCount),
                             Leading(iterate.direction, shape.paramCount), blocking, {});
      return 1;
    }
  }
  return 0;
}

}  // namespace kestrel::optimizer
