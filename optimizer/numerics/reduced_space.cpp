#include "optimizer/numerics/reduced_space.h"

#include <cstddef>

namespace kestrel::optimizer {

int FreeSpaceDimension(const OptimizerContext& ctx) {
  return ctx.paramCount - ctx.activeBoundCount - ctx.activeLinearCount;
}

bool UsesNullSpaceBasis(const OptimizerContext& ctx) {
  return (ctx.hasLinear != 0 || ctx.hasNonlinear != 0) && ctx.constraintMode != 0;
}

void ScatterReduced(const OptimizerContext& ctx, const double* v, double* w) {
  const int n = ctx.paramCount;
  const int m = FreeSpaceDimension(ctx);
  if (m <= 0) return;
  if (UsesNullSpaceBasis(ctx)) {
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      const double* row = ctx.nullSpaceBasis + static_cast<std::size_t>(i) * n;
      for (int k = 0; k < m; ++k) s += row[k] * v[k];
      w[i] = s;
    }
    return;
  }
  if (ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    for (int i = 0; i < n; ++i) w[i] = 0.0;
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) w[ctx.freeIndexList[k]] = v[k];
    return;
  }
  for (int i = 0; i < n; ++i) w[i] = v[i];
}

int NegativeFreeGradient(const OptimizerContext& ctx, double* v) {
  const int n = ctx.paramCount;
  if (UsesNullSpaceBasis(ctx)) {
    const int m = FreeSpaceDimension(ctx);
    for (int i = 0; i < m; ++i) v[i] = -ctx.reducedGradient[i];
    return m;
  }
  if (ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    const int m = n - ctx.activeBoundCount;
    for (int i = 0; i < m; ++i) v[i] = -ctx.gradient[ctx.freeIndexList[i]];
    return m;
  }
  for (int i = 0; i < n; ++i) v[i] = -ctx.gradient[i];
  return n;
}

}  // namespace kestrel::optimizer
