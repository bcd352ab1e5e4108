#pragma once
// Bunch-Kaufman factorisation A = U D U' of a symmetric, possibly indefinite
// matrix in packed storage (lower triangle by rows), with 1x1 and 2x2 pivot
// blocks, and the solve with the factors.
//
// Pivot entries: a 1x1 pivot in row k holds the row interchanged with k (or k);
// both rows of a 2x2 block in rows k-1, k hold ~m = -(m+1), m the row
// interchanged with k-1 (m = k-1 when none). A column treated as zero under its
// tolerance holds its own index.
#include <span>

#include "kernels/determinant_inertia.h"

namespace kestrel {

// (1 + sqrt 17) / 8: the pivot-growth bound of the Bunch-Kaufman strategy.
inline constexpr double kBunchKaufmanAlpha = 0.6403882032022076;

// Factorises the packed matrix A of order n in place with one tolerance per
// column (tol is interchanged along with the rows). Returns the number of
// columns found zero within their tolerance (0 = regular). det, when given,
// receives the determinant (zero when the count is nonzero) and the inertia.
[[nodiscard]] int BunchKaufmanPacked(int n, std::span<double> tol, DeterminantInertia* det,
                                     std::span<double> A, std::span<int> pivot) noexcept;

// The same with one tolerance for every column.
[[nodiscard]] int SymmetricIndefiniteFactor(int n, double tol, DeterminantInertia* det, std::span<double> A,
                                            std::span<int> pivot) noexcept;

// Overwrites the r right-hand sides in B (element (row g, side i) at
// B[g*ld + i]) with the solutions of A X = B, from the factors F of a
// factorisation that returned 0. Returns r, or 0 when r <= 0.
int SymmetricIndefiniteSolve(int n, int r, int ld, std::span<const double> F, std::span<double> B,
                             std::span<const int> pivot) noexcept;

}  // namespace kestrel
