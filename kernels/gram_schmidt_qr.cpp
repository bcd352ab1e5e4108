#include "kernels/gram_schmidt_qr.h"

#include <algorithm>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {
// Columns no longer than this are zero for all purposes.
constexpr double kNegligibleColumnNorm = machine::kRootSmallestNormalTenDigits;
// A unit column whose part orthogonal to the accepted columns is no longer
// than this is dependent on them (a relative test, as every column was scaled
// to unit length first).
constexpr double kDependenceThreshold = machine::kUnitRoundoffTimes1e3Decimal;
}  // namespace

int GramSchmidtQR(int m, int n, std::span<const double> A, std::span<double> Q, std::span<double> R) {
  if (n <= 0) return 0;
  const long rows = std::max(m, 0);
  const long columns = n;
  std::fill(R.begin(), R.begin() + static_cast<std::ptrdiff_t>(PackedSize(n)), 0.0);
  auto r = [&R](int i, int c) -> double& { return R[static_cast<std::size_t>(PackedIndex(c, i))]; };

  // Normalise every column to unit length; R(i, i) keeps its length.
  for (int i = 0; i < n; ++i) {
    const double length = EuclideanNorm(m, n, A.data() + i);
    if (length > kNegligibleColumnNorm) {
      r(i, i) = length;
      for (long row = 0; row < rows; ++row) Q[row * columns + i] = A[row * columns + i] / length;
    } else {
      for (long row = 0; row < rows; ++row) Q[row * columns + i] = 0.0;
    }
  }

  int deficient = 0;
  for (int i = 0; i < n; ++i) {
    const double beta = EuclideanNorm(m, n, Q.data() + i);
    if (beta <= kDependenceThreshold) {
      for (int c = i; c < n; ++c) r(i, c) = 0.0;
      for (long row = 0; row < rows; ++row) Q[row * columns + i] = 0.0;
      ++deficient;
      continue;
    }
    r(i, i) *= beta;
    for (long row = 0; row < rows; ++row) Q[row * columns + i] /= beta;
    if (i + 1 == n) continue;

    // sigma_c = q_i . q_c for every later column, accumulated row by row in
    // the still-empty slots R(i, c) so that Q is walked in storage order.
    for (long row = 0; row < rows; ++row) {
      const double* q = Q.data() + row * columns;
      const double qi = q[i];
      for (int c = i + 1; c < n; ++c) r(i, c) += qi * q[c];
    }
    for (long row = 0; row < rows; ++row) {
      double* q = Q.data() + row * columns;
      const double qi = q[i];
      for (int c = i + 1; c < n; ++c) q[c] -= r(i, c) * qi;
    }
    // R(c, c) still holds the length of column c from the normalisation.
    for (int c = i + 1; c < n; ++c) r(i, c) *= r(c, c);
  }
  return deficient;
}

}  // namespace kestrel
