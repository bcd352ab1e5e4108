/*
 * Projects a full-space vector onto the free directions by one of three routes, chosen by how the
 * active set is represented.
 */
#include "optimizer/techniques/reduced_vectors.h"

#include <cstddef>

#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

void GatherFreeComponents(const OptimizerContext& ctx, const double* v, double* out) {
  const int n = ctx.paramCount;
  const int m = FreeSpaceDimension(ctx);
  if (m <= 0) return;
  if (UsesNullSpaceBasis(ctx)) {
    for (int k = 0; k < m; ++k) {
      double s = 0.0;
      // Basis rows lie n apart although only the first m columns are read: with n = 5, entry (2,
      // 1) is at 11.
      for (int i = 0; i < n; ++i) s += ctx.nullSpaceBasis[static_cast<std::size_t>(i) * n + k] * v[i];
      out[k] = s;
    }
    return;
  }
  if (ctx.hasBounds != 0 && ctx.freeIndexList != nullptr) {
    for (int k = 0; k < n - ctx.activeBoundCount; ++k) out[k] = v[ctx.freeIndexList[k]];
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = v[i];
}

}  // namespace kestrel::optimizer
