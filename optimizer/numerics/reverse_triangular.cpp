/*
 * Solves with the packed factor by substitution: both modes fill x from its last entry upwards,
 * mode 1 taking the rows of T in ascending order and the transposed solve taking them in
 * descending order.
 */
#include "optimizer/numerics/reverse_triangular.h"

#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
double S(std::span<const double> T, int a, int s) { return T[static_cast<std::size_t>(a) * (a + 1) / 2 + s]; }
}  // namespace

int SolvePackedTriangular(int mode, int n, double tol, std::span<const double> T, std::span<const double> b,
                          std::span<double> x) {
  KESTREL_ASSERT(T.size() >= PackedSize(n) && SpanHolds(b, n) && SpanHolds(x, n));
  if (mode == 1) {
    for (int a = 0; a < n; ++a) {
      const double p = S(T, a, 0);
      if (std::fabs(p) <= tol) return 1;
      double sum = b[a];
      for (int s = 1; s <= a; ++s) sum -= S(T, a, s) * x[n - 1 - a + s];
      x[n - 1 - a] = sum / p;
    }
    return 0;
  }
  // Equation n-1-a of the transposed system involves only x[a] and later entries. With n = 3 and a
  // = 1, b[1] loses T(2,1) x[2], then is divided by T(1,1).
  for (int a = n - 1; a >= 0; --a) {
    const double p = S(T, a, 0);
    if (std::fabs(p) <= tol) return a + 1;
    double sum = b[n - 1 - a];
    for (int m = a + 1; m < n; ++m) sum -= S(T, m, m - a) * x[m];
    x[a] = sum / p;
  }
  return 0;
}

}  // namespace kestrel::optimizer
