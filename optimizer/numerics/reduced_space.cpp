#include "optimizer/numerics/reduced_space.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "module/machine_constants.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_products.h"

namespace kestrel::optimizer {

bool KeepsBasisExplicit(int technique) {
  return technique == 9 || technique == 10 || technique == 11 || technique == 12 || technique == 16;
}

bool BasisIsExplicit(const OptimizerContext& ctx) {
  return (ctx.hasLinear != 0 || ctx.hasNonlinear != 0) && ctx.nullSpaceBasis != nullptr &&
         (ctx.activeLinearCount > 0 || KeepsBasisExplicit(ctx.technique));
}

int FreeSpaceDimension(const OptimizerContext& ctx) {
  return ctx.paramCount - ctx.activeBoundCount - ctx.activeLinearCount;
}

bool UsesNullSpaceBasis(const OptimizerContext& ctx) { return BasisIsExplicit(ctx); }

namespace {

bool GathersFreeComponents(const OptimizerContext& ctx) {
  return ctx.freeIndexList != nullptr && (ctx.hasBounds != 0 || ctx.hasLinear != 0 || ctx.hasNonlinear != 0);
}

double Basis(const OptimizerContext& ctx, int k, int c) {
  return ctx.nullSpaceBasis[static_cast<std::size_t>(k) * ctx.paramCount + c];
}

// Coordinate c of Q'v over the free rows.
double BasisCoordinate(const OptimizerContext& ctx, const double* v, int c) {
  const int free_count = ctx.paramCount - ctx.activeBoundCount;
  double s = 0.0;
  for (int k = 0; k < free_count; ++k) s += Basis(ctx, k, c) * v[ctx.freeIndexList[k]];
  return s;
}

}  // namespace

void ReduceGradient(const OptimizerContext& ctx, double* out) {
  const int n = ctx.paramCount;
  const int free_count = n - ctx.activeBoundCount;
  if (BasisIsExplicit(ctx)) {
    for (int c = 0; c < free_count; ++c) out[c] = BasisCoordinate(ctx, ctx.gradient, c);
  } else if (GathersFreeComponents(ctx)) {
    for (int k = 0; k < free_count; ++k) out[k] = ctx.gradient[ctx.freeIndexList[k]];
  } else {
    for (int i = 0; i < n; ++i) out[i] = ctx.gradient[i];
  }
}

void GatherReduced(const OptimizerContext& ctx, const double* v, double* r) {
  const int n = ctx.paramCount;
  const int nz = FreeSpaceDimension(ctx);
  if (nz <= 0) return;
  if (BasisIsExplicit(ctx)) {
    for (int c = 0; c < nz; ++c) r[c] = BasisCoordinate(ctx, v, c);
  } else if (GathersFreeComponents(ctx)) {
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) r[k] = v[ctx.freeIndexList[k]];
  } else {
    for (int i = 0; i < n; ++i) r[i] = v[i];
  }
}

void ScatterReduced(const OptimizerContext& ctx, const double* v, double* w) {
  const int n = ctx.paramCount;
  const int nz = FreeSpaceDimension(ctx);
  if (nz <= 0) return;
  const int free_count = n - ctx.activeBoundCount;
  if (BasisIsExplicit(ctx)) {
    for (int i = 0; i < n; ++i) w[i] = 0.0;
    for (int k = 0; k < free_count; ++k) {
      double s = 0.0;
      for (int c = 0; c < nz; ++c) s += Basis(ctx, k, c) * v[c];
      w[ctx.freeIndexList[k]] = s;
    }
    return;
  }
  if (GathersFreeComponents(ctx)) {
    if (free_count < n) {
      for (int i = 0; i < n; ++i) w[i] = 0.0;
    }
    for (int k = 0; k < free_count; ++k) w[ctx.freeIndexList[k]] = v[k];
    return;
  }
  for (int i = 0; i < n; ++i) w[i] = v[i];
}

