/*
 * Builds packed reduced matrices from a null-space basis Z, either from a full or diagonal Hessian
 * or from the diagonal of P alone. Both routines write the lower triangle row by row, so the
 * output position simply advances in the order (0,0), (1,0), (1,1).
 */
#include "optimizer/numerics/reduced_products.h"

#include <cstddef>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
double ZAt(std::span<const double> Z, int ldz, int k, int i) {
  return Z[static_cast<std::size_t>(k) * ldz + i];
}

// True when Z holds the nf x nz block at stride ldz.
bool HoldsNullSpaceBlock(std::span<const double> Z, int nf, int nz, int ldz) {
  // The last row needs just nz entries and not a full stride: nf = 3, nz = 2, ldz = 5 require 2*5
  // + 2 = 12.
  return nf <= 0 || nz <= 0 ||
         Z.size() >= static_cast<std::size_t>(nf - 1) * ldz + static_cast<std::size_t>(nz);
}
}  // namespace

// Works through one column of Z at a time, first forming H_f z_i in work and then its products
// with columns 0 to i. H is read again for each column, so out must not overlap it.
void ProjectHessianToNullSpace(int mode, int n, int nf, int nz, int ldz, std::span<const std::int32_t> list,
                               std::span<const double> H, std::span<const double> Z, std::span<double> out,
                               std::span<double> work, std::span<double> rowWork) {
  if (nz <= 0) return;
  KESTREL_ASSERT(SpanHolds(list, nf) && SpanHolds(work, nf) && HoldsNullSpaceBlock(Z, nf, nz, ldz));
  KESTREL_ASSERT(mode == 2 ? SpanHolds(H, n) : H.size() >= PackedSize(n));
  KESTREL_ASSERT(out.size() >= PackedSize(nz) && (rowWork.empty() || SpanHolds(rowWork, n)));
  const bool unpack_rows = !rowWork.empty();
  std::size_t position = 0;
  for (int i = 0; i < nz; ++i) {
    // work = H_f z_i
    for (int j = 0; j < nf; ++j) {
      double s = 0.0;
      if (mode == 2) {
        s = H[list[j]] * ZAt(Z, ldz, j, i);
      } else if (unpack_rows) {
        const int r = list[j];
        // The row is spread out over all n columns so that the sum below can index it directly by
        // parameter.
        for (int c = 0; c < n; ++c) rowWork[c] = H[PackedIndex(r, c)];
        for (int k = 0; k < nf; ++k) s += rowWork[list[k]] * ZAt(Z, ldz, k, i);
      } else {
        for (int k = 0; k < nf; ++k) s += H[PackedIndex(list[j], list[k])] * ZAt(Z, ldz, k, i);
      }
      work[j] = s;
    }
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < nf; ++k) s += work[k] * ZAt(Z, ldz, k, j);
      out[position++] = s;
    }
  }
}

void FormWeightedCrossProduct(int nf, int nz, int ldz, std::span<const std::int32_t> list,
                              std::span<double> P, std::span<const double> Z, std::span<double> d) {
  KESTREL_ASSERT(SpanHolds(list, nf) && SpanHolds(d, nf) && HoldsNullSpaceBlock(Z, nf, nz, ldz));
  KESTREL_ASSERT(P.size() >= PackedSize(nz));
  // The diagonal has to be saved first, because the loop below overwrites P.
  for (int k = 0; k < nf; ++k) d[k] = P[PackedIndex(list[k], list[k])];
  std::size_t position = 0;
  for (int i = 0; i < nz; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < nf; ++k) s += d[k] * ZAt(Z, ldz, k, i) * ZAt(Z, ldz, k, j);
      P[position++] = s;
    }
  }
}

}  // namespace kestrel::optimizer
