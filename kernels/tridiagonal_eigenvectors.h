#pragma once
// Eigenvectors of the symmetric tridiagonal matrix (d, e, e2) of
// kernels/tridiagonal_arrays.h by inverse iteration, block by block: each
// vector is nonzero only inside the block of its eigenvalue, and vectors of
// close eigenvalues in one block are kept orthogonal during the iteration.
#include <span>

namespace kestrel {

// Flags for vectors accepted by a relaxed test (the worst one is returned).
inline constexpr int kEigenvectorRelaxed1 = -10;  // |iterate| >= 0.01 after 3 iterations
inline constexpr int kEigenvectorRelaxed2 = -20;  // |iterate| >= 0.0001 after 10 iterations
inline constexpr int kEigenvectorRelaxed3 = -30;  // any nonzero iterate after 10 iterations,
                                                  // or no usable iterate at all (vector left 0)

// Forms unit eigenvectors for w_0..w_{m-1} (with their block tags, as the
// eigenvalue routines deliver them) into Z (vector r at Z[r n .. r n + n-1]);
// components outside a vector's block are 0. scratch holds 5n doubles.
// Returns 0 when every vector passed the full test, else the smallest flag
// earned. Sets tags[0] := 1 when n == 1.
//
// The iteration is bounded: a block so small that its perturbation size
// underflows to 0 would never leave the zero vector; such a vector is left 0
// and flagged kEigenvectorRelaxed3.
[[nodiscard]] int InverseIterationVectors(int n, int m, std::span<const double> T, std::span<const double> w,
                                          std::span<int> tags, std::span<double> Z,
                                          std::span<double> scratch);

}  // namespace kestrel