int NegativeFreeGradient(const OptimizerContext& ctx, double* v) {
  const int n = ctx.paramCount;
  if (BasisIsExplicit(ctx)) {
    const int m = FreeSpaceDimension(ctx);
    for (int i = 0; i < m; ++i) v[i] = -ctx.reducedGradient[i];
    return m;
  }
  if (GathersFreeComponents(ctx)) {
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
constexpr double kReducedNegligibleFactor = machine::kRootSmallestNormalTimes10TenDigits;

double SafeTerm(double a, double b) {
  const double larger = std::max(std::fabs(a), std::fabs(b));
  if (larger < kReducedNegligibleFactor) return 0.0;
  if (larger <= 1.0) {
    const double smaller = std::min(std::fabs(a), std::fabs(b));
    if (smaller / kReducedNegligibleFactor * larger < kReducedNegligibleFactor) return 0.0;
  }
  return a * b;
}
}  // namespace

double DotFreeComponents(const OptimizerContext& ctx, const double* u, const double* w, const double* d,
                         const double* g) {
  const int n = ctx.paramCount;
  const int nz = FreeSpaceDimension(ctx);
  if (nz <= 0) return 0.0;
  double sum = 0.0;
  if (ctx.hasLinear != 0 || ctx.hasNonlinear != 0) {
    for (int i = 0; i < nz; ++i) sum += SafeTerm(u[i], w[i]);
  } else if (GathersFreeComponents(ctx)) {
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) {
      const int i = ctx.freeIndexList[k];
      sum += d[i] * g[i];
    }
  } else {
    for (int i = 0; i < n; ++i) sum += SafeTerm(d[i], g[i]);
  }
  return sum;
}

double NormProjectedGradient(OptimizerContext& ctx, double* out) {
  const int n = ctx.paramCount;
  const int free_count = n - ctx.activeBoundCount;
  const bool general = ctx.hasLinear != 0 || ctx.hasNonlinear != 0;
  double* target = out != nullptr ? out : (general ? ctx.reducedGradient : nullptr);
  double largest = 0.0;
  if (free_count <= 0) {
    ctx.maxProjGradient = 0.0;
    return 0.0;
  }
  if (BasisIsExplicit(ctx)) {
    const int nz = FreeSpaceDimension(ctx);
    for (int c = 0; c < nz; ++c) {
      const double s = BasisCoordinate(ctx, ctx.gradient, c);
      if (target != nullptr) target[c] = s;
      largest = std::max(largest, std::fabs(s));
    }
  } else if (GathersFreeComponents(ctx)) {
    for (int k = 0; k < free_count; ++k) {
      const double s = ctx.gradient[ctx.freeIndexList[k]];
      if (target != nullptr) target[k] = s;
      largest = std::max(largest, std::fabs(s));
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (target != nullptr) target[i] = ctx.gradient[i];
      largest = std::max(largest, std::fabs(ctx.gradient[i]));
    }
  }
  ctx.maxProjGradient = largest;
  return largest;
}

int ExpandReducedStep(OptimizerContext& ctx, const double* p, int* blocking, std::int32_t* list) {
  constexpr double kLongestKept = 10.0;
  const int n = ctx.paramCount;
  const int free_count = n - ctx.activeBoundCount;
  double* d = ctx.diffVector;
  for (int i = 0; i < n; ++i) d[i] = 0.0;
  if (BasisIsExplicit(ctx)) {
    const int nz = FreeSpaceDimension(ctx);
    for (int k = 0; k < free_count; ++k) {
      double s = 0.0;
      for (int c = 0; c < nz; ++c) s += Basis(ctx, k, c) * p[c];
      d[ctx.freeIndexList[k]] = -s;
    }
  } else {
    for (int k = 0; k < free_count; ++k) d[ctx.freeIndexList[k]] = -p[k];
  }
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(d[i]));
  double length = 0.0;
  if (scale > 0.0) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (d[i] / scale) * (d[i] / scale);
    length = scale * std::sqrt(sum);
  }
  if (length > kLongestKept) {
    for (int i = 0; i < n; ++i) d[i] /= length;
  }
  *blocking = -1;
  const int blocked = FindBlockingConstraint(ctx, 1, 0, 0, ctx.x, d, blocking, list);
  return blocked != 0 ? 1 : 0;
}

void FormReducedHessian(const OptimizerContext& ctx, const double* H, double* out, double* work) {
  const int n = ctx.paramCount;
  const bool diagonal = ctx.hessianStorage == storage::kDiagonal;
  const int nf = ctx.freeIndexList != nullptr ? n - ctx.activeBoundCount : n;
  if (UsesNullSpaceBasis(ctx)) {
    ProjectHessianToNullSpace(diagonal ? 2 : 0, n, nf, FreeSpaceDimension(ctx), n, ctx.freeIndexList, H,
                              ctx.nullSpaceBasis, out, work, nullptr);
    return;
  }
  if (GathersFreeComponents(ctx)) {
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
