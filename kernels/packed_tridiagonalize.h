#pragma once
// Householder reduction of a packed symmetric matrix to tridiagonal form, in
// place: the first step of the packed eigen-decomposition, and the source of
// the tridiagonal arrays that the exact Durbin-Watson p-values bisect.
#include <span>

namespace kestrel {

// Reduces the packed matrix A (order n, lower triangle by rows) and writes d,
// e and e2 (kernels/tridiagonal_arrays.h) into T (3n doubles). A is
// destroyed: row i >= 1 that was reduced keeps sigma_i times its Householder
// vector left of the diagonal and sigma_i sqrt(H_i) on it, for
// BackTransformVectors; a row whose off-diagonal magnitudes sum to at most
// 2.225073858507202e-308 is skipped (e and e2 zero, elements left alone, and
// a zero diagonal). Throws FloatingPointException when a guarded library
// update overflows.
void PackedTridiagonalize(int n, std::span<double> A, std::span<double> T);

}  // namespace kestrel
