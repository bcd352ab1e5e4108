#pragma once
// In-place inverse of a lower triangular matrix in packed storage by
// Gauss-Jordan elimination, row by row, stopping at the first pivot that is
// too small: used on the Cholesky factor of the error process's
// autocorrelation matrix.
#include <span>

namespace kestrel {

// Replaces the packed lower triangular L (order n) by its inverse. W holds n
// doubles of work. Returns 0, or 1 when a pivot with |pivot| <= tol was met
// (the rows before it are inverted, the rest partly transformed).
[[nodiscard]] int PackedGaussJordanInverse(std::span<double> A, int n, std::span<double> W,
                                           double tol) noexcept;

}  // namespace kestrel
