#pragma once
// Householder QR with optional column pivoting, A P = Q R, and the use of the
// stored reflections afterwards: forming Q, or applying Q or Q' to blocks of
// right-hand sides. The exact Durbin-Watson p-values build a basis of the
// residual space from it.
//
// Matrices are row-major with their own row strides: A(i, j) at A[i*sa + j],
// B(i, j) at B[i*sb + j]. After the factorisation, with k = min(m, n):
//   A(e, e)          u_e[0] of reflection e (exactly 0: no reflection made,
//                    a deficient column)
//   A(i, e), i > e   the other components of u_e
//   A(e, j), j > e   R(e, j)
//   d[e]             R(e, e) (0 for a deficient column)
// with H_e = I - u_e u_e' / u_e[0] on rows e..m-1 and Q = H_0 ... H_{k-1}.
// R(e, e) = -||x|| when the pivot element x_0 >= 0, +||x|| when it is negative.

namespace kestrel {

// Factors the m x n matrix A in place. pivot (n entries, or null) classifies
// the columns on entry: > 0 initial column asking for that 1-based position,
// < 0 final column asking for that position, 0 free (free columns are chosen
// by decreasing remaining norm, ties to the later column); on return
// pivot[e] is the original index of the column at position e. A column whose
// remaining norm is <= tol is deficient (moved behind the others when
// pivoting). B (m x r, or null) is overwritten by Q'B. d receives R's
// diagonal; w (n doubles) is work used only with a pivot array.
// Returns the number of deficient columns, or -(j + 1) when position j of the
// initial or final class is asked for by no column.
[[nodiscard]] int PivotedHouseholderQR(int m, int n, int r, int sa, int sb, int* pivot, double tol, double* A,
                                       double* B, double* d, double* w);

// Modes of HouseholderApply.
enum HouseholderMode : int {
  kHouseholderFormThinQ = 1,       // A := first n columns of Q (needs sa >= n)
  kHouseholderFormFullQ = 2,       // A := the m x m matrix Q (needs sa >= m)
  kHouseholderApplyQtColumns = 3,  // B := Q'B, right-hand sides as columns of B
  kHouseholderApplyQColumns = 4,   // B := Q [B(0..k-1, .); 0]
  kHouseholderApplyQtVectors = 5,  // B := Q'B, right-hand side c at B + c*sb
  kHouseholderApplyQVectors = 6,   // B := Q [b(0..k-1); 0] for each vector
};

// Uses the reflections that PivotedHouseholderQR left in A (row stride sa).
// w is work of m doubles (modes 1 and 2). Returns the number of skipped
// reflections (those with u_e[0] == 0, counted once each), -1 for a too small
// row stride in modes 1 and 2, and 0 for r < 1 in modes 3 to 6 or a mode
// outside 1..6.
int HouseholderApply(int mode, int m, int n, int r, int sa, int sb, double* A, double* B, double* w);

}  // namespace kestrel
