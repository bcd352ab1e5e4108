#pragma once
// Inverse of a symmetric, possibly indefinite matrix with its determinant
// (as mantissa and power of ten, so the log-determinant never overflows) and
// inertia, for the covariance matrix of the variance-model estimates.
#include <span>

#include "kernels/determinant_inertia.h"

namespace kestrel {

enum class SymmetricStorage : int {
  kPacked = 0,    // packed lower triangle by rows
  kDiagonal = 2,  // n diagonal values
};

inline constexpr int kScaledInverseSingular = -1;
inline constexpr int kScaledInverseUnscaled = 0;
inline constexpr int kScaledInverseScaled = 1;

// Inverts A in place (or, with factorOnly, leaves the Bunch-Kaufman factors
// and only fills det). A packed matrix is first scaled to unit diagonal
// magnitude unless some diagonal square root is at most 1.491668147e-153.
// The tolerance of column j, in the units of the given matrix, is the largest
// of absTol, relTol * max |A(i, i)| and diagTol * |A(j, j)|.
// Returns kScaledInverseSingular (det mantissa and exponent 0),
// kScaledInverseUnscaled (also for n <= 0, det untouched) or
// kScaledInverseScaled. s, tol and pivot are n-element work arrays.
[[nodiscard]] int PackedSymmetricInverse(int factorOnly, SymmetricStorage storage, int n, double absTol,
                                         double relTol, double diagTol, std::span<double> A,
                                         DeterminantInertia& det, std::span<double> s, std::span<double> tol,
                                         std::span<int> pivot) noexcept;

}  // namespace kestrel
