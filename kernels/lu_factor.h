#pragma once
// Gaussian elimination with partial (row) pivoting for square matrices stored
// by rows, with the determinant as a decimal mantissa and exponent, and the
// solves with the factors.
#include <span>

namespace kestrel {

// Determinant as mantissa * 10^exponent with 1 <= |mantissa| < 10 (or 0).
struct LuDeterminant {
  double mantissa = 1.0;
  double exponent = 0.0;
};

// Factors the n x n matrix A (element (i, j) at A[i*lda + j]) in place: U on
// and above the diagonal, the negated multipliers of step j below it. piv[j]
// is the row exchanged with row j at step j. A pivot with |pivot| <= tol is
// counted and its column left alone. Returns the count (0 = accepted as
// nonsingular). det, when given, receives the determinant, or {0, 0} when the
// count is nonzero.
[[nodiscard]] int LuFactor(int n, int lda, double tol, LuDeterminant* det, std::span<double> A,
                           std::span<int> piv) noexcept;

// Solves A X = B (transpose == 0) or A' X = B with the factors, for nrhs
// right-hand sides; right-hand side c is B[c], B[c + ldb], ... No checks: the
// factors must come from a factorisation whose count was 0.
void LuSolve(int transpose, int n, int nrhs, int lda, int ldb, std::span<const double> LU,
             std::span<double> B, std::span<const int> piv) noexcept;

}  // namespace kestrel
