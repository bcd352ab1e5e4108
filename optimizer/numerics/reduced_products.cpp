#include "optimizer/numerics/reduced_products.h"

#include <cstddef>

#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
double ZAt(const double* Z, int ldz, int k, int i) { return Z[static_cast<std::size_t>(k) * ldz + i]; }
}  // namespace

void ProjectHessianToNullSpace(int mode, int n, int nf, int nz, int ldz, const std::int32_t* list,
                               const double* H, const double* Z, double* out, double* work, double* rowWork) {
  if (nz <= 0) return;
  std::size_t position = 0;
  for (int i = 0; i < nz; ++i) {
    // work = H_f z_i
    for (int j = 0; j < nf; ++j) {
      double s = 0.0;
      if (mode == 2) {
        s = H[list[j]] * ZAt(Z, ldz, j, i);
      } else if (rowWork != nullptr) {
        const int r = list[j];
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

void FormWeightedCrossProduct(int nf, int nz, int ldz, const std::int32_t* list, double* P, const double* Z,
                              double* d) {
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
