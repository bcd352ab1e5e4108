/*
 * Factors a symmetric matrix column by column in its own packed storage, raising pivots that are
 * too small or negative, and rescales the columns to Cholesky form in a last pass.
 */
#include "optimizer/numerics/modified_cholesky.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
// Floor of the largest diagonal magnitude gamma.
constexpr double kGammaFloor = machine::kUnitRoundoffDecimal;
}  // namespace

double ModifiedCholesky(int nz, double delta, std::span<double> M) {
  KESTREL_ASSERT(M.size() >= PackedSize(nz));
  double gamma = kGammaFloor;
  double xi = 0.0;
  for (int i = 0; i < nz; ++i) {
    gamma = std::max(gamma, std::fabs(M[PackedIndex(i, i)]));
    for (int j = 0; j < i; ++j) xi = std::max(xi, std::fabs(M[PackedIndex(i, j)]));
  }
  // Order 1 is left out because the divisor would be zero.
  if (nz > 1) xi /= std::sqrt(static_cast<double>(nz) * nz - 1.0);
  const double beta2 = std::max(gamma, xi);
  double e = 0.0;
  for (int j = 0; j < nz; ++j) {
    for (int i = j + 1; i < nz; ++i) {
      double c = M[PackedIndex(i, j)];
      for (int k = 0; k < j; ++k) c -= M[PackedIndex(i, k)] * M[PackedIndex(j, k)] / M[PackedIndex(k, k)];
      M[PackedIndex(i, j)] = c;
    }
    double theta = 0.0;
    for (int i = j + 1; i < nz; ++i) theta = std::max(theta, std::fabs(M[PackedIndex(i, j)]));
    const double c_jj = M[PackedIndex(j, j)];
    // The third term keeps c_ij * c_ij / d at or below beta2, which bounds the final factor
    // entries. For A = [1 2; 2 1] and a tiny delta, beta2 is 2 / sqrt(3) = 1.155, so the first
    // pivot becomes 4 / 1.155 = 3.464 and e becomes 2.464. Since d is a divisor, a singular A
    // needs a positive delta.
    const double d = std::max({delta, std::fabs(c_jj), theta * theta / beta2});
    M[PackedIndex(j, j)] = d;
    e = std::max(e, d - c_jj);
    for (int i = j + 1; i < nz; ++i) {
      const double c_ij = M[PackedIndex(i, j)];
      // Later diagonals are reduced at once, so c_jj is fully updated when its column is reached;
      // off-diagonal entries wait for their own column.
      M[PackedIndex(i, i)] -= c_ij * c_ij / d;
    }
  }
  // c_ij are the unscaled factor entries (L_ij d_j): to Cholesky form.
  for (int j = 0; j < nz; ++j) {
    const double root = std::sqrt(M[PackedIndex(j, j)]);
    M[PackedIndex(j, j)] = root;
    for (int i = j + 1; i < nz; ++i) M[PackedIndex(i, j)] /= root;
  }
  return e;
}

}  // namespace kestrel::optimizer
