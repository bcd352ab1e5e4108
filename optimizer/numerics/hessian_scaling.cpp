/*
 * Keeps a vector of scale factors d taken from the roots of the Hessian diagonal and applies them
 * to a Newton system. The factors are updated first, then the right-hand side and Hessian are
 * scaled in place with them, and after the solve the step is divided by the same factors. The
 * vector must therefore stay unchanged between scaling and unscaling. Under linear constraints the
 * reduced gradient and Hessian are used, otherwise the free parameters.
 */
#include "optimizer/numerics/hessian_scaling.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

// Maps free position i to its parameter number; without bounds or without a list the two coincide.
int FreeParameter(const ProblemShape& shape, const ActiveSetState& activeSet, int i) {
  return shape.hasBounds != 0 && !activeSet.freeIndexList.empty() ? activeSet.freeIndexList[i] : i;
}

}  // namespace

int UpdateHessianScaling(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                         const ActiveSetState& activeSet, const RunCounters& counters, int storageKind,
                         int count, std::span<const double> H) {
  // A new active set under linear constraints changes the reduced coordinates, so the old factors
  // no longer belong to them and the history is dropped.
  const bool first = counters.itersSinceRestart == 0 ||
                     (shape.hasLinear != 0 && activeSet.activeSetChange != 0);
  const bool consecutive = storageKind == storage::kSparse || storageKind == storage::kDiagonal;
  KESTREL_ASSERT(consecutive ? SpanHolds(H, count) : H.size() >= PackedSize(count));
  int position = 0;
  for (int j = 0; j < count; ++j) {
    // The floor keeps d above zero for a zero diagonal, since d is later a divisor; fabs admits an
    // indefinite Hessian.
    const double c = std::max(std::sqrt(std::fabs(H[position])), kScaleFloor);
    double& d = work.scalingVector[j];
    if (counters.updateSkipped != 0 || settings.scalingMode == 0) {
      d = 1.0;
    } else if (first) {
      d = c;
    } else if (settings.scalingMode == 1) {
      d = std::max(c, d);
    } else if (settings.scalingMode == 2) {
      // With an old factor of 10 and c = 3 the result is max(3, 6) = 6.
      d = std::max(c, kScaleDamping * d);
    } else if (settings.scalingMode == 3) {
      d = c;
    }
    // Packed diagonals sit at 0, 2, 5, 9, so the gap after row j is j + 2.
    position += consecutive ? 1 : j + 2;
  }
  return position;
}

// The Hessian is overwritten, so a second call on the same matrix would scale it twice.
double ScaleNewtonSystem(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const WorkAreas& work, ActiveSetState& activeSet,
                         int storageKind, std::span<double> rhs) {
  const int nz = FreeSpaceDimension(shape, activeSet);
  KESTREL_ASSERT(SpanHolds(rhs, shape.hasLinear != 0 ? nz : shape.paramCount - activeSet.activeBoundCount));
  const bool scaled = settings.scalingMode != 0;
  const std::span<const double> d = work.scalingVector;
  if (shape.hasLinear != 0) {
    for (int j = 0; j < nz; ++j) {
      rhs[j] = scaled ? -(1.0 / d[j]) * activeSet.reducedGradient[j] : -activeSet.reducedGradient[j];
      if (!scaled) continue;
      for (int k = 0; k <= j; ++k) activeSet.reducedHessian[PackedIndex(j, k)] *= (1.0 / d[j]) / d[k];
    }
    return ScaledNorm(rhs.first(sizes::Count(nz)));
  }
  const int nf = shape.paramCount - activeSet.activeBoundCount;
  for (int i = 0; i < nf; ++i) {
    const int p = FreeParameter(shape, activeSet, i);
    // The right-hand side is compressed (index i), while gradient and factors are read by
    // parameter p.
    rhs[i] = scaled ? -(1.0 / d[p]) * iterate.gradient[p] : -iterate.gradient[p];
  }
  if (scaled) {
    const std::span<double> H = iterate.packedHessian;
    if (storageKind == storage::kDiagonal) {
      for (int i = 0; i < nf; ++i)
        H[i] /= d[FreeParameter(shape, activeSet, i)] * d[FreeParameter(shape, activeSet, i)];
    } else if (storageKind == storage::kSparse) {
      // Sparse storage is addressed by parameter, not by free position. The index array holds the
      // row starts at p and the column numbers at e, and H uses the same e for the off-diagonal
      // value.
      for (int i = 0; i < nf; ++i) {
        const int p = FreeParameter(shape, activeSet, i);
        H[p] /= d[p] * d[p];
        for (int e = work.sparseHessianIndex[p]; e < work.sparseHessianIndex[p + 1]; ++e) {
          H[e] *= (1.0 / d[p]) / d[work.sparseHessianIndex[e]];
        }
      }
    } else {
      for (int i = 0; i < nf; ++i) {
        for (int k = 0; k <= i; ++k)
          H[PackedIndex(i, k)] *= (1.0 / d[FreeParameter(shape, activeSet, i)]) /
                                  d[FreeParameter(shape, activeSet, k)];
      }
    }
  }
  return ScaledNorm(rhs.first(sizes::Count(nz)));
}

void UnscaleStep(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                 const ActiveSetState& activeSet, std::span<double> v) {
  const int nz = FreeSpaceDimension(shape, activeSet);
  if (settings.scalingMode == 0 || nz <= 0) return;
  KESTREL_ASSERT(SpanHolds(v, shape.hasLinear != 0 ? nz : shape.paramCount - activeSet.activeBoundCount));
  if (shape.hasLinear != 0) {
    // The solve yields D p, so dividing by d gives p.
    for (int j = 0; j < nz; ++j) v[j] /= work.scalingVector[j];
    return;
  }
  const int nf = shape.paramCount - activeSet.activeBoundCount;
  for (int i = 0; i < nf; ++i) v[i] /= work.scalingVector[FreeParameter(shape, activeSet, i)];
}

}  // namespace kestrel::optimizer
