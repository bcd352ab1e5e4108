/*
 * Factors a square matrix by columnwise elimination with row exchanges and solves with the
 * factors, plain or transposed. The exchange of step j touches only column j and the columns after
 * it, so earlier multipliers stay where they were computed. The solves therefore interleave
 * exchanges and elimination, in step order for A and in reverse for A'.
 */
#include "kernels/lu_factor.h"

#include "kernels/decimal_determinant.h"
#include "module/machine_constants.h"

#include <cmath>
#include <utility>

namespace kestrel {
namespace {
// One unit in the last place above the smallest normal double: a running
// determinant at or below it is taken as zero.
constexpr double kTinyDeterminant = machine::kSmallestNormalDecimal;
}  // namespace

int LuFactor(int n, int lda, double tol, LuDeterminant* det, std::span<double> A,
             std::span<int> piv) noexcept {
  if (det != nullptr) *det = LuDeterminant{1.0, 0.0};
  if (n <= 0) return 0;
  double* a = A.data();
  auto at = [a, lda](int i, int j) -> double& { return a[static_cast<long>(i) * lda + j]; };

  int count = 0;
  for (int j = 0; j + 1 < n; ++j) {
    int pivotRow = j;
    double largest = std::fabs(at(j, j));
    for (int i = j + 1; i < n; ++i) {
      const double magnitude = std::fabs(at(i, j));
      if (magnitude > largest) {  // ties keep the upper row
        largest = magnitude;
        pivotRow = i;
      }
    }
    piv[j] = pivotRow;
    if (largest <= tol) {
      ++count;
      continue;
    }
    if (pivotRow != j) std::swap(at(pivotRow, j), at(j, j));
    // The multipliers are stored negated, so the updates below add. For rows (1, 2) and (3, 4) the
    // pivot is 3, the multiplier -1/3 and the last diagonal element 2 - 4/3 = 2/3; one exchange
    // makes the determinant -(3 * 2/3) = -2.
    const double t = -1.0 / at(j, j);
    for (int i = j + 1; i < n; ++i) at(i, j) *= t;
    for (int k = j + 1; k < n; ++k) {
      // Read before the exchange: this is the element that ends up in row j.
      const double e = at(pivotRow, k);
      if (pivotRow != j) std::swap(at(pivotRow, k), at(j, k));
      for (int i = j + 1; i < n; ++i) at(i, k) += at(i, j) * e;
    }
  }
  piv[n - 1] = n - 1;
  if (std::fabs(at(n - 1, n - 1)) <= tol) ++count;

  if (count > 0) {
    if (det != nullptr) *det = LuDeterminant{0.0, 0.0};
    return count;
  }
  if (det != nullptr) {
    double value = det->mantissa;
    for (int j = 0; j < n; ++j) {
      if (piv[j] != j) value = -value;
      value = DecimalTimes(value, at(j, j), det->exponent);
      // The exponent 1 tells a product that vanished on the way from the {0, 0} of a matrix
      // rejected by tol.
      if (std::fabs(value) <= kTinyDeterminant) {
        *det = LuDeterminant{0.0, 1.0};
        value = 0.0;
        continue;
      }
      NormaliseDecimal(value, det->exponent, DecimalDownStep::kDivideByTen);
      det->mantissa = value;
    }
  }
  return 0;
}

void LuSolve(int transpose, int n, int nrhs, int lda, int ldb, std::span<const double> LU,
             std::span<double> B, std::span<const int> piv) noexcept {
  const double* a = LU.data();
  auto at = [a, lda](int i, int j) { return a[static_cast<long>(i) * lda + j]; };
  for (int c = 0; c < nrhs; ++c) {
    double* rhs = B.data() + c;
    auto b = [rhs, ldb](int k) -> double& { return rhs[static_cast<long>(k) * ldb]; };
    if (transpose == 0) {
      for (int j = 0; j + 1 < n; ++j) {
        const int l = piv[j];
        const double t = b(l);
        if (l != j) std::swap(b(l), b(j));
        for (int i = j + 1; i < n; ++i) b(i) += at(i, j) * t;
      }
      for (int j = n - 1; j >= 0; --j) {
        b(j) /= at(j, j);
        const double t = b(j);
        for (int i = 0; i < j; ++i) b(i) -= at(i, j) * t;
      }
    } else {
      // The transposed system meets the factors in the opposite order: U' is solved forwards
      // first, then the multipliers and exchanges are applied from the last step back to the
      // first.
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int i = 0; i < j; ++i) sum += at(i, j) * b(i);
        b(j) = (b(j) - sum) / at(j, j);
      }
      for (int k = n - 2; k >= 0; --k) {
        double sum = 0.0;
        for (int i = k + 1; i < n; ++i) sum += at(i, k) * b(i);
        b(k) += sum;
        const int l = piv[k];
        if (l != k) std::swap(b(l), b(k));
      }
    }
  }
}

}  // namespace kestrel
