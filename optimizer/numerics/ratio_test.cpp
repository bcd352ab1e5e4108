#include "optimizer/numerics/ratio_test.h"
#include "module/machine_constants.h"
#include "optimizer/context/slot_calls.h"

#include <algorithm>
#include <cmath>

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

  void Ratio(double slack, double rate, int code) {
    const double r = std::max(slack, 1.0) * kRatioGuard >= rate ? DBL_MAX : slack / rate;
    if (r < alpha) {
      alpha = r;
      blocking = code;
    }
  }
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

int FindBlockingConstraint(OptimizerContext& ctx, int mode, int flag, int limit, const double* x,
                           const double* d, int* blocking, std::int32_t* list) {
  const int n = ctx.paramCount;
  if (limit == 0) limit = n + ctx.linearRowCount;
  const double tol = ctx.EffectiveFeasibilityTol();
  const double t_a = std::min(0.001, tol);
  double d_max = 0.0;
  for (int i = 0; i < n; ++i) d_max = std::max(d_max, std::fabs(d[i]));
  const double tiny = std::max(kTinyFloor, 1e-8 * d_max);

  Scan scan;
  scan.list = list;
  scan.capacity = std::max(n, ctx.constraintCount);
  bool stop_scan = false;

  if (ctx.hasBounds != 0 && n - ctx.activeBoundCount > 0) {
    for (int p = 0; p < n - ctx.activeBoundCount && !stop_scan; ++p) {
      const int i = ctx.freeIndexList != nullptr ? ctx.freeIndexList[p] : p;
      if (i >= limit) break;
      if (std::fabs(d[i]) <= tiny) continue;
      const bool pending = ctx.boundState != nullptr && ctx.boundState[i] != bound_state::kFree;
      const double lo = ctx.lowerBounds[i];
      const double up = ctx.upperBounds[i];
      if (lo > -DBL_MAX && d[i] < 0.0) {
        const double s = x[i] - lo;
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
            if (list == nullptr) stop_scan = true;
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
            if (list == nullptr) stop_scan = true;
          }
        } else if (s > t) {
          scan.Ratio(s, d[i], n + i);
        } else {
          ++scan.violations;
        }
      }
    }
  }

  if (!stop_scan && ctx.hasLinear != 0 && limit > n) {
    const int last_row = std::min(limit - n, ctx.linearRowCount);
    for (int l = ctx.linearEqualityRowCount; l < last_row; ++l) {
      bool active = false;
      for (int a = 0; a < ctx.activeLinearCount; ++a) {
        if (ctx.activeConstraintList[a] == l) {
          active = true;
          break;
        }
      }
      if (active) continue;
      ReadLinearRow(ctx, l, ctx.rowWork);
      double rate = 0.0;
      double ax = 0.0;
      for (int i = 0; i < n; ++i) {
        rate += ctx.rowWork[i] * d[i];
        ax += ctx.rowWork[i] * x[i];
      }
      const double b = ctx.linearRhs[l];
      const double t = std::max(t_a, t_a * (1.0 + std::fabs(b)));
      const double r = ax - b;
      if (rate >= -tiny) continue;
      const int code = 2 * n + l;
      bool pending = false;
      for (int a = ctx.activeLinearCount; a < ctx.activeLinearCount + ctx.dependentConstraintCount; ++a) {
        if (ctx.activeConstraintList[a] == l) pending = true;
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
  if (mode == 0 && flag == 0 && scan.alpha > 1.0) {
    blocking_out = kNoBlockingConstraint;
    step = 1.0;
  }
  ctx.maxFeasibleStep = step;
  if (list != nullptr) blocking_out = scan.listed;
  if (blocking != nullptr) *blocking = blocking_out;
  if (scan.overflow) return kInconsistent;
  if (scan.violations > 0) {
    ctx.maxFeasibleStep = 0.0;
    return scan.violations;
  }
  return step <= DBL_MIN ? -1 : 0;
}

}  // namespace kestrel::optimizer
