#include "optimizer/numerics/violation.h"

#include <algorithm>
#include <cmath>

#include "optimizer/context/slot_calls.h"

namespace kestrel::optimizer {

namespace {

// Linear and nonlinear part; false when the constraint routine failed.
bool GeneralViolation(OptimizerContext& ctx, double& v) {
  const int n = ctx.paramCount;
  if (ctx.hasLinear != 0) {
    for (int r = 0; r < ctx.linearRowCount; ++r) {
      ReadLinearRow(ctx, r, ctx.rowWork);
      double ax = 0.0;
      for (int i = 0; i < n; ++i) ax += ctx.rowWork[i] * ctx.x[i];
      const double rho = ax - ctx.linearRhs[r];
      v = std::max(v, r < ctx.linearEqualityRowCount ? std::fabs(rho) : std::max(0.0, -rho));
    }
  }
  if (ctx.hasNonlinear != 0) {
    if (Provides(ctx, EvalTarget::kConstraints) && !EvaluateConstraintSlot(ctx)) return false;
    const int m = ctx.nonlinearCount;
    const int equalities = std::min(m, ctx.nonlinearEqualityCount);
    for (int k = 0; k < equalities; ++k) v = std::max(v, std::fabs(ctx.nonlinearValues[k]));
    for (int k = equalities; k < m; ++k) v = std::max(v, std::max(0.0, -ctx.nonlinearValues[k]));
  }
  return true;
}

}  // namespace

double MeasureMaxViolation(OptimizerContext& ctx) {
  double v = 0.0;
  if (ctx.hasBounds != 0) {
    for (int i = 0; i < ctx.paramCount; ++i) {
      const double lo = ctx.lowerBounds[i];
      const double up = ctx.upperBounds[i];
      if (ctx.boundState != nullptr && ctx.boundState[i] == bound_state::kFixed) {
        v = std::max(v, std::fabs(ctx.x[i] - lo));
        continue;
      }
      if (lo > -DBL_MAX) v = std::max(v, lo - ctx.x[i]);
      if (up < DBL_MAX) v = std::max(v, ctx.x[i] - up);
    }
  }
  return GeneralViolation(ctx, v) ? v : DBL_MAX;
}

double MeasureGeneralViolation(OptimizerContext& ctx) {
  double v = 0.0;
  return GeneralViolation(ctx, v) ? v : DBL_MAX;
}

}  // namespace kestrel::optimizer
