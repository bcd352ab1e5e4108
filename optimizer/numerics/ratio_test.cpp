/*
 * Computes the longest step from x along d that keeps the inactive constraints satisfied. The
 * bounds of the free parameters are scanned first, then the inequality rows outside the active
 * set, and a Scan object collects the smallest ratio of slack to rate of approach, the near-active
 * codes and the violations. The result goes to progress.maxFeasibleStep, so a caller reads the
 * step there and not from the return value.
 */
#include "optimizer/numerics/ratio_test.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

constexpr double kRatioGuard = machine::kUnitRoundoffDecimal;
constexpr double kTinyFloor = machine::kSmallestNormalTimes1e3;

struct Scan {
  double alpha = DBL_MAX;
  double worst = 0.0;
  int blocking = kNoBlockingConstraint;
  int violations = 0;
  int listed = 0;
  std::int32_t* list = nullptr;
  int capacity = 0;
  bool overflow = false;

  // A slack of 50 closing at rate 2 gives 25. A rate negligible against the slack counts as never
  // reaching the constraint, which also keeps the division from overflowing. The strict comparison
  // keeps the first constraint on a tie.
  void Ratio(double slack, double rate, int code) {
    const double r = std::max(slack, 1.0) * kRatioGuard >= rate ? DBL_MAX : slack / rate;
    if (r < alpha) {
      alpha = r;
      blocking = code;
    }
  }
  // Takes a constraint already within tolerance, with v the slack that a unit step would leave.
  // The step becomes 0 and the most negative v names the blocker: -5 wins over -3. Positive ratios
  // found later cannot replace it.
  void Near(double v, int code) {
    if (v < worst) {
      worst = v;
      blocking = code;
    }
    alpha = 0.0;
    if (blocking == kNoBlockingConstraint) blocking = code;
    if (list != nullptr) {
      if (listed >= capacity) {
        overflow = true;
      } else {
        list[listed++] = code;
      }
    }
  }
};

}  // namespace

