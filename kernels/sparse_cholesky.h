#pragma once
// Sparse symmetric matrices and their Cholesky factors in row-indexed storage,
// for the optimiser's sparse Hessians: assembly into the factor's fixed fill
// pattern and the numerical factorisation.
//
// Row-indexed storage of order n: index[0..n] are row starts (the
// off-diagonal entries of row i are at positions index[i] .. index[i+1]-1,
// index[0] >= n+1), index[k] for k >= index[0] is the column of entry k;
// values[0..n-1] are the diagonal, values[k] the value of entry k. A matrix
// stores each off-diagonal pair once, in either row. A factor L stores in row
// r only columns c < r, ascending, and its diagonal holds 1/l_rr (0 for a
// failed pivot).
//
// perm[i] is the factor position of variable i. A variable mask has
// mask[i] >= 0 (the variable's place in the compressed vector) for kept
// variables and < 0 for dropped ones; maskF is the same mask in factor order.
//
// A matrix entry without a place in the factor's pattern is a structural
// fault: it raises the module's floating-point overflow exception.
#include <span>

namespace kestrel {

// Clears factor rows start..end-1 and copies A's entries into them through
// perm. With masks (both given or both empty), writes maskF first and leaves
// dropped variables out.
void SparseSymmetricScatter(std::span<const int> mask, std::span<int> maskF, int start, int end,
                            std::span<const int> Aindex, std::span<const int> Lindex,
                            std::span<const int> perm, std::span<const double> Avalues,
                            std::span<double> Lvalues);

// Factorises rows start..end-1 of L in place (scattering A first when
// scatterFirst is nonzero). Returns 0 when every pivot exceeded tol; else
// ~r = -(r+1) for the first row r whose pivot fell below -tol; else r+1 for
// the last row r whose pivot lay within [-tol, tol].
[[nodiscard]] int SparseCholeskyFactor(int scatterFirst, int start, int end, double tol,
                                       std::span<const int> Aindex, std::span<const int> Lindex,
                                       std::span<const int> perm, std::span<const double> Avalues,
                                       std::span<double> Lvalues);

// The same over the variables that the mask keeps; maskF is written from mask
// when scattering and must be valid in any case.
[[nodiscard]] int SparseCholeskyFactorMasked(int scatterFirst, std::span<const int> mask,
                                             std::span<int> maskF, int start, int end, double tol,
                                             std::span<const int> Aindex, std::span<const int> Lindex,
                                             std::span<const int> perm, std::span<const double> Avalues,
                                             std::span<double> Lvalues);

}  // namespace kestrel
