/*
 * Inverts a packed lower triangular matrix in place, one pivot row at a time, using the work array
 * to keep the pivot's row and column while the matrix is overwritten.
 */
#include "kernels/triangular_inverse.h"

#include <cmath>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"

namespace kestrel {

int PackedGaussJordanInverse(std::span<double> A, int n, std::span<double> W, double tol) noexcept {
  double* a = A.data();
  double* w = W.data();
  for (int k = 0; k < n; ++k) {
    double* row = a + PackedIndex(k, 0);
    for (int j = 0; j <= k; ++j) w[j] = row[j];
    const double pivot = w[k];
    // The test includes equality, so a zero pivot stops the run even with tol 0, before any
    // division by it.
    if (tol >= std::fabs(pivot)) return 1;
    // Column k below the diagonal; the pivot itself has not been touched by
    // the earlier steps.
    for (int i = k + 1; i < n; ++i) w[i] = a[PackedIndex(i, k)];
    // For rows (2) and (6, 3), step 0 leaves 0.5 and 3; step 1 turns that 3 into -1 and the pivot
    // into 1/3.
    for (int j = 0; j < k; ++j) {
      const double factor = w[j] / pivot;
      for (int i = k + 1; i < n; ++i) a[PackedIndex(i, j)] -= w[i] * factor;
    }
    ScaleVector(std::span<double>(row, static_cast<std::size_t>(k)),
                std::span<const double>(row, static_cast<std::size_t>(k)), -1.0 / pivot);
    row[k] = 1.0 / pivot;
    for (int i = k + 1; i < n; ++i) a[PackedIndex(i, k)] /= pivot;
  }
  return 0;
}

}  // namespace kestrel
