#include "optimizer/numerics/reduced_space.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_products.h"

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

namespace kestrel::optimizer {

namespace {
constexpr double kNegligibleFactor = 1.491668147e-153;

double SafeTerm(double a, double b) {
  const double larger = std::max(std::fabs(a), std::fabs(b));
  if (larger < kNegligibleFactor) return 0.0;
  if (larger <= 1.0) {
    const double smaller = std::min(std::fabs(a), std::fabs(b));
    if (smaller / kNegligibleFactor * larger < kNegligibleFactor) return 0.0;
  }
  return a * b;
}
}  // namespace

double DotFreeComponents(const OptimizerContext& ctx, const double* u, const double* w, const double* d,
                         const double* g) {
  const int n = ctx.paramCount;
  if (FreeSpaceDimension(ctx) <= 0) return 0.0;
  double sum = 0.0;
  if (UsesNullSpaceBasis(ctx)) {
    for (int i = 0; i < FreeSpaceDimension(ctx); ++i) sum += SafeTerm(u[i], w[i]);
  } else if (ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) {
      const int i = ctx.freeIndexList[k];
      sum += SafeTerm(d[i], g[i]);
    }
  } else {
    for (int i = 0; i < n; ++i) sum += SafeTerm(d[i], g[i]);
  }
  return sum;
}

double NormProjectedGradient(OptimizerContext& ctx) {
  const int n = ctx.paramCount;
  const int m = FreeSpaceDimension(ctx);
  double largest = 0.0;
  if (m > 0 && UsesNullSpaceBasis(ctx)) {
    for (int k = 0; k < m; ++k) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s += ctx.nullSpaceBasis[static_cast<std::size_t>(i) * n + k] * ctx.gradient[i];
      if (ctx.reducedGradient != nullptr) ctx.reducedGradient[k] = s;
      largest = std::max(largest, std::fabs(s));
    }
  } else if (m > 0 && ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) {
      largest = std::max(largest, std::fabs(ctx.gradient[ctx.freeIndexList[k]]));
    }
  } else if (m > 0) {
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(ctx.gradient[i]));
  }
  ctx.maxProjGradient = largest;
  return largest;
}

void FormReducedHessian(const OptimizerContext& ctx, const double* H, double* out, double* work) {
  const int n = ctx.paramCount;
  const bool diagonal = ctx.hessianStorage == storage::kDiagonal;
  const int nf = ctx.hasBounds != 0 && ctx.freeIndexList != nullptr ? n - ctx.activeBoundCount : n;
  if (UsesNullSpaceBasis(ctx)) {
    ProjectHessianToNullSpace(diagonal ? 2 : 0, n, nf, FreeSpaceDimension(ctx), n, ctx.freeIndexList, H,
                              ctx.nullSpaceBasis, out, work, nullptr);
    return;
  }
  if (ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    for (int i = 0; i < nf; ++i) {
      for (int j = 0; j <= i; ++j) {
        const int a = ctx.freeIndexList[i];
        const int b = ctx.freeIndexList[j];
        out[PackedIndex(i, j)] = diagonal ? (a == b ? H[a] : 0.0) : H[PackedIndex(a, b)];
      }
    }
    return;
  }
  if (diagonal) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) out[PackedIndex(i, j)] = i == j ? H[i] : 0.0;
    }
    return;
  }
  for (std::size_t p = 0; p < PackedSize(n); ++p) out[p] = H[p];
}

}  // namespace kestrel::optimizer