int FindBlockingConstraint(const ProblemShape& shape, const TechniqueSettings& settings,
                           const RoutineSlots& slots, const ConstraintData& constraints,
                           const ActiveSetState& activeSet, ProgressMeasures& progress, int mode, int flag,
                           int limit, std::span<const double> x, std::span<const double> d, int& blocking,
                           std::span<std::int32_t> list) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(SpanHolds(x, n) && SpanHolds(d, n));
  KESTREL_ASSERT(list.empty() || SpanHolds(list, NearActiveListSize(shape)));
  const bool listing = !list.empty();
  if (limit == 0) limit = n + shape.linearRowCount;
  const double tol = EffectiveFeasibilityTol(settings, activeSet);
  const double t_a = std::min(0.001, tol);
  double d_max = 0.0;
  for (int i = 0; i < n; ++i) d_max = std::max(d_max, std::fabs(d[i]));
  // Components this small against the largest are treated as no movement: a largest entry of 10
  // gives 1e-7, unless the floor is higher.
  const double tiny = std::max(kTinyFloor, 1e-8 * d_max);

  Scan scan;
  scan.list = listing ? list.data() : nullptr;
  scan.capacity = std::max(n, shape.constraintCount);
  bool stop_scan = false;

  if (shape.hasBounds != 0 && n - activeSet.activeBoundCount > 0) {
    for (int p = 0; p < n - activeSet.activeBoundCount && !stop_scan; ++p) {
      const int i = !activeSet.freeIndexList.empty() ? activeSet.freeIndexList[p] : p;
      // Leaving the loop instead of skipping the entry relies on the free indices being in
      // ascending order.
      if (i >= limit) break;
      if (std::fabs(d[i]) <= tiny) continue;
      // A free parameter whose state is not kFree is measured by its true slack when near the
      // bound: a positive slack still allows a short step, otherwise the step is 0 and no blocker
      // is named.
      const bool pending = !activeSet.boundState.empty() && activeSet.boundState[i] != bound_state::kFree;
      const double lo = constraints.lowerBounds[i];
      const double up = constraints.upperBounds[i];
      if (lo > -DBL_MAX && d[i] < 0.0) {
        const double s = x[i] - lo;
        // The tolerance grows with the bound: t_a = 0.001 and lo = 99 give 0.1.
        const double t = t_a * (1.0 + std::fabs(lo));
        if (std::fabs(s) <= t) {
          if (pending) {
            if (s > 0.0) {
              scan.Ratio(s, -d[i], i);
            } else {
              scan.alpha = 0.0;
            }
          } else {
            scan.Near(s + d[i], i);
            // Without a list to fill, the step is already settled at 0, so the remaining
            // constraints need no test.
            if (!listing) stop_scan = true;
          }
        } else if (s > t) {
          scan.Ratio(s, -d[i], i);
        } else {
          ++scan.violations;
        }
      }
      if (stop_scan) break;
      if (up < DBL_MAX && d[i] > 0.0) {
        const double s = up - x[i];
        const double t = t_a * (1.0 + std::fabs(up));
        if (std::fabs(s) <= t) {
          if (pending) {
            if (s > 0.0) {
              scan.Ratio(s, d[i], n + i);
            } else {
              scan.alpha = 0.0;
            }
          } else {
            scan.Near(s - d[i], n + i);
            if (!listing) stop_scan = true;
          }
        } else if (s > t) {
          scan.Ratio(s, d[i], n + i);
        } else {
          ++scan.violations;
        }
      }
    }
  }

  if (!stop_scan && shape.hasLinear != 0 && limit > n) {
    const int last_row = std::min(limit - n, shape.linearRowCount);
    for (int l = shape.linearEqualityRowCount; l < last_row; ++l) {
      bool active = false;
      for (int a = 0; a < activeSet.activeLinearCount; ++a) {
        if (activeSet.activeConstraintList[a] == l) {
          active = true;
          break;
        }
      }
      if (active) continue;
      ReadLinearRow(slots, shape, constraints, l, RowWork(shape, activeSet));
      double rate = 0.0;
      double ax = 0.0;
      for (int i = 0; i < n; ++i) {
        rate += activeSet.rowWork[i] * d[i];
        ax += activeSet.rowWork[i] * x[i];
      }
      const double b = constraints.linearRhs[l];
      const double t = std::max(t_a, t_a * (1.0 + std::fabs(b)));
      const double r = ax - b;
      // Rows have the form a'x >= b, so only a clearly negative a'd brings x closer to the limit.
      if (rate >= -tiny) continue;
      const int code = 2 * n + l;
      bool pending = false;
      // Dependent rows are stored right after the active ones in the same list and are treated
      // like the pending bounds above.
      for (int a = activeSet.activeLinearCount;
           a < activeSet.activeLinearCount + activeSet.dependentConstraintCount; ++a) {
        if (activeSet.activeConstraintList[a] == l) pending = true;
      }
      if (std::fabs(r) <= t) {
        if (pending) {
          if (r > DBL_MIN) {
            scan.Ratio(r, -rate, code);
          } else {
            scan.alpha = 0.0;
          }
        } else {
          scan.Near(rate + r, code);
        }
      } else if (r > t) {
        scan.Ratio(r, -rate, code);
      } else {
        ++scan.violations;
      }
    }
  }

  double step = scan.alpha;
  int blocking_out = scan.blocking;
  // A ratio of 2.5 is cut to a unit step, which ends before the constraint and so has no blocker.
  if (mode == 0 && flag == 0 && scan.alpha > 1.0) {
    blocking_out = kNoBlockingConstraint;
    step = 1.0;
  }
  progress.maxFeasibleStep = step;
  if (listing) blocking_out = scan.listed;
  blocking = blocking_out;
  if (scan.overflow) return kInconsistent;
  if (scan.violations > 0) {
    progress.maxFeasibleStep = 0.0;
    return scan.violations;
  }
  return step <= DBL_MIN ? -1 : 0;
}

}  // namespace kestrel::optimizer
