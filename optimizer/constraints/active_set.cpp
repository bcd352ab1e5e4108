#include "optimizer/constraints/active_set.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "module/machine_constants.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
constexpr double kTinyMultiplierBase = machine::kUnitRoundoffDecimal;
constexpr double kMultiplierCap = 0.001;
}  // namespace

double FeasibilityTolerance(const OptimizerContext& ctx, int k) {
  double tol = ctx.feasibilityTol;
  for (int e = 0; e < k; ++e) tol *= 10.0;
  return tol;
}

double RowTolerance(double tol, double b) { return std::max(tol, tol * (std::fabs(b) + 1.0)); }

double MultiplierTolerance(const OptimizerContext& ctx) {
  const double given = ctx.multiplierTol;
  if (!IsUnset(given) && given > 0.0) return given;
  const int free_count = ctx.paramCount - ctx.activeBoundCount;
  const double tau0 = ctx.activeLinearCount == free_count ? kTinyMultiplierBase : 0.001 * ctx.maxProjGradient;
  return std::min(kMultiplierCap, std::max(0.1 * ctx.absGConv, tau0));
}

bool IsEqualityCode(const OptimizerContext& ctx, int code) {
  const int rows = ctx.linearRowCount;
  return code < ctx.linearEqualityRowCount || (code >= rows && code < rows + ctx.nonlinearEqualityCount);
}

bool IsNonlinearCode(const OptimizerContext& ctx, int code) { return code >= ctx.linearRowCount; }

void FetchConstraintRow(OptimizerContext& ctx, int code, double* out) {
  assert(code >= 0 && code < ctx.linearRowCount + ctx.nonlinearCount);
  const int n = ctx.paramCount;
  if (code < ctx.linearRowCount) {
    ctx.linearRowRoutine(ctx, code, out);
    return;
  }
  const double* row = ctx.nonlinearJacobian + static_cast<std::size_t>(code - ctx.linearRowCount) * n;
  std::copy(row, row + n, out);
}

int FindInList(const std::int32_t* list, int from, int to, int value) {
  for (int k = from; k < to; ++k) {
    if (list[k] == value) return k;
  }
  return -1;
}

void ResetBasis(OptimizerContext& ctx) {
  const int n = ctx.paramCount;
  std::fill(ctx.nullSpaceBasis, ctx.nullSpaceBasis + static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) BasisAt(ctx, i, i) = 1.0;
  std::fill(ctx.constraintFactor, ctx.constraintFactor + PackedSize(n), 0.0);
}

}  // namespace kestrel::optimizer
