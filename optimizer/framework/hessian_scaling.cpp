/*
 * Derives diagonal scaling factors from the Hessian, applies them to the Newton system and takes
 * them off the solved step. The factors are kept in ctx.scalingVector. Scaling turns H into D^-1 H
 * D^-1 in place and the right-hand side into -D^-1 g, so a solution y of the scaled system becomes
 * the step D^-1 y. The factors and the active set must therefore stay the same from scaling to
 * unscaling.
 */
#include "optimizer/framework/hessian_scaling.h"

#include <algorithm>
#include <cmath>

#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

int FreeParameter(const OptimizerContext& ctx, int i) {
  return ctx.hasBounds != 0 && ctx.freeIndexList != nullptr ? ctx.freeIndexList[i] : i;
}

}  // namespace

int UpdateHessianScaling(OptimizerContext& ctx, int storageKind, int count, const double* H) {
  const bool first = ctx.itersSinceRestart == 0 || (ctx.hasLinear != 0 && ctx.activeSetChange != 0);
  const bool consecutive = storageKind == storage::kSparse || storageKind == storage::kDiagonal;
  int position = 0;
  for (int j = 0; j < count; ++j) {
    const double c = std::max(std::sqrt(std::fabs(H[position])), kScaleFloor);
    double& d = ctx.scalingVector[j];
    if (ctx.updateSkipped != 0 || ctx.scalingMode == 0) {
      d = 1.0;
    } else if (first) {
      d = c;
    } else if (ctx.scalingMode == 1) {
      // Mode 1 lets a factor only grow until the next reset; mode 2 also lets it fall, but to no
      // less than kScaleDamping times its last value per update.
      d = std::max(c, d);
    } else if (ctx.scalingMode == 2) {
      d = std::max(c, kScaleDamping * d);
    } else if (ctx.scalingMode == 3) {
      d = c;
    }
    // Packed diagonals sit at 0, 2, 5, 9, so the gap grows by one per row; the other two storage
    // kinds hold them side by side.
    position += consecutive ? 1 : j + 2;
  }
  return position;
}

double ScaleNewtonSystem(OptimizerContext& ctx, int storageKind, double* rhs) {
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  const bool scaled = ctx.scalingMode != 0;
  const double* d = ctx.scalingVector;
  if (ctx.hasLinear != 0) {
    for (int j = 0; j < nz; ++j) {
      rhs[j] = scaled ? -(1.0 / d[j]) * ctx.reducedGradient[j] : -ctx.reducedGradient[j];
      if (!scaled) continue;
      // With factors 2 and 3, an off-diagonal entry 3 becomes 3 / 2 / 3 = 0.5.
      for (int k = 0; k <= j; ++k) ctx.reducedHessian[PackedIndex(j, k)] *= (1.0 / d[j]) / d[k];
    }
    return ScaledNorm({rhs, static_cast<std::size_t>(nz)});
  }
  const int nf = ctx.paramCount - ctx.activeBoundCount;
  for (int i = 0; i < nf; ++i) {
    // Factors and gradient are numbered by parameter, rhs by position among the free parameters.
    const int p = FreeParameter(ctx, i);
    rhs[i] = scaled ? -(1.0 / d[p]) * ctx.gradient[p] : -ctx.gradient[p];
  }
  if (scaled) {
    double* H = ctx.packedHessian;
    if (storageKind == storage::kDiagonal) {
      for (int i = 0; i < nf; ++i) H[i] /= d[FreeParameter(ctx, i)] * d[FreeParameter(ctx, i)];
    } else if (storageKind == storage::kSparse) {
      for (int i = 0; i < nf; ++i) {
        const int p = FreeParameter(ctx, i);
        H[p] /= d[p] * d[p];
        for (int e = ctx.sparseHessianIndex[p]; e < ctx.sparseHessianIndex[p + 1]; ++e) {
          H[e] *= (1.0 / d[p]) / d[ctx.sparseHessianIndex[e]];
        }
      }
    } else {
      for (int i = 0; i < nf; ++i) {
        for (int k = 0; k <= i; ++k)
          H[PackedIndex(i, k)] *= (1.0 / d[FreeParameter(ctx, i)]) / d[FreeParameter(ctx, k)];
      }
    }
  }
  return ScaledNorm({rhs, static_cast<std::size_t>(nz)});
}

void UnscaleStep(const OptimizerContext& ctx, double* v) {
  const int nz = FreeSpaceDimension(ctx.Shape(), ctx.ActiveSet());
  if (ctx.scalingMode == 0 || nz <= 0) return;
  if (ctx.hasLinear != 0) {
    for (int j = 0; j < nz; ++j) v[j] /= ctx.scalingVector[j];
    return;
  }
  const int nf = ctx.paramCount - ctx.activeBoundCount;
  for (int i = 0; i < nf; ++i) v[i] /= ctx.scalingVector[FreeParameter(ctx, i)];
}

}  // namespace kestrel::optimizer
