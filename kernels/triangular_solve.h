#pragma once
// The one kernel through which the optimiser solves with, and multiplies by,
// a triangular factor: sixteen modes covering solves and products with a
// packed lower triangle L or a full upper triangle U, right-hand sides as
// columns of a row-major matrix or as contiguous vectors, with an optional
// permutation and an optional separate diagonal.
namespace kestrel {

// Mode numbers (solve modes 1..8, the matching products 11..18).
//   1 U x = b     2 U'x = b     3 U x = b     4 U'x = b      full storage
//   5 L'x = b     6 L x = b     7 L'x = b     8 L x = b      packed storage
//   11..18: y = T b with the triangle of mode - 10.
// Modes 1, 2, 5, 6 (and 11, 12, 15, 16) read right-hand side k as column k
// of a row-major matrix with row stride t (B[k + i t]); the others as the
// contiguous vector B[k t + i]. Result k is X[k u + i] in every mode.
// Odd modes scatter through perm (X[perm[i]] := element i, built in W first);
// even modes gather (element i of b read from b[perm[i]]).
// D, when given, replaces the diagonal. A zero diagonal element in a solve
// gives a zero solution element and is counted.
// Returns, for solve modes, the zero diagonals met per right-hand side
// (total / r); 0 for products and when r < 1; -1 for a mode outside the table.
int TriangularSolveKernel(int mode, int n, int r, int s, int t, int u, const int* perm, const double* A,
                          const double* B, double* X, const double* D, double* W) noexcept;

}  // namespace kestrel
