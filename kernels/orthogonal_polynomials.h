#pragma once
// Polynomials orthonormal with respect to weights on a set of points, each
// column x times the one before, orthogonalised against all earlier columns
// (which keeps them orthonormal at any degree): the basis of the polynomial
// distributed lags. The work is O(n degree^2).
#include <span>

#include "module/numeric_status.h"

namespace kestrel {

// Largest default degree + 1 (degree 0 asks for min(n, 20) - 1).
inline constexpr int kOrthogonalPolynomialsDefaultColumns = 20;

// Writes P(l, k), the orthonormal polynomial of degree k at point l, at
// P[l * (degree + 1) + k] for k = 0..d, d = min(degree, distinct points of
// nonzero weight - 1); the columns above d are 0. scratch holds n doubles.
// An empty P returns kMissingOutput; a negative weight kNegativeWeight; no
// weight (or a degenerate recurrence step) kDegenerate.
NumericStatus OrthogonalPolynomials(std::span<const double> x, int n, int degree, std::span<const double> w,
                                    std::span<double> scratch, std::span<double> P) noexcept;

}  // namespace kestrel
