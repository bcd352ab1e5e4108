#pragma once
// Eigenvalues and eigenvectors of a symmetric matrix in full storage:
// Householder reduction to tridiagonal form with the transformation
// accumulated, then implicit-shift QL carrying the rotations into it. Used by
// the eigen-decomposition route of the generalized inverse.
//
// A is n x n, row-major with row stride n. Only its upper triangle is read.
namespace kestrel {

// Reduces A to tridiagonal T = Z' A Z: d receives T's diagonal, e[i] =
// T(i-1, i) for i >= 1 (e[0] = 0), and A receives Z' (row j of A = column j
// of Z).
void Tridiagonalize(int n, double* A, double* d, double* e);

// Eigenvalues of the tridiagonal (d, e as Tridiagonalize leaves them) by
// implicit QL, at most 50 iterations per eigenvalue, sorted largest first
// into d. With vectors != 0 the rotations and the sort are applied to the
// rows of A, which then hold the unit eigenvectors (row j for d[j]). e is
// destroyed. Returns 0, or -(l + 1) when eigenvalue l did not converge (no
// sort is done then).
[[nodiscard]] int TridiagonalQL(int n, double* A, double* d, double* e, int vectors);

}  // namespace kestrel
